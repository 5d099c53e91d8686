// The colorizer through velto-host, typed as a new user types it.
#include "velto_host_run.h"

#include <algorithm>
#include <cstring>

#include "image_png.h"
#include "velto_host.h"

using velto::host::World;
using velto::test::Scratch;

namespace {

PF_Pixel argb(int a, int r, int g, int b)
{
    return PF_Pixel{static_cast<A_u_char>(a), static_cast<A_u_char>(r), static_cast<A_u_char>(g),
                    static_cast<A_u_char>(b)};
}

// Ink, one color: c = 255 - (255 - col.c) * m / 255, with m the largest of
// (255 - in.c) * (255 - col.c) / 255 over the three channels.
PF_Pixel ink_one_color(PF_Pixel in, PF_Pixel col)
{
    int c[3] = {in.red, in.green, in.blue}, k[3] = {col.red, col.green, col.blue}, m = 0;
    for (int i = 0; i < 3; ++i) m = std::max(m, (255 - c[i]) * (255 - k[i]) / 255);
    int o[3];
    for (int i = 0; i < 3; ++i) o[i] = 255 - (255 - k[i]) * m / 255;
    return argb(in.alpha, o[0], o[1], o[2]);
}

World picture()
{
    World w(5, 3);
    w.at(0, 0) = argb(200, 200, 100, 50);
    for (int y = 0; y < 3; ++y)
        for (int x = (y == 0 ? 1 : 0); x < 5; ++x)
            w.at(x, y) = argb(255 - 50 * x, 60 * x, 120 * y, 255 - 40 * x - 30 * y);
    return w;
}

}  // namespace

TEST(ColorizerCommandLine, InkOrangeOneColor)
{
    Scratch dir;
    World in = picture();
    velto::imageio::write_png(dir.file("in.png"), in);
    auto run = velto::test::velto_host(
        dir, {"render", "velto_color_extract", dir.file("in.png"), dir.file("out.png"), "--set",
              "color=#ff8000", "--set", "mode=ink", "--set", "draw=one color"});
    ASSERT_EQ(run.status, 0) << run.output;
    World out = velto::imageio::read_png(dir.file("out.png"));
    ASSERT_EQ(out.width(), 5);
    ASSERT_EQ(out.height(), 3);
    // The worked example: 200; 200, 100, 50 becomes 200; 255, 153, 50.
    PF_Pixel first = out.at(0, 0);
    EXPECT_EQ(first.alpha, 200);
    EXPECT_EQ(first.red, 255);
    EXPECT_EQ(first.green, 153);
    EXPECT_EQ(first.blue, 50);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            PF_Pixel want = ink_one_color(in.at(x, y), argb(255, 255, 128, 0));
            EXPECT_EQ(std::memcmp(&out.at(x, y), &want, 4), 0) << x << "," << y;
        }
}

TEST(ColorizerCommandLine, ABadChoiceIsNamedAndNothingIsWritten)
{
    Scratch dir;
    velto::imageio::write_png(dir.file("in.png"), picture());
    auto run = velto::test::velto_host(dir, {"render", "velto_color_extract", dir.file("in.png"),
                                             dir.file("out.png"), "--set", "draw=sideways"});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("sideways"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("one color"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.png")));
}

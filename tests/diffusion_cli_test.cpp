// The diffusion effect through velto-host, typed as a new user types it.
#include "velto_host_run.h"

#include <cstring>

#include "image_png.h"
#include "velto_host.h"

using velto::host::Effect;
using velto::host::Host;
using velto::host::World;
using velto::test::Scratch;

namespace {

PF_Pixel argb(int a, int r, int g, int b)
{
    return PF_Pixel{static_cast<A_u_char>(a), static_cast<A_u_char>(r), static_cast<A_u_char>(g),
                    static_cast<A_u_char>(b)};
}

// Greys 40x + 25y + 20, each pixel with its own alpha.
World picture()
{
    World w(4, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 4; ++x) {
            int g = 40 * x + 25 * y + 20;
            w.at(x, y) = argb(255 - 11 * (x + 4 * y), g, g, g);
        }
    return w;
}

char letter(const PF_Pixel& p)
{
    if (p.red == 0 && p.green == 0 && p.blue == 0) return 'B';
    if (p.red == 255 && p.green == 255 && p.blue == 255) return 'W';
    if (p.red == 128 && p.green == 0 && p.blue == 0) return 'R';
    if (p.red == 0 && p.green == 128 && p.blue == 0) return 'G';
    return '?';
}

}  // namespace

TEST(DiffusionCommandLine, FourColoursDownWithAsideError)
{
    Scratch dir;
    World in = picture();
    velto::imageio::write_png(dir.file("in.png"), in);
    auto run = velto::test::velto_host(
        dir, {"render", "velto_diffusion", dir.file("in.png"), dir.file("out.png"), "--set",
              "color count=4", "--set", "direction=down", "--set", "error aside=0.5"});
    ASSERT_EQ(run.status, 0) << run.output;
    World out = velto::imageio::read_png(dir.file("out.png"));
    ASSERT_EQ(out.width(), 4);
    ASSERT_EQ(out.height(), 5);

    // Columns top to bottom, each passing half its error to the next column:
    // worked out by hand from black, white, dark red and dark green.
    const char* rows[5] = {"BRGW", "RGWB", "GWBW", "WBWW", "BWWW"};
    for (int y = 0; y < 5; ++y) {
        std::string got;
        for (int x = 0; x < 4; ++x) {
            got += letter(out.at(x, y));
            EXPECT_EQ(out.at(x, y).alpha, in.at(x, y).alpha) << x << "," << y;
        }
        EXPECT_EQ(got, rows[y]) << "row " << y;
    }

    // The same settings rendered in this process give the same picture.
    Host h(Effect::load(VELTO_PLUGIN_DIR "/velto_diffusion.so"));
    h.start();
    h.param_by_name("color count")->def.u.sd.value = 4;
    h.param_by_name("direction")->def.u.pd.value = 3;
    h.param_by_name("error aside")->def.u.fs_d.value = 0.5;
    World direct(4, 5);
    ASSERT_EQ(h.render(in, direct), PF_Err_NONE);
    EXPECT_TRUE(direct.same_pixels(out));
}

TEST(DiffusionCommandLine, AValueOutOfRangeIsNamedAndNothingIsWritten)
{
    Scratch dir;
    velto::imageio::write_png(dir.file("in.png"), picture());
    auto run = velto::test::velto_host(dir, {"render", "velto_diffusion", dir.file("in.png"),
                                             dir.file("out.png"), "--set", "color count=7"});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find('7'), std::string::npos) << run.output;
    EXPECT_NE(run.output.find('6'), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.png")));
}

// velto-host render through every kind of image file: round trips through
// PNG, TIFF, OpenEXR, JPEG and DPX, how deeper and float values become 8
// bits, associated alpha, and an output extension no format claims.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "image_png.h"
#include "velto_host.h"
#include "velto_host_run.h"

namespace fs = std::filesystem;
using velto::host::World;
using velto::test::Scratch;
using velto::test::velto_host;

namespace {

const std::string kColorizer = VELTO_PLUGIN_DIR "/velto_color_extract.so";

// A white light tint leaves every pixel as it is read: a render with it is a
// plain conversion from INPUT's format to OUTPUT's.
velto::test::Run convert(const Scratch& s, const std::string& in, const std::string& out)
{
    return velto_host(s, {"render", kColorizer, in, out, "--set", "color=#ffffff"});
}

// 16x8: smooth colours, and alpha from 0 to 255 along each row.
World fixture()
{
    World w(16, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            w.at(x, y) = PF_Pixel{static_cast<A_u_char>(x == 0 ? 0 : x == 1 ? 1 : 17 * x - 15 + y),
                                  static_cast<A_u_char>(40 + 12 * x), static_cast<A_u_char>(200 - 9 * y - x),
                                  static_cast<A_u_char>(90 + 5 * x + 7 * y)};
    return w;
}

World opaque(World w)
{
    for (int y = 0; y < w.height(); ++y)
        for (int x = 0; x < w.width(); ++x) w.at(x, y).alpha = 255;
    return w;
}

}  // namespace

TEST(CliFormats, RoundTripsReadWhatWasWritten)
{
    struct Case {
        const char* ext;
        bool keeps_alpha;
        bool associated;  // a zero alpha comes back black
        int tolerance;    // per colour channel
    };
    const Case cases[] = {
        {"png", true, false, 0}, {"tif", true, false, 0}, {"dpx", true, false, 0},
        {"exr", true, true, 1},  {"jpg", false, false, 10},
    };
    for (const Case& k : cases) {
        Scratch s;
        const World original = fixture();
        velto::host::write_png(s.file("in.png"), original);
        const std::string mid = s.file(std::string("mid.") + k.ext);
        auto r = convert(s, s.file("in.png"), mid);
        ASSERT_EQ(r.status, 0) << k.ext << ": " << r.output;
        ASSERT_TRUE(fs::exists(mid));
        r = convert(s, mid, s.file("back.png"));
        ASSERT_EQ(r.status, 0) << k.ext << ": " << r.output;
        const World back = velto::host::read_png(s.file("back.png"));
        ASSERT_EQ(back.width(), 16);
        ASSERT_EQ(back.height(), 8);
        const World expected = k.keeps_alpha ? original : opaque(original);
        int worst = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) {
                const PF_Pixel& e = expected.at(x, y);
                const PF_Pixel& b = back.at(x, y);
                EXPECT_EQ(b.alpha, e.alpha) << k.ext << " alpha at " << x << "," << y;
                if (k.associated && e.alpha == 0) {
                    EXPECT_EQ(b.red + b.green + b.blue, 0) << k.ext << ": zero alpha reads as black";
                    continue;
                }
                worst = std::max({worst, std::abs(b.red - e.red), std::abs(b.green - e.green),
                                  std::abs(b.blue - e.blue)});
            }
        EXPECT_LE(worst, k.tolerance) << k.ext;
    }
}

TEST(CliFormats, DeepAndFloatValuesAreRoundedAndClamped)
{
    Scratch s;
    // 16-bit: 25828 is 100.498 of 255 and 25829 is 100.502; keeping the high
    // byte would give 100 for both.
    {
        const std::vector<std::uint16_t> px = {25828, 25829, 65535, 32767, 32768, 128};
        OIIO::ImageSpec spec(2, 1, 3, OIIO::TypeDesc::UINT16);
        auto out = OIIO::ImageOutput::create(s.file("deep.tif"));
        ASSERT_TRUE(out && out->open(s.file("deep.tif"), spec) && out->write_image(OIIO::TypeDesc::UINT16, px.data()) &&
                    out->close());
        auto r = convert(s, s.file("deep.tif"), s.file("deep.png"));
        ASSERT_EQ(r.status, 0) << r.output;
        const World w = velto::host::read_png(s.file("deep.png"));
        const PF_Pixel a = w.at(0, 0), b = w.at(1, 0);
        EXPECT_EQ(a.red, 100);
        EXPECT_EQ(a.green, 101);
        EXPECT_EQ(a.blue, 255);
        EXPECT_EQ(b.red, 127);
        EXPECT_EQ(b.green, 128);
        EXPECT_EQ(b.blue, 0);
    }
    // Float OpenEXR, associated alpha: clamped, NaN as 0, un-premultiplied.
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const std::vector<float> px = {
            -0.5f, 1.5f, nan, 1.0f,          // clamped, NaN 0
            0.5f, 0.2f, 0.498f / 255, 1.0f,  // 127.5 rounds up; 51; 0.498 rounds down
            0.25f, 0.1f, 0.0f, 0.5f,         // un-premultiplied: 0.5, 0.2, 0
            0.3f, 0.3f, 0.3f, 0.0f,          // zero alpha: black
        };
        OIIO::ImageSpec spec(4, 1, 4, OIIO::TypeDesc::FLOAT);
        auto out = OIIO::ImageOutput::create(s.file("float.exr"));
        ASSERT_TRUE(out && out->open(s.file("float.exr"), spec) && out->write_image(OIIO::TypeDesc::FLOAT, px.data()) &&
                    out->close());
        auto r = convert(s, s.file("float.exr"), s.file("float.png"));
        ASSERT_EQ(r.status, 0) << r.output;
        const World w = velto::host::read_png(s.file("float.png"));
        struct Expect {
            int a, r, g, b;
        };
        const Expect e[] = {{255, 0, 255, 0}, {255, 128, 51, 0}, {128, 128, 51, 0}, {0, 0, 0, 0}};
        for (int x = 0; x < 4; ++x) {
            const PF_Pixel p = w.at(x, 0);
            EXPECT_EQ(p.alpha, e[x].a) << x;
            EXPECT_EQ(p.red, e[x].r) << x;
            EXPECT_EQ(p.green, e[x].g) << x;
            EXPECT_EQ(p.blue, e[x].b) << x;
        }
    }
    // Writing OpenEXR premultiplies and stores half floats.
    {
        World w(1, 1);
        w.at(0, 0) = PF_Pixel{51, 255, 102, 0};  // alpha 0.2, red 1.0, green 0.4
        velto::host::write_png(s.file("one.png"), w);
        ASSERT_EQ(convert(s, s.file("one.png"), s.file("one.exr")).status, 0);
        auto in = OIIO::ImageInput::open(s.file("one.exr"));
        ASSERT_TRUE(in);
        EXPECT_EQ(in->spec().format, OIIO::TypeDesc::HALF);
        float v[4] = {};
        ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, v));
        EXPECT_NEAR(v[0], 0.2f, 1e-3);
        EXPECT_NEAR(v[1], 0.08f, 1e-3);
        EXPECT_EQ(v[2], 0.0f);
        EXPECT_NEAR(v[3], 0.2f, 1e-3);
    }
}

TEST(CliFormats, AnExtensionNoFormatClaimsIsRefusedBeforeRendering)
{
    Scratch s;
    velto::host::write_png(s.file("in.png"), fixture());
    for (const char* name : {"out.nosuchformat", "out"}) {
        // The faulty effect would fail its render: the refusal comes first.
        auto r = velto_host(s, {"render", kColorizer, s.file("in.png"), s.file(name), "--set", "color=bogus"});
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(std::string("'") + s.file(name) + "'"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("tif"), std::string::npos) << "the known extensions are listed: " << r.output;
        EXPECT_FALSE(fs::exists(s.file(name)));
    }
}

TEST(CliFormats, MetadataPassesThroughOpenImageIO)
{
    Scratch s;
    {
        OIIO::ImageSpec spec(2, 2, 3, OIIO::TypeDesc::UINT8);
        spec.attribute("ImageDescription", "a grey card");
        spec.attribute("Artist", "Ünïcode Ärtist");
        spec.attribute("XResolution", 300.0f);
        spec.attribute("YResolution", 300.0f);
        spec.attribute("ResolutionUnit", "in");
        const std::vector<std::uint8_t> px(12, 128);
        auto out = OIIO::ImageOutput::create(s.file("in.tif"));
        ASSERT_TRUE(out && out->open(s.file("in.tif"), spec) && out->write_image(OIIO::TypeDesc::UINT8, px.data()) &&
                    out->close());
    }
    ASSERT_EQ(convert(s, s.file("in.tif"), s.file("out.tif")).status, 0);
    auto in = OIIO::ImageInput::open(s.file("out.tif"));
    ASSERT_TRUE(in);
    const OIIO::ImageSpec& spec = in->spec();
    EXPECT_EQ(spec.get_string_attribute("ImageDescription"), "a grey card");
    EXPECT_EQ(spec.get_string_attribute("Artist"), "Ünïcode Ärtist");
    EXPECT_EQ(spec.get_string_attribute("ResolutionUnit"), "in");
    EXPECT_NEAR(spec.get_float_attribute("XResolution"), 300.0f, 0.01f);
    EXPECT_NEAR(spec.get_float_attribute("YResolution"), 300.0f, 0.01f);
}

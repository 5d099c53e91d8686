// velto-host render and what a file's values mean: scene-linear inputs seen
// by the effects as sRGB and written back linear, outputs labelled with what
// they hold, the input's depth kept (16 bits as x257, floats as v/255),
// --depth and --colorspace chosen or refused, and the one warning line of
// what 8 bits lose.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "image_png.h"
#include "velto_host.h"
#include "velto_host_run.h"

namespace fs = std::filesystem;
using velto::host::World;
using Result = velto::test::Run;
using velto::test::Scratch;
using velto::test::velto_host;

namespace {

const std::string kColorizer = VELTO_PLUGIN_DIR "/velto_color_extract.so";

// A white light tint leaves every pixel as the effect sees it.
std::vector<std::string> identity(const std::string& in, const std::string& out,
                                  std::vector<std::string> more = {})
{
    std::vector<std::string> args = {"render", kColorizer, in, out, "--set", "color=#ffffff", "-q"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// An orange tint, which changes every pixel.
std::vector<std::string> tinted(const std::string& in, const std::string& out, std::vector<std::string> more = {})
{
    std::vector<std::string> args = {"render", kColorizer, in, out, "--set", "color=#ff8000", "-q"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

float srgb_to_linear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
float linear_to_srgb(float v) { return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f; }
int to8(float v) { return !(v > 0) ? 0 : v >= 1 ? 255 : static_cast<int>(std::lround(v * 255)); }

// The environment's colour configuration must not change what the tests
// expect; the tests that want one set it.
class Colour : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("OCIO"); }
    void TearDown() override { unsetenv("OCIO"); }
};

struct Picture {
    OIIO::ImageSpec header;
    std::vector<float> values;  // header.nchannels a pixel, as read (OpenImageIO's 0..1 for integers)
};

void write_file(const std::string& path, int width, int height, int channels, OIIO::TypeDesc type,
                const std::vector<float>& values, const std::vector<std::pair<std::string, std::string>>& attrs = {})
{
    OIIO::ImageSpec header(width, height, channels, type);
    for (const auto& [name, value] : attrs) header.attribute(name, value);
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << path;
    ASSERT_TRUE(out->open(path, header) && out->write_image(OIIO::TypeDesc::FLOAT, values.data()) && out->close())
        << path << ": " << out->geterror();
}

Picture read_file(const std::string& path)
{
    Picture p;
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path << ": " << OIIO::geterror();
        return p;
    }
    p.header = in->spec();
    p.values.resize(static_cast<std::size_t>(p.header.width) * p.header.height * p.header.nchannels);
    EXPECT_TRUE(in->read_image(0, 0, 0, p.header.nchannels, OIIO::TypeDesc::FLOAT, p.values.data())) << path;
    return p;
}

// Reads a PNG the way velto-host does, with its chunks.
World read_png(const std::string& path, velto::imageio::ImageMetadata* metadata = nullptr, int* bits = nullptr)
{
    velto::imageio::PngReadOptions options;
    options.metadata = metadata;
    options.bit_depth = bits;
    return velto::imageio::read_png(path, options);
}

std::string file_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream b;
    b << f.rdbuf();
    return b.str();
}

int tool(const std::vector<std::string>& args)
{
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lines of OUTPUT holding TEXT.
int lines_with(const std::string& output, const std::string& text)
{
    std::istringstream in(output);
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// A linear picture: dark values (the sRGB curve's straight toe), a ramp to
// 1, and a few above it.
std::vector<float> linear_ramp(int width, int height)
{
    std::vector<float> v;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float t = static_cast<float>(x) / static_cast<float>(width - 1);
            v.push_back(t * t * 1.1f);
            v.push_back(0.002f * static_cast<float>(x) + 0.01f * static_cast<float>(y));
            v.push_back(static_cast<float>(y) / static_cast<float>(height - 1));
        }
    return v;
}

}  // namespace

TEST_F(Colour, LinearExrToPngLooksAsOiiotoolConvertsIt)
{
    Scratch s;
    const int w = 64, h = 32;
    write_file(s.file("in.exr"), w, h, 3, OIIO::TypeDesc::HALF, linear_ramp(w, h));
    const Result r = velto_host(s, identity(s.file("in.exr"), s.file("out.png")));
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(tool({OIIOTOOL_EXE, s.file("in.exr"), "--colorconvert", "linear", "sRGB", "-d", "uint8", "-o",
                    s.file("ref.png")}),
              0);
    velto::imageio::ImageMetadata m;
    const World out = read_png(s.file("out.png"), &m);
    const World ref = read_png(s.file("ref.png"));
    ASSERT_EQ(out.width(), w);
    ASSERT_EQ(out.height(), h);
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const PF_Pixel& a = out.at(x, y);
            const PF_Pixel& b = ref.at(x, y);
            worst = std::max({worst, std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
            EXPECT_EQ(a.alpha, 255);
        }
    EXPECT_LE(worst, 1) << "code values against oiiotool's conversion";
    // Labelled as what it holds, not passed on as bare code values.
    EXPECT_TRUE(m.srgb_intent.has_value());
    ASSERT_TRUE(m.gamma.has_value());
    EXPECT_NEAR(*m.gamma, 1 / 2.2, 1e-4);
}

TEST_F(Colour, PngRenderedToExrAndBackIsThePngRenderAgain)
{
    Scratch s;
    World in(16, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            in.at(x, y) = PF_Pixel{static_cast<A_u_char>(x == 0 ? 0 : 60 + 12 * x + y), static_cast<A_u_char>(16 * x),
                                   static_cast<A_u_char>(200 - 9 * y - x), static_cast<A_u_char>(3 + 16 * x + y)};
    velto::imageio::write_png(s.file("in.png"), in);
    ASSERT_EQ(velto_host(s, tinted(s.file("in.png"), s.file("direct.png"))).status, 0);
    const Result r = velto_host(s, tinted(s.file("in.png"), s.file("mid.exr")));
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(velto_host(s, identity(s.file("mid.exr"), s.file("back.png"))).status, 0);

    const World direct = read_png(s.file("direct.png"));
    const World back = read_png(s.file("back.png"));
    const Picture mid = read_file(s.file("mid.exr"));
    EXPECT_EQ(mid.header.get_string_attribute("oiio:ColorSpace"), "Linear");
    ASSERT_EQ(mid.header.nchannels, 4);
    int worst = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const PF_Pixel& d = direct.at(x, y);
            const PF_Pixel& b = back.at(x, y);
            EXPECT_EQ(b.alpha, d.alpha) << x << "," << y;
            if (d.alpha == 0) {
                EXPECT_EQ(b.red + b.green + b.blue, 0) << "zero alpha in OpenEXR reads as black";
                continue;
            }
            worst = std::max({worst, std::abs(b.red - d.red), std::abs(b.green - d.green), std::abs(b.blue - d.blue)});
            // The OpenEXR holds linear values, premultiplied: not the sRGB code values.
            const float* v = &mid.values[4 * (static_cast<std::size_t>(y) * 16 + static_cast<std::size_t>(x))];
            const float a = d.alpha / 255.0f;
            EXPECT_NEAR(v[3], a, 1e-3f);
            EXPECT_NEAR(v[0], srgb_to_linear(d.red / 255.0f) * a, 2e-3f) << x << "," << y;
            EXPECT_NEAR(v[1], srgb_to_linear(d.green / 255.0f) * a, 2e-3f) << x << "," << y;
        }
    EXPECT_LE(worst, 1);
}

TEST_F(Colour, SixteenBitsInKeepSixteenBitsOutAsTheEightBitResultTimes257)
{
    for (const char* ext : {"png", "tif"}) {
        Scratch s;
        const int w = 16, h = 4;
        std::vector<float> v16;
        World in8(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // 16-bit values that are no multiple of 257.
                const int r = 4099 * x + 1000 * y + 3, g = 65535 - 3001 * x - 77 * y, b = 1234 + 2500 * y + 11 * x;
                for (int c : {r, g, b}) v16.push_back(static_cast<float>(c) / 65535.0f);
                auto round8 = [](int c) { return static_cast<A_u_char>((c * 255 + 32767) / 65535); };
                in8.at(x, y) = PF_Pixel{255, round8(r), round8(g), round8(b)};
            }
        const std::string in16 = s.file(std::string("in16.") + ext);
        write_file(in16, w, h, 3, OIIO::TypeDesc::UINT16, v16);
        velto::imageio::write_png(s.file("in8.png"), in8);
        const std::string out16 = s.file(std::string("out16.") + ext);
        const Result r = velto_host(s, tinted(in16, out16));
        ASSERT_EQ(r.status, 0) << ext << ": " << r.output;
        ASSERT_EQ(velto_host(s, tinted(s.file("in8.png"), s.file("out8.png"))).status, 0);

        auto in = OIIO::ImageInput::open(out16);
        ASSERT_TRUE(in) << ext;
        EXPECT_EQ(in->spec().format, OIIO::TypeDesc::UINT16) << ext;
        ASSERT_EQ(in->spec().nchannels, 4) << ext;
        std::vector<std::uint16_t> got(static_cast<std::size_t>(w) * h * 4);
        ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT16, got.data()));
        const World out8 = read_png(s.file("out8.png"));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const PF_Pixel& e = out8.at(x, y);
                const std::uint16_t* p = &got[4 * (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x))];
                EXPECT_EQ(p[0], e.red * 257) << ext << " " << x << "," << y;
                EXPECT_EQ(p[1], e.green * 257) << ext << " " << x << "," << y;
                EXPECT_EQ(p[2], e.blue * 257) << ext << " " << x << "," << y;
                EXPECT_EQ(p[3], 65535) << ext;
            }
        // The precision the 8-bit effect lost is said.
        EXPECT_EQ(lines_with(r.output, "warning"), 1) << r.output;
        EXPECT_NE(r.output.find("16-bit"), std::string::npos) << r.output;
    }
}

TEST_F(Colour, FloatInKeepsFloatOut)
{
    const int w = 32, h = 2;
    const std::vector<float> ramp = linear_ramp(w, h);
    // Unlabelled float TIFF: values taken as they are, written as v/255.
    {
        Scratch s;
        write_file(s.file("in.tif"), w, h, 3, OIIO::TypeDesc::FLOAT, ramp);
        ASSERT_EQ(velto_host(s, identity(s.file("in.tif"), s.file("out.tif"))).status, 0);
        const Picture out = read_file(s.file("out.tif"));
        EXPECT_EQ(out.header.format, OIIO::TypeDesc::FLOAT);
        ASSERT_EQ(out.header.nchannels, 4);
        for (std::size_t i = 0; i < ramp.size(); ++i)
            EXPECT_EQ(out.values[i / 3 * 4 + i % 3], static_cast<float>(to8(ramp[i])) / 255.0f) << i;
    }
    // OpenEXR, half and float: sRGB for the effect, linear again after it.
    for (OIIO::TypeDesc type : {OIIO::TypeDesc::HALF, OIIO::TypeDesc::FLOAT}) {
        Scratch s;
        write_file(s.file("in.exr"), w, h, 3, type, ramp);
        ASSERT_EQ(velto_host(s, identity(s.file("in.exr"), s.file("out.exr"))).status, 0);
        const Picture out = read_file(s.file("out.exr"));
        EXPECT_EQ(out.header.format, type);
        EXPECT_EQ(out.header.get_string_attribute("oiio:ColorSpace"), "Linear");
        ASSERT_EQ(out.header.nchannels, 4);
        for (std::size_t i = 0; i < ramp.size(); ++i) {
            const float expected = srgb_to_linear(static_cast<float>(to8(linear_to_srgb(ramp[i]))) / 255.0f);
            const float got = out.values[i / 3 * 4 + i % 3];
            // Within a code value of the sRGB result, and of half precision.
            const float step = srgb_to_linear(std::min(1.0f, linear_to_srgb(expected) + 1.0f / 255)) - expected;
            EXPECT_NEAR(got, expected, std::max(step, 1e-3f * expected)) << type << " " << i;
        }
    }
}

TEST_F(Colour, DepthIsKeptChosenOrRefusedBeforeRendering)
{
    Scratch s;
    velto::imageio::write_png(s.file("in.png"), World(8, 4));
    struct Refused {
        const char* ext;
        const char* depth;
        const char* holds;
    };
    const Refused refused[] = {{"jpg", "16", "holds 8"},           {"exr", "8", "holds half or float"},
                               {"exr", "16", "holds half or float"}, {"png", "half", "holds 8 or 16"},
                               {"png", "float", "holds 8 or 16"},  {"hdr", "8", "holds float"},
                               {"tif", "half", "holds 8, 16 or float"}};
    for (const Refused& k : refused) {
        const std::string out = s.file(std::string("refused.") + k.ext);
        const Result r = velto_host(s, identity(s.file("in.png"), out, {"--depth", k.depth}));
        EXPECT_EQ(r.status, 2) << k.ext << " " << k.depth << ": " << r.output;
        EXPECT_NE(r.output.find(std::string("--depth ") + k.depth), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(k.holds), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(out)) << k.ext;
    }
    const Result bad = velto_host(s, identity(s.file("in.png"), s.file("x.png"), {"--depth", "12"}));
    EXPECT_EQ(bad.status, 2) << bad.output;
    EXPECT_NE(bad.output.find("12"), std::string::npos) << bad.output;

    // Every depth each format holds is written as asked; 8-bit PNG in gives
    // the format's nearest by default.
    struct Written {
        const char* ext;
        const char* depth;  // nullptr: the default
        OIIO::TypeDesc type;
    };
    const Written written[] = {
        {"png", "8", OIIO::TypeDesc::UINT8},    {"png", "16", OIIO::TypeDesc::UINT16},
        {"tif", "8", OIIO::TypeDesc::UINT8},    {"tif", "16", OIIO::TypeDesc::UINT16},
        {"tif", "float", OIIO::TypeDesc::FLOAT}, {"exr", "half", OIIO::TypeDesc::HALF},
        {"exr", "float", OIIO::TypeDesc::FLOAT}, {"dpx", "8", OIIO::TypeDesc::UINT8},
        {"dpx", "16", OIIO::TypeDesc::UINT16},  {"dpx", "float", OIIO::TypeDesc::FLOAT},
        {"hdr", "float", OIIO::TypeDesc::FLOAT}, {"sgi", "8", OIIO::TypeDesc::UINT8},
        {"sgi", "16", OIIO::TypeDesc::UINT16},  // (.rla is refused as an output: its writer changes pixels)
        {"fits", "8", OIIO::TypeDesc::UINT8},   {"fits", "float", OIIO::TypeDesc::FLOAT},
        {"png", nullptr, OIIO::TypeDesc::UINT8}, {"tif", nullptr, OIIO::TypeDesc::UINT8},
        {"exr", nullptr, OIIO::TypeDesc::HALF},  {"hdr", nullptr, OIIO::TypeDesc::FLOAT},
        {"jpg", nullptr, OIIO::TypeDesc::UINT8},
    };
    for (const Written& k : written) {
        const std::string out = s.file(std::string("out-") + (k.depth ? k.depth : "default") + "." + k.ext);
        std::vector<std::string> more;
        if (k.depth) more = {"--depth", k.depth};
        const Result r = velto_host(s, identity(s.file("in.png"), out, more));
        ASSERT_EQ(r.status, 0) << k.ext << " " << (k.depth ? k.depth : "default") << ": " << r.output;
        auto in = OIIO::ImageInput::open(out);
        ASSERT_TRUE(in) << out;
        EXPECT_EQ(in->spec().format, k.type) << k.ext << " " << (k.depth ? k.depth : "default");
    }
}

TEST_F(Colour, TheLossWarningComesOnceWithItsCount)
{
    Scratch s;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Four pixels out of range in the first row; values at 1 exactly are not.
    auto frame = [&](int out_of_range) {
        std::vector<float> v(8 * 2 * 3, 0.25f);
        const float bad[4][3] = {{1.5f, 0.2f, 0.2f}, {0.2f, -0.1f, 0.2f}, {nan, 0.5f, 0.5f}, {2, 2, 2}};
        for (int i = 0; i < out_of_range; ++i)
            for (int c = 0; c < 3; ++c) v[static_cast<std::size_t>(3 * i + c)] = bad[i][c];
        v[3 * 8] = v[3 * 8 + 1] = v[3 * 8 + 2] = 1.0f;
        return v;
    };
    write_file(s.file("one.exr"), 8, 2, 3, OIIO::TypeDesc::FLOAT, frame(4));
    Result r = velto_host(s, identity(s.file("one.exr"), s.file("one.png")));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(lines_with(r.output, "warning"), 1) << r.output;
    EXPECT_EQ(lines_with(r.output, "4 pixels had values outside 0..1"), 1) << r.output;

    // A sequence: one line for the run, with the total.
    const int counts[] = {4, 0, 1};
    for (int f = 1; f <= 3; ++f)
        write_file(s.file("seq." + std::to_string(f) + ".exr"), 8, 2, 3, OIIO::TypeDesc::FLOAT, frame(counts[f - 1]));
    r = velto_host(s, identity(s.file("seq.%d.exr"), s.file("out.%d.png"), {"--frames", "1-3"}));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(lines_with(r.output, "warning"), 1) << r.output;
    EXPECT_EQ(lines_with(r.output, "5 pixels in 2 frames had values outside 0..1"), 1) << r.output;
    EXPECT_EQ(lines_with(r.output, "of 3 of 3 frames were rounded to 8 bits"), 1) << r.output;

    // 8 bits in: nothing lost, nothing said.
    velto::imageio::write_png(s.file("in.png"), World(4, 4));
    r = velto_host(s, identity(s.file("in.png"), s.file("in-out.png")));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
}

TEST_F(Colour, NoneLeavesValuesUntouchedAndSaysWhatTheyAre)
{
    Scratch s;
    const int w = 32, h = 2;
    const std::vector<float> ramp = linear_ramp(w, h);
    write_file(s.file("in.exr"), w, h, 3, OIIO::TypeDesc::FLOAT, ramp);
    ASSERT_EQ(velto_host(s, identity(s.file("in.exr"), s.file("out.png"), {"--colorspace", "none"})).status, 0);
    velto::imageio::ImageMetadata m;
    const World out = read_png(s.file("out.png"), &m);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float* v = &ramp[3 * (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x))];
            EXPECT_EQ(out.at(x, y).red, to8(v[0])) << x;
            EXPECT_EQ(out.at(x, y).green, to8(v[1])) << x;
            EXPECT_EQ(out.at(x, y).blue, to8(v[2])) << x;
        }
    // Linear values, and the file says so.
    EXPECT_FALSE(m.srgb_intent.has_value());
    ASSERT_TRUE(m.gamma.has_value());
    EXPECT_DOUBLE_EQ(*m.gamma, 1.0);

    // PNG to float OpenEXR: the code values over 255, not converted.
    World in(4, 1);
    for (int x = 0; x < 4; ++x) in.at(x, 0) = PF_Pixel{255, static_cast<A_u_char>(50 * x + 7), 128, 3};
    velto::imageio::write_png(s.file("in.png"), in);
    ASSERT_EQ(velto_host(s, identity(s.file("in.png"), s.file("none.exr"), {"--colorspace", "none", "--depth", "float"}))
                  .status,
              0);
    const Picture exr = read_file(s.file("none.exr"));
    ASSERT_EQ(exr.header.nchannels, 4);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(exr.values[static_cast<std::size_t>(4 * x)], static_cast<float>(50 * x + 7) / 255.0f);
        EXPECT_EQ(exr.values[static_cast<std::size_t>(4 * x + 1)], 128.0f / 255.0f);
    }
}

TEST_F(Colour, PngToPngIsByteExactWhateverItsLabel)
{
    World in(40, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            in.at(x, y) = PF_Pixel{static_cast<A_u_char>(6 * x + y), static_cast<A_u_char>(6 * x),
                                   static_cast<A_u_char>(12 * y), static_cast<A_u_char>(255 - 6 * x)};
    velto::imageio::ImageMetadata srgb, gamma;
    srgb.srgb_intent = 0;
    gamma.gamma = 0.45455;
    for (const velto::imageio::ImageMetadata* m : {static_cast<velto::imageio::ImageMetadata*>(nullptr), &srgb, &gamma}) {
        Scratch s;
        velto::imageio::PngWriteOptions options;
        options.metadata = m;
        velto::imageio::write_png(s.file("in.png"), in, options);
        ASSERT_EQ(velto_host(s, identity(s.file("in.png"), s.file("out.png"))).status, 0);
        ASSERT_EQ(velto_host(s, identity(s.file("in.png"), s.file("none.png"), {"--colorspace", "none"})).status, 0);
        ASSERT_EQ(velto_host(s, identity(s.file("in.png"), s.file("srgb.png"), {"--colorspace", "sRGB"})).status, 0);
        // Colour handling changes no byte of an sRGB or unlabelled PNG.
        EXPECT_EQ(file_bytes(s.file("out.png")), file_bytes(s.file("none.png")));
        EXPECT_EQ(file_bytes(s.file("out.png")), file_bytes(s.file("srgb.png")));
        // libpng reads an sRGB chunk as gAMA and cHRM too, which are then
        // written beside it; the pixels and the rest are the input's.
        if (!m) {
            EXPECT_EQ(file_bytes(s.file("out.png")), file_bytes(s.file("in.png")));
        }
        const World out = read_png(s.file("out.png"));
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(std::memcmp(&out.at(x, y), &in.at(x, y), sizeof(PF_Pixel)), 0) << x << "," << y;
    }
}

TEST_F(Colour, NamedSpacesComeFromTheConfigurationOrAreRefused)
{
    Scratch s;
    // A PNG whose 8-bit values are linear, named on the command line.
    World in(3, 1);
    in.at(0, 0) = PF_Pixel{255, 50, 0, 255};
    in.at(1, 0) = PF_Pixel{255, 1, 128, 200};
    in.at(2, 0) = PF_Pixel{255, 255, 10, 2};
    velto::imageio::write_png(s.file("in.png"), in);
    Result r = velto_host(s, identity(s.file("in.png"), s.file("out.png"), {"--colorspace", "linear"}));
    ASSERT_EQ(r.status, 0) << r.output;
    velto::imageio::ImageMetadata m;
    World out = read_png(s.file("out.png"), &m);
    EXPECT_TRUE(m.srgb_intent.has_value());
    for (int x = 0; x < 3; ++x) {
        const PF_Pixel& p = in.at(x, 0);
        EXPECT_NEAR(out.at(x, 0).red, to8(linear_to_srgb(p.red / 255.0f)), 1) << x;
        EXPECT_NEAR(out.at(x, 0).green, to8(linear_to_srgb(p.green / 255.0f)), 1) << x;
        EXPECT_NEAR(out.at(x, 0).blue, to8(linear_to_srgb(p.blue / 255.0f)), 1) << x;
    }

    // A PNG that says it is linear (gAMA 1.0) is converted by itself.
    velto::imageio::ImageMetadata linear;
    linear.gamma = 1.0;
    velto::imageio::PngWriteOptions options;
    options.metadata = &linear;
    velto::imageio::write_png(s.file("linear.png"), in, options);
    ASSERT_EQ(velto_host(s, identity(s.file("linear.png"), s.file("linear-out.png"))).status, 0);
    EXPECT_EQ(file_bytes(s.file("linear-out.png")), file_bytes(s.file("out.png")));

    // An unknown name: refused before anything renders, the valid ones listed.
    r = velto_host(s, identity(s.file("in.png"), s.file("bogus.png"), {"--colorspace", "bogus"}));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("'bogus'"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("auto, none, linear, sRGB"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(s.file("bogus.png")));

    // An OpenColorIO config through $OCIO: its spaces by name. twice_test
    // holds half the linear values, and is linear itself.
    std::ofstream(s.file("test.ocio")) << R"(ocio_profile_version: 2
roles:
  default: raw
  scene_linear: lin_test
displays:
  sRGB:
    - !<View> {name: Raw, colorspace: raw}
colorspaces:
  - !<ColorSpace>
    name: lin_test
    encoding: scene-linear
  - !<ColorSpace>
    name: sRGB
    encoding: sdr-video
    from_scene_reference: !<ExponentWithLinearTransform> {gamma: 2.4, offset: 0.055, direction: inverse}
  - !<ColorSpace>
    name: twice_test
    encoding: scene-linear
    to_scene_reference: !<MatrixTransform> {matrix: [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1]}
  - !<ColorSpace>
    name: raw
    isdata: true
)";
    setenv("OCIO", s.file("test.ocio").c_str(), 1);
    write_file(s.file("grey.exr"), 2, 1, 3, OIIO::TypeDesc::FLOAT, {0.1f, 0.2f, 0.05f, 0.1f, 0.2f, 0.05f});
    r = velto_host(s, identity(s.file("grey.exr"), s.file("grey.png"), {"--colorspace", "twice_test"}));
    ASSERT_EQ(r.status, 0) << r.output;
    out = read_png(s.file("grey.png"));
    EXPECT_NEAR(out.at(0, 0).red, to8(linear_to_srgb(0.2f)), 1);
    EXPECT_NEAR(out.at(0, 0).green, to8(linear_to_srgb(0.4f)), 1);
    r = velto_host(s, identity(s.file("grey.exr"), s.file("grey-out.exr"), {"--colorspace", "twice_test"}));
    ASSERT_EQ(r.status, 0) << r.output;
    const Picture back = read_file(s.file("grey-out.exr"));
    EXPECT_NEAR(back.values[0], 0.1f, 0.004f) << "written back in the space it was read in";
    EXPECT_NEAR(back.values[1], 0.2f, 0.006f);
    r = velto_host(s, identity(s.file("grey.exr"), s.file("x.png"), {"--colorspace", "nosuch"}));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("twice_test"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(s.file("test.ocio")), std::string::npos) << r.output;
}

// velto-host render through every kind of image file: round trips through
// PNG, TIFF, OpenEXR, JPEG and DPX, how deeper and float values become 8
// bits, associated alpha, and an output extension no format claims.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>
#include <zlib.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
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

// The same with no colour conversion: OpenEXR's values as they are.
velto::test::Run convert_values(const Scratch& s, const std::string& in, const std::string& out)
{
    return velto_host(s, {"render", kColorizer, in, out, "--set", "color=#ffffff", "--colorspace", "none"});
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
        velto::imageio::write_png(s.file("in.png"), original);
        const std::string mid = s.file(std::string("mid.") + k.ext);
        auto r = convert(s, s.file("in.png"), mid);
        ASSERT_EQ(r.status, 0) << k.ext << ": " << r.output;
        ASSERT_TRUE(fs::exists(mid));
        r = convert(s, mid, s.file("back.png"));
        ASSERT_EQ(r.status, 0) << k.ext << ": " << r.output;
        const World back = velto::imageio::read_png(s.file("back.png"));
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
        OIIO::ImageSpec header(2, 1, 3, OIIO::TypeDesc::UINT16);
        auto out = OIIO::ImageOutput::create(s.file("deep.tif"));
        ASSERT_TRUE(out && out->open(s.file("deep.tif"), header) && out->write_image(OIIO::TypeDesc::UINT16, px.data()) &&
                    out->close());
        auto r = convert(s, s.file("deep.tif"), s.file("deep.png"));
        ASSERT_EQ(r.status, 0) << r.output;
        const World w = velto::imageio::read_png(s.file("deep.png"));
        const PF_Pixel a = w.at(0, 0), b = w.at(1, 0);
        EXPECT_EQ(a.red, 100);
        EXPECT_EQ(a.green, 101);
        EXPECT_EQ(a.blue, 255);
        EXPECT_EQ(b.red, 127);
        EXPECT_EQ(b.green, 128);
        EXPECT_EQ(b.blue, 0);
    }
    // Float OpenEXR, associated alpha: clamped, NaN as 0, un-premultiplied
    // (its values taken as they are; colour conversion has tests of its own).
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const std::vector<float> px = {
            -0.5f, 1.5f, nan, 1.0f,          // clamped, NaN 0
            0.5f, 0.2f, 0.498f / 255, 1.0f,  // 127.5 rounds up; 51; 0.498 rounds down
            0.25f, 0.1f, 0.0f, 0.5f,         // un-premultiplied: 0.5, 0.2, 0
            0.3f, 0.3f, 0.3f, 0.0f,          // zero alpha: black
        };
        OIIO::ImageSpec header(4, 1, 4, OIIO::TypeDesc::FLOAT);
        auto out = OIIO::ImageOutput::create(s.file("float.exr"));
        ASSERT_TRUE(out && out->open(s.file("float.exr"), header) && out->write_image(OIIO::TypeDesc::FLOAT, px.data()) &&
                    out->close());
        auto r = convert_values(s, s.file("float.exr"), s.file("float.png"));
        ASSERT_EQ(r.status, 0) << r.output;
        const World w = velto::imageio::read_png(s.file("float.png"));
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
        velto::imageio::write_png(s.file("one.png"), w);
        ASSERT_EQ(convert_values(s, s.file("one.png"), s.file("one.exr")).status, 0);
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
    velto::imageio::write_png(s.file("in.png"), fixture());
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
        OIIO::ImageSpec header(2, 2, 3, OIIO::TypeDesc::UINT8);
        header.attribute("ImageDescription", "a grey card");
        header.attribute("Artist", "Ünïcode Ärtist");
        header.attribute("XResolution", 300.0f);
        header.attribute("YResolution", 300.0f);
        header.attribute("ResolutionUnit", "in");
        const std::vector<std::uint8_t> px(12, 128);
        auto out = OIIO::ImageOutput::create(s.file("in.tif"));
        ASSERT_TRUE(out && out->open(s.file("in.tif"), header) && out->write_image(OIIO::TypeDesc::UINT8, px.data()) &&
                    out->close());
    }
    ASSERT_EQ(convert(s, s.file("in.tif"), s.file("out.tif")).status, 0);
    auto in = OIIO::ImageInput::open(s.file("out.tif"));
    ASSERT_TRUE(in);
    const OIIO::ImageSpec& header = in->spec();
    EXPECT_EQ(header.get_string_attribute("ImageDescription"), "a grey card");
    EXPECT_EQ(header.get_string_attribute("Artist"), "Ünïcode Ärtist");
    EXPECT_EQ(header.get_string_attribute("ResolutionUnit"), "in");
    EXPECT_NEAR(header.get_float_attribute("XResolution"), 300.0f, 0.01f);
    EXPECT_NEAR(header.get_float_attribute("YResolution"), 300.0f, 0.01f);
}

// ---- PNG chunks, written and read byte by byte ------------------------------------------------

namespace {

void put32(std::string& s, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

std::uint32_t get32(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

void chunk(std::string& png, const char* type, const std::string& data)
{
    put32(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    put32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

std::string deflated(const std::string& raw)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(size);
    return packed;
}

std::string inflated(const std::string& packed)
{
    std::string raw(1 << 16, '\0');
    uLongf size = static_cast<uLongf>(raw.size());
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(packed.data()),
                   static_cast<uLong>(packed.size())) != Z_OK)
        return "(not zlib data)";
    raw.resize(size);
    return raw;
}

// A profile libpng accepts for an RGB image: a header and one tag of
// scrambled bytes (libpng reads 81 bytes of the chunk before the profile
// and wants more after them, so the profile must not compress to nothing).
std::string icc_profile()
{
    std::string p(144 + 200, '\0');
    auto set = [&](std::size_t at, const char* four) { p.replace(at, 4, four, 4); };
    auto set32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    };
    set32(0, static_cast<std::uint32_t>(p.size()));
    set32(8, 0x02100000);
    set(12, "mntr");
    set(16, "RGB ");
    set(20, "XYZ ");
    set(36, "acsp");
    set32(68, 0x0000F6D6);  // D50
    set32(72, 0x00010000);
    set32(76, 0x0000D32D);
    set32(128, 1);  // one tag
    set(132, "cprt");
    set32(136, 144);
    set32(140, 200);
    std::uint32_t seed = 99;
    for (std::size_t i = 144; i < p.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        p[i] = static_cast<char>(seed >> 24);
    }
    return p;
}

struct Chunk {
    std::string type, data;
};

std::vector<Chunk> chunks_of(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream b;
    b << f.rdbuf();
    const std::string png = b.str();
    std::vector<Chunk> out;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = get32(png, at);
        if (at + 12 + length > png.size()) break;
        out.push_back(Chunk{png.substr(at + 4, 4), png.substr(at + 8, length)});
        at += 12 + length;
    }
    return out;
}

std::string data_of(const std::vector<Chunk>& chunks, const std::string& type, int nth = 0)
{
    for (const Chunk& c : chunks)
        if (c.type == type && nth-- == 0) return c.data;
    return "(no " + type + ")";
}

}  // namespace

TEST(CliFormats, PngColourAndTextChunksPassThrough)
{
    Scratch s;
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put32(ihdr, 2);
    put32(ihdr, 1);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    chunk(png, "IHDR", ihdr);
    std::string gama, chrm, phys;
    put32(gama, 45455);
    for (std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) put32(chrm, v);
    put32(phys, 11811);
    put32(phys, 5906);
    phys += '\x01';
    const std::string profile = icc_profile();
    chunk(png, "gAMA", gama);
    chunk(png, "cHRM", chrm);
    chunk(png, "iCCP", std::string("test profile\0\0", 14) + deflated(profile));
    chunk(png, "pHYs", phys);
    chunk(png, "tEXt", std::string("Title\0A grey card", 17));
    chunk(png, "iTXt", std::string("Author\0\0\0\0\0", 11) + "Ünïcode Ärtist");
    chunk(png, "IDAT", deflated(std::string("\0\x80\x80\x80\x40\x40\x40", 7)));
    chunk(png, "tEXt", std::string("Comment\0after the pixels", 24));
    chunk(png, "IEND", "");
    std::ofstream(s.file("in.png"), std::ios::binary) << png;

    // PNG to PNG: every chunk as it was.
    ASSERT_EQ(convert(s, s.file("in.png"), s.file("out.png")).status, 0);
    const auto out = chunks_of(s.file("out.png"));
    EXPECT_EQ(data_of(out, "gAMA"), gama);
    EXPECT_EQ(data_of(out, "cHRM"), chrm);
    EXPECT_EQ(data_of(out, "pHYs"), phys);
    const std::string iccp = data_of(out, "iCCP");
    EXPECT_EQ(iccp.substr(0, 14), std::string("test profile\0\0", 14));
    EXPECT_EQ(inflated(iccp.substr(std::min<std::size_t>(14, iccp.size()))), profile);
    std::set<std::string> texts;
    for (const Chunk& c : out)
        if (c.type == "tEXt" || c.type == "iTXt") texts.insert(c.type + ":" + c.data);
    EXPECT_EQ(texts, (std::set<std::string>{std::string("tEXt:Title\0A grey card", 22),
                                            std::string("tEXt:Comment\0after the pixels", 29),
                                            std::string("iTXt:Author\0\0\0\0\0", 16) + "Ünïcode Ärtist"}));

    // sRGB alone.
    std::string srgb = "\x89PNG\r\n\x1a\n";
    chunk(srgb, "IHDR", ihdr);
    chunk(srgb, "sRGB", std::string("\x01", 1));
    chunk(srgb, "IDAT", deflated(std::string("\0\x80\x80\x80\x40\x40\x40", 7)));
    chunk(srgb, "IEND", "");
    std::ofstream(s.file("srgb.png"), std::ios::binary) << srgb;
    ASSERT_EQ(convert(s, s.file("srgb.png"), s.file("srgb_out.png")).status, 0);
    EXPECT_EQ(data_of(chunks_of(s.file("srgb_out.png")), "sRGB"), std::string("\x01", 1));

    // PNG to TIFF and back: the profile, the texts and the resolution.
    ASSERT_EQ(convert(s, s.file("in.png"), s.file("mid.tif")).status, 0);
    {
        auto in = OIIO::ImageInput::open(s.file("mid.tif"));
        ASSERT_TRUE(in);
        const OIIO::ImageSpec& header = in->spec();
        EXPECT_EQ(header.get_string_attribute("DocumentName"), "A grey card");
        EXPECT_EQ(header.get_string_attribute("Artist"), "Ünïcode Ärtist");
        EXPECT_EQ(header.get_string_attribute("ResolutionUnit"), "in");
        EXPECT_NEAR(header.get_float_attribute("XResolution"), 300.0f, 0.01f);
        const OIIO::ParamValue* icc = header.find_attribute("ICCProfile");
        ASSERT_TRUE(icc);
        EXPECT_EQ(std::string(static_cast<const char*>(icc->data()), icc->type().size()), profile);
    }
    ASSERT_EQ(convert(s, s.file("mid.tif"), s.file("back.png")).status, 0);
    const auto back = chunks_of(s.file("back.png"));
    EXPECT_EQ(inflated(data_of(back, "iCCP").substr(data_of(back, "iCCP").find('\0') + 2)), profile);
    EXPECT_EQ(data_of(back, "pHYs").substr(0, 4), phys.substr(0, 4)) << "300 dpi is 11811 per metre";
}

TEST(CliFormats, PngCompressionIsFastByDefaultAndChosenByLevel)
{
    Scratch s;
    World w(256, 128);
    std::uint32_t seed = 7;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // A gradient with a little noise, as a photograph has.
            w.at(x, y) = PF_Pixel{255, static_cast<A_u_char>(x), static_cast<A_u_char>(y + (seed >> 30)),
                                  static_cast<A_u_char>((x + y) / 2)};
        }
    velto::imageio::write_png(s.file("in.png"), w);
    std::vector<std::uintmax_t> sizes;
    for (const char* level : {"0", "1", "9"}) {
        const std::string out = s.file(std::string("out") + level + ".png");
        auto r = velto_host(s, {"render", kColorizer, s.file("in.png"), out, "--set", "color=#ffffff", "--compression",
                                level});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(velto::imageio::read_png(out).same_pixels(w)) << level;
        sizes.push_back(fs::file_size(out));
    }
    auto r = velto_host(s, {"render", kColorizer, s.file("in.png"), s.file("default.png"), "--set", "color=#ffffff"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(fs::file_size(s.file("default.png")), sizes[1]) << "the default is level 1";
    EXPECT_GT(sizes[0], 256u * 128u * 4u) << "level 0 stores the rows";
    EXPECT_LT(sizes[2], sizes[1]);
    EXPECT_LT(sizes[1], sizes[0]);
    r = velto_host(s, {"render", kColorizer, s.file("in.png"), s.file("bad.png"), "--compression", "10"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("10"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(s.file("bad.png")));
}

TEST(CliFormats, WithoutItsImageModulePngStillWorksAndOtherFormatsSaySo)
{
    // velto-host copied where no ../lib/velto-host/ holds its module.
    Scratch s;
    fs::create_directories(s.file("bin"));
    fs::copy_file(VELTO_HOST_EXE, s.file("bin/velto-host"));
    fs::permissions(s.file("bin/velto-host"), fs::perms::owner_all);
    velto::imageio::write_png(s.file("in.png"), fixture());
    auto run = [&](const std::string& out) {
        const std::string command = s.file("bin/velto-host") + " render " + kColorizer + " " + s.file("in.png") + " " +
                                    out + " > " + s.file("log") + " 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream f(s.file("log"));
        std::stringstream b;
        b << f.rdbuf();
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, b.str());
    };
    auto [png_status, png_log] = run(s.file("out.png"));
    EXPECT_EQ(png_status, 0) << png_log;
    EXPECT_TRUE(fs::exists(s.file("out.png")));
    auto [tif_status, tif_log] = run(s.file("out.tif"));
    EXPECT_EQ(tif_status, 1) << tif_log;
    EXPECT_NE(tif_log.find("velto_host_oiio.so"), std::string::npos) << tif_log;
    EXPECT_FALSE(fs::exists(s.file("out.tif")));
}

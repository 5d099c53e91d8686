// Hostile headers: small files made here that declare far more pixels,
// channels or tiles than they hold, in every format whose header velto
// weighs itself. Each is refused with what it declares, before any image
// library allocates for it, and the whole run (velto-host and any helper
// it started) stays far below the memory the header asks for. Real files
// of the same formats, written by the image library, still read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image_png.h"
#include "velto_host.h"
#include "velto_host_run.h"

namespace fs = std::filesystem;
using velto::host::World;
using velto::test::Scratch;

extern char** environ;

namespace {

const std::string kColorizer = VELTO_PLUGIN_DIR "/velto_color_extract.so";
constexpr long kMostKb = 256 * 1024;

struct Outcome {
    int status = -1;
    std::string output;
    long max_rss_kb = 0;  // velto-host's or a helper's it reaped, the larger
};

Outcome render(const Scratch& s, const std::string& in, const std::string& out, std::vector<std::string> more = {})
{
    std::vector<std::string> argv_s = {VELTO_HOST_EXE, "render", kColorizer, in, out, "--set", "color=#ffffff"};
    argv_s.insert(argv_s.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = s.file("run.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    Outcome r;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return r;
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.max_rss_kb = use.ru_maxrss;
    std::ifstream in_log(log);
    std::ostringstream text;
    text << in_log.rdbuf();
    r.output = text.str();
    return r;
}

using Bytes = std::string;

void put16(Bytes& b, std::uint32_t v, bool big = false)
{
    if (big) {
        b.push_back(static_cast<char>(v >> 8));
        b.push_back(static_cast<char>(v));
    } else {
        b.push_back(static_cast<char>(v));
        b.push_back(static_cast<char>(v >> 8));
    }
}

void put32(Bytes& b, std::uint32_t v, bool big = false)
{
    if (big) {
        put16(b, v >> 16, true);
        put16(b, v & 0xffff, true);
    } else {
        put16(b, v & 0xffff);
        put16(b, v >> 16);
    }
}

// A little-endian TIFF of one directory: strips (one per ROWS_PER_STRIP
// rows) or tiles, SAMPLES samples of BITS bits, PIXELS as the data of every
// strip or tile (empty: none at all), COMPRESSION as declared.
struct Tiff {
    std::uint32_t width = 1, height = 1, samples = 3, bits = 8, compression = 1;
    std::uint32_t tile = 0;            // square tiles of this side; 0: strips
    std::uint32_t rows_per_strip = 0;  // 0: all rows in one strip
    Bytes pixels;                      // the data of each piece, in order

    Bytes bytes() const
    {
        const std::uint32_t across = tile ? (width + tile - 1) / tile : 1;
        const std::uint32_t down = tile ? (height + tile - 1) / tile
                                        : (height + (rows_per_strip ? rows_per_strip : height) - 1) /
                                              (rows_per_strip ? rows_per_strip : height);
        const std::uint32_t pieces = across * down;
        const std::uint32_t piece = pixels.empty() ? 0 : static_cast<std::uint32_t>(pixels.size() / pieces);
        struct Entry {
            std::uint16_t tag, type;
            std::uint32_t count, value;
        };
        // Out-of-line tables go after the directory; their offsets are
        // known once the directory's size is.
        std::vector<Entry> e;
        const std::uint32_t n_entries = 11 + (samples > 3 || samples == 2 ? 1 : 0);
        const std::uint32_t dir_at = 8, dir_size = 2 + 12 * n_entries + 4;
        std::uint32_t next = dir_at + dir_size;
        Bytes extra;
        auto table = [&](const std::vector<std::uint32_t>& values, std::uint16_t type) {
            if (values.size() * (type == 3 ? 2 : 4) <= 4) {
                std::uint32_t v = values[0];
                if (type == 3 && values.size() == 2) v = values[0] | (values[1] << 16);
                return v;
            }
            const std::uint32_t at = next + static_cast<std::uint32_t>(extra.size());
            for (std::uint32_t v : values) type == 3 ? put16(extra, v) : put32(extra, v);
            return at;
        };
        const std::uint32_t bits_at = table(std::vector<std::uint32_t>(samples, bits), 3);
        std::vector<std::uint32_t> counts(pieces, piece), offsets(pieces, 0);
        const std::uint32_t counts_at = table(counts, 4);
        // The data's place: after the tables, the offsets table included.
        const std::uint32_t offsets_size = pieces * 4 > 4 ? pieces * 4 : 0;
        const std::uint32_t data_at = next + static_cast<std::uint32_t>(extra.size()) + offsets_size;
        for (std::uint32_t i = 0; i < pieces; ++i) offsets[i] = data_at + i * piece;
        const std::uint32_t offsets_at = table(offsets, 4);
        e.push_back({256, 4, 1, width});
        e.push_back({257, 4, 1, height});
        e.push_back({258, 3, samples, bits_at});
        e.push_back({259, 3, 1, compression});
        e.push_back({262, 3, 1, samples >= 3 ? 2u : 1u});
        e.push_back({277, 3, 1, samples});
        e.push_back({284, 3, 1, 1});
        if (tile) {
            e.push_back({322, 4, 1, tile});
            e.push_back({323, 4, 1, tile});
            e.push_back({324, 4, pieces, offsets_at});
            e.push_back({325, 4, pieces, counts_at});
        } else {
            e.push_back({273, 4, pieces, offsets_at});
            e.push_back({278, 4, 1, rows_per_strip ? rows_per_strip : height});
            e.push_back({279, 4, pieces, counts_at});
            e.push_back({305, 2, 1, 0});  // padding to the same count of entries
        }
        if (samples > 3 || samples == 2) {
            const std::uint32_t n = samples == 2 ? 1 : samples - 3;
            e.push_back({338, 3, n, table(std::vector<std::uint32_t>(n, 2), 3)});
        }
        // Tables made after the directory's size was fixed land after it.
        Bytes b = "II";
        put16(b, 42);
        put32(b, dir_at);
        put16(b, static_cast<std::uint32_t>(e.size()));
        std::sort(e.begin(), e.end(), [](const Entry& a, const Entry& c) { return a.tag < c.tag; });
        for (const Entry& x : e) {
            put16(b, x.tag);
            put16(b, x.type);
            put32(b, x.count);
            put32(b, x.value);
        }
        put32(b, 0);
        b.resize(dir_at + dir_size, '\0');
        return b + extra + pixels;
    }
};

// An OpenEXR header of CHANNELS half channels, WIDTH x HEIGHT, ZIP, and no
// offset table or chunks after it.
Bytes exr_header(std::uint32_t width, std::uint32_t height, std::uint32_t channels)
{
    Bytes b;
    put32(b, 20000630);
    put32(b, 2);
    auto attr = [&](const std::string& name, const std::string& type, const Bytes& value) {
        b += name + '\0' + type + '\0';
        put32(b, static_cast<std::uint32_t>(value.size()));
        b += value;
    };
    Bytes ch;
    for (std::uint32_t c = 0; c < channels; ++c) {
        ch += "c" + std::to_string(c) + '\0';
        put32(ch, 1);  // half
        ch += std::string(4, '\0');
        put32(ch, 1);
        put32(ch, 1);
    }
    ch += '\0';
    attr("channels", "chlist", ch);
    attr("compression", "compression", Bytes(1, '\3'));
    Bytes box;
    put32(box, 0);
    put32(box, 0);
    put32(box, width - 1);
    put32(box, height - 1);
    attr("dataWindow", "box2i", box);
    attr("displayWindow", "box2i", box);
    attr("lineOrder", "lineOrder", Bytes(1, '\0'));
    Bytes one;
    put32(one, 0x3f800000);
    attr("pixelAspectRatio", "float", one);
    attr("screenWindowCenter", "v2f", Bytes(8, '\0'));
    attr("screenWindowWidth", "float", one);
    b += '\0';
    return b;
}

void write_file(const std::string& path, const Bytes& b) { std::ofstream(path, std::ios::binary) << b; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(HeaderCheck, FilesFarTooSmallForTheirPixelsAreRefusedFirst)
{
    Scratch s;
    struct Case {
        const char* name;
        Bytes bytes;
        std::string expected;
        std::vector<std::string> options = {};
    };
    Tiff huge;
    huge.width = huge.height = 32767;
    Tiff huge_deflate = huge;
    huge_deflate.compression = 8;
    Tiff tiled16;
    tiled16.width = tiled16.height = 16000;
    tiled16.bits = 16;
    tiled16.tile = 16000;
    tiled16.compression = 8;
    Tiff channels;
    channels.width = channels.height = 1000;
    channels.samples = 1000;
    channels.compression = 8;
    Bytes bmp = "BM";
    put32(bmp, 54);
    put32(bmp, 0);
    put32(bmp, 54);
    put32(bmp, 40);
    put32(bmp, 8000);
    put32(bmp, 8000);
    put16(bmp, 1);
    put16(bmp, 24);
    put32(bmp, 0);
    bmp.resize(54, '\0');
    Bytes gif = "GIF89a";
    put16(gif, 8000);
    put16(gif, 8000);
    // No colour table, then one 8000x8000 image of a few LZW codes.
    static const char image[] = "\0\0\0,\0\0\0\0\x40\x1f\x40\x1f\0\x02\x02\x44\x01\0;";
    gif += Bytes(image, sizeof image - 1);
    Bytes psd = "8BPS";
    put16(psd, 1, true);
    psd += Bytes(6, '\0');
    put16(psd, 3, true);
    put32(psd, 8000, true);
    put32(psd, 8000, true);
    put16(psd, 8, true);
    put16(psd, 3, true);
    psd += Bytes(12, '\0');
    put16(psd, 0, true);
    Bytes sgi;
    put16(sgi, 474, true);
    sgi += Bytes("\0\1", 2);
    put16(sgi, 3, true);
    put16(sgi, 8000, true);
    put16(sgi, 8000, true);
    put16(sgi, 3, true);
    sgi.resize(512, '\0');
    Bytes tga(18, '\0');
    tga[2] = 2;
    tga[12] = static_cast<char>(8000 & 0xff);
    tga[13] = static_cast<char>(8000 >> 8);
    tga[14] = tga[12];
    tga[15] = tga[13];
    tga[16] = 24;
    Bytes dpx(2048, '\0');
    dpx.replace(0, 4, "SDPX");
    {
        Bytes n;
        put32(n, 2048, true);
        dpx.replace(4, 4, n);
        Bytes w;
        put32(w, 8000, true);
        dpx.replace(772, 4, w);
        dpx.replace(776, 4, w);
        dpx[780 + 20] = 50;
        dpx[780 + 23] = 10;
    }
    Bytes last_rational = "II*";
    last_rational.push_back('\0');
    put32(last_rational, 8);
    put16(last_rational, 1);
    put16(last_rational, 282);  // XResolution
    put16(last_rational, 5);    // RATIONAL
    put32(last_rational, 1);
    put32(last_rational, 0);
    const std::vector<Case> cases = {
        {"huge.tif", huge.bytes(), "too small for the 32767x32767 pixels of 3 channels its TIFF header declares"},
        {"huge-deflate.tif", huge_deflate.bytes(), "with deflate (at most 1032:1)"},
        {"tiled16.tif", tiled16.bytes(), "too small for the 16000x16000 pixels"},
        {"channels.tif", channels.bytes(), "1000 channels of 1000x1000 pixels, more than 4 channels' worth",
         {"--max-pixels", "3000000"}},
        {"channels.exr", exr_header(32767, 64, 2000), "too small for the 32767x64 pixels of 2000 channels"},
        {"nine.exr", exr_header(100, 100, 9), "9 channels of 100x100 pixels", {"--max-pixels", "20000"}},
        {"limit.exr", exr_header(200, 200, 3), "exceed the limit of 100 pixels set by --max-pixels",
         {"--max-pixels", "100"}},
        {"huge.ppm", "P6\n8000 8000\n255\n", "too small for the 8000x8000 pixels of 3 channels its PNM"},
        {"huge.pfm", "PF\n8000 8000\n-1.0\n", "its PNM header declares"},
        {"huge.bmp", bmp, "too small for the 8000x8000 pixels of 1 channels its BMP"},
        {"huge.gif", gif, "its GIF header declares: with LZW"},
        {"huge.psd", psd, "its PSD header declares"},
        {"huge.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8000 +X 8000\n", "its Radiance HDR header declares"},
        {"huge.sgi", sgi, "its SGI header declares"},
        {"huge.tga", tga, "its TGA header declares"},
        {"huge.dpx", dpx, "its DPX header declares"},
        // A directory whose last entry, a RATIONAL, ends the file: its value
        // field holds 4 bytes, not the 8 of the type (a sanitizer build
        // catches a read past them).
        {"last-rational.tif", last_rational, ""},
    };
    for (const Case& c : cases) {
        const std::string in = s.file(c.name);
        write_file(in, c.bytes);
        const std::string out = s.file(std::string(c.name) + ".png");
        const Outcome r = render(s, in, out, c.options);
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.output;
        EXPECT_TRUE(contains(r.output, "cannot read '" + in + "': ")) << c.name << ": " << r.output;
        EXPECT_TRUE(contains(r.output, c.expected)) << c.name << ": " << r.output;
        EXPECT_LT(r.max_rss_kb, kMostKb) << c.name;
        EXPECT_FALSE(fs::exists(out)) << c.name;
    }
}

TEST(HeaderCheck, TiledSixteenBitTiffIsReadTileByTile)
{
    Scratch s;
    // 40x24 RGB at 16 bits in 16x16 tiles (edge tiles padded), no
    // compression: a value per sample that says where it is.
    Tiff t;
    t.width = 40;
    t.height = 24;
    t.bits = 16;
    t.tile = 16;
    auto value = [](std::uint32_t x, std::uint32_t y, std::uint32_t c) { return (x * 1500 + y * 700 + c * 9000) & 0xffff; };
    for (std::uint32_t ty = 0; ty < 2; ++ty)
        for (std::uint32_t tx = 0; tx < 3; ++tx)
            for (std::uint32_t y = 0; y < 16; ++y)
                for (std::uint32_t x = 0; x < 16; ++x)
                    for (std::uint32_t c = 0; c < 3; ++c) put16(t.pixels, value(tx * 16 + x, ty * 16 + y, c));
    write_file(s.file("tiled.tif"), t.bytes());
    const Outcome r = render(s, s.file("tiled.tif"), s.file("tiled.png"));
    ASSERT_EQ(r.status, 0) << r.output;
    const World w = velto::imageio::read_png(s.file("tiled.png"));
    ASSERT_EQ(w.width(), 40);
    ASSERT_EQ(w.height(), 24);
    auto to8 = [](std::uint32_t v) { return static_cast<int>((v * 255 + 32767) / 65535); };
    int wrong = 0;
    for (std::uint32_t y = 0; y < 24; ++y)
        for (std::uint32_t x = 0; x < 40; ++x) {
            const PF_Pixel p = w.at(static_cast<int>(x), static_cast<int>(y));
            if (std::abs(p.red - to8(value(x, y, 0))) > 1 || std::abs(p.green - to8(value(x, y, 1))) > 1 ||
                std::abs(p.blue - to8(value(x, y, 2))) > 1 || p.alpha != 255)
                ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

TEST(HeaderCheck, RealFilesOfEveryWeighedFormatStillRead)
{
    Scratch s;
    World w(37, 23);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            w.at(x, y) = PF_Pixel{255, static_cast<A_u_char>(7 * x), static_cast<A_u_char>(11 * y),
                                  static_cast<A_u_char>(3 * x + 5 * y)};
    velto::imageio::write_png(s.file("in.png"), w);
    // (.pgm is refused as an output: its writer stored a colour pixmap, as
    // .ppm does, under the grey format's name.)
    for (const char* ext : {"tif", "exr", "dpx", "ppm", "bmp", "tga", "sgi", "hdr"}) {
        const std::string mid = s.file(std::string("mid.") + ext);
        const Outcome a = render(s, s.file("in.png"), mid);
        ASSERT_EQ(a.status, 0) << ext << ": " << a.output;
        const Outcome b = render(s, mid, s.file(std::string("back-") + ext + ".png"));
        EXPECT_EQ(b.status, 0) << ext << ": " << b.output;
        // The file was weighed as exactly large enough, or larger.
        EXPECT_FALSE(contains(b.output, "too small")) << ext;
    }
}

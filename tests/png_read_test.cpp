// Every kind of PNG decodes straight into the world's alpha-red-green-blue
// pixels exactly: each colour type and depth, colour keys and palettes with
// transparency, interlaced or not, at odd sizes. Fixtures are random samples
// written by libpng here; the expected pixels follow from the samples by the
// PNG rules, not from the reader.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image_png.h"
#include "velto_host.h"
#include "velto_host_run.h"

using velto::host::World;

namespace {

struct Kind {
    const char* what;
    int type, depth;
    bool interlaced;
    bool key;          // a tRNS colour key (grey, RGB) or palette alpha
    int trns_entries;  // palette: how many entries tRNS gives
};

int channels(int type)
{
    switch (type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // palette index
    }
}

struct Fixture {
    int w, h;
    std::vector<unsigned> samples;  // row by row, channel by channel
    std::vector<png_color> palette;
    std::vector<png_byte> palette_alpha;
    png_color_16 key{};
};

bool write_with_libpng(const char* path, const Kind& k, const Fixture& f)
{
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const int ch = channels(k.type);
    const std::size_t rowbytes = (static_cast<std::size_t>(f.w) * ch * k.depth + 7) / 8;
    std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(f.h), std::vector<png_byte>(rowbytes, 0));
    for (int y = 0; y < f.h; ++y)
        for (int i = 0; i < f.w * ch; ++i) {
            const unsigned v = f.samples[static_cast<std::size_t>(y * f.w * ch + i)];
            std::vector<png_byte>& row = rows[static_cast<std::size_t>(y)];
            if (k.depth == 16) {
                row[2 * i] = static_cast<png_byte>(v >> 8);
                row[2 * i + 1] = static_cast<png_byte>(v);
            } else if (k.depth == 8) {
                row[i] = static_cast<png_byte>(v);
            } else {
                const int bit = i * k.depth;
                row[bit / 8] |= static_cast<png_byte>(v << (8 - k.depth - bit % 8));
            }
        }
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    bool ok = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(f.w), static_cast<png_uint_32>(f.h), k.depth, k.type,
                     k.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        if (k.type == PNG_COLOR_TYPE_PALETTE)
            png_set_PLTE(png, info, f.palette.data(), static_cast<int>(f.palette.size()));
        if (k.key && k.type == PNG_COLOR_TYPE_PALETTE)
            png_set_tRNS(png, info, f.palette_alpha.data(), static_cast<int>(f.palette_alpha.size()), nullptr);
        else if (k.key)
            png_set_tRNS(png, info, nullptr, 0, &f.key);
        png_write_info(png, info);
        png_write_image(png, pointers.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return ok;
}

// The 8-bit value a sample becomes: low-bit grey scaled up, 16 bits
// rounded to the nearest of 256 levels (v * 255 / 65535, halves up; none
// fall exactly between).
unsigned to8(unsigned v, int depth)
{
    if (depth == 16) return (v * 255u + 32767u) / 65535u;
    if (depth < 8) return v * (255u / ((1u << depth) - 1));
    return v;
}

TEST(PngRead, EveryKindDecodesExactlyIntoTheWorld)
{
    const Kind kinds[] = {
        {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1, false, false, 0},
        {"grey 2-bit interlaced", PNG_COLOR_TYPE_GRAY, 2, true, false, 0},
        {"grey 4-bit with a key", PNG_COLOR_TYPE_GRAY, 4, false, true, 0},
        {"grey 8-bit with a key, interlaced", PNG_COLOR_TYPE_GRAY, 8, true, true, 0},
        {"grey 16-bit with a key", PNG_COLOR_TYPE_GRAY, 16, false, true, 0},
        {"grey and alpha 8-bit interlaced", PNG_COLOR_TYPE_GRAY_ALPHA, 8, true, false, 0},
        {"grey and alpha 16-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false, 0},
        {"rgb 8-bit", PNG_COLOR_TYPE_RGB, 8, false, false, 0},
        {"rgb 8-bit with a key", PNG_COLOR_TYPE_RGB, 8, false, true, 0},
        {"rgb 16-bit with a key, interlaced", PNG_COLOR_TYPE_RGB, 16, true, true, 0},
        {"rgba 8-bit interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false, 0},
        {"rgba 16-bit", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, 0},
        {"palette 1-bit interlaced", PNG_COLOR_TYPE_PALETTE, 1, true, false, 0},
        {"palette 4-bit, tRNS for some entries", PNG_COLOR_TYPE_PALETTE, 4, false, true, 5},
        {"palette 8-bit, tRNS for all, interlaced", PNG_COLOR_TYPE_PALETTE, 8, true, true, 256},
    };
    const int sizes[][2] = {{1, 1}, {5, 3}, {9, 10}, {33, 7}};
    velto::test::Scratch scratch;
    const std::string path = scratch.file("in.png");
    std::uint32_t seed = 2024;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const Kind& k : kinds)
        for (const auto& size : sizes) {
            Fixture f;
            f.w = size[0];
            f.h = size[1];
            const int ch = channels(k.type);
            const unsigned top = k.type == PNG_COLOR_TYPE_PALETTE ? (1u << std::min(k.depth, 8)) : (1u << k.depth);
            if (k.type == PNG_COLOR_TYPE_PALETTE) {
                for (unsigned i = 0; i < top; ++i)
                    f.palette.push_back(png_color{static_cast<png_byte>(next()), static_cast<png_byte>(next()),
                                                  static_cast<png_byte>(next())});
                for (int i = 0; i < std::min<int>(k.trns_entries, static_cast<int>(top)); ++i)
                    f.palette_alpha.push_back(static_cast<png_byte>(next()));
            }
            for (int i = 0; i < f.w * f.h * ch; ++i) f.samples.push_back(next() % top);
            if (k.key) {
                // The key is a colour the image uses, so some pixels turn transparent.
                const unsigned* first = &f.samples[0];
                f.key.gray = static_cast<png_uint_16>(first[0]);
                if (ch == 3) {
                    f.key.red = static_cast<png_uint_16>(first[0]);
                    f.key.green = static_cast<png_uint_16>(first[1]);
                    f.key.blue = static_cast<png_uint_16>(first[2]);
                }
            }
            ASSERT_TRUE(write_with_libpng(path.c_str(), k, f)) << k.what;
            const World world = velto::imageio::read_png(path);
            ASSERT_EQ(world.width(), f.w);
            ASSERT_EQ(world.height(), f.h);
            EXPECT_TRUE(world.padding_intact()) << k.what << ": decoding wrote outside the rows";
            // Decoded into a world the caller makes (a sequence's reused
            // frame, holding the last frame's pixels): every pixel is written.
            {
                const void* made = nullptr;
                velto::imageio::PngReadOptions options;
                options.make_world = [&made](int width, int height) {
                    World w(width, height);
                    w.fill(PF_Pixel{0x5A, 0xA5, 0x3C, 0xC3});
                    made = w.pf()->data;
                    return w;
                };
                const World into = velto::imageio::read_png(path, options);
                EXPECT_EQ(into.pf()->data, made) << k.what;
                EXPECT_TRUE(into.same_pixels(world)) << k.what << " " << f.w << "x" << f.h;
                EXPECT_TRUE(into.padding_intact()) << k.what;
            }
            int wrong = 0;
            for (int y = 0; y < f.h; ++y)
                for (int x = 0; x < f.w; ++x) {
                    const unsigned* s = &f.samples[static_cast<std::size_t>((y * f.w + x) * ch)];
                    unsigned a = 255, r, g, b;
                    switch (k.type) {
                    case PNG_COLOR_TYPE_GRAY:
                        r = g = b = to8(s[0], k.depth);
                        if (k.key && s[0] == f.key.gray) a = 0;
                        break;
                    case PNG_COLOR_TYPE_GRAY_ALPHA:
                        r = g = b = to8(s[0], k.depth);
                        a = to8(s[1], k.depth);
                        break;
                    case PNG_COLOR_TYPE_RGB:
                        r = to8(s[0], k.depth);
                        g = to8(s[1], k.depth);
                        b = to8(s[2], k.depth);
                        if (k.key && s[0] == f.key.red && s[1] == f.key.green && s[2] == f.key.blue) a = 0;
                        break;
                    case PNG_COLOR_TYPE_RGB_ALPHA:
                        r = to8(s[0], k.depth);
                        g = to8(s[1], k.depth);
                        b = to8(s[2], k.depth);
                        a = to8(s[3], k.depth);
                        break;
                    default: {
                        const png_color& c = f.palette[s[0]];
                        r = c.red;
                        g = c.green;
                        b = c.blue;
                        if (s[0] < f.palette_alpha.size()) a = f.palette_alpha[s[0]];
                    }
                    }
                    const PF_Pixel& p = world.at(x, y);
                    if (p.alpha != a || p.red != r || p.green != g || p.blue != b) {
                        if (++wrong <= 3)
                            ADD_FAILURE() << k.what << " " << f.w << "x" << f.h << " at " << x << "," << y << ": got "
                                          << int(p.alpha) << "," << int(p.red) << "," << int(p.green) << ","
                                          << int(p.blue) << " expected " << a << "," << r << "," << g << "," << b;
                    }
                }
        }
}

// What the writer makes reads back as it was, at odd sizes and rows.
TEST(PngRead, WhatIsWrittenReadsBackExactly)
{
    velto::test::Scratch scratch;
    std::uint32_t seed = 7;
    for (const auto& size : {std::pair{1, 1}, std::pair{3, 17}, std::pair{130, 2}}) {
        World w(size.first, size.second);
        for (int y = 0; y < w.height(); ++y)
            for (int x = 0; x < w.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                w.at(x, y) = PF_Pixel{static_cast<A_u_char>(seed >> 24), static_cast<A_u_char>(seed >> 16),
                                      static_cast<A_u_char>(seed >> 8), static_cast<A_u_char>(seed)};
            }
        velto::imageio::write_png(scratch.file("out.png"), w);
        const World back = velto::imageio::read_png(scratch.file("out.png"));
        EXPECT_TRUE(back.same_pixels(w)) << size.first << "x" << size.second;
    }
}

// Peak resident memory and its current value in this process, in KB.
long status_kb(const char* field)
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::atol(line + n + 1);
    std::fclose(f);
    return kb;
}

// Resets the peak to the current resident size.
bool reset_peak()
{
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// Reading holds the world and libpng's row buffers, no decoded copy beside
// it; writing holds libpng's row buffers, no converted copy of the image.
TEST(PngRead, ReadingAndWritingTakeTheWorldAndRowsOnly)
{
    if (!reset_peak()) GTEST_SKIP() << "the peak resident size cannot be reset here";
    constexpr int kSide = 4096;
    const long world_kb = 4L * kSide * kSide / 1024;
    velto::test::Scratch scratch;
    {
        World w(kSide, kSide);
        w.fill(PF_Pixel{255, 10, 20, 30});
        velto::imageio::write_png(scratch.file("in.png"), w);
    }
    // In a child, so that this process's own allocations do not blur it.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        int failed = 0;
        if (!reset_peak()) _exit(8);
        const long before_read = status_kb("VmRSS");
        World w = velto::imageio::read_png(scratch.file("in.png"));
        const long read_kb = status_kb("VmHWM") - before_read;
        if (read_kb > world_kb + world_kb / 4) failed |= 1;
        if (!reset_peak()) _exit(8);
        const long before_write = status_kb("VmRSS");
        velto::imageio::write_png(scratch.file("out.png"), w);
        const long write_kb = status_kb("VmHWM") - before_write;
        if (write_kb > world_kb / 4) failed |= 2;
        std::fprintf(stderr, "read took %ld KB, write %ld KB, a world being %ld KB\n", read_kb, write_kb, world_kb);
        _exit(failed);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 8);
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "reading took more than the world and its rows";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "writing took more than its rows";
}

}  // namespace

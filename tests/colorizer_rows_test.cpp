// The colorizer's row filter against its pixel filter, called directly: for
// both modes and the three ways of drawing, every channel value against
// every tint value, odd row lengths, starts off any alignment, and in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "velto_ae_effect_framework.h"

namespace {

enum { COLOR = 1, MODE = 2, DRAW = 3 };

const PF_Pixel kUntouched{1, 2, 3, 4};

// A filter context whose id-ordered array holds the colorizer's three
// parameters.
struct Context {
    PF_ParamDef defs[4]{};
    PF_ParamDef* array[NS_AE_MAX_PARAMS]{};
    ns_ae_filter_context c{};
    Context(PF_Pixel color, int mode, int draw)
    {
        for (auto& a : array) a = &defs[0];
        defs[COLOR].param_type = PF_Param_COLOR;
        defs[COLOR].u.cd.value = color;
        defs[MODE].param_type = PF_Param_POPUP;
        defs[MODE].u.pd.value = mode;
        defs[DRAW].param_type = PF_Param_POPUP;
        defs[DRAW].u.pd.value = draw;
        for (int id : {COLOR, MODE, DRAW}) array[id] = &defs[id];
        c.params = array;
    }
};

std::uint32_t next(std::uint32_t& s)
{
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

// 256 pixels in which every channel takes every value (each in its own
// order), then random pixels, 515 in all: an odd length, so the last few
// pixels follow the four-at-a-time part.
std::vector<PF_Pixel> test_row(std::uint32_t seed)
{
    std::vector<PF_Pixel> row;
    for (int v = 0; v < 256; ++v)
        row.push_back(PF_Pixel{static_cast<A_u_char>(v * 7), static_cast<A_u_char>(v),
                               static_cast<A_u_char>((v + 85) * 3), static_cast<A_u_char>(255 - v)});
    while (row.size() < 515) {
        std::uint32_t r = next(seed);
        row.push_back(PF_Pixel{static_cast<A_u_char>(r), static_cast<A_u_char>(r >> 8), static_cast<A_u_char>(r >> 16),
                               static_cast<A_u_char>(next(seed))});
    }
    return row;
}

std::string show(const PF_Pixel& p)
{
    return std::to_string(p.alpha) + "," + std::to_string(p.red) + "," + std::to_string(p.green) + "," +
           std::to_string(p.blue);
}

TEST(ColorizerRows, MatchThePixelFilterForEveryModeDrawChannelAndTint)
{
    const std::vector<PF_Pixel> row = test_row(99);
    // Room to start the row at any pixel offset from a 16-byte boundary.
    std::vector<PF_Pixel> in_buf(row.size() + 8), out_buf(row.size() + 8);
    for (int mode : {1, 2, 0, 7}) {
        for (int draw : {1, 2, 3, 0, 9}) {
            for (int t = 0; t < 256; ++t) {
                // Each channel of the tint takes every value over the loop.
                const PF_Pixel tint{static_cast<A_u_char>(t * 13), static_cast<A_u_char>(t),
                                    static_cast<A_u_char>(255 - t), static_cast<A_u_char>((t * 37 + 11) & 255)};
                Context k(tint, mode, draw);
                std::vector<PF_Pixel> want(row.size());
                for (std::size_t i = 0; i < row.size(); ++i) {
                    PF_Pixel in = row[i];
                    ASSERT_EQ(nr_ae_pixel_filter(&k.c, static_cast<A_long>(i), 0, &in, &want[i]), PF_Err_NONE);
                }
                for (std::size_t start : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
                    const std::size_t n = row.size() - (t % 4);  // lengths 515, 514, 513, 512
                    std::memcpy(in_buf.data() + start, row.data(), n * sizeof(PF_Pixel));
                    std::fill(out_buf.begin(), out_buf.end(), kUntouched);
                    ASSERT_EQ(nr_ae_row_filter(&k.c, 0, 0, in_buf.data() + start, out_buf.data() + start,
                                               static_cast<A_long>(n)),
                              PF_Err_NONE);
                    for (std::size_t i = 0; i < n; ++i)
                        ASSERT_EQ(std::memcmp(&out_buf[start + i], &want[i], 4), 0)
                            << "mode " << mode << " draw " << draw << " tint " << show(tint) << " pixel " << i
                            << " in " << show(row[i]) << ": " << show(out_buf[start + i]) << " wanted " << show(want[i]);
                    for (std::size_t i = 0; i < start; ++i) ASSERT_EQ(std::memcmp(&out_buf[i], &kUntouched, 4), 0) << "written before the row";
                    for (std::size_t i = start + n; i < out_buf.size(); ++i)
                        ASSERT_EQ(std::memcmp(&out_buf[i], &kUntouched, 4), 0) << "written past the row";
                }
            }
        }
    }
}

TEST(ColorizerRows, WorkInPlaceAndOnShortRows)
{
    for (int mode : {1, 2}) {
        for (int draw : {1, 2, 3}) {
            Context k(PF_Pixel{255, 201, 99, 3}, mode, draw);
            for (A_long n : {1, 2, 3, 4, 5, 7, 8, 9, 31}) {
                std::vector<PF_Pixel> row = test_row(static_cast<std::uint32_t>(n * 7 + mode));
                row.resize(static_cast<std::size_t>(n));
                std::vector<PF_Pixel> want(row.size());
                for (std::size_t i = 0; i < row.size(); ++i) {
                    PF_Pixel in = row[i];
                    nr_ae_pixel_filter(&k.c, 0, 0, &in, &want[i]);
                }
                ASSERT_EQ(nr_ae_row_filter(&k.c, 0, 0, row.data(), row.data(), n), PF_Err_NONE);
                for (std::size_t i = 0; i < row.size(); ++i)
                    ASSERT_EQ(std::memcmp(&row[i], &want[i], 4), 0) << mode << " " << draw << " n " << n << " at " << i;
            }
        }
    }
}

}  // namespace

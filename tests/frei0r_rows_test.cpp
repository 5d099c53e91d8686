// frei0r's RGBA rows to worlds and back: the fast forms equal the
// byte-by-byte ones for every byte value, every row length around the
// vector width and any alignment, and never touch a byte past the row.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "rgba_rows.h"

namespace {

using velto::frei0r::argb_to_rgba_row;
using velto::frei0r::argb_to_rgba_row_in_place;
using velto::frei0r::argb_to_rgba_row_in_place_plain;
using velto::frei0r::argb_to_rgba_row_plain;
using velto::frei0r::rgba_to_argb_row;
using velto::frei0r::rgba_to_argb_row_plain;

TEST(Frei0rRows, PlainFormPutsEachChannelInItsPlace) {
    const unsigned char rgba[8] = {10, 20, 30, 40, 0, 255, 128, 1};
    PF_Pixel argb[2];
    rgba_to_argb_row_plain(rgba, argb, 2);
    EXPECT_EQ(argb[0].alpha, 40);
    EXPECT_EQ(argb[0].red, 10);
    EXPECT_EQ(argb[0].green, 20);
    EXPECT_EQ(argb[0].blue, 30);
    EXPECT_EQ(argb[1].alpha, 1);
    EXPECT_EQ(argb[1].red, 0);
    EXPECT_EQ(argb[1].green, 255);
    EXPECT_EQ(argb[1].blue, 128);
    unsigned char back[8] = {};
    argb_to_rgba_row_plain(argb, back, 2);
    EXPECT_EQ(std::vector<unsigned char>(back, back + 8), std::vector<unsigned char>(rgba, rgba + 8));
}

// Every length from 0 to 41 (the vector loops take 8 pixels) at every byte
// offset 0 to 3 of source and destination, on seeded random bytes that
// cover every value; the bytes after the row keep their marker.
TEST(Frei0rRows, FastFormsEqualThePlainOnesAtEveryLengthAndAlignment) {
    constexpr std::size_t kMax = 41;
    constexpr unsigned char kMark = 0xA5;
    std::mt19937 rng(2026);
    std::vector<unsigned char> src(4 * kMax + 8);
    for (int round = 0; round < 4; ++round) {
        for (auto& b : src) b = static_cast<unsigned char>(rng());
        for (std::size_t count = 0; count <= kMax; ++count) {
            for (std::size_t so = 0; so < 4; ++so) {
                for (std::size_t d = 0; d < 4; ++d) {
                    SCOPED_TRACE(testing::Message() << "count " << count << ", source offset " << so
                                                    << ", destination offset " << d);
                    const unsigned char* in = src.data() + so;
                    std::vector<unsigned char> fast(4 * kMax + 8, kMark), plain(4 * kMax + 8, kMark);
                    auto* fast_px = reinterpret_cast<PF_Pixel*>(fast.data() + d);
                    auto* plain_px = reinterpret_cast<PF_Pixel*>(plain.data() + d);
                    rgba_to_argb_row(in, fast_px, count);
                    rgba_to_argb_row_plain(in, plain_px, count);
                    ASSERT_EQ(fast, plain);
                    for (std::size_t i = d + 4 * count; i < fast.size(); ++i) ASSERT_EQ(fast[i], kMark);

                    std::vector<unsigned char> out_fast(4 * kMax + 8, kMark), out_plain(4 * kMax + 8, kMark);
                    argb_to_rgba_row(reinterpret_cast<const PF_Pixel*>(in), out_fast.data() + d, count);
                    argb_to_rgba_row_plain(reinterpret_cast<const PF_Pixel*>(in), out_plain.data() + d, count);
                    ASSERT_EQ(out_fast, out_plain);
                    for (std::size_t i = d + 4 * count; i < out_fast.size(); ++i)
                        ASSERT_EQ(out_fast[i], kMark);
                }
            }
        }
    }
}

// A row converted where it lies equals the plain conversion into another
// buffer, in the vector form and the portable one, at every length from 0
// to 41 and every byte offset, on seeded random bytes that cover every
// value; the bytes before and after the row are left alone.
TEST(Frei0rRows, InPlaceFormsEqualThePlainConversionAtEveryLengthAndAlignment) {
    constexpr std::size_t kMax = 41;
    constexpr std::size_t kLead = 8;
    std::mt19937 rng(2027);
    std::vector<unsigned char> bytes(kLead + 4 * kMax + 8);
    using InPlace = void (*)(PF_Pixel*, std::size_t);
    const std::pair<const char*, InPlace> forms[] = {{"vector", argb_to_rgba_row_in_place},
                                                     {"portable", argb_to_rgba_row_in_place_plain}};
    for (int round = 0; round < 4; ++round) {
        for (auto& b : bytes) b = static_cast<unsigned char>(rng());
        for (auto [name, convert] : forms)
            for (std::size_t count = 0; count <= kMax; ++count)
                for (std::size_t offset = kLead - 3; offset <= kLead; ++offset) {
                    SCOPED_TRACE(testing::Message() << name << ", count " << count << ", offset " << offset);
                    std::vector<unsigned char> want = bytes;
                    argb_to_rgba_row_plain(reinterpret_cast<const PF_Pixel*>(bytes.data() + offset),
                                           want.data() + offset, count);
                    std::vector<unsigned char> row = bytes;
                    convert(reinterpret_cast<PF_Pixel*>(row.data() + offset), count);
                    ASSERT_EQ(row, want);
                }
    }
}

TEST(Frei0rRows, ThereAndBackGivesTheSameBytes) {
    std::vector<unsigned char> rgba(4 * 1031);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<unsigned char>(i * 7 + i / 256);
    std::vector<PF_Pixel> world(1031);
    std::vector<unsigned char> back(rgba.size());
    rgba_to_argb_row(rgba.data(), world.data(), world.size());
    argb_to_rgba_row(world.data(), back.data(), world.size());
    EXPECT_EQ(back, rgba);
    // And back where the world lies, every byte value in every channel.
    argb_to_rgba_row_in_place(world.data(), world.size());
    EXPECT_EQ(std::vector<unsigned char>(reinterpret_cast<unsigned char*>(world.data()),
                                         reinterpret_cast<unsigned char*>(world.data() + world.size())),
              rgba);
}

}  // namespace

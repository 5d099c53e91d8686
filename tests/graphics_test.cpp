// The graphics utilities that work without the host: parameter getters,
// the downsample factor, clipping, blending, averaging, tinting and the
// numeric helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "graphics_world.h"
#include "velto_ae_graphics_utils.h"

using gtest_world::same;
using gtest_world::str;
using gtest_world::TestWorld;

namespace {

// Equality with NaN is false even for NaN itself, so results are checked through std::isnan or
// through the bytes of a pixel.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// An id-ordered parameter array of 100 slots; every slot but the ones a test
// fills holds the same input-layer record, as the framework's array does.
struct ParamArray {
    // The record behind every slot that has not been claimed through at().
    PF_ParamDef layer{};
    std::vector<PF_ParamDef> defs = std::vector<PF_ParamDef>(100);
    // The slots hold addresses inside this object. A copy of a ParamArray would still point into
    // the original, so build each one in place.
    std::vector<PF_ParamDef*> slots = std::vector<PF_ParamDef*>(100, &layer);
    // Gives the id a zeroed record of its own in place of the shared one and returns it for
    // filling. Ids run from 0 to 99 and are not checked.
    PF_ParamDef& at(int id)
    {
        slots[id] = &defs[id];
        return defs[id];
    }
    PF_ParamDef** get() { return slots.data(); }
};

}  // namespace

// ---- parameter getters ------------------------------------------------------------------

TEST(ParamGetters, ReadTheSlotOfTheId)
{
    ParamArray p;
    p.at(3).u.sd.value = -17;
    p.at(40).u.fs_d.value = 2.75;
    // Compares addresses: the getter returns the slot's own record, not a copy.
    EXPECT_EQ(getParam(p.get(), 3), &p.defs[3]);
    EXPECT_EQ(getParam(p.get(), 50), &p.layer) << "an unregistered id reads the input layer";
    EXPECT_EQ(getParamInt(p.get(), 3), -17);
    EXPECT_EQ(getParamFloat(p.get(), 40), 2.75);
}

TEST(ParamGetters, AnglesInDegreesRadiansAndTurns)
{
    // Raw angles are degrees in 16.16 fixed point. Turns keep only the fraction and wrap upwards:
    // -90 degrees is -0.25 turns and reads as 0.75, while 360 and 720 both read as 0.
    struct {
        A_long raw;
        double degrees, radians, turns;
    } cases[] = {
        {90 * 65536, 90.0, 1.5707963268794, 0.25},
        {-90 * 65536, -90.0, -1.5707963268794, 0.75},
        {360 * 65536, 360.0, 6.2831853075176, 0.0},
        {720 * 65536, 720.0, 12.566370615035, 0.0},
        {65536 / 2, 0.5, 0.0087266462604, 0.5 / 360.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        ParamArray p;
        p.at(4).u.ad.value = c.raw;
        EXPECT_EQ(getParamAngle(p.get(), 4), c.degrees);
        // The table gives radians to about 13 decimals, hence the tolerance. Degrees are exact in
        // a double and are compared exactly.
        EXPECT_NEAR(getParamAngleRadians(p.get(), 4), c.radians, 1e-12);
        EXPECT_DOUBLE_EQ(getParamAngleUnitPhase(p.get(), 4), c.turns);
    }
}

TEST(ParamGetters, RadiansUseTheFixedDivisorNotPi)
{
    ParamArray p;
    p.at(4).u.ad.value = 90 * 65536;
    // Exact equality on purpose: the divisor is a rounded 180/pi, so the result differs from pi /
    // 2 at about the tenth decimal, and switching to M_PI would change results.
    EXPECT_EQ(getParamAngleRadians(p.get(), 4), 90.0 / 57.29577951);
    EXPECT_NE(getParamAngleRadians(p.get(), 4), M_PI / 2);
}

TEST(ParamGetters, UnitPhaseOfTheSmallestNegativeAngleStaysBelowOne)
{
    ParamArray p;
    // One raw unit is 1/65536 degree, or about 4.2e-8 of a turn. Wrapped upwards it must stop just
    // short of 1, as the phase covers 0 up to but not including 1.
    p.at(4).u.ad.value = -1;
    double turns = getParamAngleUnitPhase(p.get(), 4);
    EXPECT_DOUBLE_EQ(turns, 0.9999999576144748);
    EXPECT_LT(turns, 1.0);
}

TEST(ParamGetters, PointsPassThroughSinglePrecision)
{
    // A float holds 24 significant bits. 256 x 65536 is 2 to the power 24, so raw values up to
    // there survive, while 300 x 65536 + 1 needs 25 bits and loses its last one.
    struct {
        A_long raw;
        double want;
    } cases[] = {
        {300 * 65536 + 1, 300.0},                       // beyond 256: the lowest bit is lost
        {-300 * 65536 - 1, -300.0},
        {256 * 65536 - 1, (256 * 65536 - 1) / 65536.0},  // within 256: exact
        {-256 * 65536 + 1, (-256 * 65536 + 1) / 65536.0},
        {5 * 65536 + 32768, 5.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        ParamArray p;
        p.at(7).u.td.x_value = c.raw;
        // The negated value goes into y, so every case tests both signs and would expose x and y
        // being swapped.
        p.at(7).u.td.y_value = -c.raw;
        EXPECT_EQ(getParamPointX(p.get(), 7), c.want);
        EXPECT_EQ(getParamPointY(p.get(), 7), -c.want);
    }
}

TEST(ParamGetters, ColourKeepsItsAlpha)
{
    ParamArray p;
    p.at(6).u.cd.value = PF_Pixel{128, 1, 2, 250};
    EXPECT_TRUE(same(getParamColor(p.get(), 6), PF_Pixel{128, 1, 2, 250}));
}

TEST(Downsample, AveragesTheTwoRatios)
{
    // Each axis is divided first and then averaged: 1/2 and 1/4 give 0.375. With 0/0 and 1/2, the
    // first axis counts as 1, giving 0.75.
    struct {
        PF_RationalScale x, y;
        float want;
    } cases[] = {
        {{1, 1}, {1, 1}, 1.0f},
        {{1, 2}, {1, 2}, 0.5f},
        {{1, 2}, {1, 4}, 0.375f},
        {{2, 6}, {1, 3}, (2.0f / 6.0f + 1.0f / 3.0f) / 2.0f},
        // A zero denominator counts as full resolution on its axis.
        {{1, 0}, {1, 0}, 1.0f},
        {{0, 0}, {1, 2}, 0.75f},
        {{1, 4}, {-3, 0}, 0.625f},
    };
    for (const auto& c : cases) {
        // Zeroed apart from the two ratios, which are all this test supplies.
        PF_InData in{};
        in.downsample_x = c.x;
        in.downsample_y = c.y;
        EXPECT_EQ(getDownsample(&in), c.want) << c.x.num << "/" << c.x.den << " " << c.y.num << "/" << c.y.den;
    }
}

// ---- rectangles ----------------------------------------------------------------------------

TEST(ClipRect, EachBoundOnItsOwn)
{
    TestWorld w(4, 3);
    // Top and left are only raised to 0, bottom and right only lowered to the world's size. A
    // rectangle wholly outside can thus end up inverted, as the third case does with left 6 and
    // right 4, so callers must treat such a result as empty.
    struct {
        PF_Rect in, want;  // top, left, bottom, right
    } cases[] = {
        {{-2, -5, 2, 3}, {0, 0, 2, 3}},
        {{1, 1, 9, 9}, {1, 1, 3, 4}},
        {{-9, 6, -1, 8}, {0, 6, -1, 4}},  // may come out inverted
        {{0, 0, 3, 4}, {0, 0, 3, 4}},
    };
    for (auto& c : cases) {
        PF_Rect r = c.in;
        r_clip_rect_to_world(&r, w.pf());
        EXPECT_EQ(std::memcmp(&r, &c.want, sizeof r), 0)
            << r.top << " " << r.left << " " << r.bottom << " " << r.right;
    }
}

TEST(FillPreservingAlpha, AlphaIsTheProductOfBoth)
{
    // The product is divided by 255 and truncated: 200 x 128 / 255 is 100.4 and gives 100, while
    // 254 x 1 / 255 is just under 1 and gives 0.
    struct {
        A_u_char colour_alpha, world_alpha, want;
    } cases[] = {{200, 128, 100}, {255, 255, 255}, {254, 1, 0}, {255, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.colour_alpha) * 1000 + c.world_alpha);
        TestWorld alpha(4, 3), dst(4, 3);
        alpha.fill(PF_Pixel{c.world_alpha, 9, 9, 9});
        // 33 appears in no expected pixel, so the old destination, its alpha included, must have
        // no influence on the result.
        dst.fill(PF_Pixel{33, 33, 33, 33});
        PF_Pixel colour{c.colour_alpha, 10, 20, 30};
        PF_Rect r{0, 0, 3, 4};
        fill_preserving_alpha(&colour, &r, alpha.pf(), dst.pf());
        EXPECT_TRUE(same(dst.at(2, 1), PF_Pixel{c.want, 10, 20, 30})) << str(dst.at(2, 1));
        EXPECT_EQ(colour.alpha, c.colour_alpha) << "the caller's colour is not changed";
    }
}

TEST(FillPreservingAlpha, ClipsToTheDestinationAndMayReadItself)
{
    TestWorld w(4, 3);
    // Alpha rises by 60 per column. With a colour alpha of 255 the product leaves it unchanged, so
    // reading and writing the same world must preserve it.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) w.at(x, y) = PF_Pixel{A_u_char(60 * x), 1, 1, 1};
    PF_Pixel colour{255, 7, 8, 9};
    // Clipped to the 4 x 3 world this leaves rows 0 and 1 of columns 2 and 3, the pixels picked
    // out in the loop below.
    PF_Rect r{-5, 2, 2, 40};
    fill_preserving_alpha(&colour, &r, w.pf(), w.pf());
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            PF_Pixel want = (x >= 2 && y < 2) ? PF_Pixel{A_u_char(60 * x), 7, 8, 9} : PF_Pixel{A_u_char(60 * x), 1, 1, 1};
            EXPECT_TRUE(same(w.at(x, y), want)) << x << "," << y << " " << str(w.at(x, y));
        }
    }
    EXPECT_EQ(r.top, -5) << "the caller's rectangle is not changed";
    EXPECT_TRUE(w.padding_intact());
}

// ---- blending -------------------------------------------------------------------------------

TEST(BlendBoth, CoverageWeightsTheColoursByTheirAlpha)
{
    // The source weighs alpha x amount, the destination alpha x (1 - amount); the sum is the new
    // alpha and divides the colours. White at alpha 128 and half coverage weighs 64 against 127.5
    // for black: alpha 191, channels 255 x 64 / 191.5 = 85. With both transparent the sum is 0,
    // and the destination is kept rather than divided by it. At coverage 1.5 the destination's
    // weight turns negative, which is where the saturation comes in.
    struct {
        const char* what;
        PF_Pixel src, dst;
        float amount;
        PF_Pixel want;
    } cases[] = {
        {"half red over transparent", {255, 255, 0, 0}, {0, 0, 0, 0}, 0.5f, {127, 255, 0, 0}},
        {"quarter white over black", {255, 255, 255, 255}, {255, 0, 0, 0}, 0.25f, {255, 63, 63, 63}},
        {"half white at alpha 128 over black", {128, 255, 255, 255}, {255, 0, 0, 0}, 0.5f, {191, 85, 85, 85}},
        {"half opaque over opaque averages", {255, 200, 101, 0}, {255, 100, 0, 255}, 0.5f, {255, 150, 50, 127}},
        {"coverage 1 copies the source", {90, 1, 2, 3}, {255, 200, 200, 200}, 1.0f, {90, 1, 2, 3}},
        {"coverage 0 keeps the destination", {255, 1, 2, 3}, {40, 200, 100, 50}, 0.0f, {40, 200, 100, 50}},
        {"both transparent stays untouched", {0, 1, 2, 3}, {0, 200, 100, 50}, 0.5f, {0, 200, 100, 50}},
        {"NaN coverage stays untouched", {255, 1, 2, 3}, {255, 200, 100, 50}, kNaN, {255, 200, 100, 50}},
        // Coverage beyond 0..1 is the caller's error; channels saturate
        // rather than wrap.
        {"over-full coverage saturates low", {255, 0, 0, 0}, {255, 255, 255, 255}, 1.5f, {255, 0, 0, 0}},
        {"over-full coverage saturates high", {255, 255, 255, 255}, {255, 0, 0, 0}, 1.5f, {255, 255, 255, 255}},
    };
    for (auto& c : cases) {
        PF_Pixel src = c.src, dst = c.dst;
        r_blend_pixel_both(&src, &dst, c.amount);
        EXPECT_TRUE(same(dst, c.want)) << c.what << ": " << str(dst);
        EXPECT_TRUE(same(src, c.src)) << c.what;
    }
}

TEST(BlendOne, ScalesTheDestinationAndAddsTheSource)
{
    // Here the amount scales the destination, not the source as in r_blend_pixel_both, and alpha
    // is treated like any other channel. 100 x 0.5 + 10 gives 60, and 3 x 0.5 + 40 = 41.5 gives
    // 41.
    struct {
        PF_Pixel src, dst;
        float amount;
        PF_Pixel want;
    } cases[] = {
        {{10, 20, 30, 40}, {100, 100, 50, 3}, 0.5f, {60, 70, 55, 41}},
        {{0, 0, 0, 0}, {255, 255, 255, 255}, 1.0f, {255, 255, 255, 255}},
        {{1, 1, 1, 1}, {99, 99, 99, 99}, 0.0f, {1, 1, 1, 1}},
        {{200, 200, 200, 200}, {200, 100, 100, 100}, 1.0f, {255, 255, 255, 255}},  // beyond 255: saturates
    };
    for (auto& c : cases) {
        PF_Pixel src = c.src, dst = c.dst;
        r_blend_pixel_one(&src, &dst, c.amount);
        EXPECT_TRUE(same(dst, c.want)) << str(dst);
    }
}

// ---- averaging and tinting ----------------------------------------------------------------

TEST(AverageRect, MeanOfRedGreenBlueInsideTheWorld)
{
    TestWorld w(4, 3);
    // Alpha varies too, although it must not enter the mean.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) w.at(x, y) = PF_Pixel{A_u_char(x * 77), A_u_char(10 * x), A_u_char(10 * y), 3};
    // The sum of three channels is divided by three times the pixels inside the world. The whole
    // world gives 180 red, 120 green and 36 blue over 36, so 9. The second case keeps two pixels,
    // the third only (3, 2). Without any pixel the result is 0, not a division by zero.
    struct {
        const char* what;
        PF_Rect r;
        int want;
    } cases[] = {
        {"whole world", {0, 0, 3, 4}, (180 + 120 + 36) / 36},
        {"negative top and left", {-4, -9, 1, 2}, (10 + 0 + 3 * 2) / 6},
        {"past right and bottom", {2, 3, 50, 50}, (30 + 20 + 3) / 3},
        {"wholly outside", {5, 5, 9, 9}, 0},
        {"empty", {1, 1, 1, 3}, 0},
        {"inverted", {2, 3, 0, 0}, 0},
    };
    for (auto& c : cases) EXPECT_EQ(r_average_rect(w.pf(), &c.r), c.want) << c.what;
}

TEST(AverageRect, MissingWorldOrPixelsGiveZero)
{
    PF_Rect r{0, 0, 3, 4};
    EXPECT_EQ(r_average_rect(nullptr, &r), 0);
    // Has a size but a null data pointer, so checking the dimensions alone would not be enough.
    PF_EffectWorld empty{};
    empty.width = 4;
    empty.height = 3;
    EXPECT_EQ(r_average_rect(&empty, &r), 0);
}

TEST(AverageRect, SumsMoreBrightPixelsThanThirtyTwoBitsHold)
{
    // 1700 x 1700 white pixels: a sum of 2.2e9, past a signed 32-bit total.
    TestWorld w(1700, 1700, 0, 0);
    w.fill(PF_Pixel{255, 255, 255, 255});
    PF_Rect r{0, 0, 1700, 1700};
    // 1700 x 1700 x 765 is 2,210,850,000, above the signed 32-bit limit of 2,147,483,647. Divided
    // by the 8,670,000 channel values it must come back to exactly 255.
    EXPECT_EQ(r_average_rect(w.pf(), &r), 255);
}

TEST(TintedCopy, TintsEveryChannelAlphaIncluded)
{
    TestWorld src(4, 3), dst(4, 3);
    src.fill(PF_Pixel{255, 200, 100, 50});
    src.at(3, 2) = PF_Pixel{128, 255, 1, 255};
    // Each channel is multiplied by the tint's and divided by 255, truncated: 100 x 128 / 255
    // gives 50, 1 x 128 / 255 gives 0, and a tint of 0 removes the channel.
    PF_Pixel tint{255, 255, 128, 0};
    ASSERT_EQ(r_tintedCopyLayer(src.pf(), dst.pf(), &tint), PF_Err_NONE);
    EXPECT_TRUE(same(dst.at(0, 0), PF_Pixel{255, 200, 50, 0})) << str(dst.at(0, 0));
    EXPECT_TRUE(same(dst.at(3, 2), PF_Pixel{128, 255, 0, 0})) << str(dst.at(3, 2));
    PF_Pixel half_alpha{128, 255, 255, 255};
    // Overwrites the first copy completely. A tint alpha of 128 turns alpha 255 into 128 and
    // leaves the colours alone.
    ASSERT_EQ(r_tintedCopyLayer(src.pf(), dst.pf(), &half_alpha), PF_Err_NONE);
    EXPECT_TRUE(same(dst.at(1, 1), PF_Pixel{128, 200, 100, 50})) << str(dst.at(1, 1));
    EXPECT_TRUE(dst.padding_intact());
}

TEST(TintedCopy, WorksInPlace)
{
    TestWorld w(4, 3);
    w.fill(PF_Pixel{255, 200, 100, 50});
    PF_Pixel tint{255, 255, 128, 0};
    // Source and destination may be the same world, since a pixel's result depends only on that
    // pixel.
    ASSERT_EQ(r_tintedCopyLayer(w.pf(), w.pf(), &tint), PF_Err_NONE);
    EXPECT_TRUE(same(w.at(2, 2), PF_Pixel{255, 200, 50, 0}));
}

TEST(TintedCopy, SizeMismatchReturnsMinusOneAndWritesNothing)
{
    PF_Pixel tint{255, 255, 255, 255};
    // One destination differs only in width and is larger, the other only in height and is
    // smaller; either difference is refused.
    for (auto [w, h] : {std::pair{5, 3}, std::pair{4, 2}}) {
        TestWorld src(4, 3), dst(w, h);
        src.fill(PF_Pixel{255, 200, 100, 50});
        dst.fill(PF_Pixel{1, 2, 3, 4});
        EXPECT_EQ(r_tintedCopyLayer(src.pf(), dst.pf(), &tint), -1);
        EXPECT_TRUE(same(dst.at(0, 0), PF_Pixel{1, 2, 3, 4}));
    }
}

// ---- numeric helpers ------------------------------------------------------------------------

TEST(PixelFloatTo8, TruncatesEachChannelAndSaturatesOutside)
{
    // Truncation, not rounding: 255.9 gives 255 and 0.99 gives 0. Converting an out-of-range float
    // or NaN to an integer is undefined in C++, so those values have to be settled before the
    // conversion: too large gives 255, negative and NaN give 0.
    struct {
        PF_PixelFloat in;
        PF_Pixel want;
    } cases[] = {
        {{255.9f, 0.99f, 127.5f, 1.0f}, {255, 0, 127, 1}},
        {{300.0f, -5.0f, 256.0f, kNaN}, {255, 0, 255, 0}},
        {{-0.5f, 1e30f, -1e30f, 254.999f}, {0, 255, 0, 254}},
    };
    for (auto& c : cases) {
        PF_Pixel out{9, 9, 9, 9};
        pixelFloatTo8(&c.in, &out);
        EXPECT_TRUE(same(out, c.want)) << str(out);
    }
}

TEST(PinRange, LowBoundIsTestedFirst)
{
    // With bounds of 10 and 0, the value 5 is below low and returns 10, whereas 15 passes that
    // test, is above high and returns 0. Swapping the two tests would change such results.
    struct {
        float value, low, high, want;
    } cases[] = {
        {5, 0, 10, 5}, {-1, 0, 10, 0}, {11, 0, 10, 10}, {0, 0, 10, 0}, {10, 0, 10, 10},
        {5, 10, 0, 10}, {15, 10, 0, 0},  // inverted bounds
    };
    for (auto& c : cases) EXPECT_EQ(pinRange(c.value, c.low, c.high), c.want) << c.value << " " << c.low << " " << c.high;
    // NaN is neither below low nor above high, so it comes through unchanged.
    EXPECT_TRUE(std::isnan(pinRange(kNaN, 0, 10)));
}

TEST(MapRange, MapsLinearlyWithoutClamping)
{
    // 15 lies 1.5 source ranges above 0 and maps to 100 + 1.5 x 100 = 250. The source range may
    // run backwards: from 4 down to 0, the value 2 is halfway.
    struct {
        float v, sl, sh, dl, dh, want;
    } cases[] = {
        {5, 0, 10, 100, 200, 150}, {15, 0, 10, 100, 200, 250}, {-5, 0, 10, 100, 200, 50}, {2, 4, 0, 0, 1, 0.5f},
    };
    for (auto& c : cases) EXPECT_EQ(mapRange(c.v, c.sl, c.sh, c.dl, c.dh), c.want) << c.v;
    // The numerator is 1 - 3, not 0, so the quotient is infinite rather than NaN; isinf accepts
    // either sign.
    EXPECT_TRUE(std::isinf(mapRange(1, 3, 3, 0, 1))) << "an empty source range divides by zero";
}

TEST(Interpolate, BlendsAndExtrapolates)
{
    // Low plus the difference times where, with no limit on where: 2 goes one full range past high
    // to 30, and -1 one range before low to 0.
    struct {
        double low, high, where, want;
    } cases[] = {{10, 20, 0, 10}, {10, 20, 1, 20}, {10, 20, 0.25, 12.5}, {10, 20, 2, 30}, {10, 20, -1, 0}};
    for (auto& c : cases) EXPECT_EQ(kiv_interpolate(c.low, c.high, c.where), c.want) << c.where;
}

// ---- shapes in worlds larger than a rectangle can name -------------------------------------

namespace {

// The host's solid fill, for worlds larger than the reference host makes:
// the rectangle clipped to the world, right and bottom exclusive.
PF_Err fill_rect(PF_ProgPtr, const PF_Pixel* color, const PF_Rect* r, PF_EffectWorld* w)
{
    // A null rectangle means the whole world. If clipping leaves right at or before left, or
    // bottom at or before top, the loops do not run.
    const long left = r ? std::max<long>(r->left, 0) : 0, top = r ? std::max<long>(r->top, 0) : 0;
    const long right = r ? std::min<long>(r->right, w->width) : w->width;
    const long bottom = r ? std::min<long>(r->bottom, w->height) : w->height;
    for (long y = top; y < bottom; ++y)
        for (long x = left; x < right; ++x)
            reinterpret_cast<PF_Pixel*>(reinterpret_cast<char*>(w->data) + y * w->rowbytes)[x] = *color;
    return PF_Err_NONE;
}

// The least in_data that the shape functions need here. It points at its own utils member, so a
// copy would still refer to the original object.
struct Drawing {
    PF_UtilCallbacks utils{};
    PF_InData in{};
    Drawing()
    {
        // The only callback supplied; the others stay null, so a shape that called one would crash
        // the test.
        utils.fill = fill_rect;
        in.utils = &utils;
        // High quality, because the fringe is part of what these tests check.
        in.quality = PF_Quality_HI;
        in.downsample_x = in.downsample_y = PF_RationalScale{1, 1};
    }
};

// Pixels whose alpha is not 0, with their alpha.
std::vector<std::array<int, 3>> marked(TestWorld& w)
{
    // Collected row by row and left to right within a row; the expected lists have to be in the
    // same order.
    std::vector<std::array<int, 3>> out;
    for (int y = 0; y < w.height(); ++y)
        for (int x = 0; x < w.width(); ++x)
            if (w.at(x, y).alpha) out.push_back({x, y, w.at(x, y).alpha});
    return out;
}

}  // namespace

TEST(WideWorlds, ShapesPastTheLastRectangleColumnOrRowDrawNothingThere)
{
    // A pixel rectangle names columns and rows up to 32767, so a larger
    // world is drawn into as if it ended there: a shape beyond draws
    // nothing (no stripe at column 32767), one reaching past stops there
    // without a fringe.
    const int kWide = 40000;
    struct Case {
        const char* what;
        FRect r;  // top, left, bottom, right
        int width, height;
        std::vector<std::array<int, 3>> want;  // x, y, alpha
    };
    // An exclusive right edge of at most 32767 makes 32766 the last column that can be drawn, so a
    // shape starting at 32767 leaves no mark. From 32764.5 on, column 32764 is half covered, 127,
    // and 32765 and 32766 are solid; rows behave the same way.
    std::vector<Case> cases = {
        {"wholly right of column 32767", {1, 36000.5f, 2.5f, 36010.25f}, kWide, 4, {}},
        {"wholly below row 32767", {36000.5f, 1, 36010.25f, 2.5f}, 4, kWide, {}},
        {"from column 32767 on", {1, 32767, 2, 32800}, kWide, 4, {}},
        {"across column 32767", {1, 32764.5f, 2, 39000.5f}, kWide, 4,
         {{32764, 1, 127}, {32765, 1, 255}, {32766, 1, 255}}},
        {"across row 32767", {32764.5f, 1, 39000.5f, 2}, 4, kWide,
         {{1, 32764, 127}, {1, 32765, 255}, {1, 32766, 255}}},
    };
    for (const Case& k : cases) {
        Drawing d;
        TestWorld w(k.width, k.height);
        PF_Pixel colour{255, 200, 100, 50};
        // The case is const and the function takes a pointer to the rectangle, so it gets a copy.
        FRect r = k.r;
        r_fill_frect(&d.in, &colour, &r, w.pf());
        EXPECT_EQ(marked(w), k.want) << k.what;
        EXPECT_TRUE(w.padding_intact()) << k.what;
    }
    // A pip there is the same kind of shape.
    Drawing d;
    TestWorld w(kWide, 4);
    // The pip spans about columns 34998.8 to 35001.8 and rows 0.5 to 3.5. It would fit inside the
    // 40000 x 4 world, so only the column limit can keep it from appearing.
    drawPip(&d.in, w.pf(), 35000.3, 2, 3, 200, 100, 50);
    EXPECT_TRUE(marked(w).empty());
}

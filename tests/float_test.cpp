// Float results that must be the same bytes on every processor. The
// blending and mapping functions are checked against the same arithmetic
// written out step by step, every product and sum rounded on its own (so it
// cannot be fused into a multiply-add whatever the compiler is told); a build
// that fuses them fails here. A copy of the graphics unit built with fused
// multiply-adds, where compiler and processor can, shows that the check
// would notice.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "graphics_world.h"
#include "velto_ae_graphics_utils.h"

using gtest_world::same;
using gtest_world::str;
using gtest_world::TestWorld;

namespace {

// ---- the arithmetic, one rounding at a time ---------------------------------------------------

float r(float x)
{
    volatile float v = x;
    return v;
}

double r(double x)
{
    volatile double v = x;
    return v;
}

A_u_char channel(float v)
{
    if (v != v) return 0;
    if (v >= 255.0f) return 255;
    if (v <= 0.0f) return 0;
    return static_cast<A_u_char>(v);
}

void blend_both(const PF_Pixel& src, PF_Pixel& dst, float amount)
{
    const float dstAmount = r(1 - amount);
    const float srcAlpha = r(src.alpha * amount);
    const float dstAlpha = r(dst.alpha * dstAmount);
    const float total = r(srcAlpha + dstAlpha);
    if (!(total > 0)) return;
    const float s = r(srcAlpha / total);
    const float d = r(dstAlpha / total);
    dst.red = channel(r(r(src.red * s) + r(dst.red * d)));
    dst.green = channel(r(r(src.green * s) + r(dst.green * d)));
    dst.blue = channel(r(r(src.blue * s) + r(dst.blue * d)));
    dst.alpha = channel(r(r(src.alpha * amount) + r(dst.alpha * dstAmount)));
}

void blend_one(const PF_Pixel& src, PF_Pixel& dst, float amount)
{
    dst.red = channel(r(r(dst.red * amount) + src.red));
    dst.green = channel(r(r(dst.green * amount) + src.green));
    dst.blue = channel(r(r(dst.blue * amount) + src.blue));
    dst.alpha = channel(r(r(dst.alpha * amount) + src.alpha));
}

float map_range(float v, float sl, float sh, float dl, float dh)
{
    return r(r(r(r(v - sl) * r(dh - dl)) / r(sh - sl)) + dl);
}

double interpolate(double low, double high, double where) { return r(r(r(1 - where) * low) + r(where * high)); }

// ---- the same functions from the graphics unit, by address ------------------------------------

struct Graphics {
    void (*blend_both)(PF_Pixel*, PF_Pixel*, float) = r_blend_pixel_both;
    void (*blend_one)(PF_Pixel*, PF_Pixel*, float) = r_blend_pixel_one;
    float (*map_range)(float, float, float, float, float) = mapRange;
    double (*interpolate)(double, double, double) = kiv_interpolate;
    void (*fill_frect)(PF_InData*, PF_Pixel*, FRect*, PF_EffectWorld*) = r_fill_frect;
};

// The copy built with fused multiply-adds, or null where it cannot run.
struct Fused {
    std::shared_ptr<void> library;
    Graphics g;
    std::string why_not;

    Fused()
    {
        const std::string path = VELTO_FUSED_GRAPHICS;
        if (path.empty()) {
            why_not = "the compiler cannot build with fused multiply-adds for this processor";
            return;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("fma")) {
            why_not = "this processor has no FMA instructions";
            return;
        }
#endif
        library.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL), [](void* h) {
            if (h) dlclose(h);
        });
        if (!library) {
            why_not = std::string("cannot load ") + path + ": " + dlerror();
            return;
        }
        auto get = [&](const char* name) { return dlsym(library.get(), name); };
        g.blend_both = reinterpret_cast<decltype(g.blend_both)>(get("r_blend_pixel_both"));
        g.blend_one = reinterpret_cast<decltype(g.blend_one)>(get("r_blend_pixel_one"));
        g.map_range = reinterpret_cast<decltype(g.map_range)>(get("mapRange"));
        g.interpolate = reinterpret_cast<decltype(g.interpolate)>(get("kiv_interpolate"));
        g.fill_frect = reinterpret_cast<decltype(g.fill_frect)>(get("r_fill_frect"));
        if (!g.blend_both || !g.blend_one || !g.map_range || !g.interpolate || !g.fill_frect) {
            why_not = "the fused build lacks a function";
            library.reset();
        }
    }
};

// ---- the table -------------------------------------------------------------------------------

struct BlendCase {
    PF_Pixel src, dst;
    float amount;
};

// Cases written out, then seeded random ones: pixels of every value and
// coverages over 0..1.
std::vector<BlendCase> blend_cases()
{
    std::vector<BlendCase> cases = {
        {{255, 27, 27, 27}, {255, 27, 27, 27}, 0.02f},  // grey over the same grey
        {{255, 255, 0, 0}, {0, 0, 0, 0}, 0.5f},
        {{255, 255, 255, 255}, {255, 0, 0, 0}, 0.25f},
        {{128, 255, 255, 255}, {255, 0, 0, 0}, 0.5f},
        {{255, 200, 100, 50}, {255, 0, 51, 255}, 0.5f},
    };
    std::mt19937 rng(20261218);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_real_distribution<float> amount(0.0f, 1.0f);
    for (int i = 0; i < 200000; ++i) {
        BlendCase k;
        k.src = PF_Pixel{A_u_char(byte(rng)), A_u_char(byte(rng)), A_u_char(byte(rng)), A_u_char(byte(rng))};
        k.dst = PF_Pixel{A_u_char(byte(rng)), A_u_char(byte(rng)), A_u_char(byte(rng)), A_u_char(byte(rng))};
        k.amount = amount(rng);
        cases.push_back(k);
    }
    return cases;
}

// How many results of G differ from the step-by-step arithmetic, over the
// blend table and random map and interpolation arguments; the first
// difference is described in FIRST.
int differences(const Graphics& g, std::string& first)
{
    int count = 0;
    auto note = [&](const std::string& what) {
        if (count++ == 0) first = what;
    };
    for (const BlendCase& k : blend_cases()) {
        PF_Pixel src = k.src, got = k.dst, want = k.dst;
        g.blend_both(&src, &got, k.amount);
        blend_both(k.src, want, k.amount);
        if (!same(got, want))
            note("r_blend_pixel_both(" + str(k.src) + " over " + str(k.dst) + ", " + std::to_string(k.amount) +
                 ") = " + str(got) + ", step by step " + str(want));
        got = want = k.dst;
        g.blend_one(&src, &got, k.amount);
        blend_one(k.src, want, k.amount);
        if (!same(got, want)) note("r_blend_pixel_one(" + str(k.src) + ", " + str(k.dst) + ") = " + str(got));
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> f(-1000.0f, 1000.0f);
    std::uniform_real_distribution<double> d(-1000.0, 1000.0);
    for (int i = 0; i < 100000; ++i) {
        const float v = f(rng), sl = f(rng), sh = f(rng), dl = f(rng), dh = f(rng);
        const float got = g.map_range(v, sl, sh, dl, dh), want = map_range(v, sl, sh, dl, dh);
        if (std::memcmp(&got, &want, sizeof got) != 0) note("mapRange differs at " + std::to_string(v));
        const double lo = d(rng), hi = d(rng), at = d(rng) / 500.0;
        const double gi = g.interpolate(lo, hi, at), wi = interpolate(lo, hi, at);
        if (std::memcmp(&gi, &wi, sizeof gi) != 0) note("kiv_interpolate differs at " + std::to_string(at));
    }
    return count;
}

// The host's solid fill, enough for the rectangles below.
PF_Err fill(PF_ProgPtr, const PF_Pixel* color, const PF_Rect* rect, PF_EffectWorld* w)
{
    const long left = std::max<long>(rect->left, 0), top = std::max<long>(rect->top, 0);
    const long right = std::min<long>(rect->right, w->width), bottom = std::min<long>(rect->bottom, w->height);
    for (long y = top; y < bottom; ++y)
        for (long x = left; x < right; ++x)
            reinterpret_cast<PF_Pixel*>(reinterpret_cast<char*>(w->data) + y * w->rowbytes)[x] = *color;
    return PF_Err_NONE;
}

// Random anti-aliased rectangles over a random background, drawn by A and by
// B: how many of them come out differently.
int rectangles_differing(const Graphics& a, const Graphics& b, int count)
{
    PF_UtilCallbacks utils{};
    utils.fill = fill;
    PF_InData in{};
    in.utils = &utils;
    in.quality = PF_Quality_HI;
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_real_distribution<float> at(-2.0f, 14.0f), size(0.0f, 8.0f);
    TestWorld wa(12, 12), wb(12, 12);
    int differing = 0;
    for (int i = 0; i < count; ++i) {
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x)
                wa.at(x, y) = wb.at(x, y) =
                    PF_Pixel{A_u_char(byte(rng)), A_u_char(byte(rng)), A_u_char(byte(rng)), A_u_char(byte(rng))};
        PF_Pixel colour{A_u_char(byte(rng)), A_u_char(byte(rng)), A_u_char(byte(rng)), A_u_char(byte(rng))};
        FRect r;
        r.top = at(rng);
        r.left = at(rng);
        r.bottom = r.top + size(rng);
        r.right = r.left + size(rng);
        FRect ra = r, rb = r;
        PF_Pixel ca = colour, cb = colour;
        a.fill_frect(&in, &ca, &ra, wa.pf());
        b.fill_frect(&in, &cb, &rb, wb.pf());
        const std::vector<PF_Pixel> pa = wa.pixels(), pb = wb.pixels();
        if (std::memcmp(pa.data(), pb.data(), pa.size() * sizeof pa[0]) != 0) ++differing;
    }
    return differing;
}

}  // namespace

TEST(ExactFloat, GreyOverTheSameGreyStaysThatGrey)
{
    PF_Pixel src{255, 27, 27, 27}, dst{255, 27, 27, 27};
    r_blend_pixel_both(&src, &dst, 0.02f);
    EXPECT_TRUE(same(dst, PF_Pixel{255, 27, 27, 27})) << str(dst);
}

TEST(ExactFloat, EveryResultIsTheArithmeticRoundedStepByStep)
{
    std::string first;
    EXPECT_EQ(differences(Graphics{}, first), 0) << "first: " << first;
}

TEST(ExactFloat, FusedMultiplyAddsWouldChangeResults)
{
    // Shows that the table above tells a fused build from ours: where the
    // processor has FMA, the fused copy differs from it, and from our own
    // rectangles.
    Fused fused;
    if (!fused.library) GTEST_SKIP() << fused.why_not;

    PF_Pixel src{255, 27, 27, 27}, dst{255, 27, 27, 27};
    fused.g.blend_both(&src, &dst, 0.02f);
    EXPECT_FALSE(same(dst, PF_Pixel{255, 27, 27, 27})) << "fused, grey 27 over 27 at 0.02 gives " << str(dst);

    std::string first;
    const int differing = differences(fused.g, first);
    EXPECT_GT(differing, 0);
    std::printf("fused build: %d results differ from the step-by-step arithmetic; first: %s\n", differing,
                first.c_str());

    const int rects = rectangles_differing(Graphics{}, fused.g, 200000);
    EXPECT_GT(rects, 0);
    std::printf("fused build: %d of 200000 random anti-aliased rectangles differ from ours\n", rects);
}

// The colorizer as a host runs it: its bundle loaded by the reference host,
// parameters set on the host's records, frames rendered through the iterate
// suite on padded worlds, with one thread and with several, and in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "velto_ae_effect_framework.h"
#include "velto_host.h"

using velto::host::Effect;
using velto::host::Host;
using velto::host::HostOptions;
using velto::host::World;

namespace {

const std::string kColorizer = VELTO_PLUGIN_DIR "/velto_color_extract.so";

enum { COLOR = 1, MODE = 2, DRAW = 3 };
enum { LIGHT = 1, INK = 2 };
enum { COLORS = 1, ONE_COLOR = 2, GREYS = 3 };

PF_Pixel argb(int a, int r, int g, int b)
{
    return PF_Pixel{static_cast<A_u_char>(a), static_cast<A_u_char>(r), static_cast<A_u_char>(g),
                    static_cast<A_u_char>(b)};
}

std::string show(const PF_Pixel& p)
{
    return std::to_string(p.alpha) + "; " + std::to_string(p.red) + ", " + std::to_string(p.green) +
           ", " + std::to_string(p.blue);
}

bool same(const PF_Pixel& a, const PF_Pixel& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

HostOptions threads(int n)
{
    HostOptions o;
    o.threads = n;
    return o;
}

void set(Host& h, PF_Pixel color, int mode, int draw)
{
    h.param_by_id(COLOR)->def.u.cd.value = color;
    h.param_by_id(MODE)->def.u.pd.value = mode;
    h.param_by_id(DRAW)->def.u.pd.value = draw;
}

// The 4 x 3 fixture: every pixel the case's colour, each with its own alpha,
// so an output alpha taken from anywhere but its own input pixel shows.
World fixture(PF_Pixel p)
{
    World w(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            PF_Pixel q = p;
            q.alpha = static_cast<A_u_char>(p.alpha + 37 * (x + 4 * y));
            w.at(x, y) = q;
        }
    return w;
}

void expect_filtered(const World& input, const World& output, PF_Pixel expected,
                     const std::string& what)
{
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            PF_Pixel want = expected;
            want.alpha = input.at(x, y).alpha;
            EXPECT_TRUE(same(output.at(x, y), want))
                << what << " at " << x << "," << y << ": got " << show(output.at(x, y))
                << ", want " << show(want);
        }
}

struct Case {
    const char* what;
    PF_Pixel color;
    int mode, draw;
    PF_Pixel in, out;
};

const PF_Pixel kOrange = argb(255, 255, 128, 0);
const PF_Pixel kOrangeClear = argb(0, 255, 128, 0);
const PF_Pixel kSample = argb(200, 200, 100, 50);

const std::vector<Case> kCases = {
    {"light white colors keeps the pixel", argb(255, 255, 255, 255), LIGHT, COLORS,
     argb(77, 10, 20, 30), argb(77, 10, 20, 30)},
    {"light black colors gives black", argb(255, 0, 0, 0), LIGHT, COLORS, argb(77, 10, 20, 30),
     argb(77, 0, 0, 0)},
    {"ink black colors keeps the pixel", argb(255, 0, 0, 0), INK, COLORS, argb(77, 10, 20, 30),
     argb(77, 10, 20, 30)},
    {"ink white colors gives white", argb(255, 255, 255, 255), INK, COLORS, argb(77, 10, 20, 30),
     argb(77, 255, 255, 255)},
    {"light 254 truncates", argb(255, 254, 254, 254), LIGHT, COLORS, argb(9, 255, 128, 1),
     argb(9, 254, 127, 0)},
    {"light colors", kOrange, LIGHT, COLORS, kSample, argb(200, 200, 50, 0)},
    {"light one color", kOrange, LIGHT, ONE_COLOR, kSample, argb(200, 200, 100, 0)},
    {"light greys", kOrange, LIGHT, GREYS, kSample, argb(200, 200, 200, 200)},
    {"ink colors", kOrange, INK, COLORS, kSample, argb(200, 255, 178, 50)},
    {"ink one color", kOrange, INK, ONE_COLOR, kSample, argb(200, 255, 153, 50)},
    {"ink greys", kOrange, INK, GREYS, kSample, argb(200, 50, 50, 50)},
    // The colour's own alpha takes no part.
    {"light colors, clear colour", kOrangeClear, LIGHT, COLORS, kSample, argb(200, 200, 50, 0)},
    {"light one color, clear colour", kOrangeClear, LIGHT, ONE_COLOR, kSample,
     argb(200, 200, 100, 0)},
    {"light greys, clear colour", kOrangeClear, LIGHT, GREYS, kSample, argb(200, 200, 200, 200)},
    {"ink colors, clear colour", kOrangeClear, INK, COLORS, kSample, argb(200, 255, 178, 50)},
    {"ink one color, clear colour", kOrangeClear, INK, ONE_COLOR, kSample,
     argb(200, 255, 153, 50)},
    {"ink greys, clear colour", kOrangeClear, INK, GREYS, kSample, argb(200, 50, 50, 50)},
};

class Colorizer : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(Colorizer, RendersEveryCaseOnPaddedWorlds)
{
    Host h(Effect::load(kColorizer), threads(GetParam()));
    h.start();
    for (const Case& t : kCases) {
        set(h, t.color, t.mode, t.draw);
        World input = fixture(t.in);
        World output(4, 3);
        output.fill(argb(1, 2, 3, 4));
        ASSERT_EQ(h.render(input, output), PF_Err_NONE) << t.what;
        expect_filtered(input, output, t.out, t.what);
        EXPECT_TRUE(output.padding_intact()) << t.what;
        EXPECT_TRUE(input.padding_intact()) << t.what;
    }
    EXPECT_EQ(h.problems(), std::vector<std::string>{});
}

TEST_P(Colorizer, RendersEveryCaseInPlace)
{
    Host h(Effect::load(kColorizer), threads(GetParam()));
    h.start();
    for (const Case& t : kCases) {
        set(h, t.color, t.mode, t.draw);
        World original = fixture(t.in);
        World world = original;
        ASSERT_EQ(h.render_in_place(world), PF_Err_NONE) << t.what;
        expect_filtered(original, world, t.out, t.what);
        EXPECT_TRUE(world.padding_intact()) << t.what;
    }
    EXPECT_EQ(h.problems(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Threads, Colorizer, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::to_string(i.param) + "_threads";
                         });

TEST(ColorizerDefaults, OpaqueRedLightColorsKeepsRedOnly)
{
    Host h(Effect::load(kColorizer));
    h.start();
    const PF_Pixel c = h.param_by_id(COLOR)->def.u.cd.value;
    EXPECT_TRUE(same(c, argb(255, 255, 0, 0))) << show(c);
    EXPECT_EQ(h.param_by_id(MODE)->def.u.pd.value, LIGHT);
    EXPECT_EQ(h.param_by_id(DRAW)->def.u.pd.value, COLORS);
    World input = fixture(argb(77, 10, 20, 30));
    World output(4, 3);
    ASSERT_EQ(h.render(input, output), PF_Err_NONE);
    expect_filtered(input, output, argb(77, 10, 0, 0), "defaults");
    EXPECT_EQ(h.problems(), std::vector<std::string>{});
}

TEST(ColorizerDescriptor, RegistersThreeRowsAsTabled)
{
    Host h(Effect::load(kColorizer));
    h.start();
    EXPECT_EQ(h.out().num_params, 12);
    ASSERT_NE(h.param_by_id(MODE), nullptr);
    EXPECT_EQ(h.param_by_id(COLOR)->name, "color");
    EXPECT_EQ(h.param_by_id(MODE)->name, "mode");
    EXPECT_EQ(h.param_by_id(MODE)->name_right, "additive (light)|subtractive (ink)");
    EXPECT_EQ(h.param_by_id(MODE)->def.u.pd.num_choices, 2);
    EXPECT_EQ(h.param_by_id(DRAW)->name, "draw");
    EXPECT_EQ(h.param_by_id(DRAW)->name_right, "colors|one color|greys");
    EXPECT_EQ(h.param_by_id(DRAW)->def.u.pd.num_choices, 3);
}

// Every pixel of a random frame against the closed form of each mode, with
// a random colour per combination, on several threads.
TEST(ColorizerClosedForm, RandomFramesMatchInEverySixCombinations)
{
    Host h(Effect::load(kColorizer), threads(3));
    h.start();
    std::mt19937 rng(20080227);
    std::uniform_int_distribution<int> byte(0, 255);
    auto light = [](int in, int col) { return in * col / 255; };
    auto ink = [](int in, int col) { return (255 - in) * (255 - col) / 255; };
    for (int mode : {LIGHT, INK}) {
        for (int draw : {COLORS, ONE_COLOR, GREYS}) {
            PF_Pixel col = argb(byte(rng), byte(rng), byte(rng), byte(rng));
            set(h, col, mode, draw);
            World input(37, 23);
            for (int y = 0; y < 23; ++y)
                for (int x = 0; x < 37; ++x)
                    input.at(x, y) = argb(byte(rng), byte(rng), byte(rng), byte(rng));
            World output(37, 23);
            ASSERT_EQ(h.render(input, output), PF_Err_NONE);
            for (int y = 0; y < 23; ++y)
                for (int x = 0; x < 37; ++x) {
                    const PF_Pixel& in = input.at(x, y);
                    int c[3] = {in.red, in.green, in.blue};
                    int k[3] = {col.red, col.green, col.blue};
                    int t[3], o[3];
                    for (int i = 0; i < 3; ++i) t[i] = mode == LIGHT ? light(c[i], k[i]) : ink(c[i], k[i]);
                    int m = std::max({t[0], t[1], t[2]});
                    for (int i = 0; i < 3; ++i) {
                        int v = draw == COLORS ? t[i]
                                : draw == GREYS ? m
                                : (mode == LIGHT ? k[i] : 255 - k[i]) * m / 255;
                        o[i] = mode == LIGHT ? v : 255 - v;
                    }
                    PF_Pixel want = argb(in.alpha, o[0], o[1], o[2]);
                    ASSERT_TRUE(same(output.at(x, y), want))
                        << "mode " << mode << " draw " << draw << " at " << x << "," << y
                        << ": in " << show(in) << " colour " << show(col) << " got "
                        << show(output.at(x, y)) << " want " << show(want);
                }
        }
    }
    EXPECT_EQ(h.problems(), std::vector<std::string>{});
}

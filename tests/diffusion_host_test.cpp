// The diffusion effect as a host runs it: its bundle loaded by the reference
// host, frames rendered on padded worlds, the buffer's handles checked by the
// host, and the four directions checked against each other on random images.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "velto_ae_effect_framework.h"
#include "velto_host.h"

using velto::host::Effect;
using velto::host::Host;
using velto::host::HostOptions;
using velto::host::World;

namespace {

const std::string kDiffusion = VELTO_PLUGIN_DIR "/velto_diffusion.so";

enum {
    ERROR_ACROSS = 1, INITIAL_PHASE = 2, DIRECTION = 3, COLOR_1 = 4, WIDTH_1 = 5, COLOR_2 = 6,
    WIDTH_2 = 7, COLOR_COUNT = 16, ERROR_ASIDE = 17
};
enum { RIGHT = 1, LEFT = 2, DOWN = 3, UP = 4 };

PF_Pixel argb(int a, int r, int g, int b)
{
    return PF_Pixel{static_cast<A_u_char>(a), static_cast<A_u_char>(r), static_cast<A_u_char>(g),
                    static_cast<A_u_char>(b)};
}

bool same(const PF_Pixel& a, const PF_Pixel& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Diffusion {
    Host h;
    explicit Diffusion(HostOptions o = {}) : h(Effect::load(kDiffusion), o) { h.start(); }
    void set(int id, int v) { h.param_by_id(id)->def.u.sd.value = v; }
    void color(int id, PF_Pixel c) { h.param_by_id(id)->def.u.cd.value = c; }
    void flt(int id, double v) { h.param_by_id(id)->def.u.fs_d.value = v; }
    World render(const World& input)
    {
        World in = input;
        World out(input.width(), input.height());
        out.fill(argb(1, 2, 3, 4));
        EXPECT_EQ(h.render(in, out), PF_Err_NONE) << h.return_msg();
        EXPECT_TRUE(out.padding_intact());
        EXPECT_EQ(h.problems(), std::vector<std::string>{});
        return out;
    }
};

World greys(int w, int h, int grey)
{
    World world(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) world.at(x, y) = argb((x * 31 + y * 17) & 255, grey, grey, grey);
    return world;
}

// Row y as letters: W white, B black, ? anything else.
std::string row(const World& w, int y)
{
    std::string s;
    for (int x = 0; x < w.width(); ++x) {
        const PF_Pixel& p = w.at(x, y);
        s += (p.red == 255 && p.green == 255 && p.blue == 255) ? 'W'
             : (p.red == 0 && p.green == 0 && p.blue == 0)    ? 'B'
                                                               : '?';
    }
    return s;
}

void expect_alpha_kept(const World& in, const World& out)
{
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x)
            ASSERT_EQ(out.at(x, y).alpha, in.at(x, y).alpha) << x << "," << y;
}

struct RowCase {
    const char* what;
    void (*setup)(Diffusion&);
    int grey, width;
    const char* expected;  // every row, since "error aside" is 0
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.what; }

class DiffusionRows : public ::testing::TestWithParam<RowCase> {};

}  // namespace

TEST_P(DiffusionRows, EveryRowOfTheFrame)
{
    const RowCase& t = GetParam();
    Diffusion d;
    if (t.setup) t.setup(d);
    World in = greys(t.width, 3, t.grey);
    World out = d.render(in);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(row(out, y), t.expected) << t.what << ", row " << y;
    expect_alpha_kept(in, out);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, DiffusionRows,
    ::testing::Values(
        RowCase{"grey 128", nullptr, 128, 8, "WBWBWBWB"},
        RowCase{"grey 100", nullptr, 100, 8, "BWBWBBWB"},
        RowCase{"no error: nearest colour", [](Diffusion& d) { d.flt(ERROR_ACROSS, 0); }, 128, 8,
                "WWWWWWWW"},
        RowCase{"white held for 3", [](Diffusion& d) { d.set(WIDTH_2, 3); }, 128, 8, "WWWBBBWW"},
        RowCase{"black held for 2", [](Diffusion& d) { d.set(WIDTH_1, 2); }, 128, 8, "WBBWWBBW"},
        RowCase{"initial phase 200",
                [](Diffusion& d) { d.color(INITIAL_PHASE, argb(255, 200, 200, 200)); }, 100, 8,
                "WWBBWBWB"},
        RowCase{"growing error falls back to colour 1",
                [](Diffusion& d) { d.flt(ERROR_ACROSS, 2); }, 200, 10, "WBWWWWWWWB"},
        RowCase{"palette alpha never reaches the output",
                [](Diffusion& d) {
                    d.color(COLOR_1, argb(0, 0, 0, 0));
                    d.color(COLOR_2, argb(9, 255, 255, 255));
                },
                128, 8, "WBWBWBWB"}),
    [](const ::testing::TestParamInfo<RowCase>& i) { return "case" + std::to_string(i.index); });

TEST(DiffusionFrame, AsideErrorAloneMakesUniformRows)
{
    Diffusion d;
    d.flt(ERROR_ACROSS, 0);
    d.flt(ERROR_ASIDE, 1);
    World in = greys(4, 6, 100);
    World out = d.render(in);
    const char* rows[6] = {"BBBB", "WWWW", "BBBB", "WWWW", "BBBB", "BBBB"};
    for (int y = 0; y < 6; ++y) EXPECT_EQ(row(out, y), rows[y]) << "row " << y;
    expect_alpha_kept(in, out);
}

TEST(DiffusionFrame, DefaultsAreTheTabledOnes)
{
    Diffusion d;
    EXPECT_EQ(d.h.out().num_params, 26);
    // Registration order is row order, whatever the ids.
    const std::vector<std::string> names = {
        "error across", "error aside", "initial phase", "direction", "color count", "color 1",
        "width 1",      "color 2",     "width 2",       "color 3",   "width 3",     "color 4",
        "width 4",      "color 5",     "width 5",       "color 6",   "width 6"};
    const std::vector<int> ids = {1, 17, 2, 3, 16, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    ASSERT_GE(d.h.params().size(), names.size() + 1);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(d.h.params()[i + 1].name, names[i]);
        EXPECT_EQ(d.h.params()[i + 1].def.uu.id, ids[i]);
    }
    const PF_Pixel colours[6] = {argb(255, 0, 0, 0),   argb(255, 255, 255, 255),
                                 argb(255, 128, 0, 0), argb(255, 0, 128, 0),
                                 argb(255, 0, 0, 128), argb(255, 64, 64, 64)};
    for (int k = 1; k <= 6; ++k) {
        EXPECT_TRUE(same(d.h.param_by_id(2 * k + 2)->def.u.cd.value, colours[k - 1])) << k;
        EXPECT_EQ(d.h.param_by_id(2 * k + 3)->def.u.sd.value, 1);
    }
    EXPECT_EQ(d.h.param_by_id(DIRECTION)->name_right, "right|left|down|up");
    EXPECT_EQ(d.h.param_by_id(COLOR_COUNT)->def.u.sd.valid_min, 2);
    EXPECT_EQ(d.h.param_by_id(COLOR_COUNT)->def.u.sd.valid_max, 6);
    EXPECT_EQ(d.h.param_by_id(ERROR_ACROSS)->def.u.fs_d.value, 1.0);
    EXPECT_EQ(d.h.param_by_id(ERROR_ASIDE)->def.u.fs_d.value, 0.0);
}

// ---- worlds and the buffer --------------------------------------------------------------

TEST(DiffusionFrame, InPlaceEqualsSeparateWorldsAlphaIncluded)
{
    Diffusion d;
    d.set(COLOR_COUNT, 6);
    d.flt(ERROR_ASIDE, 0.5);
    std::mt19937 rng(7);
    World in(13, 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x) in.at(x, y) = argb(rng() & 255, rng() & 255, rng() & 255, rng() & 255);
    for (int dir : {RIGHT, LEFT, DOWN, UP}) {
        d.set(DIRECTION, dir);
        World separate = d.render(in);
        World world = in;
        ASSERT_EQ(d.h.render_in_place(world), PF_Err_NONE);
        EXPECT_TRUE(world.same_pixels(separate)) << "direction " << dir;
        expect_alpha_kept(in, world);
        EXPECT_TRUE(world.padding_intact());
        EXPECT_EQ(d.h.problems(), std::vector<std::string>{});
    }
}

TEST(DiffusionFrame, EmptyWorldsRenderAndStillUseTheBuffer)
{
    for (auto [w, h] : {std::pair{0, 5}, std::pair{7, 0}, std::pair{0, 0}}) {
        for (int dir : {RIGHT, LEFT, DOWN, UP}) {
            Diffusion d;
            d.set(DIRECTION, dir);
            World in(w, h), out(w, h);
            EXPECT_EQ(d.h.render(in, out), PF_Err_NONE) << w << "x" << h;
            EXPECT_TRUE(out.padding_intact());
            EXPECT_EQ(d.h.problems(), std::vector<std::string>{});
            // Handles so far: the global data and that frame's buffer.
            // Refusing the next one shows the next frame asks for its own.
            d.h.options().faults.fail_handle_alloc = 3;
            EXPECT_EQ(d.h.render(in, out), PF_Err_OUT_OF_MEMORY) << w << "x" << h;
            EXPECT_EQ(d.h.problems(), std::vector<std::string>{});
        }
    }
}

TEST(DiffusionFrame, BufferFailuresReportOutOfMemoryAndWriteNothing)
{
    for (int which = 0; which < 2; ++which) {
        HostOptions o;
        if (which == 0) o.faults.fail_handle_alloc = 2;  // after the global data
        else o.faults.fail_handle_lock = true;
        Diffusion d(o);
        World in = greys(6, 4, 128);
        World out(6, 4);
        out.fill(argb(1, 2, 3, 4));
        World before = out;
        EXPECT_EQ(d.h.render(in, out), PF_Err_OUT_OF_MEMORY);
        EXPECT_TRUE(out.same_pixels(before)) << (which ? "lock" : "allocation");
        EXPECT_TRUE(out.padding_intact());
        // A block that was allocated but not locked is still disposed of.
        EXPECT_EQ(d.h.problems(), std::vector<std::string>{});
    }
}

TEST(DiffusionFrame, PlatformHandlesServeWhenTheHostHasNone)
{
    HostOptions o;
    o.faults.null_handle_callbacks = true;
    Diffusion without(o);
    Diffusion with;
    for (Diffusion* d : {&without, &with}) {
        d->flt(ERROR_ASIDE, 1);
        d->set(DIRECTION, DOWN);
    }
    World in = greys(9, 7, 90);
    EXPECT_TRUE(without.render(in).same_pixels(with.render(in)));
}

// Running values that grow until they wrap: both factors at their maximum on
// a bright frame. The result is still a palette picture, the same every time.
TEST(DiffusionFrame, ErrorThatGrowsUntilItWrapsStaysDeterministic)
{
    Diffusion d;
    d.flt(ERROR_ACROSS, 4);
    d.flt(ERROR_ASIDE, 4);
    d.set(COLOR_COUNT, 6);
    World in = greys(48, 40, 230);
    for (int dir : {RIGHT, LEFT, DOWN, UP}) {
        d.set(DIRECTION, dir);
        World a = d.render(in);
        World b = d.render(in);
        EXPECT_TRUE(a.same_pixels(b));
        expect_alpha_kept(in, a);
        const PF_Pixel palette[6] = {argb(0, 0, 0, 0),   argb(0, 255, 255, 255),
                                     argb(0, 128, 0, 0), argb(0, 0, 128, 0),
                                     argb(0, 0, 0, 128), argb(0, 64, 64, 64)};
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 48; ++x) {
                PF_Pixel p = a.at(x, y);
                p.alpha = 0;
                bool inPalette = false;
                for (const PF_Pixel& c : palette) inPalette = inPalette || same(p, c);
                ASSERT_TRUE(inPalette) << x << "," << y;
            }
    }
}

// ---- direction symmetries -----------------------------------------------------------------

namespace {

World mirror_x(const World& w)
{
    World m(w.width(), w.height());
    for (int y = 0; y < w.height(); ++y)
        for (int x = 0; x < w.width(); ++x) m.at(w.width() - 1 - x, y) = w.at(x, y);
    return m;
}

World mirror_y(const World& w)
{
    World m(w.width(), w.height());
    for (int y = 0; y < w.height(); ++y)
        for (int x = 0; x < w.width(); ++x) m.at(x, w.height() - 1 - y) = w.at(x, y);
    return m;
}

World transpose(const World& w)
{
    World t(w.height(), w.width());
    for (int y = 0; y < w.height(); ++y)
        for (int x = 0; x < w.width(); ++x) t.at(y, x) = w.at(x, y);
    return t;
}

}  // namespace

TEST(DiffusionDirections, LeftDownAndUpAreMirrorsAndTransposesOfRight)
{
    std::mt19937 rng(1234567);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    Diffusion d;
    for (int trial = 0; trial < 24; ++trial) {
        d.flt(ERROR_ACROSS, real(0, 1.5));
        d.flt(ERROR_ASIDE, trial % 4 == 0 ? 0.0 : real(0, 1.5));
        d.color(INITIAL_PHASE, argb(255, uniform(0, 255), uniform(0, 255), uniform(0, 255)));
        d.set(COLOR_COUNT, uniform(2, 6));
        for (int k = 1; k <= 6; ++k) {
            d.color(2 * k + 2, argb(uniform(0, 255), uniform(0, 255), uniform(0, 255), uniform(0, 255)));
            d.set(2 * k + 3, uniform(1, 5));
        }
        World image(uniform(1, 19), uniform(1, 15));
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.at(x, y) = argb(uniform(0, 255), uniform(0, 255), uniform(0, 255), uniform(0, 255));
        const std::string where = "trial " + std::to_string(trial) + ", " +
                                  std::to_string(image.width()) + "x" + std::to_string(image.height());

        d.set(DIRECTION, RIGHT);
        World right = d.render(image);
        d.set(DIRECTION, LEFT);
        World left = d.render(mirror_x(image));
        EXPECT_TRUE(left.same_pixels(mirror_x(right))) << "left, " << where;

        World transposed = transpose(image);
        d.set(DIRECTION, DOWN);
        World down = d.render(transposed);
        EXPECT_TRUE(down.same_pixels(transpose(right))) << "down, " << where;

        d.set(DIRECTION, UP);
        World up = d.render(mirror_y(transposed));
        EXPECT_TRUE(up.same_pixels(mirror_y(down))) << "up, " << where;
    }
}

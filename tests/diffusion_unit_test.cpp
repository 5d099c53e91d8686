// The diffusion effect's own functions, called directly on hand-built
// parameter arrays: the palette search, one line of error diffusion, and the
// frame filter's buffer handling with host callbacks that count and fail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "velto_ae_effect_framework.h"
#include "velto_diffusion_internal.h"

namespace {

enum {
    ERROR_ACROSS = 1, INITIAL_PHASE = 2, DIRECTION = 3, COLOR_1 = 4, WIDTH_1 = 5, COLOR_2 = 6,
    WIDTH_2 = 7, COLOR_3 = 8, WIDTH_3 = 9, COLOR_4 = 10, COLOR_6 = 14, WIDTH_6 = 15, COLOR_COUNT = 16,
    ERROR_ASIDE = 17
};

PF_Pixel rgb(int r, int g, int b, int a = 255)
{
    return PF_Pixel{static_cast<A_u_char>(a), static_cast<A_u_char>(r), static_cast<A_u_char>(g),
                    static_cast<A_u_char>(b)};
}

// The id-ordered array as the framework hands it over, with the effect's
// defaults: across 1, aside 0, black phase, right, two colours black and
// white, every width 1. Unregistered slots hold the input layer (slot 0).
struct Params {
    PF_ParamDef defs[NS_AE_MAX_PARAMS]{};
    PF_ParamDef* p[NS_AE_MAX_PARAMS]{};

    Params()
    {
        for (auto*& slot : p) slot = &defs[0];
        for (int id = 1; id <= ERROR_ASIDE; ++id) p[id] = &defs[id];
        across(1);
        aside(0);
        color(INITIAL_PHASE, rgb(0, 0, 0));
        set(DIRECTION, 1);
        set(COLOR_COUNT, 2);
        const PF_Pixel palette[6] = {rgb(0, 0, 0),   rgb(255, 255, 255), rgb(128, 0, 0),
                                     rgb(0, 128, 0), rgb(0, 0, 128),     rgb(64, 64, 64)};
        for (int k = 1; k <= 6; ++k) {
            color(2 * k + 2, palette[k - 1]);
            set(2 * k + 3, 1);
        }
    }
    void set(int id, int v) { defs[id].u.sd.value = v; }
    void color(int id, PF_Pixel c) { defs[id].u.cd.value = c; }
    void across(double v) { defs[ERROR_ACROSS].u.fs_d.value = v; }
    void aside(double v) { defs[ERROR_ASIDE].u.fs_d.value = v; }
    PF_ParamDef** array() { return p; }
};

struct Found {
    PF_Pixel* color;
    int width;
    int id;
};

Found search(Params& ps, int r, int g, int b)
{
    Found f{nullptr, -1, -1};
    closestColor(r, g, b, ps.array(), &f.color, &f.width, &f.id);
    return f;
}

// One line of greys through oneRun; W for white, B for black, ? otherwise.
struct Line {
    std::vector<PF_Pixel> in, out;
    std::vector<int> err;
    std::string letters() const
    {
        std::string s;
        for (const PF_Pixel& p : out) {
            if (p.red == 255 && p.green == 255 && p.blue == 255) s += 'W';
            else if (p.red == 0 && p.green == 0 && p.blue == 0) s += 'B';
            else s += '?';
        }
        return s;
    }
};

Line run(Params& ps, std::vector<int> greys, std::vector<int> err = {})
{
    Line l;
    for (int g : greys) l.in.push_back(rgb(g, g, g, 200));
    l.out.assign(l.in.size(), rgb(1, 2, 3, 4));
    l.err = err.empty() ? std::vector<int>(3 * greys.size(), 0) : err;
    EXPECT_EQ(oneRun(ps.array(), l.in.data(), l.out.data(), static_cast<int>(l.in.size()), 1, 1,
                     l.err.data()),
              PF_Err_NONE);
    return l;
}

std::vector<int> repeat(int grey, int n) { return std::vector<int>(static_cast<size_t>(n), grey); }

}  // namespace

// ---- distances ------------------------------------------------------------------------

TEST(ColorDistance, SquaredAndAbsoluteWithUnsignedChannels)
{
    PF_Pixel c = rgb(4, 6, 8);
    EXPECT_EQ(colorDistance2(1, 2, 3, &c), 9 + 16 + 25);
    EXPECT_EQ(colorDistance(1, 2, 3, &c), 3 + 4 + 5);
    PF_Pixel white = rgb(255, 255, 255);
    EXPECT_EQ(colorDistance2(-1, 0, 255, &white), 256 * 256 + 255 * 255);
    EXPECT_EQ(colorDistance(-1, 0, 255, &white), 256 + 255);
}

TEST(ColorDistance, WrapsAt32Bits)
{
    PF_Pixel black = rgb(0, 0, 0);
    PF_Pixel white = rgb(255, 255, 255);
    // 46341^2 = 2147488281 is just past INT32_MAX.
    EXPECT_EQ(colorDistance2(46341, 0, 0, &black), -2147479015);
    // 3 * 37838^2 = 4295142732, one wrap past 2^32.
    EXPECT_EQ(colorDistance2(37838, 37838, 37838, &black), 175436);
    EXPECT_EQ(colorDistance2(37838, 37838, 37838, &white), -57521629);
    // INT32_MIN - 1 wraps to INT32_MAX; its magnitude is then INT32_MAX.
    PF_Pixel one = rgb(1, 0, 0);
    EXPECT_EQ(colorDistance(std::numeric_limits<int>::min(), 0, 0, &one),
              std::numeric_limits<int>::max());
}

// ---- palette search -------------------------------------------------------------------

struct SearchCase {
    const char* what;
    int count;
    int r, g, b;
    int expectedId;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.what; }

class ClosestColor : public ::testing::TestWithParam<SearchCase> {};

TEST_P(ClosestColor, PicksTheNearestCandidate)
{
    const SearchCase& t = GetParam();
    Params ps;
    ps.set(COLOR_COUNT, t.count);
    ps.color(COLOR_3, rgb(50, 60, 70));
    ps.color(COLOR_6, rgb(10, 200, 30));
    for (int k = 1; k <= 6; ++k) ps.set(2 * k + 3, 10 + k);  // widths tell the colours apart
    Found f = search(ps, t.r, t.g, t.b);
    EXPECT_EQ(f.id, t.expectedId) << t.what;
    EXPECT_EQ(f.width, 10 + (t.expectedId - 2) / 2) << t.what;
    EXPECT_EQ(f.color, &ps.defs[t.expectedId].u.cd.value) << t.what;
}

INSTANTIATE_TEST_SUITE_P(
    Palette, ClosestColor,
    ::testing::Values(
        SearchCase{"128 is nearer to white (48387 against 49152)", 2, 128, 128, 128, COLOR_2},
        SearchCase{"127 is nearer to black", 2, 127, 127, 127, COLOR_1},
        SearchCase{"colour 3 equal to the value is no candidate with count 2", 2, 50, 60, 70,
                   COLOR_1},
        SearchCase{"colour 3 is taken with count 3", 3, 50, 60, 70, COLOR_3},
        SearchCase{"colour 6 is taken with count 6", 6, 10, 200, 30, COLOR_6},
        SearchCase{"colour 6 is no candidate with count 5", 5, 10, 200, 30, COLOR_4},
        SearchCase{"below the cube", 2, -50, -50, -50, COLOR_1},
        SearchCase{"above the cube", 2, 300, 300, 300, COLOR_2},
        SearchCase{"far away: every distance is at least 99999999, colour 1 stands", 2, 20000,
                   20000, 20000, COLOR_1},
        SearchCase{"a wrapped, negative distance wins", 2, 37838, 37838, 37838, COLOR_2},
        SearchCase{"a count above 6 still searches only the six colours", 7, 10, 200, 30,
                   COLOR_6}),
    [](const ::testing::TestParamInfo<SearchCase>& i) {
        return "case" + std::to_string(i.index);
    });

TEST(ClosestColorTies, GoToTheLowerId)
{
    Params ps;
    ps.color(COLOR_2, rgb(2, 2, 2));
    EXPECT_EQ(search(ps, 1, 1, 1).id, COLOR_1);
    // The same tie between colours 2 and 3 goes to colour 2.
    ps.set(COLOR_COUNT, 3);
    ps.color(COLOR_1, rgb(200, 200, 200));
    ps.color(COLOR_2, rgb(0, 0, 0));
    ps.color(COLOR_3, rgb(2, 2, 2));
    EXPECT_EQ(search(ps, 1, 1, 1).id, COLOR_2);
}

TEST(ClosestColorPalette, ReadsColourThreeAsId8WithWidthFromId9)
{
    Params ps;
    ps.set(COLOR_COUNT, 3);
    ps.set(WIDTH_3, 7);
    Found f = search(ps, 120, 5, 5);
    EXPECT_EQ(f.id, 8);
    EXPECT_EQ(f.width, 7);
    EXPECT_EQ(f.color->red, 128);
}

TEST(ClosestColorPalette, IgnoresTheColoursAlpha)
{
    Params ps;
    ps.color(COLOR_2, rgb(255, 255, 255, 0));
    EXPECT_EQ(search(ps, 128, 128, 128).id, COLOR_2);
}

// ---- one line -------------------------------------------------------------------------

struct RunCase {
    const char* what;
    void (*setup)(Params&);
    std::vector<int> greys;
    const char* expected;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.what; }

class OneRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(OneRun, WritesTheDiffusedLine)
{
    const RunCase& t = GetParam();
    Params ps;
    if (t.setup) t.setup(ps);
    Line l = run(ps, t.greys);
    EXPECT_EQ(l.letters(), t.expected) << t.what;
    for (const PF_Pixel& p : l.out) EXPECT_EQ(p.alpha, 200) << t.what;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OneRun,
    ::testing::Values(
        RunCase{"grey 128", nullptr, repeat(128, 8), "WBWBWBWB"},
        RunCase{"grey 100", nullptr, repeat(100, 8), "BWBWBBWB"},
        RunCase{"no error at all: the plain nearest colour",
                [](Params& p) { p.across(0); }, repeat(128, 8), "WWWWWWWW"},
        RunCase{"white held for 3", [](Params& p) { p.set(WIDTH_2, 3); }, repeat(128, 8),
                "WWWBBBWW"},
        RunCase{"black held for 2", [](Params& p) { p.set(WIDTH_1, 2); }, repeat(128, 8),
                "WBBWWBBW"},
        RunCase{"initial phase 200 starts the line at 300",
                [](Params& p) { p.color(INITIAL_PHASE, rgb(200, 200, 200)); }, repeat(100, 8),
                "WWBBWBWB"},
        RunCase{"growing error ends on colour 1", [](Params& p) { p.across(2); },
                repeat(200, 10), "WBWWWWWWWB"}),
    [](const ::testing::TestParamInfo<RunCase>& i) {
        return "case" + std::to_string(i.index);
    });

TEST(OneRunError, GrowsAsTheRunningValuesSay)
{
    // With "error aside" 1 and a cleared buffer the buffer is read (it adds
    // nothing) and receives each pixel's error: running value minus the
    // colour written.
    Params ps;
    ps.across(2);
    ps.aside(1);
    Line l = run(ps, repeat(200, 10));
    const int running[10] = {200, 90, 380, 450, 590, 870, 1430, 2550, 4790, 9270};
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(l.err[3 * k] + l.out[k].red, running[k]) << "pixel " << k;
        EXPECT_EQ(l.err[3 * k + 1], l.err[3 * k]);
        EXPECT_EQ(l.err[3 * k + 2], l.err[3 * k]);
    }
    EXPECT_EQ(l.letters(), "WBWWWWWWWB");
}

TEST(OneRunError, AsideBufferIsReadOnlyWhenAsideIsNotZero)
{
    Params ps;
    std::vector<int> garbage(24, 1000000);
    Line off = run(ps, repeat(100, 8), garbage);
    EXPECT_EQ(off.letters(), "BWBWBBWB");
    // The buffer is rewritten with error times 0.
    for (int e : off.err) EXPECT_EQ(e, 0);

    // 100 plus an aside error of 28 on every pixel behaves like grey 128.
    ps.aside(0.5);
    Line on = run(ps, repeat(100, 8), std::vector<int>(24, 28));
    EXPECT_EQ(on.letters(), "WBWBWBWB");
    // 128 against white leaves -127, halved toward zero: -63, not -64; the
    // next pixel, -127 + 128 = 1 against black, leaves 1, halved to 0.
    EXPECT_EQ(on.err[0], -63);
    EXPECT_EQ(on.err[3], 0);
}

TEST(OneRunError, OutOfRangeProductsAndNaNBecomeIntMin)
{
    // Across 4 on grey 200 multiplies the error by four per pixel until the
    // product leaves the 32-bit range; from then on every pixel starts from
    // -2147483648 + 200, whose wrapped distance to white (9075) beats black's
    // (120000), and leaves -2147483648 again.
    Params ps;
    ps.across(4);
    ps.aside(1);
    Line l = run(ps, repeat(200, 40));
    EXPECT_EQ(l.letters(), "WBBWWBWBBBBBBWBWWWWWWWWWWWWWWWWWWWWWWWWW");
    for (int k = 30; k < 40; ++k) {
        EXPECT_EQ(l.err[3 * k], std::numeric_limits<int>::min()) << k;
    }

    Params nan;
    nan.across(std::numeric_limits<double>::quiet_NaN());
    nan.aside(std::numeric_limits<double>::quiet_NaN());
    Line n = run(nan, repeat(128, 4));
    for (int e : n.err) EXPECT_EQ(e, std::numeric_limits<int>::min());
    // After the first pixel every running value is -2147483648 + 128, which
    // the wrapping distances put nearer to white (48387) than black (49152).
    EXPECT_EQ(n.letters(), "WWWW");

    // Factors beyond the float range act as infinities: every product
    // leaves the 32-bit range, and a zero error times infinity is NaN.
    for (double huge : {1e300, -1e300}) {
        Params big;
        big.across(huge);
        big.aside(huge);
        Line b = run(big, repeat(128, 4));
        for (int e : b.err) EXPECT_EQ(e, std::numeric_limits<int>::min()) << huge;
        EXPECT_EQ(b.letters(), "WWWW") << huge;
    }
}

TEST(OneRunLine, EmptyLineWritesNothing)
{
    Params ps;
    PF_Pixel in = rgb(9, 9, 9), out = rgb(1, 2, 3, 4);
    int err[3] = {5, 6, 7};
    EXPECT_EQ(oneRun(ps.array(), &in, &out, 0, 1, 1, err), PF_Err_NONE);
    EXPECT_EQ(oneRun(ps.array(), &in, &out, -3, 1, 1, err), PF_Err_NONE);
    EXPECT_EQ(out.red, 1);
    EXPECT_EQ(out.alpha, 4);
    EXPECT_EQ(err[0], 5);
}

TEST(OneRunLine, StepsBackwardsAndInPlace)
{
    Params ps;
    Line forward = run(ps, repeat(100, 8));
    // The same line walked from its last pixel with step -1 in both arrays.
    std::vector<PF_Pixel> line(8, rgb(100, 100, 100, 200));
    std::vector<int> err(24, 0);
    oneRun(ps.array(), &line[7], &line[7], 8, -1, -1, err.data());
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(line[7 - k].red, forward.out[k].red) << k;
        EXPECT_EQ(line[7 - k].alpha, 200) << "in place keeps the input alpha, pixel " << k;
    }
}

// ---- the frame filter's buffer ----------------------------------------------------------

namespace {

// Host handle callbacks that record every call and can fail on purpose.
struct HandleLog {
    int news = 0, locks = 0, disposes = 0;
    std::vector<A_u_long> sizes;
    bool failNew = false, failLock = false;
    unsigned char fillByte = 0x5a;  // a fresh block is not cleared by the host
};
HandleLog* g_log = nullptr;

PF_Handle logNew(A_u_long size)
{
    ++g_log->news;
    g_log->sizes.push_back(size);
    if (g_log->failNew) return nullptr;
    void** h = static_cast<void**>(std::malloc(sizeof(void*)));
    *h = std::malloc(size ? size : 1);
    std::memset(*h, g_log->fillByte, size);
    return h;
}
void* logLock(PF_Handle h)
{
    ++g_log->locks;
    return g_log->failLock ? nullptr : *h;
}
void logDispose(PF_Handle h)
{
    ++g_log->disposes;
    std::free(*h);
    std::free(h);
}
A_long hostSprintf(char* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, PF_RETURN_MSG_LEN, format, args);
    va_end(args);
    return n;
}

// A world with padded rows and a fill colour, plus a guard to see stray writes.
struct Frame {
    int w, h, rowPixels;
    std::vector<PF_Pixel> pixels;
    PF_LayerDef def{};
    Frame(int width, int height, PF_Pixel fill, int pad = 3)
        : w(width), h(height), rowPixels(width + pad),
          pixels(static_cast<size_t>(rowPixels) * (height + 1) + 1, fill)
    {
        def.data = pixels.data();
        def.rowbytes = rowPixels * 4;
        def.width = w;
        def.height = h;
    }
    PF_Pixel& at(int x, int y) { return pixels[static_cast<size_t>(y) * rowPixels + x]; }
};

struct FilterHost {
    HandleLog log;
    PF_UtilCallbacks utils{};
    PF_InData in{};
    PF_OutData out{};
    Params ps;
    FilterHost()
    {
        utils.ansi.sprintf = hostSprintf;
        utils.host_new_handle = logNew;
        utils.host_lock_handle = logLock;
        utils.host_dispose_handle = logDispose;
        in.utils = &utils;
    }
    PF_Err filter(Frame& input, Frame& output)
    {
        g_log = &log;
        return nr_ae_frame_filter(nullptr, &input.def, &output.def, &in, &out, ps.array());
    }
};

bool untouched(Frame& f, PF_Pixel marker)
{
    for (const PF_Pixel& p : f.pixels) {
        if (std::memcmp(&p, &marker, sizeof p) != 0) return false;
    }
    return true;
}

}  // namespace

TEST(FrameFilterBuffer, OneBlockOfTwelveBytesPerPixelOfTheLongerSideIsClearedAndDisposed)
{
    FilterHost fh;
    fh.ps.across(0);
    fh.ps.aside(1);  // reads the buffer: a block left uncleared would show
    Frame in(4, 6, rgb(100, 100, 100, 70)), out(4, 6, rgb(1, 2, 3, 4));
    ASSERT_EQ(fh.filter(in, out), PF_Err_NONE);
    EXPECT_EQ(fh.log.news, 1);
    ASSERT_EQ(fh.log.sizes.size(), 1u);
    EXPECT_EQ(fh.log.sizes[0], 6u * 12u);
    EXPECT_EQ(fh.log.locks, 1);
    EXPECT_EQ(fh.log.disposes, 1);
    // "error across" 0, "error aside" 1, grey 100: rows B, W, B, W, B, B.
    const char* rows = "BWBWBB";
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(out.at(x, y).red, rows[y] == 'W' ? 255 : 0) << x << "," << y;
            EXPECT_EQ(out.at(x, y).alpha, 70);
        }
    }
}

TEST(FrameFilterBuffer, EmptyWorldsStillAllocateAndDispose)
{
    struct Size { int w, h; A_u_long bytes; };
    for (Size s : {Size{0, 5, 60}, Size{7, 0, 84}, Size{0, 0, 0}}) {
        FilterHost fh;
        PF_Pixel marker = rgb(1, 2, 3, 4);
        Frame in(s.w, s.h, rgb(9, 9, 9)), out(s.w, s.h, marker);
        for (int dir = 1; dir <= 4; ++dir) {
            fh.ps.set(DIRECTION, dir);
            EXPECT_EQ(fh.filter(in, out), PF_Err_NONE);
        }
        EXPECT_EQ(fh.log.news, 4) << s.w << "x" << s.h;
        EXPECT_EQ(fh.log.disposes, 4);
        EXPECT_EQ(fh.log.sizes[0], s.bytes);
        EXPECT_TRUE(untouched(out, marker));
    }
}

TEST(FrameFilterBuffer, AllocationFailureIsOutOfMemoryAndWritesNothing)
{
    FilterHost fh;
    fh.log.failNew = true;
    PF_Pixel marker = rgb(1, 2, 3, 4);
    Frame in(5, 3, rgb(200, 200, 200)), out(5, 3, marker);
    EXPECT_EQ(fh.filter(in, out), PF_Err_OUT_OF_MEMORY);
    EXPECT_TRUE(untouched(out, marker));
    EXPECT_EQ(fh.log.locks, 0);
    EXPECT_EQ(fh.log.disposes, 0);
}

TEST(FrameFilterBuffer, LockFailureIsOutOfMemoryWritesNothingAndDisposes)
{
    FilterHost fh;
    fh.log.failLock = true;
    PF_Pixel marker = rgb(1, 2, 3, 4);
    Frame in(5, 3, rgb(200, 200, 200)), out(5, 3, marker);
    EXPECT_EQ(fh.filter(in, out), PF_Err_OUT_OF_MEMORY);
    EXPECT_TRUE(untouched(out, marker));
    EXPECT_EQ(fh.log.disposes, 1);
}

TEST(FrameFilterBuffer, WithoutHostHandleCallbacksThePlatformBlockServes)
{
    FilterHost withHost, without;
    without.utils.host_new_handle = nullptr;
    without.utils.host_lock_handle = nullptr;
    without.utils.host_dispose_handle = nullptr;
    withHost.ps.aside(1);
    without.ps.aside(1);
    Frame in(6, 4, rgb(90, 140, 30)), a(6, 4, rgb(0, 0, 0, 0)), b(6, 4, rgb(0, 0, 0, 0));
    ASSERT_EQ(withHost.filter(in, a), PF_Err_NONE);
    ASSERT_EQ(without.filter(in, b), PF_Err_NONE);
    EXPECT_EQ(without.log.news, 0);
    EXPECT_EQ(0, std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * 4));
}

// ---- worlds of different sizes ------------------------------------------------------------

TEST(FrameFilterWorlds, SmallerOutputIsRefusedUntouched)
{
    struct Size { int w, h; };
    for (Size s : {Size{4, 3}, Size{5, 2}, Size{0, 3}}) {
        for (int dir = 1; dir <= 4; ++dir) {
            FilterHost fh;
            fh.ps.set(DIRECTION, dir);
            PF_Pixel marker = rgb(1, 2, 3, 4);
            Frame in(5, 3, rgb(200, 200, 200)), out(s.w, s.h, marker);
            EXPECT_EQ(fh.filter(in, out), PF_Err_BAD_CALLBACK_PARAM);
            EXPECT_TRUE(untouched(out, marker)) << s.w << "x" << s.h << " dir " << dir;
            EXPECT_EQ(fh.log.news, 0);
            EXPECT_NE(std::string(fh.out.return_msg).find("output world " + std::to_string(s.w) +
                                                          "x" + std::to_string(s.h) +
                                                          " is smaller than the input layer 5x3"),
                      std::string::npos)
                << fh.out.return_msg;
            EXPECT_TRUE(fh.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
        }
    }
}

TEST(FrameFilterWorlds, LargerOutputPlacesLeftAndUpLinesAtItsOwnFarEdge)
{
    FilterHost fh;
    PF_Pixel marker = rgb(1, 2, 3, 4);
    Frame in(3, 2, rgb(128, 128, 128)), out(5, 4, marker);
    fh.ps.set(DIRECTION, 2);  // left: the output line starts at output width - 1
    ASSERT_EQ(fh.filter(in, out), PF_Err_NONE);
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(out.at(4, y).red, 255);  // first pixel of each line: W
        EXPECT_EQ(out.at(3, y).red, 0);
        EXPECT_EQ(out.at(2, y).red, 255);
        EXPECT_EQ(std::memcmp(&out.at(1, y), &marker, 4), 0);
    }
    EXPECT_EQ(std::memcmp(&out.at(4, 2), &marker, 4), 0);

    Frame out2(5, 4, marker);
    fh.ps.set(DIRECTION, 4);  // up: the output column starts at output height - 1
    ASSERT_EQ(fh.filter(in, out2), PF_Err_NONE);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(out2.at(x, 3).red, 255);
        EXPECT_EQ(out2.at(x, 2).red, 0);
        EXPECT_EQ(std::memcmp(&out2.at(x, 1), &marker, 4), 0);
    }
}

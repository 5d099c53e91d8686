// The diffusion effect on the host's threads against the serial traversal:
// seeded random frames over a table of settings (every direction, colour
// counts, widths, both error factors, phases), rendered by a host that
// offers only the host application's suites and by ours on several thread
// counts, and both against a plain reference of the arithmetic written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "velto_host.h"

using velto::host::Effect;
using velto::host::Host;
using velto::host::HostOptions;
using velto::host::World;

namespace {

const std::string kDiffusion = VELTO_PLUGIN_DIR "/velto_diffusion.so";

enum { ERROR_ACROSS = 1, INITIAL_PHASE = 2, DIRECTION = 3, COLOR_1 = 4, COLOR_COUNT = 16, ERROR_ASIDE = 17 };

struct Settings {
    double across, aside;
    int direction, count;
    PF_Pixel phase;
    PF_Pixel colour[6];
    int width[6];
};

std::int32_t add(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t scaled(std::int32_t v, float f)
{
    float p = static_cast<float>(v) * f;
    if (!(p >= -2147483648.0f && p < 2147483648.0f)) return INT32_MIN;
    return static_cast<std::int32_t>(p);
}

// One line, pixel by pixel, searching the palette as the effect describes
// it: candidates are colours 1 to count, the nearest strictly closer than
// 99999999 by wrapped squared distance, colour 1 otherwise.
void reference_line(const Settings& s, const World& in, World& out, std::vector<std::int32_t>& err, int line)
{
    const bool rows = s.direction <= 2;
    const int n = rows ? in.width() : in.height();
    std::int32_t r = s.phase.red, g = s.phase.green, b = s.phase.blue;
    const float across = static_cast<float>(s.across), aside = static_cast<float>(s.aside);
    int countdown = 0, last = -1;
    PF_Pixel got = s.colour[0];
    for (int k = 0; k < n; ++k) {
        int x = rows ? (s.direction == 1 ? k : n - 1 - k) : line;
        int y = rows ? line : (s.direction == 3 ? k : n - 1 - k);
        const PF_Pixel p = in.at(x, y);
        r = add(r, p.red);
        g = add(g, p.green);
        b = add(b, p.blue);
        if (aside != 0.0f) {
            r = add(r, err[3 * k]);
            g = add(g, err[3 * k + 1]);
            b = add(b, err[3 * k + 2]);
        }
        if (--countdown <= 0) {
            std::int32_t best = 99999999;
            int index = 0;
            for (int i = 0; i < s.count && i < 6; ++i) {
                std::uint32_t dr = static_cast<std::uint32_t>(r) - s.colour[i].red;
                std::uint32_t dg = static_cast<std::uint32_t>(g) - s.colour[i].green;
                std::uint32_t db = static_cast<std::uint32_t>(b) - s.colour[i].blue;
                std::int32_t d = static_cast<std::int32_t>(dr * dr + dg * dg + db * db);
                if (d < best) best = d, index = i;
            }
            got = s.colour[index];
            if (index != last) countdown = s.width[index], last = index;
        }
        PF_Pixel o = got;
        o.alpha = p.alpha;
        out.at(x, y) = o;
        r = add(r, -static_cast<std::int32_t>(o.red));
        g = add(g, -static_cast<std::int32_t>(o.green));
        b = add(b, -static_cast<std::int32_t>(o.blue));
        err[3 * k] = scaled(r, aside);
        err[3 * k + 1] = scaled(g, aside);
        err[3 * k + 2] = scaled(b, aside);
        r = scaled(r, across);
        g = scaled(g, across);
        b = scaled(b, across);
    }
}

World reference(const Settings& s, const World& in)
{
    World out(in.width(), in.height());
    std::vector<std::int32_t> err(3 * static_cast<std::size_t>(std::max(in.width(), in.height())), 0);
    const int lines = s.direction <= 2 ? in.height() : in.width();
    if ((s.direction <= 2 ? in.width() : in.height()) == 0) return out;
    for (int line = 0; line < lines; ++line) reference_line(s, in, out, err, line);
    return out;
}

void set_params(Host& h, const Settings& s)
{
    h.param_by_id(ERROR_ACROSS)->def.u.fs_d.value = s.across;
    h.param_by_id(ERROR_ASIDE)->def.u.fs_d.value = s.aside;
    h.param_by_id(DIRECTION)->def.u.pd.value = s.direction;
    h.param_by_id(COLOR_COUNT)->def.u.sd.value = s.count;
    h.param_by_id(INITIAL_PHASE)->def.u.cd.value = s.phase;
    for (int i = 0; i < 6; ++i) {
        h.param_by_id(COLOR_1 + 2 * i)->def.u.cd.value = s.colour[i];
        h.param_by_id(COLOR_1 + 2 * i + 1)->def.u.sd.value = s.width[i];
    }
}

World render(const Settings& s, const World& input, int threads, bool offer)
{
    HostOptions o;
    o.threads = threads;
    o.offer_extensions = offer;
    Host h(Effect::load(kDiffusion), o);
    h.start();
    set_params(h, s);
    World in = input, out(input.width(), input.height());
    EXPECT_EQ(h.render(in, out), PF_Err_NONE) << h.return_msg();
    EXPECT_TRUE(out.padding_intact());
    EXPECT_TRUE(h.problems().empty()) << (h.problems().empty() ? "" : h.problems()[0]);
    return out;
}

World random_frame(int w, int h, std::mt19937& rng)
{
    World world(w, h);
    // Smooth ramps with noise, so runs and holds both happen.
    std::uniform_int_distribution<int> noise(-40, 40), byte(0, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto ch = [&](int base) { return static_cast<A_u_char>(std::clamp(base + noise(rng), 0, 255)); };
            world.at(x, y) = PF_Pixel{static_cast<A_u_char>(byte(rng)), ch(x * 255 / std::max(w, 1)),
                                      ch(y * 255 / std::max(h, 1)), ch(128)};
        }
    return world;
}

// held: some colour of the palette holds for more than one pixel; else
// every width is 1, which holds nothing.
Settings random_settings(std::mt19937& rng, int direction, int count, double across, double aside, bool held = true)
{
    std::uniform_int_distribution<int> byte(0, 255), width(1, 5);
    Settings s{};
    s.across = across;
    s.aside = aside;
    s.direction = direction;
    s.count = count;
    s.phase = PF_Pixel{255, static_cast<A_u_char>(byte(rng) / 4), static_cast<A_u_char>(byte(rng) / 4),
                       static_cast<A_u_char>(byte(rng) / 4)};
    for (int i = 0; i < 6; ++i) {
        s.colour[i] = PF_Pixel{static_cast<A_u_char>(byte(rng)), static_cast<A_u_char>(byte(rng)),
                               static_cast<A_u_char>(byte(rng)), static_cast<A_u_char>(byte(rng))};
        s.width[i] = held && width(rng) == 5 ? 1 + byte(rng) % 32 : 1;
    }
    if (held) s.width[byte(rng) % count] = 2 + byte(rng) % 31;
    return s;
}

std::string describe(const Settings& s, int w, int h)
{
    return std::to_string(w) + "x" + std::to_string(h) + " direction " + std::to_string(s.direction) + " colours " +
           std::to_string(s.count) + " across " + std::to_string(s.across) + " aside " + std::to_string(s.aside);
}

// Where two frames first differ, for the failure message.
std::string first_difference(const World& a, const World& b)
{
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (std::memcmp(&a.at(x, y), &b.at(x, y), 4) != 0) return "first differs at " + std::to_string(x) + "," + std::to_string(y);
    return "same";
}

TEST(DiffusionOnThreads, EverySettingGivesTheSerialBytesOnEveryThreadCount)
{
    struct Factors {
        double across, aside;
    };
    // Aside 0 makes lines independent; the others need the wavefront; 2 and
    // 4 make the error grow out of range, and across 1 with aside 4 takes
    // it past what a float holds exactly while across is 1.
    const Factors factors[] = {{1, 0}, {0.5, 0}, {1, 0.5}, {0, 1}, {0.75, 0.25}, {2, 1}, {4, 4}, {1, 4}};
    const int sizes[][2] = {{203, 61}, {61, 203}, {1, 40}, {40, 1}, {700, 9}};
    std::mt19937 rng(20261218);
    int cases = 0;
    for (const auto& size : sizes) {
        const World in = random_frame(size[0], size[1], rng);
        for (int direction = 1; direction <= 4; ++direction) {
            for (int count : {2, 3, 6}) {
                for (const Factors& f : factors) for (bool held : {false, true}) {
                    // Not every combination on the larger frames, to stay quick.
                    if (size[0] * size[1] > 5000 && (cases++ % 3) != 0) continue;
                    const Settings s = random_settings(rng, direction, count, f.across, f.aside, held);
                    const std::string what = describe(s, size[0], size[1]) + (held ? ", held colours" : ", widths 1");
                    const World serial = render(s, in, 1, false);
                    const World want = reference(s, in);
                    ASSERT_TRUE(serial.same_pixels(want)) << what << ": serial against the reference, "
                                                          << first_difference(serial, want);
                    for (int threads : {1, 2, 3, 16}) {
                        const World fast = render(s, in, threads, true);
                        ASSERT_TRUE(fast.same_pixels(serial))
                            << what << ", " << threads << " threads: " << first_difference(fast, serial);
                    }
                }
            }
        }
    }
}

// The same frame many times over on many threads: a wavefront that let a
// line run ahead of the one before it would differ now and then.
TEST(DiffusionOnThreads, TheWavefrontIsExactRenderAfterRender)
{
    std::mt19937 rng(7);
    const World in = random_frame(517, 97, rng);
    for (int direction : {1, 4}) {
        const Settings s = random_settings(rng, direction, 4, 1, 0.5);
        const World serial = render(s, in, 1, false);
        HostOptions o;
        o.threads = 16;
        Host h(Effect::load(kDiffusion), o);
        h.start();
        set_params(h, s);
        for (int round = 0; round < 30; ++round) {
            World src = in, out(in.width(), in.height());
            ASSERT_EQ(h.render(src, out), PF_Err_NONE);
            ASSERT_TRUE(out.same_pixels(serial)) << "direction " << direction << ", round " << round << ": "
                                                 << first_difference(out, serial);
        }
        EXPECT_TRUE(h.problems().empty());
    }
}

}  // namespace

namespace {

// A thread that stops mid-frame (as one the encoder beside us preempts
// does) must not hold up the frame: the test hook has one thread give its
// block back half way and wait until the frame is done, so the others must
// carry that block on. The frame completes with the serial bytes. The hook
// parks a thread only once a second has joined the frame, so a render may
// pass without it; the renders repeat until it has parked at least once.
TEST(DiffusionOnThreads, AWorkerParkedMidFrameLeavesItsBlockToTheOthers)
{
    std::mt19937 rng(22);
    const World in = random_frame(317, 149, rng);
    for (int direction : {1, 3}) {
        for (int threads : {2, 4, 16}) {
            const Settings s = random_settings(rng, direction, 3, 1, 0.5);
            const World serial = render(s, in, 1, false);
            HostOptions o;
            o.threads = threads;
            Host h(Effect::load(kDiffusion), o);
            h.start();
            set_params(h, s);
            ASSERT_EQ(setenv("VELTO_TEST_PARK_WORKER", "1", 1), 0);
            int parked = 0;
            for (int round = 0; round < 200 && parked == 0; ++round) {
                World src = in, out(in.width(), in.height());
                testing::internal::CaptureStderr();
                const PF_Err err = h.render(src, out);
                const std::string said = testing::internal::GetCapturedStderr();
                ASSERT_EQ(err, PF_Err_NONE);
                ASSERT_TRUE(out.same_pixels(serial)) << "direction " << direction << ", " << threads
                                                     << " threads, round " << round << ": "
                                                     << first_difference(out, serial);
                if (said.find("parked mid-frame") != std::string::npos) ++parked;
            }
            unsetenv("VELTO_TEST_PARK_WORKER");
            EXPECT_GT(parked, 0) << "direction " << direction << ", " << threads << " threads: no worker parked";
            EXPECT_TRUE(h.problems().empty());
        }
    }
}

}  // namespace

namespace {

// Where the processor has vector lanes, lines run eight to a lane group,
// serially or on threads; VELTO_TEST_PLAIN_LINES=1 has the effect run them
// plainly, one after another. Both give the same bytes, at the shapes the
// lanes cut differently (line counts that leave a short group, lengths
// shorter than a chunk or ending in a short one) and with values a careless
// host may give (colour counts 0, 1, 5 and 7; widths 0, -1 and 2^30).
TEST(DiffusionOnThreads, TheLanesGiveThePlainLinesBytes)
{
    const int sizes[][2] = {{203, 61}, {61, 203}, {7, 45}, {45, 7}, {8, 8}, {33, 17}, {100, 9}, {1, 40}};
    struct Odd {
        int count, width;
    };
    const Odd odds[] = {{2, 1}, {3, 3}, {6, 32}, {0, 2}, {1, 1}, {5, 0}, {7, -1}, {4, 1 << 30}};
    const double asides[] = {0, 0.5, 4};
    std::mt19937 rng(20261231);
    for (const auto& size : sizes) {
        const World in = random_frame(size[0], size[1], rng);
        for (int direction = 1; direction <= 4; ++direction) {
            for (const Odd& odd : odds) {
                for (double aside : asides) {
                    Settings s = random_settings(rng, direction, odd.count < 2 ? 2 : odd.count > 6 ? 6 : odd.count,
                                                 aside == 4 ? 1 : 0.75, aside);
                    s.count = odd.count;
                    s.width[rng() % 6] = odd.width;
                    const std::string what = describe(s, size[0], size[1]) + ", width " + std::to_string(odd.width);
                    ASSERT_EQ(setenv("VELTO_TEST_PLAIN_LINES", "1", 1), 0);
                    const World plain = render(s, in, 1, false);
                    unsetenv("VELTO_TEST_PLAIN_LINES");
                    for (int threads : {1, 3, 16}) {
                        const World lanes = render(s, in, threads, true);
                        ASSERT_TRUE(lanes.same_pixels(plain))
                            << what << ", " << threads << " threads: " << first_difference(lanes, plain);
                    }
                }
            }
        }
    }
}

}  // namespace

// What the reference host offers the validator beside its other faults: an
// output world smaller than the input, and counts of handle allocations and
// of requests for withheld suites.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "velto_host.h"

using velto::host::Effect;
using velto::host::Host;
using velto::host::HostOptions;
using velto::host::World;

namespace {

const std::string kColorizer = VELTO_PLUGIN_DIR "/velto_color_extract.so";
const std::string kDiffusion = VELTO_PLUGIN_DIR "/velto_diffusion.so";

World gradient(int w, int h)
{
    World world(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            world.at(x, y) = PF_Pixel{255, static_cast<A_u_char>(x * 20), static_cast<A_u_char>(y * 30), 77};
    return world;
}

TEST(SmallerOutput, RefusedUnlessAskedForAndNeverLarger)
{
    HostOptions o;
    Host plain(Effect::load(kColorizer), o);
    plain.start();
    World in = gradient(9, 7), small(4, 3), large(10, 7);
    EXPECT_THROW(plain.render(in, small), std::invalid_argument);

    o.faults.allow_smaller_output = true;
    Host h(Effect::load(kColorizer), o);
    h.start();
    EXPECT_THROW(h.render(in, large), std::invalid_argument);
    World wide(12, 3);
    EXPECT_THROW(h.render(in, wide), std::invalid_argument);  // lower but wider: not smaller
}

TEST(SmallerOutput, APerPixelEffectRendersTheTopLeftOfItsFullFrame)
{
    for (bool extensions : {false, true}) {
        HostOptions o;
        o.offer_extensions = extensions;
        o.faults.allow_smaller_output = true;
        Host h(Effect::load(kColorizer), o);
        h.start();
        World in = gradient(9, 7), full(9, 7), small(4, 3);
        ASSERT_EQ(h.render(in, full), PF_Err_NONE);
        ASSERT_EQ(h.render(in, small), PF_Err_NONE);
        EXPECT_TRUE(small.padding_intact());
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                const PF_Pixel a = full.at(x, y), b = small.at(x, y);
                EXPECT_TRUE(a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue)
                    << x << "," << y << (extensions ? " with" : " without") << " our row suite";
            }
        EXPECT_EQ(h.problems(), std::vector<std::string>{});
    }
}

TEST(Counts, WithheldSuiteRequestsCountOnlyTheWithheldSuite)
{
    struct Case {
        const char* missing;
        int requests;
    };
    for (const Case& c : {Case{"", 0}, Case{kPFIterate8Suite, 1}, Case{"no such suite", 0}}) {
        HostOptions o;
        if (*c.missing) o.faults.missing_suites.insert(c.missing);
        Host h(Effect::load(kColorizer), o);
        h.start();
        EXPECT_EQ(h.withheld_suite_requests(), 0) << c.missing;
        World in = gradient(5, 4), out(5, 4);
        h.render(in, out);
        EXPECT_EQ(h.withheld_suite_requests(), c.requests) << c.missing;
    }
}

TEST(Counts, HandleAllocationsCountFailedOnesToo)
{
    for (int failing : {0, 2}) {
        HostOptions o;
        o.faults.fail_handle_alloc = failing;
        Host h(Effect::load(kDiffusion), o);
        h.start();
        EXPECT_EQ(h.handle_allocations(), 1);  // the global data
        World in = gradient(5, 4), out(5, 4);
        EXPECT_EQ(h.render(in, out), failing ? PF_Err_OUT_OF_MEMORY : PF_Err_NONE);
        EXPECT_EQ(h.handle_allocations(), 2);  // the frame's buffer, granted or not
    }
}

}  // namespace

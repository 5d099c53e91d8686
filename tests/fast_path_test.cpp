// The row path against the host application's own suites: a host that
// offers our row suite and one that offers only the host application's give
// the same pixels, results, messages, flags and UI updates, for every
// thread count, with the stamps on, and when suites go missing or a filter
// fails. And our help suite: a host without it gets the same parameters and
// the same calls, with one refused request for it in parameter setup.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "velto_ext_suite.h"
#include "velto_host.h"

using velto::host::Effect;
using velto::host::Faults;
using velto::host::Host;
using velto::host::HostOptions;
using velto::host::SuiteRequest;
using velto::host::World;

namespace {

const std::string kTestEffect = VELTO_PLUGIN_DIR "/velto_test_effect.so";
const std::string kColorizer = VELTO_PLUGIN_DIR "/velto_color_extract.so";
const std::string kDiffusion = VELTO_PLUGIN_DIR "/velto_diffusion.so";

enum { PIXEL_ERROR = 87, FRAME_ERROR = 88 };
enum { STAMP_TIME_POINT = 92, STAMP_TIME = 94, STAMP_PARAMS = 99 };

World noise(int w, int h, std::uint32_t seed)
{
    World world(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            world.at(x, y) = PF_Pixel{static_cast<A_u_char>(seed >> 24), static_cast<A_u_char>(seed >> 16),
                                      static_cast<A_u_char>(seed >> 8), static_cast<A_u_char>(seed >> 1)};
        }
    return world;
}

// What a render leaves for the host to see.
struct Outcome {
    PF_Err err = 0;
    std::string msg;
    A_long out_flags = 0;
    World pixels;
    std::vector<std::string> problems;
    std::vector<std::pair<A_long, A_long>> ui;  // index and flags of each update
};

using Setup = void (*)(Host&);

Outcome render(const std::string& bundle, bool offer, int threads, Setup setup, const Faults& faults, const World& in)
{
    HostOptions o;
    o.threads = threads;
    o.offer_extensions = offer;
    Host h(Effect::load(bundle), o);
    h.start();
    if (setup) setup(h);
    h.options().faults = faults;
    h.out().out_flags = 0;
    World src = in, out(in.width(), in.height());
    out.fill(PF_Pixel{9, 8, 7, 6});
    Outcome r;
    r.err = h.render(src, out);
    r.msg = h.return_msg();
    r.out_flags = h.out().out_flags;
    r.pixels = out;
    h.options().faults = Faults{};
    EXPECT_EQ(h.update_params_ui(), PF_Err_NONE);
    for (const auto& u : h.ui_updates()) r.ui.emplace_back(u.index, u.ui_flags);
    r.problems = h.problems();
    return r;
}

void expect_same(const Outcome& fast, const Outcome& plain, bool serial, const std::string& what)
{
    EXPECT_EQ(fast.err, plain.err) << what;
    EXPECT_EQ(fast.msg, plain.msg) << what;
    EXPECT_EQ(fast.out_flags, plain.out_flags) << what;
    // After a pixel fails, which other rows a threaded walk had already
    // written is not fixed; serially it is.
    if (plain.err == PF_Err_NONE || serial) {
        EXPECT_TRUE(fast.pixels.same_pixels(plain.pixels)) << what;
    }
    EXPECT_TRUE(fast.pixels.padding_intact()) << what;
    EXPECT_EQ(fast.ui, plain.ui) << what;
    EXPECT_EQ(fast.problems, plain.problems) << what;
    EXPECT_TRUE(fast.problems.empty()) << what << ": " << (fast.problems.empty() ? "" : fast.problems[0]);
}

struct Case {
    const char* what;
    const std::string* bundle;
    Setup setup;
    Faults faults;
};

Faults missing(const char* suite)
{
    Faults f;
    f.missing_suites = {suite};
    return f;
}

Faults gone_after_acquire()
{
    Faults f;
    f.basic_suite_gone_after_acquire = true;
    return f;
}

Faults lying()
{
    Faults f;
    f.acquire_reports_error = true;
    return f;
}

TEST(FastPath, AHostWithoutOurSuiteSeesExactlyWhatItAlwaysSaw)
{
    const Case cases[] = {
        {"test effect", &kTestEffect, nullptr, {}},
        {"test effect, pixel error", &kTestEffect, [](Host& h) { h.param_by_id(PIXEL_ERROR)->def.u.sd.value = 31; }, {}},
        {"test effect, frame error", &kTestEffect, [](Host& h) { h.param_by_id(FRAME_ERROR)->def.u.sd.value = 17; }, {}},
        {"test effect, no iterate suite", &kTestEffect, nullptr, missing(kPFIterate8Suite)},
        {"test effect, basic suite gone", &kTestEffect, nullptr, gone_after_acquire()},
        {"test effect, acquire answers an error", &kTestEffect, nullptr, lying()},
        {"test effect, stamp params on, no iterate", &kTestEffect,
         [](Host& h) { h.param_by_id(STAMP_PARAMS)->def.u.bd.value = 1; }, missing(kPFIterate8Suite)},
        {"colorizer", &kColorizer, nullptr, {}},
        {"colorizer, ink greys", &kColorizer,
         [](Host& h) {
             h.param_by_id(1)->def.u.cd.value = PF_Pixel{255, 200, 77, 13};
             h.param_by_id(2)->def.u.pd.value = 2;
             h.param_by_id(3)->def.u.pd.value = 3;
         },
         {}},
        {"colorizer, stamp params on", &kColorizer, [](Host& h) { h.param_by_id(STAMP_PARAMS)->def.u.bd.value = 1; }, {}},
        {"colorizer, our suite missing", &kColorizer, nullptr, missing("velto Row Suite")},
        {"diffusion", &kDiffusion, nullptr, {}},
        {"diffusion, aside", &kDiffusion, [](Host& h) { h.param_by_id(17)->def.u.fs_d.value = 0.75; }, {}},
        {"diffusion, stamp params on", &kDiffusion, [](Host& h) { h.param_by_id(STAMP_PARAMS)->def.u.bd.value = 1; }, {}},
    };
    const World in = noise(203, 67, 77);
    for (const Case& k : cases) {
        for (int threads : {1, 3, 16}) {
            const Outcome plain = render(*k.bundle, false, threads, k.setup, k.faults, in);
            const Outcome fast = render(*k.bundle, true, threads, k.setup, k.faults, in);
            expect_same(fast, plain, threads == 1, std::string(k.what) + ", " + std::to_string(threads) + " threads");
        }
    }
}

// The time stamp's digits depend on the clock; everything else of the
// frame is the same on both paths, and both draw the time.
TEST(FastPath, TheTimeStampIsDrawnTheSameWayOnBothPaths)
{
    const World in = noise(160, 60, 5);
    auto with_time = [](Host& h) { h.param_by_id(STAMP_TIME)->def.u.bd.value = 1; };
    for (const std::string* bundle : {&kColorizer, &kDiffusion}) {
        const Outcome unstamped = render(*bundle, false, 1, nullptr, {}, in);
        const Outcome plain = render(*bundle, false, 1, with_time, {}, in);
        const Outcome fast = render(*bundle, true, 8, with_time, {}, in);
        int changed_plain = 0, changed_fast = 0;
        for (int y = 0; y < in.height(); ++y)
            for (int x = 0; x < in.width(); ++x) {
                // The default time point is (20, 20); "%8.2fms" is 10 cells.
                const bool in_stamp = x >= 20 && x < 20 + 10 * 8 && y >= 20 && y < 28;
                const bool p = std::memcmp(&plain.pixels.at(x, y), &unstamped.pixels.at(x, y), 4) != 0;
                const bool f = std::memcmp(&fast.pixels.at(x, y), &unstamped.pixels.at(x, y), 4) != 0;
                if (!in_stamp) {
                    ASSERT_FALSE(p) << *bundle << " " << x << "," << y;
                    ASSERT_FALSE(f) << *bundle << " " << x << "," << y;
                }
                changed_plain += p;
                changed_fast += f;
            }
        EXPECT_GT(changed_plain, 0) << *bundle;
        EXPECT_GT(changed_fast, 0) << *bundle;
        EXPECT_EQ(fast.err, PF_Err_NONE);
        EXPECT_TRUE(fast.problems.empty());
    }
}

// ---- the help suite ------------------------------------------------------------------------------

// What a host sees of one bundle from global setup to set-down: each
// command's result, message and flags, the parameters it registered, the UI
// updates and every suite the bundle asked for.
struct Session {
    std::vector<PF_Err> errs;
    std::vector<std::string> msgs;
    std::vector<A_long> flags;
    A_long num_params = 0;
    std::vector<std::string> params;  // name, choices and the record's bytes, per index
    std::vector<std::string> helps;
    std::vector<std::pair<A_long, A_long>> ui;
    std::vector<SuiteRequest> requests;
    int add_param_calls = 0;
    std::vector<std::string> problems;
};

Session session(const std::string& bundle, bool offer, const Faults& faults)
{
    HostOptions o;
    o.threads = 2;
    o.offer_extensions = offer;
    o.faults = faults;
    Host h(Effect::load(bundle), o);
    Session r;
    auto step = [&](PF_Err err) {
        r.errs.push_back(err);
        r.msgs.push_back(h.return_msg());
        r.flags.push_back(h.out().out_flags);
    };
    step(h.about());
    step(h.global_setup());
    step(h.params_setup());
    r.num_params = h.out().num_params;
    step(h.update_params_ui());
    World in = noise(37, 11, 3), out(37, 11);
    step(h.render(in, out));
    step(h.global_setdown());
    for (const auto& p : h.params()) {
        std::string bytes(reinterpret_cast<const char*>(&p.def), sizeof p.def);
        r.params.push_back(p.name + "|" + p.name_right + "|" + bytes);
        r.helps.push_back(p.help);
    }
    for (const auto& u : h.ui_updates()) r.ui.emplace_back(u.index, u.ui_flags);
    r.requests = h.suite_requests();
    r.add_param_calls = h.add_param_calls();
    r.problems = h.problems();
    return r;
}

bool ours(const SuiteRequest& q)
{
    return q.name == kVeltoRowSuite || q.name == kVeltoHelpSuite;
}

std::string text_of(const std::vector<SuiteRequest>& requests)
{
    std::string t;
    for (const auto& q : requests)
        t += std::to_string(q.cmd) + " " + q.name + " " + std::to_string(q.version) + (q.given ? " given\n" : " refused\n");
    return t;
}

TEST(FastPath, AHostWithoutOurHelpSuiteSeesOneRefusedRequestAndNothingElseNew)
{
    struct HelpCase {
        const char* what;
        const std::string* bundle;
        Faults faults;    // on both hosts
        bool row_probe;   // the render still has a basic suite to ask for our row suite
    };
    const HelpCase cases[] = {
        {"test effect", &kTestEffect, {}, true},
        {"colorizer", &kColorizer, {}, true},
        {"diffusion", &kDiffusion, {}, true},
        {"colorizer, acquire answers an error", &kColorizer, lying(), true},
        {"colorizer, basic suite gone after acquire", &kColorizer, gone_after_acquire(), false},
    };
    for (const HelpCase& k : cases) {
        const Session plain = session(*k.bundle, false, k.faults);
        const Session fast = session(*k.bundle, true, k.faults);
        EXPECT_EQ(fast.errs, plain.errs) << k.what;
        EXPECT_EQ(fast.msgs, plain.msgs) << k.what;
        EXPECT_EQ(fast.flags, plain.flags) << k.what;
        EXPECT_EQ(fast.num_params, plain.num_params) << k.what;
        EXPECT_EQ(fast.params, plain.params) << k.what;
        EXPECT_EQ(fast.ui, plain.ui) << k.what;
        EXPECT_EQ(fast.add_param_calls, plain.add_param_calls) << k.what;
        EXPECT_EQ(fast.problems, plain.problems) << k.what;
        EXPECT_TRUE(plain.problems.empty()) << k.what << ": " << plain.problems[0];

        // The host application's suites are asked for in the same order on
        // both hosts.
        std::vector<SuiteRequest> plain_theirs, fast_theirs, plain_ours;
        for (const auto& q : plain.requests) (ours(q) ? plain_ours : plain_theirs).push_back(q);
        for (const auto& q : fast.requests)
            if (!ours(q)) fast_theirs.push_back(q);
        EXPECT_EQ(text_of(fast_theirs), text_of(plain_theirs)) << k.what;
        // Ours, on the plain host: one request for each in the command that
        // would use it, both refused.
        EXPECT_EQ(text_of(plain_ours), std::to_string(PF_Cmd_PARAMS_SETUP) + " " kVeltoHelpSuite " 1 refused\n" +
                                           (k.row_probe ? std::to_string(PF_Cmd_RENDER) + " " kVeltoRowSuite " 1 refused\n"
                                                        : std::string()))
            << k.what;

        // The plain host was told no line; ours was told the lines.
        for (const std::string& help : plain.helps) EXPECT_EQ(help, "") << k.what;
        int told = 0;
        for (const std::string& help : fast.helps) told += !help.empty();
        EXPECT_GE(told, 6) << k.what << ": the stamps' lines at least";
    }
}

// A host that has no basic suite gets no request at all, and one that
// withholds our help suite is the plain host: nothing told, nothing else.
TEST(FastPath, WithoutABasicSuiteOrWithOurHelpSuiteWithheldNothingIsTold)
{
    Faults none;
    none.no_basic_suite = true;
    Faults withheld = missing(kVeltoHelpSuite);
    for (const std::string* bundle : {&kColorizer, &kDiffusion}) {
        const Session plain = session(*bundle, false, none);
        const Session fast = session(*bundle, true, none);
        EXPECT_EQ(fast.errs, plain.errs);
        EXPECT_EQ(fast.msgs, plain.msgs);
        EXPECT_EQ(fast.params, plain.params);
        EXPECT_TRUE(fast.requests.empty()) << text_of(fast.requests);
        for (const std::string& help : fast.helps) EXPECT_EQ(help, "");

        const Session reference = session(*bundle, false, {});
        const Session without = session(*bundle, true, withheld);
        EXPECT_EQ(without.errs, reference.errs);
        EXPECT_EQ(without.msgs, reference.msgs);
        EXPECT_EQ(without.flags, reference.flags);
        EXPECT_EQ(without.params, reference.params);
        EXPECT_EQ(without.ui, reference.ui);
        EXPECT_EQ(without.helps, reference.helps);
        EXPECT_TRUE(without.problems.empty());
    }
}

}  // namespace

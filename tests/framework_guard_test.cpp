// The framework facing a host that breaks the rules: commands out of order,
// a refused descriptor or parameter, and null records or callbacks. Each is
// answered with an error and a message, never by following a stale map or a
// null pointer (the sanitizer build runs these too).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "velto_ae_effect_framework.h"
#include "velto_host.h"

using velto::host::Effect;
using velto::host::Faults;
using velto::host::Host;
using velto::host::HostOptions;
using velto::host::World;

namespace {

const std::string kTestEffect = VELTO_PLUGIN_DIR "/velto_test_effect.so";
const std::string kBadRows = VELTO_PLUGIN_DIR "/velto_test_bad_rows.so";
constexpr int kTestRows = 17;  // rows of the test effect's descriptor
const char kNoParams[] = "velto test effect: no parameters (parameter setup has not succeeded)";

const ns_ae_filter_context& context(Host& h)
{
    return *static_cast<const ns_ae_filter_context*>(*h.out().global_data);
}

// The three commands that need the registered parameters, each with a world
// that must come back untouched.
struct ParamCommand {
    const char* name;
    PF_Err (*send)(Host&, World&, World&);
};

const ParamCommand kParamCommands[] = {
    {"render", [](Host& h, World& in, World& out) { return h.render(in, out); }},
    {"parameter-UI update", [](Host& h, World&, World&) { return h.update_params_ui(); }},
    {"frame setup", [](Host& h, World&, World&) { return h.frame_setup(); }},
};

// Sends each parameter command and expects it refused with MESSAGE, nothing
// drawn, no parameter greyed and nothing the host would call a fault.
void expect_refused(Host& h, const std::string& message, const std::string& when)
{
    for (const ParamCommand& k : kParamCommands) {
        World in(5, 4), out(5, 4);
        in.fill(PF_Pixel{200, 1, 2, 3});
        out.fill(PF_Pixel{9, 8, 7, 6});
        const World before = out;
        h.clear_records();
        EXPECT_EQ(k.send(h, in, out), PF_Err_INTERNAL_STRUCT_DAMAGED) << k.name << " " << when;
        EXPECT_EQ(h.return_msg(), message) << k.name << " " << when;
        EXPECT_TRUE(h.out().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) << k.name << " " << when;
        EXPECT_TRUE(out.same_pixels(before)) << k.name << " " << when;
        EXPECT_TRUE(h.ui_updates().empty()) << k.name << " " << when;
        EXPECT_EQ(h.problems(), std::vector<std::string>{}) << k.name << " " << when;
    }
}

}  // namespace

// ---- commands out of order ---------------------------------------------------------------------

TEST(OutOfOrder, GlobalSetupLeavesNoParametersThoughTheBlockIsNotCleared)
{
    // The reference host fills a new block with a pattern, as a host's
    // uncleared memory would hold anything.
    Host h(Effect::load(kTestEffect));
    ASSERT_EQ(h.global_setup(), PF_Err_NONE);
    const ns_ae_filter_context& c = context(h);
    EXPECT_EQ(c.paramCount, 1);
    for (int i = 0; i < NS_AE_MAX_PARAMS; ++i) {
        EXPECT_EQ(c.paramIdToIndex[i], 0) << i;
        EXPECT_EQ(c.paramIndexToId[i], 0) << i;
    }
    expect_refused(h, kNoParams, "before parameter setup");
}

TEST(OutOfOrder, AboutAndDynamicFlagsNeedNoSetup)
{
    Host h(Effect::load(kTestEffect));
    EXPECT_EQ(h.about(), PF_Err_NONE);
    EXPECT_EQ(h.return_msg().rfind("velto test effect, v0.15", 0), 0u) << h.return_msg();
    EXPECT_EQ(h.query_dynamic_flags(), PF_Err_NONE);
    ASSERT_EQ(h.global_setup(), PF_Err_NONE);
    EXPECT_EQ(h.about(), PF_Err_NONE);
    EXPECT_EQ(h.query_dynamic_flags(), PF_Err_NONE);
    EXPECT_EQ(h.problems(), std::vector<std::string>{});
}

TEST(OutOfOrder, ARefusedDescriptorLeavesNoParameters)
{
    Host h(Effect::load(kBadRows));
    ASSERT_EQ(h.global_setup(), PF_Err_NONE);
    EXPECT_EQ(h.params_setup(), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(h.return_msg(), "velto bad rows effect: row 2 (\"count again\") repeats id 2");
    EXPECT_EQ(h.add_param_calls(), 0) << "refused before anything is registered";
    EXPECT_EQ(context(h).paramCount, 1);
    expect_refused(h, "velto bad rows effect: no parameters (parameter setup has not succeeded)",
                   "after a refused descriptor");
}

TEST(OutOfOrder, ARefusedParameterLeavesNoUsableParameters)
{
    // The first row, a row in the middle, and the debug group's last member:
    // the maps keep what was accepted, but no command uses them.
    for (int refuse : {1, 5, kTestRows + 8}) {
        Faults f;
        f.refuse_add_param = refuse;
        HostOptions o;
        o.faults = f;
        Host h(Effect::load(kTestEffect), o);
        ASSERT_EQ(h.global_setup(), PF_Err_NONE);
        ASSERT_EQ(h.params_setup(), PF_Err_OUT_OF_MEMORY) << refuse;
        EXPECT_EQ(context(h).paramCount, refuse) << "the accepted ones stay in the maps";
        expect_refused(h, kNoParams, "after refusing add_param " + std::to_string(refuse));
    }
}

TEST(OutOfOrder, ARefusedRepeatOfParameterSetupForgetsTheFirst)
{
    Host h(Effect::load(kTestEffect));
    h.start();
    World in(5, 4), out(5, 4);
    ASSERT_EQ(h.render(in, out), PF_Err_NONE);
    h.options().faults.refuse_add_param = h.add_param_calls() + 3;
    ASSERT_EQ(h.params_setup(), PF_Err_OUT_OF_MEMORY);
    expect_refused(h, kNoParams, "after a refused repeat");

    // A later setup that succeeds makes every command work again.
    h.options().faults = Faults{};
    ASSERT_EQ(h.params_setup(), PF_Err_NONE);
    EXPECT_EQ(h.update_params_ui(), PF_Err_NONE);
    EXPECT_EQ(h.frame_setup(), PF_Err_NONE);
    EXPECT_EQ(h.render(in, out), PF_Err_NONE);
    EXPECT_EQ(h.problems(), std::vector<std::string>{});
}

// ---- null records and callbacks -----------------------------------------------------------------

namespace {

// A set-up host and the records a command would get, copied, so each case can
// null one of them and call the bundle's entry point directly. The framework
// must stop before it calls the host, so no host callback runs outside a
// command of its own.
struct Direct {
    Effect effect = Effect::load(kTestEffect);
    Host host{effect};
    PF_InData in{};
    PF_UtilCallbacks utils{};
    PF_OutData out{};
    std::vector<PF_ParamDef> defs;
    std::vector<PF_ParamDef*> params;
    World world{5, 4};

    Direct()
    {
        host.start();
        in = host.in();
        utils = *in.utils;
        in.utils = &utils;
        for (const auto& p : host.params()) defs.push_back(p.def);
        for (auto& d : defs) params.push_back(&d);
    }

    PF_Err send(PF_Cmd cmd, bool with_in = true, bool with_out = true, bool with_params = true,
                bool with_output = true)
    {
        std::memset(&out, 0, sizeof out);
        return effect.entry()(cmd, with_in ? &in : nullptr, with_out ? &out : nullptr,
                              with_params ? params.data() : nullptr, with_output ? world.pf() : nullptr);
    }
    std::string message() const { return std::string(out.return_msg, strnlen(out.return_msg, sizeof out.return_msg)); }
};

}  // namespace

TEST(NullPointers, EachIsRefusedWithAMessage)
{
    enum What { NO_IN, NO_OUT, NO_PARAMS, NO_OUTPUT, NO_UTILS, NO_SPRINTF, NO_STRCPY, NO_ADD_PARAM,
                NO_INPUT_LAYER, NO_ROW };
    struct Case {
        PF_Cmd cmd;
        What what;
        const char* message;  // null: out_data is missing, so nothing can be said
    };
    const Case cases[] = {
        {PF_Cmd_ABOUT, NO_OUT, nullptr},
        {PF_Cmd_ABOUT, NO_IN, "velto test effect: the host gave no in_data"},
        {PF_Cmd_ABOUT, NO_UTILS, "velto test effect: the host gave no sprintf callback"},
        {PF_Cmd_ABOUT, NO_SPRINTF, "velto test effect: the host gave no sprintf callback"},
        {PF_Cmd_QUERY_DYNAMIC_FLAGS, NO_OUT, nullptr},
        {PF_Cmd_GLOBAL_SETUP, NO_OUT, nullptr},
        {PF_Cmd_GLOBAL_SETUP, NO_IN, "velto test effect: the host gave no in_data"},
        {PF_Cmd_GLOBAL_SETDOWN, NO_IN, "velto test effect: the host gave no in_data"},
        {PF_Cmd_PARAMS_SETUP, NO_OUT, nullptr},
        {PF_Cmd_PARAMS_SETUP, NO_IN, "velto test effect: the host gave no in_data"},
        {PF_Cmd_PARAMS_SETUP, NO_UTILS, "velto test effect: the host gave no strcpy callback"},
        {PF_Cmd_PARAMS_SETUP, NO_STRCPY, "velto test effect: the host gave no strcpy callback"},
        {PF_Cmd_PARAMS_SETUP, NO_ADD_PARAM, "velto test effect: the host gave no add_param callback"},
        {PF_Cmd_RENDER, NO_OUT, nullptr},
        {PF_Cmd_RENDER, NO_IN, "velto test effect: the host gave no in_data"},
        {PF_Cmd_RENDER, NO_PARAMS, "velto test effect: the host gave no parameter array"},
        {PF_Cmd_RENDER, NO_INPUT_LAYER, "velto test effect: the host gave no record for parameter 0"},
        {PF_Cmd_RENDER, NO_ROW, "velto test effect: the host gave no record for parameter 7"},
        {PF_Cmd_RENDER, NO_OUTPUT, "velto test effect: the host gave no output world"},
        {PF_Cmd_UPDATE_PARAMS_UI, NO_OUT, nullptr},
        {PF_Cmd_UPDATE_PARAMS_UI, NO_PARAMS, "velto test effect: the host gave no parameter array"},
        {PF_Cmd_UPDATE_PARAMS_UI, NO_ROW, "velto test effect: the host gave no record for parameter 7"},
        {PF_Cmd_FRAME_SETUP, NO_OUT, nullptr},
        {PF_Cmd_FRAME_SETUP, NO_PARAMS, "velto test effect: the host gave no parameter array"},
        {PF_Cmd_FRAME_SETUP, NO_ROW, "velto test effect: the host gave no record for parameter 7"},
    };
    for (const Case& k : cases) {
        Direct d;
        switch (k.what) {
        case NO_UTILS: d.in.utils = nullptr; break;
        case NO_SPRINTF: d.utils.ansi.sprintf = nullptr; break;
        case NO_STRCPY: d.utils.ansi.strcpy = nullptr; break;
        case NO_ADD_PARAM: d.in.inter.add_param = nullptr; break;
        case NO_INPUT_LAYER: d.params[0] = nullptr; break;
        case NO_ROW: d.params[7] = nullptr; break;
        default: break;
        }
        d.world.fill(PF_Pixel{9, 8, 7, 6});
        const World before = d.world;
        const PF_Err err = d.send(k.cmd, k.what != NO_IN, k.what != NO_OUT, k.what != NO_PARAMS, k.what != NO_OUTPUT);
        const std::string label = "command " + std::to_string(k.cmd) + ", case " + std::to_string(k.what);
        EXPECT_EQ(err, PF_Err_INTERNAL_STRUCT_DAMAGED) << label;
        if (k.message) {
            EXPECT_EQ(d.message(), k.message) << label;
            EXPECT_TRUE(d.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) << label;
        }
        EXPECT_TRUE(d.world.same_pixels(before)) << label;
        // The refused command left the context usable: the host's own
        // commands still work (after a refused parameter setup, once
        // parameters are set up again).
        if (k.cmd == PF_Cmd_PARAMS_SETUP) {
            EXPECT_EQ(d.host.params_setup(), PF_Err_NONE) << label;
        }
        World in(5, 4), out(5, 4);
        EXPECT_EQ(d.host.render(in, out), PF_Err_NONE) << label << ": " << d.host.return_msg();
        EXPECT_EQ(d.host.problems(), std::vector<std::string>{}) << label;
    }
}

TEST(NullPointers, TheDynamicAnswerReplacesWhatTheHostHadThere)
{
    // Called directly, since the reference host clears the flags before
    // every command.
    Direct d;
    d.out.out_flags = 0x1234;
    d.out.out_flags2 = 0x5678;
    EXPECT_EQ(d.effect.entry()(PF_Cmd_QUERY_DYNAMIC_FLAGS, &d.in, &d.out, nullptr, nullptr), PF_Err_NONE);
    EXPECT_EQ(d.out.out_flags, 0) << "the dynamic answer replaces whatever the host had there";
    EXPECT_EQ(d.out.out_flags2, 0);
}

TEST(NullPointers, ABasicSuiteWithoutItsCallbacksIsNoBasicSuite)
{
    // Without AcquireSuite, a render stops as it does with no basic suite.
    {
        Direct d;
        SPBasicSuite basic = *d.in.pica_basicP;
        basic.AcquireSuite = nullptr;
        d.in.pica_basicP = &basic;
        EXPECT_EQ(d.send(PF_Cmd_RENDER), PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_EQ(d.message(), "could not acquire Could not load kPFIterate8Suite");
        EXPECT_TRUE(d.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    }
    // Without ReleaseSuite, a release says so instead of calling through null.
    {
        Direct d;
        using Release = PF_Err (*)(PF_InData*, PF_OutData*, const char*, A_long, const char*);
        auto release = reinterpret_cast<Release>(d.effect.symbol("nr_ae_release_suite"));
        ASSERT_NE(release, nullptr);
        SPBasicSuite basic = *d.in.pica_basicP;
        basic.ReleaseSuite = nullptr;
        d.in.pica_basicP = &basic;
        std::memset(&d.out, 0, sizeof d.out);
        EXPECT_EQ(release(&d.in, &d.out, "some suite", 1, "Could not unload some suite"), PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_EQ(d.message(), "could not release Could not unload some suite");
    }
}

TEST(NullPointers, EnablingAnIdThatNamesNoParameterAsksNothingOfTheHost)
{
    Direct d;
    using Enable = void (*)(PF_InData*, PF_OutData*, ns_ae_filter_context*, int, int);
    auto enable = reinterpret_cast<Enable>(d.effect.symbol("nr_ae_enable_parameter"));
    ASSERT_NE(enable, nullptr);
    // No basic suite: a call that got as far as acquiring would say so.
    d.in.pica_basicP = nullptr;
    std::memset(&d.out, 0, sizeof d.out);
    ns_ae_filter_context c{};
    for (int id : {-1, static_cast<int>(NS_AE_MAX_PARAMS), 1 << 20}) enable(&d.in, &d.out, &c, id, 1);
    enable(&d.in, &d.out, &c, 1, 0);  // in range, but the context holds no parameters
    enable(&d.in, &d.out, nullptr, 1, 0);
    EXPECT_EQ(d.message(), "");
    EXPECT_EQ(d.out.out_flags, 0);
}

// The reference host's own behaviour, driven by a tiny plug-in written here:
// each test gives the entry point a script that calls the host's callbacks.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velto_host.h"

using velto::host::Effect;
using velto::host::Faults;
using velto::host::Host;
using velto::host::HostOptions;
using velto::host::World;

namespace {

using Script = std::function<PF_Err(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*)>;
Script g_script;

extern "C" PF_Err script_entry(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[],
                               PF_LayerDef* output)
{
    return g_script ? g_script(cmd, in, out, params, output) : PF_Err_NONE;
}

// A host for a script; the script is cleared when the fixture ends.
class HostTest : public ::testing::Test {
protected:
    void TearDown() override { g_script = nullptr; }
    static Host make(HostOptions o = {}) { return Host(Effect::linked(script_entry, "script"), std::move(o)); }
};

bool contains(const std::vector<std::string>& problems, const std::string& part)
{
    for (const auto& p : problems)
        if (p.find(part) != std::string::npos) return true;
    return false;
}

std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& p : v) s += p + "\n";
    return s;
}

// Registers a three-row descriptor: a slider, a popup and a check box, with
// texts in a buffer that is overwritten right after registration.
PF_Err register_rows(PF_InData* in)
{
    char texts[64];
    PF_ParamDef def{};
    PF_Err err = PF_Err_NONE;

    def = PF_ParamDef{};
    def.uu.id = 7;
    def.param_type = PF_Param_SLIDER;
    std::strcpy(def.name, "count");
    def.u.sd.valid_min = 2;
    def.u.sd.valid_max = 6;
    def.u.sd.value = def.u.sd.dephault = 3;
    if (!err) err = in->inter.add_param(in->effect_ref, -1, &def);

    def = PF_ParamDef{};
    def.uu.id = 8;
    def.param_type = PF_Param_POPUP;
    std::strcpy(def.name, "Scan Direction");
    std::strcpy(texts, "right|left|down");
    def.u.pd.num_choices = 3;
    def.u.pd.value = def.u.pd.dephault = 1;
    def.u.pd.u.namesptr = texts;
    if (!err) err = in->inter.add_param(in->effect_ref, -1, &def);

    def = PF_ParamDef{};
    def.uu.id = 9;
    def.param_type = PF_Param_CHECKBOX;
    std::strcpy(def.name, "enabled");
    std::strcpy(texts, "on");
    def.u.bd.u.nameptr = texts;
    if (!err) err = in->inter.add_param(in->effect_ref, -1, &def);

    std::memset(texts, 'x', sizeof texts);  // the host must have copied them
    return err;
}

}  // namespace

// ---- parameters ------------------------------------------------------------------------------

TEST_F(HostTest, AddParamKeepsCopiesOfRecordsAndTexts)
{
    g_script = [](PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*) {
        return cmd == PF_Cmd_PARAMS_SETUP ? register_rows(in) : PF_Err_NONE;
    };
    Host h = make();
    ASSERT_EQ(h.params_setup(), PF_Err_NONE);
    ASSERT_EQ(h.params().size(), 4u);
    EXPECT_EQ(h.params()[0].def.param_type, PF_Param_LAYER);
    EXPECT_EQ(h.params()[1].def.u.sd.value, 3) << "the value as registered";
    EXPECT_EQ(h.params()[2].name, "Scan Direction");
    EXPECT_EQ(h.params()[2].name_right, "right|left|down");
    EXPECT_EQ(h.params()[2].choices, (std::vector<std::string>{"right", "left", "down"}));
    EXPECT_EQ(h.params()[3].name_right, "on");
    EXPECT_EQ(h.param_by_name("scan_direction"), &h.params()[2]);
    EXPECT_EQ(h.param_by_name("SCAN direction"), &h.params()[2]);
    EXPECT_EQ(h.param_by_name("scan"), nullptr);
    EXPECT_EQ(h.param_by_id(9), &h.params()[3]);
    EXPECT_EQ(h.param_by_id(0), nullptr) << "the input layer is not an effect parameter";

    // A repeated setup starts afresh.
    ASSERT_EQ(h.params_setup(), PF_Err_NONE);
    EXPECT_EQ(h.params().size(), 4u);
    EXPECT_TRUE(h.problems().empty()) << joined(h.problems());
}

TEST_F(HostTest, EveryCommandGetsAFreshArrayOfTheHostsValues)
{
    std::vector<PF_ParamValue> seen;
    std::vector<std::string> texts;
    g_script = [&](PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef** params, PF_LayerDef*) -> PF_Err {
        if (cmd == PF_Cmd_PARAMS_SETUP) return register_rows(in);
        seen.push_back(params[1]->u.sd.value);
        texts.emplace_back(params[2]->u.pd.u.namesptr);
        params[1]->u.sd.value = 99;  // a plug-in scribbling on its copy
        params[1] = nullptr;         // and on the array itself
        return PF_Err_NONE;
    };
    Host h = make();
    ASSERT_EQ(h.params_setup(), PF_Err_NONE);
    h.param_by_id(7)->def.u.sd.value = 5;
    ASSERT_EQ(h.frame_setup(), PF_Err_NONE);
    ASSERT_EQ(h.frame_setup(), PF_Err_NONE);
    EXPECT_EQ(seen, (std::vector<PF_ParamValue>{5, 5}));
    EXPECT_EQ(texts, (std::vector<std::string>{"right|left|down", "right|left|down"}));
    EXPECT_EQ(h.param_by_id(7)->def.u.sd.value, 5) << "values stay the host's";
}

TEST_F(HostTest, IndexZeroIsTheInputWorldOrAnEmptyOne)
{
    std::vector<PF_LayerDef> layers;
    g_script = [&](PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef** params, PF_LayerDef*) {
        EXPECT_EQ(params[0]->param_type, PF_Param_LAYER);
        layers.push_back(params[0]->u.ld);
        return PF_Err_NONE;
    };
    Host h = make();
    World in(4, 3), out(4, 3);
    ASSERT_EQ(h.frame_setup(), PF_Err_NONE);
    ASSERT_EQ(h.render(in, out), PF_Err_NONE);
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].data, nullptr);
    EXPECT_EQ(layers[0].width, 0);
    EXPECT_EQ(layers[1].data, in.pf()->data);
    EXPECT_EQ(layers[1].width, 4);
    EXPECT_EQ(layers[1].height, 3);
    EXPECT_EQ(layers[1].rowbytes, in.rowbytes());
    EXPECT_GT(in.rowbytes(), 4 * 4) << "rows are padded";
}

TEST_F(HostTest, RefusesTheNthAddParamAndAddsOnlyDuringSetup)
{
    g_script = [](PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*) {
        if (cmd == PF_Cmd_PARAMS_SETUP) return register_rows(in);
        PF_ParamDef def{};
        return in->inter.add_param(in->effect_ref, -1, &def);
    };
    HostOptions o;
    o.faults.refuse_add_param = 2;
    o.faults.refuse_add_param_error = 77;
    Host h = make(o);
    EXPECT_EQ(h.params_setup(), 77);
    EXPECT_EQ(h.add_param_calls(), 2);
    EXPECT_EQ(h.params().size(), 2u) << "the input layer and the first row";
    EXPECT_TRUE(h.problems().empty());

    EXPECT_EQ(h.frame_setup(), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_TRUE(contains(h.problems(), "add_param was called during frame setup")) << joined(h.problems());
}

TEST_F(HostTest, ANameWithoutItsNulIsAProblemAndIsCut)
{
    g_script = [](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*) {
        PF_ParamDef def{};
        def.uu.id = 4;
        def.param_type = PF_Param_SLIDER;
        std::memset(def.name, 'n', sizeof def.name);
        return in->inter.add_param(in->effect_ref, -1, &def);
    };
    Host h = make();
    ASSERT_EQ(h.params_setup(), PF_Err_NONE);
    EXPECT_TRUE(contains(h.problems(), "has no NUL within its 32 bytes")) << joined(h.problems());
    EXPECT_EQ(h.params()[1].name, std::string(31, 'n'));
}

TEST_F(HostTest, GlobalDataTravelsFromGlobalSetupToLaterCommands)
{
    std::vector<PF_Handle> seen;
    g_script = [&](PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef**, PF_LayerDef*) {
        if (cmd == PF_Cmd_GLOBAL_SETUP) out->global_data = in->utils->host_new_handle(16);
        else seen.push_back(in->global_data);
        if (cmd == PF_Cmd_GLOBAL_SETDOWN) in->utils->host_dispose_handle(in->global_data);
        return PF_Err_NONE;
    };
    {
        Host h = make();
        ASSERT_EQ(h.global_setup(), PF_Err_NONE);
        PF_Handle g = h.out().global_data;
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(h.frame_setup(), PF_Err_NONE);
        ASSERT_EQ(h.about(), PF_Err_NONE);
        EXPECT_TRUE(h.problems().empty()) << "the global-data handle may outlive its command";
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], g);
        EXPECT_EQ(seen[1], g);
    }  // the destructor sends global set-down
    EXPECT_EQ(seen.size(), 3u);
}

// ---- checkouts -------------------------------------------------------------------------------

TEST_F(HostTest, CheckoutGivesACopyAndTheInputWorldForALayer)
{
    PF_ParamDef slider{}, layer{};
    PF_Err bad = 0;
    bool check_in = true;
    g_script = [&](PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*) {
        if (cmd == PF_Cmd_PARAMS_SETUP) return register_rows(in);
        PF_Err err = in->inter.checkout_param(in->effect_ref, 1, 45, 1, 30, &slider);
        if (!err) err = in->inter.checkout_param(in->effect_ref, 0, 0, 0, 30, &layer);
        PF_ParamDef nothing{};
        bad = in->inter.checkout_param(in->effect_ref, 4, 0, 0, 30, &nothing);
        if (check_in) {
            in->inter.checkin_param(in->effect_ref, &slider);
            in->inter.checkin_param(in->effect_ref, &layer);
        }
        return err;
    };
    Host h = make();
    ASSERT_EQ(h.params_setup(), PF_Err_NONE);
    h.param_by_id(7)->def.u.sd.value = 6;
    World in(5, 2), out(5, 2);
    ASSERT_EQ(h.render(in, out), PF_Err_NONE);
    EXPECT_EQ(slider.u.sd.value, 6);
    EXPECT_EQ(layer.u.ld.data, in.pf()->data);
    EXPECT_EQ(layer.u.ld.width, 5);
    EXPECT_EQ(bad, PF_Err_BAD_CALLBACK_PARAM) << "index 4 is past the last parameter";
    ASSERT_EQ(h.checkouts().size(), 3u);
    EXPECT_EQ(h.checkouts()[0].index, 1);
    EXPECT_EQ(h.checkouts()[0].what_time, 45);
    EXPECT_EQ(h.checkouts()[0].time_scale, 30u);
    EXPECT_TRUE(h.problems().empty()) << joined(h.problems());

    check_in = false;
    ASSERT_EQ(h.render(in, out), PF_Err_NONE);
    EXPECT_TRUE(contains(h.problems(), "2 parameter checkout(s) were not checked in")) << joined(h.problems());
}

// ---- handles ---------------------------------------------------------------------------------

TEST_F(HostTest, HandlesMustBeDisposedOfByTheEndOfTheirCommand)
{
    PF_Handle kept = nullptr;
    g_script = [&](PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*) {
        PF_Handle h = in->utils->host_new_handle(100);
        if (!h) return PF_Err_OUT_OF_MEMORY;
        void* block = in->utils->host_lock_handle(h);
        if (block != *h) return PF_Err_BAD_CALLBACK_PARAM;
        std::memset(block, 1, 100);
        if (cmd == PF_Cmd_RENDER) kept = h;  // leaked
        else in->utils->host_dispose_handle(h);
        return PF_Err_NONE;
    };
    Host h = make();
    ASSERT_EQ(h.frame_setup(), PF_Err_NONE);
    EXPECT_TRUE(h.problems().empty()) << joined(h.problems());
    World in(2, 2), out(2, 2);
    ASSERT_EQ(h.render(in, out), PF_Err_NONE);
    EXPECT_TRUE(contains(h.problems(), "render: a handle of 100 bytes allocated here was not disposed of"))
        << joined(h.problems());
    ASSERT_EQ(h.problems().size(), 1u);

    // Disposing of it later is fine; disposing of it twice is not.
    g_script = [&](PF_Cmd, PF_InData* d, PF_OutData*, PF_ParamDef**, PF_LayerDef*) {
        d->utils->host_dispose_handle(kept);
        return PF_Err_NONE;
    };
    h.clear_problems();
    ASSERT_EQ(h.frame_setup(), PF_Err_NONE);
    EXPECT_TRUE(h.problems().empty()) << joined(h.problems());
    ASSERT_EQ(h.frame_setup(), PF_Err_NONE);
    EXPECT_TRUE(contains(h.problems(), "host_dispose_handle got a handle this host never gave out"));
}

TEST_F(HostTest, TheGlobalDataHandleMustBeGoneAtGlobalSetdown)
{
    g_script = [](PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef**, PF_LayerDef*) {
        if (cmd == PF_Cmd_GLOBAL_SETUP) out->global_data = in->utils->host_new_handle(8);
        return PF_Err_NONE;
    };
    Host h = make();
    ASSERT_EQ(h.global_setup(), PF_Err_NONE);
    EXPECT_TRUE(h.problems().empty());
    ASSERT_EQ(h.global_setdown(), PF_Err_NONE);
    EXPECT_TRUE(contains(h.problems(), "global set-down: the global-data handle was not disposed of"))
        << joined(h.problems());
}

TEST_F(HostTest, HandleFaults)
{
    struct Seen {
        bool callbacks = false;
        PF_Handle first = nullptr, second = nullptr;
        void* lock = nullptr;
    } seen;
    g_script = [&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*) {
        seen = Seen{};
        seen.callbacks = in->utils->host_new_handle && in->utils->host_lock_handle && in->utils->host_dispose_handle;
        if (!seen.callbacks) return PF_Err_NONE;
        seen.first = in->utils->host_new_handle(4);
        seen.second = in->utils->host_new_handle(4);
        PF_Handle any = seen.first ? seen.first : seen.second;
        seen.lock = in->utils->host_lock_handle(any);
        if (seen.first) in->utils->host_dispose_handle(seen.first);
        if (seen.second) in->utils->host_dispose_handle(seen.second);
        return PF_Err_NONE;
    };
    HostOptions o;
    o.faults.fail_handle_alloc = 2;
    Host fail_second = make(o);
    ASSERT_EQ(fail_second.frame_setup(), PF_Err_NONE);
    EXPECT_NE(seen.first, nullptr);
    EXPECT_EQ(seen.second, nullptr) << "the second allocation fails";
    ASSERT_EQ(fail_second.frame_setup(), PF_Err_NONE);
    EXPECT_NE(seen.first, nullptr) << "only the second allocation of the host's life fails";
    EXPECT_NE(seen.second, nullptr);

    o = HostOptions{};
    o.faults.fail_handle_lock = true;
    Host no_lock = make(o);
    ASSERT_EQ(no_lock.frame_setup(), PF_Err_NONE);
    EXPECT_NE(seen.first, nullptr);
    EXPECT_EQ(seen.lock, nullptr);

    o = HostOptions{};
    o.faults.null_handle_callbacks = true;
    Host none = make(o);
    ASSERT_EQ(none.frame_setup(), PF_Err_NONE);
    EXPECT_FALSE(seen.callbacks);
    for (Host* h : {&fail_second, &no_lock, &none}) EXPECT_TRUE(h->problems().empty()) << joined(h->problems());
}

// ---- suites ----------------------------------------------------------------------------------

namespace {

struct SuiteResult {
    bool basic = false;
    SPErr acquire_err = 0;
    const void* suite = nullptr;
    SPErr release_err = 0;
};

// Acquires NAME (version 1) and, if RELEASE, releases it through whatever
// basic suite in_data holds by then.
Script suite_script(SuiteResult& r, const char* name, bool release)
{
    return [&r, name, release](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*) {
        r = SuiteResult{};
        r.basic = in->pica_basicP != nullptr;
        if (!r.basic) return PF_Err_NONE;
        r.acquire_err = in->pica_basicP->AcquireSuite(name, 1, &r.suite);
        if (release && in->pica_basicP) r.release_err = in->pica_basicP->ReleaseSuite(name, 1);
        return PF_Err_NONE;
    };
}

}  // namespace

TEST_F(HostTest, SuitesAcquiredMustBeReleased)
{
    SuiteResult r;
    g_script = suite_script(r, kPFIterate8Suite, true);
    Host h = make();
    ASSERT_EQ(h.frame_setup(), PF_Err_NONE);
    EXPECT_EQ(r.acquire_err, 0);
    EXPECT_NE(r.suite, nullptr);
    EXPECT_EQ(r.release_err, 0);
    EXPECT_TRUE(h.problems().empty()) << joined(h.problems());

    g_script = suite_script(r, kPFParamUtilsSuite, false);
    ASSERT_EQ(h.frame_setup(), PF_Err_NONE);
    EXPECT_TRUE(contains(h.problems(), "suite \"PF Param Utils Suite\" version 1 was acquired 1 time(s) more than released"))
        << joined(h.problems());

    h.clear_problems();
    g_script = [](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*) {
        return static_cast<PF_Err>(in->pica_basicP->ReleaseSuite(kPFIterate8Suite, 1));
    };
    EXPECT_NE(h.frame_setup(), PF_Err_NONE);
    EXPECT_TRUE(contains(h.problems(), "released a suite that was not acquired")) << joined(h.problems());
}

TEST_F(HostTest, SuiteFaults)
{
    SuiteResult r;
    struct Case {
        const char* what;
        const char* name;
        Faults faults;
        bool basic, got_suite, acquire_ok;
    };
    Faults missing;
    missing.missing_suites = {kPFIterate8Suite};
    Faults no_basic;
    no_basic.no_basic_suite = true;
    Faults lying;
    lying.acquire_reports_error = true;
    const Case cases[] = {
        {"healthy", kPFIterate8Suite, {}, true, true, true},
        {"unknown suite", "PF No Such Suite", {}, true, false, false},
        {"missing suite", kPFIterate8Suite, missing, true, false, false},
        {"other suites still there", kPFParamUtilsSuite, missing, true, true, true},
        {"no basic suite", kPFIterate8Suite, no_basic, false, false, false},
        {"error with a suite", kPFIterate8Suite, lying, true, true, false},
    };
    for (const Case& k : cases) {
        g_script = suite_script(r, k.name, true);
        HostOptions o;
        o.faults = k.faults;
        Host h = make(o);
        ASSERT_EQ(h.frame_setup(), PF_Err_NONE) << k.what;
        EXPECT_EQ(r.basic, k.basic) << k.what;
        EXPECT_EQ(r.suite != nullptr, k.got_suite) << k.what;
        if (k.basic) {
            EXPECT_EQ(r.acquire_err == 0, k.acquire_ok) << k.what;
        }
        // A suite that was handed out was given back; one that was not must
        // not be releasable.
        if (k.got_suite) {
            EXPECT_TRUE(h.problems().empty()) << k.what << ": " << joined(h.problems());
        }
    }
}

TEST_F(HostTest, TheBasicSuiteCanDisappearAfterAnAcquire)
{
    SuiteResult r;
    bool basic_after = true;
    g_script = [&](PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef** p, PF_LayerDef* o) {
        PF_Err err = suite_script(r, kPFIterate8Suite, true)(cmd, in, out, p, o);
        basic_after = in->pica_basicP != nullptr;
        return err;
    };
    HostOptions o;
    o.faults.basic_suite_gone_after_acquire = true;
    Host h = make(o);
    ASSERT_EQ(h.frame_setup(), PF_Err_NONE);
    EXPECT_NE(r.suite, nullptr);
    EXPECT_FALSE(basic_after);
    EXPECT_TRUE(h.problems().empty()) << "the host took the suite away; the plug-in could not release it";
    ASSERT_EQ(h.frame_setup(), PF_Err_NONE);
    EXPECT_NE(r.suite, nullptr) << "each command starts with the basic suite";
}

// ---- iterate ---------------------------------------------------------------------------------

namespace {

struct Visits {
    std::mutex mutex;
    std::vector<int> count;  // per pixel of the destination
    int width = 0;
    bool inputs_match = true;
};

PF_Err count_pixel(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    auto* v = static_cast<Visits*>(refcon);
    std::lock_guard lock(v->mutex);
    ++v->count[static_cast<std::size_t>(y * v->width + x)];
    // The test input holds its own coordinates.
    if (in->red != x || in->green != y) v->inputs_match = false;
    out->alpha = 255;
    out->red = static_cast<A_u_char>(in->red + 1);
    out->green = in->green;
    out->blue = 9;
    return PF_Err_NONE;
}

PF_Err fail_from_row_one(void*, A_long x, A_long y, PF_Pixel*, PF_Pixel*)
{
    return y >= 1 ? static_cast<PF_Err>(100 * y + x + 1) : PF_Err_NONE;
}

World coordinates(int w, int h)
{
    World world(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) world.at(x, y) = PF_Pixel{255, static_cast<A_u_char>(x), static_cast<A_u_char>(y), 0};
    return world;
}

Script iterate_script(Visits& v, const PF_Rect* area, PF_IteratePixel8Func fn = count_pixel)
{
    return [&v, area, fn](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef** params, PF_LayerDef* output) {
        const void* s = nullptr;
        in->pica_basicP->AcquireSuite(kPFIterate8Suite, 1, &s);
        auto* suite = static_cast<const PF_Iterate8Suite1*>(s);
        PF_Err err = suite->iterate(in, 0, output->height, &params[0]->u.ld, area, &v, fn, output);
        in->pica_basicP->ReleaseSuite(kPFIterate8Suite, 1);
        return err;
    };
}

}  // namespace

TEST_F(HostTest, IterateVisitsEveryPixelOnceWithItsSourcePixel)
{
    for (int threads : {1, 3, 16, 0}) {
        Visits v;
        v.width = 7;
        v.count.assign(7 * 5, 0);
        g_script = iterate_script(v, nullptr);
        HostOptions o;
        o.threads = threads;
        Host h = make(o);
        World in = coordinates(7, 5), out(7, 5);
        ASSERT_EQ(h.render(in, out), PF_Err_NONE) << threads;
        EXPECT_EQ(v.count, std::vector<int>(7 * 5, 1)) << threads << " threads";
        EXPECT_TRUE(v.inputs_match) << threads;
        EXPECT_EQ(out.at(6, 4).red, 7);
        EXPECT_EQ(out.at(6, 4).green, 4);
        EXPECT_TRUE(out.padding_intact());
        EXPECT_TRUE(h.problems().empty()) << joined(h.problems());
    }
}

TEST_F(HostTest, IterateWorksInPlace)
{
    for (int threads : {1, 4}) {
        Visits v;
        v.width = 6;
        v.count.assign(6 * 4, 0);
        g_script = iterate_script(v, nullptr);
        HostOptions o;
        o.threads = threads;
        Host h = make(o);
        World w = coordinates(6, 4);
        ASSERT_EQ(h.render_in_place(w), PF_Err_NONE);
        EXPECT_EQ(v.count, std::vector<int>(6 * 4, 1));
        EXPECT_TRUE(v.inputs_match) << "each pixel is read before it is written";
        EXPECT_EQ(w.at(3, 2).red, 4);
        EXPECT_EQ(w.at(3, 2).blue, 9);
    }
}

TEST_F(HostTest, IterateCoversOnlyTheAreaInsideTheWorld)
{
    Visits v;
    v.width = 5;
    v.count.assign(5 * 4, 0);
    const PF_Rect area{1, -3, 9, 2};  // top, left, bottom, right
    g_script = iterate_script(v, &area);
    HostOptions o;
    o.threads = 2;
    Host h = make(o);
    World in = coordinates(5, 4), out(5, 4);
    ASSERT_EQ(h.render(in, out), PF_Err_NONE);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(v.count[static_cast<std::size_t>(y * 5 + x)], (y >= 1 && x < 2) ? 1 : 0) << x << "," << y;
    EXPECT_TRUE(out.padding_intact());
}

TEST_F(HostTest, IterateReturnsTheFirstErrorInRowOrder)
{
    for (int threads : {1, 2, 8}) {
        Visits v;
        g_script = iterate_script(v, nullptr, fail_from_row_one);
        HostOptions o;
        o.threads = threads;
        Host h = make(o);
        World in(4, 9), out(4, 9);
        EXPECT_EQ(h.render(in, out), 101) << threads << " threads: pixel (0, 1) fails first";
    }
}

// ---- parameter-UI updates --------------------------------------------------------------------

TEST_F(HostTest, UpdateParamUIIsRecordedWithTheIdOfItsIndex)
{
    g_script = [](PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef** params, PF_LayerDef*) {
        if (cmd == PF_Cmd_PARAMS_SETUP) return register_rows(in);
        const void* s = nullptr;
        in->pica_basicP->AcquireSuite(kPFParamUtilsSuite, 1, &s);
        auto* suite = static_cast<const PF_ParamUtilsSuite1*>(s);
        PF_ParamDef copy = *params[3];
        copy.ui_flags |= PF_PUI_DISABLED;
        PF_Err err = suite->PF_UpdateParamUI(in->effect_ref, 3, &copy);
        PF_Err bad = suite->PF_UpdateParamUI(in->effect_ref, 4, &copy);
        in->pica_basicP->ReleaseSuite(kPFParamUtilsSuite, 1);
        return err ? err : bad;
    };
    Host h = make();
    ASSERT_EQ(h.params_setup(), PF_Err_NONE);
    EXPECT_EQ(h.update_params_ui(), PF_Err_BAD_CALLBACK_PARAM) << "index 4 does not exist";
    ASSERT_EQ(h.ui_updates().size(), 1u);
    EXPECT_EQ(h.ui_updates()[0].index, 3);
    EXPECT_EQ(h.ui_updates()[0].id, 9);
    EXPECT_EQ(h.ui_updates()[0].ui_flags, PF_PUI_DISABLED);
    EXPECT_EQ(h.param_by_id(9)->def.ui_flags, 0) << "the host's record is not changed";
    EXPECT_TRUE(contains(h.problems(), "PF_UpdateParamUI was called for index 4; valid indices are 0 to 3"));
}

// ---- graphics callbacks ----------------------------------------------------------------------

namespace {

// Runs BODY as the render of IN into OUT with the host's utils.
PF_Err with_utils(Host& h, World& in, World& out, std::function<PF_Err(PF_InData*, PF_EffectWorld*)> body)
{
    g_script = [body](PF_Cmd, PF_InData* in_data, PF_OutData*, PF_ParamDef**, PF_LayerDef* output) {
        return body(in_data, output);
    };
    return h.render(in, out);
}

const PF_Pixel kRed{255, 255, 0, 0};
const PF_Pixel kBlue{255, 0, 0, 255};

int count_of(const World& w, PF_Pixel p)
{
    int n = 0;
    for (int y = 0; y < w.height(); ++y)
        for (int x = 0; x < w.width(); ++x) n += std::memcmp(&w.at(x, y), &p, sizeof p) == 0;
    return n;
}

}  // namespace

TEST_F(HostTest, FillClipsToTheWorld)
{
    struct Case {
        const char* what;
        std::optional<PF_Rect> rect;  // top, left, bottom, right
        int filled;
    };
    const Case cases[] = {
        {"whole world", std::nullopt, 12},
        {"inside", PF_Rect{1, 1, 3, 3}, 4},
        {"past right and bottom", PF_Rect{1, 2, 100, 100}, 4},
        {"before left and top", PF_Rect{-5, -5, 1, 1}, 1},
        {"wholly outside", PF_Rect{-9, 10, -1, 20}, 0},
        {"inverted", PF_Rect{2, 3, 1, 0}, 0},
        {"huge", PF_Rect{-32768, -32768, 32767, 32767}, 12},
    };
    for (const Case& k : cases) {
        Host h = make();
        World in(4, 3), out(4, 3);
        ASSERT_EQ(with_utils(h, in, out,
                             [&](PF_InData* d, PF_EffectWorld* o) {
                                 return d->utils->fill(d->effect_ref, &kRed, k.rect ? &*k.rect : nullptr, o);
                             }),
                  PF_Err_NONE);
        EXPECT_EQ(count_of(out, kRed), k.filled) << k.what;
        EXPECT_TRUE(out.padding_intact()) << k.what;
        ASSERT_EQ(h.fills().size(), 1u);
        EXPECT_EQ(h.fills()[0].rect.has_value(), k.rect.has_value());
    }
}

TEST_F(HostTest, CompositeRectPlacesClipsAndBlends)
{
    // A 4x3 source of opaque red over a 4x3 blue destination.
    struct Case {
        const char* what;
        std::optional<PF_Rect> src;
        A_long opacity, dx, dy;
        int red;  // destination pixels that became red
    };
    const Case cases[] = {
        {"whole source", std::nullopt, 255, 0, 0, 12},
        {"moved right", std::nullopt, 255, 2, 0, 6},
        {"moved left and up", std::nullopt, 255, -3, -2, 1},
        {"past the source", PF_Rect{-1, -1, 50, 50}, 255, -1, -1, 12},
        {"source before its world moves right", PF_Rect{-2, -2, 3, 4}, 255, 0, 0, 2},
        {"outside", std::nullopt, 255, 4, 0, 0},
        {"1x1 at the corner", PF_Rect{0, 0, 1, 1}, 255, 3, 2, 1},
        {"opacity above 255 is opaque", std::nullopt, 1000, 0, 0, 12},
        {"no opacity", std::nullopt, 0, 0, 0, 0},
        {"negative opacity", std::nullopt, -5, 0, 0, 0},
    };
    for (const Case& k : cases) {
        Host h = make();
        World in(4, 3), out(4, 3);
        in.fill(kRed);
        out.fill(kBlue);
        ASSERT_EQ(with_utils(h, in, out,
                             [&](PF_InData* d, PF_EffectWorld* o) {
                                 PF_Rect r = k.src.value_or(PF_Rect{0, 0, 3, 4});
                                 return d->utils->composite_rect(d->effect_ref, k.src ? &r : nullptr, k.opacity,
                                                                 in.pf(), k.dx, k.dy, 0, 0, o);
                             }),
                  PF_Err_NONE);
        EXPECT_EQ(count_of(out, kRed), k.red) << k.what;
        EXPECT_EQ(count_of(out, kRed) + count_of(out, kBlue), 12) << k.what << ": nothing half-done";
        EXPECT_TRUE(out.padding_intact()) << k.what;
    }
}

TEST_F(HostTest, CompositeRectIsNormalModeWithStraightAlpha)
{
    struct Case {
        PF_Pixel src, dst;
        A_long opacity;
        PF_Pixel expected;
    };
    const Case cases[] = {
        {{255, 200, 100, 0}, {255, 0, 0, 200}, 128, {255, 100, 50, 100}},  // half over opaque: a mix
        {{128, 255, 0, 0}, {0, 0, 255, 0}, 255, {128, 255, 0, 0}},        // over nothing: the source
        {{0, 255, 255, 255}, {77, 1, 2, 3}, 255, {77, 1, 2, 3}},          // nothing over: the destination
        {{255, 10, 20, 30}, {0, 99, 99, 99}, 255, {255, 10, 20, 30}},
    };
    for (const Case& k : cases) {
        Host h = make();
        World in(1, 1), out(1, 1);
        in.at(0, 0) = k.src;
        out.at(0, 0) = k.dst;
        ASSERT_EQ(with_utils(h, in, out,
                             [&](PF_InData* d, PF_EffectWorld* o) {
                                 return d->utils->composite_rect(d->effect_ref, nullptr, k.opacity, in.pf(), 0, 0, 0, 0, o);
                             }),
                  PF_Err_NONE);
        const PF_Pixel& p = out.at(0, 0);
        EXPECT_EQ(p.alpha, k.expected.alpha);
        EXPECT_NEAR(p.red, k.expected.red, 1);
        EXPECT_NEAR(p.green, k.expected.green, 1);
        EXPECT_NEAR(p.blue, k.expected.blue, 1);
    }
}

TEST_F(HostTest, CompositeRectWithinOneWorldReadsBeforeWriting)
{
    Host h = make();
    World w(4, 1);
    for (int x = 0; x < 4; ++x) w.at(x, 0) = PF_Pixel{255, static_cast<A_u_char>(10 * (x + 1)), 0, 0};
    World other(4, 1);
    ASSERT_EQ(with_utils(h, other, other,
                         [&](PF_InData* d, PF_EffectWorld*) {
                             PF_Rect r{0, 0, 1, 3};
                             return d->utils->composite_rect(d->effect_ref, &r, 255, w.pf(), 1, 0, 0, 0, w.pf());
                         }),
              PF_Err_NONE);
    EXPECT_EQ(w.at(0, 0).red, 10);
    EXPECT_EQ(w.at(1, 0).red, 10);
    EXPECT_EQ(w.at(2, 0).red, 20);
    EXPECT_EQ(w.at(3, 0).red, 30);
}

TEST_F(HostTest, SubpixelSampleIsBilinearWithRepeatedEdges)
{
    // A 2x2 source: black, white on top; red, blue below; all opaque.
    World src(2, 2);
    src.at(0, 0) = PF_Pixel{255, 0, 0, 0};
    src.at(1, 0) = PF_Pixel{255, 255, 255, 255};
    src.at(0, 1) = PF_Pixel{255, 255, 0, 0};
    src.at(1, 1) = PF_Pixel{255, 0, 0, 255};
    struct Case {
        double x, y;
        PF_Pixel expected;
    };
    const Case cases[] = {
        {0, 0, {255, 0, 0, 0}},
        {1, 1, {255, 0, 0, 255}},
        {0.5, 0, {255, 128, 128, 128}},
        {0, 0.5, {255, 128, 0, 0}},
        {0.5, 0.5, {255, 128, 64, 128}},
        {-7.25, -3, {255, 0, 0, 0}},    // beyond the top-left: the corner
        {40, 0.5, {255, 128, 128, 255}},  // beyond the right: the right column
        {1, 1e4, {255, 0, 0, 255}},
    };
    for (const Case& k : cases) {
        Host h = make();
        World in(1, 1), out(1, 1);
        PF_Pixel got{};
        ASSERT_EQ(with_utils(h, in, out,
                             [&](PF_InData* d, PF_EffectWorld*) {
                                 PF_SampPB pb{};
                                 pb.src = src.pf();
                                 return d->utils->subpixel_sample(d->effect_ref, static_cast<PF_Fixed>(k.x * 65536),
                                                                  static_cast<PF_Fixed>(k.y * 65536), &pb, &got);
                             }),
                  PF_Err_NONE);
        EXPECT_EQ(got.alpha, k.expected.alpha) << k.x << "," << k.y;
        EXPECT_NEAR(got.red, k.expected.red, 1) << k.x << "," << k.y;
        EXPECT_NEAR(got.green, k.expected.green, 1) << k.x << "," << k.y;
        EXPECT_NEAR(got.blue, k.expected.blue, 1) << k.x << "," << k.y;
        ASSERT_EQ(h.samples().size(), 1u);
        EXPECT_EQ(h.samples()[0].x, static_cast<PF_Fixed>(k.x * 65536));
    }
}

TEST_F(HostTest, SubpixelSampleKeepsTransparentColoursOut)
{
    World src(2, 1);
    src.at(0, 0) = PF_Pixel{255, 200, 0, 0};
    src.at(1, 0) = PF_Pixel{0, 0, 255, 0};  // transparent green
    Host h = make();
    World in(1, 1), out(1, 1);
    PF_Pixel got{};
    ASSERT_EQ(with_utils(h, in, out,
                         [&](PF_InData* d, PF_EffectWorld*) {
                             PF_SampPB pb{};
                             pb.src = src.pf();
                             return d->utils->subpixel_sample(d->effect_ref, 32768, 0, &pb, &got);
                         }),
              PF_Err_NONE);
    EXPECT_EQ(got.alpha, 128);
    EXPECT_EQ(got.red, 200) << "straight alpha: the transparent pixel adds no colour";
    EXPECT_EQ(got.green, 0);
}

// ---- guards ----------------------------------------------------------------------------------

TEST_F(HostTest, AWritePastReturnMsgIsAProblem)
{
    struct Case {
        std::size_t length;
        bool overrun;
    };
    for (Case k : {Case{255, false}, Case{256, true}, Case{300, true}, Case{5000, true}}) {
        A_long written = 0;
        g_script = [&](PF_Cmd, PF_InData* in, PF_OutData* out, PF_ParamDef**, PF_LayerDef*) {
            std::string text(k.length, 'm');
            written = in->utils->ansi.sprintf(out->return_msg, "%s", text.c_str());
            return PF_Err_NONE;
        };
        Host h = make();
        ASSERT_EQ(h.about(), PF_Err_NONE);
        EXPECT_EQ(written, static_cast<A_long>(k.length)) << "sprintf answers the full length";
        EXPECT_EQ(contains(h.problems(), "about: the text written to return_msg ran"), k.overrun)
            << k.length << ": " << joined(h.problems());
        EXPECT_EQ(h.return_msg(), std::string(std::min<std::size_t>(k.length, 256), 'm').substr(0, 256));
    }
    g_script = [](PF_Cmd, PF_InData* in, PF_OutData* out, PF_ParamDef**, PF_LayerDef*) {
        in->utils->ansi.strcpy(out->return_msg + 200, std::string(80, 's').c_str());
        return PF_Err_NONE;
    };
    Host h = make();
    ASSERT_EQ(h.about(), PF_Err_NONE);
    EXPECT_TRUE(contains(h.problems(), "ran 25 bytes past")) << joined(h.problems());
}

TEST_F(HostTest, EachCommandStartsWithAnEmptyMessage)
{
    g_script = [](PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef**, PF_LayerDef*) {
        if (cmd == PF_Cmd_ABOUT) in->utils->ansi.sprintf(out->return_msg, "about %d", 1);
        return PF_Err_NONE;
    };
    Host h = make();
    ASSERT_EQ(h.about(), PF_Err_NONE);
    EXPECT_EQ(h.return_msg(), "about 1");
    ASSERT_EQ(h.frame_setup(), PF_Err_NONE);
    EXPECT_EQ(h.return_msg(), "");
}

TEST_F(HostTest, WritesOutsideAWorldShow)
{
    World w(4, 3);
    EXPECT_TRUE(w.padding_intact());
    EXPECT_EQ(w.rowbytes(), 4 * (4 + 3));
    World copy = w;
    EXPECT_NE(copy.pf()->data, w.pf()->data) << "a copy has its own pixels";
    // The first byte after row 0's pixels, then the byte before pixel (0, 0).
    reinterpret_cast<char*>(w.pf()->data)[16] = 1;
    EXPECT_FALSE(w.padding_intact());
    reinterpret_cast<char*>(copy.pf()->data)[-1] ^= 1;
    EXPECT_FALSE(copy.padding_intact());

    // A render that steps rows by 4 * width writes the padding: a problem.
    g_script = [](PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef* output) {
        auto* bytes = reinterpret_cast<A_u_char*>(output->data);
        for (A_long i = 0; i < 4 * output->width * output->height; ++i) bytes[i] = 7;
        return PF_Err_NONE;
    };
    Host h = make();
    World in(4, 3), out(4, 3);
    ASSERT_EQ(h.render(in, out), PF_Err_NONE);
    EXPECT_FALSE(out.padding_intact());
    EXPECT_TRUE(contains(h.problems(), "render: bytes outside the output world's pixels were changed"))
        << joined(h.problems());
}

// Tall worlds have their rows' padding checked on the host's threads, in
// chunks of rows, the input's and the output's in one run: one stray byte in
// any row's tail, or past the last row, of either world is found and named
// on one thread and on many.
TEST_F(HostTest, AStrayByteInATallWorldShowsOnAnyThreadCount)
{
    struct Stray {
        const char* what;
        bool input;
        int row;  // -1: the guard after the last row
    };
    const Stray strays[] = {{"row 0", false, 0},          {"the last row of a chunk", false, 63},
                            {"the first row of the next", false, 64}, {"a middle row", false, 700},
                            {"the last row", false, 1199}, {"past the last row", false, -1},
                            {"the input's row 0", true, 0}, {"the input's middle row", true, 700},
                            {"the input's last row", true, 1199}, {"past the input's last row", true, -1}};
    const std::string input_says = "render: bytes outside the input world's pixels were changed";
    const std::string output_says = "render: bytes outside the output world's pixels were changed";
    for (int threads : {1, 16}) {
        for (const Stray& stray : strays) {
            const Stray st = stray;
            g_script = [st](PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef** params, PF_LayerDef* output) {
                PF_LayerDef* world = st.input ? &params[0]->u.ld : output;
                auto* bytes = reinterpret_cast<A_u_char*>(world->data);
                const std::int64_t at = st.row >= 0 ? static_cast<std::int64_t>(st.row) * world->rowbytes + 4 * world->width
                                                    : static_cast<std::int64_t>(world->height) * world->rowbytes;
                bytes[at] ^= 0x5A;
                return PF_Err_NONE;
            };
            HostOptions o;
            o.threads = threads;
            Host h = make(o);
            World in(8, 1200), out(8, 1200);
            ASSERT_EQ(h.render(in, out), PF_Err_NONE);
            EXPECT_TRUE(contains(h.problems(), st.input ? input_says : output_says))
                << st.what << ", " << threads << " threads: " << joined(h.problems());
            EXPECT_FALSE(contains(h.problems(), st.input ? output_says : input_says))
                << st.what << ", " << threads << " threads: " << joined(h.problems());
        }
        g_script = [](PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*) { return PF_Err_NONE; };
        HostOptions o;
        o.threads = threads;
        Host h = make(o);
        World in(8, 1200), out(8, 1200);
        ASSERT_EQ(h.render(in, out), PF_Err_NONE);
        EXPECT_TRUE(h.problems().empty()) << threads << " threads: " << joined(h.problems());
    }
}

TEST_F(HostTest, AForeignEffectRefIsRefused)
{
    PF_Err err = 0;
    g_script = [&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef* output) {
        err = in->utils->fill(reinterpret_cast<PF_ProgPtr>(&err), &kRed, nullptr, output);
        return PF_Err_NONE;
    };
    Host h = make();
    World in(2, 2), out(2, 2);
    ASSERT_EQ(h.render(in, out), PF_Err_NONE);
    EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(count_of(out, kRed), 0);
    EXPECT_TRUE(contains(h.problems(), "fill was called with an effect_ref this host never gave out"));
}

// ---- borrowed worlds -------------------------------------------------------------------------

namespace {

// Caller-owned pixels: H rows ROWBYTES apart, every byte MARK to begin with.
struct Pixels {
    std::vector<unsigned char> bytes;
    std::int64_t rowbytes;
    Pixels(int h, std::int64_t row, unsigned char mark)
        : bytes(static_cast<std::size_t>(row) * h, mark), rowbytes(row) {}
    unsigned char* at(int x, int y) { return bytes.data() + y * rowbytes + 4 * x; }
};

}  // namespace

TEST_F(HostTest, ABorrowedWorldIsTheCallersMemory)
{
    const int w = 5, h = 3;
    Pixels px(h, 4 * w + 8, 0x5A);  // two pixels' worth of gap after each row
    World b = World::borrow(px.bytes.data(), w, h, px.rowbytes);
    EXPECT_TRUE(b.borrowed());
    EXPECT_EQ(static_cast<void*>(b.pf()->data), px.bytes.data());
    EXPECT_EQ(b.rowbytes(), 4 * w + 8);
    EXPECT_EQ(b.pf()->extent_hint.right, w);
    EXPECT_EQ(b.pf()->extent_hint.bottom, h);

    b.at(2, 1) = PF_Pixel{1, 2, 3, 4};
    EXPECT_EQ(std::vector<unsigned char>(px.at(2, 1), px.at(2, 1) + 4), (std::vector<unsigned char>{1, 2, 3, 4}));
    EXPECT_THROW(b.at(w, 0), std::out_of_range);

    // A render fills the caller's pixels, stepping rows by rowbytes.
    g_script = [](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef* output) {
        return in->utils->fill(in->effect_ref, &kRed, nullptr, output);
    };
    Host host = make();
    ASSERT_EQ(host.render_in_place(b), PF_Err_NONE);
    EXPECT_TRUE(host.problems().empty()) << joined(host.problems());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) EXPECT_EQ(std::memcmp(px.at(x, y), &kRed, 4), 0) << x << ", " << y;
        for (std::int64_t g = 4 * w; g < px.rowbytes; ++g) EXPECT_EQ(px.bytes[y * px.rowbytes + g], 0x5A) << y;
    }
    World red(w, h);
    red.fill(kRed);
    EXPECT_TRUE(b.same_pixels(red));
    // The gaps are the caller's, not the world's padding: nothing to check.
    px.bytes[4 * w] = 0;
    EXPECT_TRUE(b.padding_intact());
    px.at(4, 2)[3] ^= 1;
    EXPECT_FALSE(b.same_pixels(red));
}

TEST_F(HostTest, BorrowRefusesSizesAWorldCannotHave)
{
    std::vector<unsigned char> bytes(4 * 32767);
    struct Case {
        int w, h;
        std::int64_t rowbytes;
        bool null;
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        {-1, 1, 4, false, "borrowed world -1x1 with rowbytes 4: width and height are 0 to 32767"},
        {32768, 1, 4 * 32768, false, "width and height are 0 to 32767"},
        {1, 32768, 4, false, "width and height are 0 to 32767"},
        {4, 1, 15, false, "borrowed world 4x1 with rowbytes 15: rowbytes is 16 (4 * width) to 2147483647"},
        {4, 1, -16, false, "rowbytes is 16 (4 * width) to 2147483647"},
        {4, 1, std::int64_t{1} << 31, false, "rowbytes is 16 (4 * width) to 2147483647"},
        {4, 1, 16, true, "borrowed world 4x1 with rowbytes 16: the pixels are null"},
        {4, 1, 16, false, ""},
        {32767, 1, 4 * 32767, false, ""},
        {0, 0, 0, true, ""},
        {4, 0, 16, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << ", rowbytes " << c.rowbytes);
        void* pixels = c.null ? nullptr : bytes.data();
        if (!*c.message) {
            World b = World::borrow(pixels, c.w, c.h, c.rowbytes);
            EXPECT_EQ(b.width(), c.w);
            EXPECT_EQ(b.height(), c.h);
            continue;
        }
        try {
            World::borrow(pixels, c.w, c.h, c.rowbytes);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST_F(HostTest, CopiesOfABorrowedWorldViewTheSameMemoryAndAMovedFromWorldIsEmpty)
{
    Pixels px(2, 12, 0);
    std::optional<World> b = World::borrow(px.bytes.data(), 3, 2, 12);
    World copy = *b;
    b.reset();
    EXPECT_TRUE(copy.borrowed());
    EXPECT_EQ(static_cast<void*>(copy.pf()->data), px.bytes.data());
    copy.at(1, 1) = kRed;
    EXPECT_EQ(std::memcmp(px.at(1, 1), &kRed, 4), 0) << "the copy writes the caller's pixels";

    // Assigned a borrowed world, an owning one becomes a view; assigned an
    // owning one, a view owns a copy with its own padding.
    World owner(2, 2);
    owner = copy;
    EXPECT_TRUE(owner.borrowed());
    EXPECT_EQ(static_cast<void*>(owner.pf()->data), px.bytes.data());
    World source(3, 2);
    source.fill(kRed);
    World view = World::borrow(px.bytes.data(), 3, 2, 12);
    view = source;
    EXPECT_FALSE(view.borrowed());
    EXPECT_NE(view.pf()->data, source.pf()->data);
    EXPECT_NE(static_cast<void*>(view.pf()->data), px.bytes.data());
    EXPECT_TRUE(view.same_pixels(source));
    EXPECT_TRUE(view.padding_intact());
    reinterpret_cast<char*>(view.pf()->data)[12] ^= 1;  // row 0's padding
    EXPECT_FALSE(view.padding_intact());

    // A move hands the pixels over and leaves an empty world behind.
    World moving(4, 3);
    PF_Pixel* pixels = moving.pf()->data;
    World moved = std::move(moving);
    EXPECT_EQ(moved.pf()->data, pixels);
    EXPECT_TRUE(moved.padding_intact());
    World assigned(1, 1);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.pf()->data, pixels);
    for (World* gone : {&moving, &moved}) {
        EXPECT_EQ(gone->width(), 0);
        EXPECT_EQ(gone->height(), 0);
        EXPECT_EQ(gone->pf()->data, nullptr);
        EXPECT_TRUE(gone->padding_intact());
        EXPECT_THROW(gone->at(0, 0), std::out_of_range);
        EXPECT_TRUE(gone->same_pixels(World(0, 0)));
    }
}

// ---- loading ---------------------------------------------------------------------------------

TEST(EffectLoad, ErrorsNameTheFileAndTheReason)
{
    // A file surely missing: in a folder of the test's own, made empty.
    std::string pattern = (std::filesystem::temp_directory_path() / "velto-load-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    struct Removed {
        std::filesystem::path dir;
        ~Removed()  // also when an assertion ends the test early
        {
            std::error_code ignored;
            std::filesystem::remove(dir, ignored);
        }
    } const folder{pattern};
    const std::string missing = (folder.dir / "velto_nothing.so").string();
    try {
        Effect::load(missing);
        FAIL() << "loading a missing file must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("'" + missing + "'"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
    try {
        Effect::load("libm.so.6");  // a library without an entry point
        FAIL() << "a library without EntryPointFunc must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("has no EntryPointFunc"), std::string::npos) << e.what();
    }
}

TEST(EffectLoad, BundlesLoadWithLocalAndGlobalBinding)
{
    for (int flags : {0, RTLD_NOW | RTLD_GLOBAL}) {
        Effect e = Effect::load(VELTO_PLUGIN_DIR "/velto_color_extract.so", flags);
        EXPECT_NE(e.entry(), nullptr);
        EXPECT_NE(e.symbol("g_d"), nullptr);
        EXPECT_EQ(e.symbol("no_such_symbol"), nullptr);
    }
}

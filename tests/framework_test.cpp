// The framework as a host sees it: every command of the test effect's bundle
// driven through the reference host.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

#include "velto_ae_effect_framework.h"
#include "velto_host.h"

using velto::host::Effect;
using velto::host::Faults;
using velto::host::Host;
using velto::host::HostOptions;
using velto::host::UiUpdate;
using velto::host::World;

namespace {

const std::string kTestEffect = VELTO_PLUGIN_DIR "/velto_test_effect.so";
const std::string kEmptyEffect = VELTO_PLUGIN_DIR "/velto_test_empty.so";
const std::string kBadPopupEffect = VELTO_PLUGIN_DIR "/velto_test_bad_popup.so";
// A frame filter and no other hook, and two builds whose flags name a hook
// they lack (tests/effects/velto_hooks_effect.cpp).
const std::string kFrameAloneEffect = VELTO_DEFECT_DIR "/velto_hooks_frame_alone.so";

// Ids of the test effect's rows (see tests/effects/velto_test_effect.cpp).
enum {
    EXTRA_LAYER = 1, COUNT = 2, AMOUNT = 3, ANGLE = 4, ENABLED = 5, TINT = 6, CENTRE = 7,
    DIRECTION = 8, MASK_PATH = 10, GROUP = 11, LEGACY = 12, GROUP_END = 13, LONG_NAME = 14,
    GAIN = 40, HOOK_ERROR = 86, PIXEL_ERROR = 87, FRAME_ERROR = 88
};
const std::vector<int> kRowIds = {EXTRA_LAYER, COUNT, AMOUNT, ANGLE, ENABLED, TINT,
                                  CENTRE, DIRECTION, GAIN, MASK_PATH, GROUP, LEGACY,
                                  GROUP_END, LONG_NAME, HOOK_ERROR, PIXEL_ERROR, FRAME_ERROR};
const std::vector<int> kDebugIds = {97, 99, 95, 98, 94, 93, 92, 96};

HostOptions with_faults(Faults f)
{
    HostOptions o;
    o.faults = std::move(f);
    return o;
}

const ns_ae_filter_context& context(Host& h)
{
    return *static_cast<const ns_ae_filter_context*>(*h.out().global_data);
}

std::string msg(Host& h) { return h.return_msg(); }

void set_int(Host& h, int id, int value) { h.param_by_id(id)->def.u.sd.value = value; }

}  // namespace

// ---- about, version, flags ----------------------------------------------------------

TEST(About, ShowsNameVersionBuildStampDescriptionAndCredits)
{
    Host h(Effect::load(kTestEffect));
    ASSERT_EQ(h.about(), PF_Err_NONE);
    std::string text = msg(h);
    const std::string head =
        "velto test effect, v0.15 build 175 2008.02.27-23:32:49\r\r"
        "every kind of parameter, for the framework's tests\r\r";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_GT(text.size(), head.size()) << "credits follow the description";
    EXPECT_EQ(text.find('%'), std::string::npos);
    EXPECT_TRUE(h.problems().empty());
}

TEST(About, ShowsTheUnmaskedMinorVersion)
{
    Host h(Effect::load(kEmptyEffect));
    ASSERT_EQ(h.about(), PF_Err_NONE);
    EXPECT_EQ(msg(h).rfind("velto empty effect, v1.16 build 175 ", 0), 0u) << msg(h);
}

TEST(GlobalSetup, PacksTheVersionWord)
{
    Host test(Effect::load(kTestEffect));
    ASSERT_EQ(test.global_setup(), PF_Err_NONE);
    EXPECT_EQ(test.out().my_version, 491520u);  // 0.15

    // 1.16 bug 3 stage 2 build 511: the minor version is masked to 0.
    Host empty(Effect::load(kEmptyEffect));
    ASSERT_EQ(empty.global_setup(), PF_Err_NONE);
    EXPECT_EQ(empty.out().my_version, (1u << 19) | (0u << 15) | (3u << 11) | (2u << 9) | 511u);
}

TEST(GlobalSetup, AddsTheUpdateFlagThatTheDynamicAnswerLeavesOut)
{
    Host h(Effect::load(kTestEffect));
    ASSERT_EQ(h.global_setup(), PF_Err_NONE);
    EXPECT_EQ(h.out().out_flags, PF_OutFlag_SEND_UPDATE_PARAMS_UI);
    EXPECT_EQ(h.out().out_flags2, 0);

    h.out().out_flags = 0x1234;
    h.out().out_flags2 = 0x5678;
    ASSERT_EQ(h.query_dynamic_flags(), PF_Err_NONE);
    EXPECT_EQ(h.out().out_flags, 0);
    EXPECT_EQ(h.out().out_flags2, 0);

    Host empty(Effect::load(kEmptyEffect));
    ASSERT_EQ(empty.global_setup(), PF_Err_NONE);
    EXPECT_EQ(empty.out().out_flags2, 7);
    ASSERT_EQ(empty.query_dynamic_flags(), PF_Err_NONE);
    EXPECT_EQ(empty.out().out_flags, PF_OutFlag_SEND_UPDATE_PARAMS_UI);
    EXPECT_EQ(empty.out().out_flags2, 7);
}

TEST(Dispatch, UnknownCommandsAnswerZeroAndChangeNothing)
{
    Host h(Effect::load(kTestEffect));
    h.start();
    for (PF_Cmd cmd : {2, 5, 6, 7, 8, 9, 12, 13, 15, 16, 17, 19, 100, -1}) {
        PF_OutData before = h.out();
        EXPECT_EQ(h.command(cmd), PF_Err_NONE) << cmd;
        EXPECT_EQ(std::memcmp(&before, &h.out(), sizeof before), 0) << "command " << cmd;
    }
}

// ---- global data -----------------------------------------------------------------------

TEST(GlobalData, ComesFromThePlatformWhenTheHostHasNoHandleCallbacks)
{
    Faults f;
    f.null_handle_callbacks = true;
    Host h(Effect::load(kTestEffect), with_faults(f));
    h.start();
    World in(4, 3), out(4, 3);
    EXPECT_EQ(h.render(in, out), PF_Err_NONE);
    EXPECT_EQ(h.global_setdown(), PF_Err_NONE);
    EXPECT_TRUE(h.problems().empty());
}

TEST(GlobalData, AFailedAllocationIsReportedAndLaterCommandsFailCleanly)
{
    Faults f;
    f.fail_handle_alloc = 1;
    Host h(Effect::load(kTestEffect), with_faults(f));
    EXPECT_EQ(h.global_setup(), PF_Err_OUT_OF_MEMORY);
    EXPECT_TRUE(h.out().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    EXPECT_NE(msg(h).find("could not allocate"), std::string::npos) << msg(h);
    EXPECT_EQ(h.out().global_data, nullptr);

    EXPECT_EQ(h.params_setup(), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_NE(msg(h).find("global setup failed"), std::string::npos) << msg(h);
    World in(4, 3), out(4, 3);
    EXPECT_EQ(h.render(in, out), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(h.update_params_ui(), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(h.frame_setup(), PF_Err_INTERNAL_STRUCT_DAMAGED);
}

// ---- parameter registration -----------------------------------------------------------------

TEST(ParamSetup, RegistersEveryRowThenTheDebugGroup)
{
    Host h(Effect::load(kTestEffect));
    ASSERT_EQ(h.global_setup(), PF_Err_NONE);
    ASSERT_EQ(h.params_setup(), PF_Err_NONE);
    EXPECT_EQ(h.out().num_params, static_cast<A_long>(kRowIds.size() + 9));
    ASSERT_EQ(h.params().size(), kRowIds.size() + 9);
    for (size_t i = 0; i < kRowIds.size(); ++i) {
        EXPECT_EQ(h.params()[i + 1].def.uu.id, kRowIds[i]) << "index " << i + 1;
        EXPECT_EQ(h.params()[i + 1].def.flags, 32) << "index " << i + 1;
    }
    for (size_t i = 0; i < kDebugIds.size(); ++i) {
        EXPECT_EQ(h.params()[kRowIds.size() + 1 + i].def.uu.id, kDebugIds[i]);
    }
}

TEST(ParamSetup, FillsEachKindsRecord)
{
    Host h(Effect::load(kTestEffect));
    ASSERT_EQ(h.global_setup(), PF_Err_NONE);
    ASSERT_EQ(h.params_setup(), PF_Err_NONE);
    auto def = [&](int id) -> const PF_ParamDef& { return h.param_by_id(id)->def; };

    EXPECT_EQ(def(EXTRA_LAYER).param_type, PF_Param_LAYER);
    EXPECT_STREQ(def(EXTRA_LAYER).name, "extra layer");
    EXPECT_EQ(def(EXTRA_LAYER).u.ld.dephault, 2) << "the default code, truncated toward zero";

    const PF_SliderDef& sd = def(COUNT).u.sd;
    EXPECT_EQ(def(COUNT).param_type, PF_Param_SLIDER);
    EXPECT_EQ(sd.valid_min, 2);
    EXPECT_EQ(sd.slider_min, 2);
    EXPECT_EQ(sd.valid_max, 6);
    EXPECT_EQ(sd.slider_max, 6);
    EXPECT_EQ(sd.value, 2);
    EXPECT_EQ(sd.dephault, 2);
    EXPECT_STREQ(sd.value_str, "");
    EXPECT_STREQ(sd.value_desc, "");

    const PF_FixedSliderDef& fd = def(AMOUNT).u.fd;
    EXPECT_EQ(def(AMOUNT).param_type, PF_Param_FIX_SLIDER);
    EXPECT_EQ(fd.valid_min, 32768);
    EXPECT_EQ(fd.slider_min, 32768);
    EXPECT_EQ(fd.valid_max, 6553600);
    EXPECT_EQ(fd.slider_max, 6553600);
    EXPECT_EQ(fd.value, -81920);
    EXPECT_EQ(fd.dephault, -81920);
    EXPECT_EQ(fd.precision, 2);
    EXPECT_EQ(fd.display_flags, 0);

    EXPECT_EQ(def(ANGLE).param_type, PF_Param_ANGLE);
    EXPECT_EQ(def(ANGLE).u.ad.value, 90 * 65536);
    EXPECT_EQ(def(ANGLE).u.ad.dephault, 90 * 65536);
    EXPECT_EQ(def(ANGLE).u.ad.valid_min, 0);
    EXPECT_EQ(def(ANGLE).u.ad.valid_max, 0);

    EXPECT_EQ(def(ENABLED).param_type, PF_Param_CHECKBOX);
    EXPECT_EQ(def(ENABLED).u.bd.value, 1);
    EXPECT_EQ(def(ENABLED).u.bd.dephault, 1);
    EXPECT_EQ(h.param_by_id(ENABLED)->name_right, "on");

    const PF_ColorDef& cd = def(TINT).u.cd;
    EXPECT_EQ(def(TINT).param_type, PF_Param_COLOR);
    for (const PF_Pixel& p : {cd.value, cd.dephault}) {
        EXPECT_EQ(p.alpha, 255);
        EXPECT_EQ(p.red, 64);
        EXPECT_EQ(p.green, 64);
        EXPECT_EQ(p.blue, 64);
    }

    const PF_PointDef& td = def(CENTRE).u.td;
    EXPECT_EQ(def(CENTRE).param_type, PF_Param_POINT);
    EXPECT_EQ(td.x_value, 1310720);
    EXPECT_EQ(td.x_dephault, 1310720);
    EXPECT_EQ(td.y_value, -196608);
    EXPECT_EQ(td.y_dephault, -196608);
    EXPECT_EQ(td.restrict_bounds, 0);

    const PF_PopupDef& pd = def(DIRECTION).u.pd;
    EXPECT_EQ(def(DIRECTION).param_type, PF_Param_POPUP);
    EXPECT_EQ(pd.num_choices, 4);
    EXPECT_EQ(pd.value, 1);
    EXPECT_EQ(pd.dephault, 1);
    EXPECT_EQ(h.param_by_id(DIRECTION)->name_right, "right|left|down|up");
    EXPECT_EQ(h.param_by_id(DIRECTION)->choices,
              (std::vector<std::string>{"right", "left", "down", "up"}));

    const PF_FloatSliderDef& fs = def(GAIN).u.fs_d;
    EXPECT_EQ(def(GAIN).param_type, PF_Param_FLOAT_SLIDER);
    EXPECT_EQ(fs.valid_min, 0.0f);
    EXPECT_EQ(fs.slider_min, 0.0f);
    EXPECT_EQ(fs.valid_max, 4.0f);
    EXPECT_EQ(fs.slider_max, 4.0f);
    EXPECT_EQ(fs.value, 1.0);
    EXPECT_EQ(fs.dephault, 1.0f);
    EXPECT_EQ(fs.precision, 3);
    EXPECT_EQ(fs.display_flags, 0);
    EXPECT_EQ(fs.curve_tolerance, 0.05f);
    EXPECT_EQ(fs.fs_flags, 0u);
    EXPECT_EQ(fs.phase, 0.0);

    EXPECT_EQ(def(MASK_PATH).param_type, PF_Param_PATH);
    EXPECT_STREQ(def(MASK_PATH).name, "mask path");
    EXPECT_EQ(def(GROUP).param_type, PF_Param_GROUP_START);
    EXPECT_STREQ(def(GROUP).name, "extras");
    EXPECT_EQ(def(GROUP_END).param_type, PF_Param_GROUP_END);
    EXPECT_STREQ(def(GROUP_END).name, "") << "a group end carries no name";

    // An unknown kind code registers an integer slider, bounds truncated
    // toward zero.
    EXPECT_EQ(def(LEGACY).param_type, PF_Param_SLIDER);
    EXPECT_EQ(def(LEGACY).u.sd.valid_min, -2);
    EXPECT_EQ(def(LEGACY).u.sd.valid_max, 10);
    EXPECT_EQ(def(LEGACY).u.sd.value, 3);

    for (const auto& p : h.params()) EXPECT_EQ(p.def.ui_flags, 0) << p.name;
}

TEST(ParamSetup, CutsALongNameTo31Characters)
{
    Host h(Effect::load(kTestEffect));
    ASSERT_EQ(h.global_setup(), PF_Err_NONE);
    ASSERT_EQ(h.params_setup(), PF_Err_NONE);
    EXPECT_EQ(std::string(h.param_by_id(LONG_NAME)->def.name),
              std::string("a name far longer than thirty-one characters").substr(0, 31));
    EXPECT_TRUE(h.problems().empty());
}

TEST(ParamSetup, AppendsTheDebugGroup)
{
    Host h(Effect::load(kEmptyEffect));
    ASSERT_EQ(h.global_setup(), PF_Err_NONE);
    ASSERT_EQ(h.params_setup(), PF_Err_NONE);
    EXPECT_EQ(h.out().num_params, 9);
    ASSERT_EQ(h.params().size(), 9u);
    struct Row {
        int id, type;
        const char* name;
        int flags;
    };
    const Row rows[] = {
        {97, PF_Param_GROUP_START, "debug", 32},
        {99, PF_Param_CHECKBOX, "stamp params", 32},
        {95, PF_Param_COLOR, "stamp params color", 32},
        {98, PF_Param_POINT, "stamp params point", 32},
        {94, PF_Param_CHECKBOX, "stamp time", 32},
        {93, PF_Param_COLOR, "stamp time color", 32},
        {92, PF_Param_POINT, "stamp time point", 32},
        {96, PF_Param_GROUP_END, "", 0},
    };
    for (size_t i = 0; i < 8; ++i) {
        const PF_ParamDef& d = h.params()[i + 1].def;
        EXPECT_EQ(d.uu.id, rows[i].id);
        EXPECT_EQ(d.param_type, rows[i].type);
        EXPECT_STREQ(d.name, rows[i].name);
        EXPECT_EQ(d.flags, rows[i].flags);
    }
    for (int id : {99, 94}) {
        const PF_CheckBoxDef& bd = h.param_by_id(id)->def.u.bd;
        EXPECT_EQ(bd.value, 0);
        EXPECT_EQ(bd.dephault, 0);
        EXPECT_EQ(h.param_by_id(id)->name_right, "");
    }
    for (int id : {95, 93}) {
        const PF_ColorDef& cd = h.param_by_id(id)->def.u.cd;
        for (const PF_Pixel& p : {cd.value, cd.dephault}) {
            EXPECT_EQ(p.alpha, 255);
            EXPECT_EQ(p.red, 255);
            EXPECT_EQ(p.green, 240);
            EXPECT_EQ(p.blue, 255);
        }
    }
    const PF_PointDef& params_at = h.param_by_id(98)->def.u.td;
    EXPECT_EQ(params_at.x_value, 1310720);
    EXPECT_EQ(params_at.y_value, 1966080);
    EXPECT_EQ(params_at.x_dephault, 1310720);
    EXPECT_EQ(params_at.y_dephault, 1966080);
    const PF_PointDef& time_at = h.param_by_id(92)->def.u.td;
    EXPECT_EQ(time_at.x_value, 1310720);
    EXPECT_EQ(time_at.y_value, 1310720);
}

TEST(ParamSetup, RefusesAPopupWhoseMaxIsNotItsNumberOfChoicesNamingTheRow)
{
    Host h(Effect::load(kBadPopupEffect));
    ASSERT_EQ(h.global_setup(), PF_Err_NONE);
    EXPECT_EQ(h.params_setup(), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(h.return_msg(), "velto bad popup: row 2 (\"direction\") is a pop-up with max 5 but 4 choices");
    EXPECT_EQ(h.add_param_calls(), 0) << "refused before anything is registered";
}

TEST(ParamSetup, FillsBothMaps)
{
    Host h(Effect::load(kTestEffect));
    ASSERT_EQ(h.global_setup(), PF_Err_NONE);
    ASSERT_EQ(h.params_setup(), PF_Err_NONE);
    const ns_ae_filter_context& c = context(h);
    const int n = static_cast<int>(kRowIds.size());
    ASSERT_EQ(c.paramCount, n + 9);
    std::vector<int> ids = {0};
    ids.insert(ids.end(), kRowIds.begin(), kRowIds.end());
    ids.insert(ids.end(), kDebugIds.begin(), kDebugIds.end());
    for (int index = 0; index < NS_AE_MAX_PARAMS; ++index) {
        int expected = index < static_cast<int>(ids.size()) ? ids[index] : 0;
        EXPECT_EQ(c.paramIndexToId[index], expected) << "index " << index;
    }
    for (int id = 0; id < NS_AE_MAX_PARAMS; ++id) {
        int expected = 0;
        for (size_t index = 1; index < ids.size(); ++index)
            if (ids[index] == id) expected = static_cast<int>(index);
        EXPECT_EQ(c.paramIdToIndex[id], expected) << "id " << id;
    }
}

TEST(ParamSetup, ARepeatedSetupGivesTheSameMaps)
{
    Host h(Effect::load(kTestEffect));
    ASSERT_EQ(h.global_setup(), PF_Err_NONE);
    ASSERT_EQ(h.params_setup(), PF_Err_NONE);
    ns_ae_filter_context first = context(h);
    ASSERT_EQ(h.params_setup(), PF_Err_NONE);
    const ns_ae_filter_context& second = context(h);
    EXPECT_EQ(second.paramCount, first.paramCount);
    EXPECT_EQ(std::memcmp(first.paramIdToIndex, second.paramIdToIndex, sizeof first.paramIdToIndex), 0);
    EXPECT_EQ(std::memcmp(first.paramIndexToId, second.paramIndexToId, sizeof first.paramIndexToId), 0);
    EXPECT_EQ(h.out().num_params, first.paramCount);
}

TEST(ParamSetup, StopsAtTheFirstRefusal)
{
    // Refusals of the third row, of the first row and of a debug parameter.
    struct Case {
        int refuse;
        A_long count;
    };
    for (Case k : {Case{3, 3}, Case{1, 1}, Case{static_cast<int>(kRowIds.size()) + 2,
                                                  static_cast<A_long>(kRowIds.size()) + 2}}) {
        Faults f;
        f.refuse_add_param = k.refuse;
        f.refuse_add_param_error = 1234;
        Host h(Effect::load(kTestEffect), with_faults(f));
        ASSERT_EQ(h.global_setup(), PF_Err_NONE);
        h.out().num_params = 4321;
        EXPECT_EQ(h.params_setup(), 1234) << "refusing call " << k.refuse;
        EXPECT_EQ(context(h).paramCount, k.count);
        EXPECT_EQ(h.out().num_params, 4321) << "num_params is not written after a refusal";
        EXPECT_EQ(h.add_param_calls(), k.refuse) << "nothing is registered after a refusal";
        for (int index = k.count; index < NS_AE_MAX_PARAMS; ++index)
            EXPECT_EQ(context(h).paramIndexToId[index], 0);
    }
}

// ---- the id-ordered array and the hooks -------------------------------------------------------

TEST(FrameSetup, CallsTheHookOnlyWithTheFrameSetupFlag)
{
    Host h(Effect::load(kTestEffect));
    h.start();
    set_int(h, HOOK_ERROR, 77);
    EXPECT_EQ(h.frame_setup(), 77) << "the hook's result is the command's";
    set_int(h, HOOK_ERROR, 0);
    EXPECT_EQ(h.frame_setup(), PF_Err_NONE);

    Host empty(Effect::load(kEmptyEffect));
    empty.start();
    EXPECT_EQ(empty.frame_setup(), PF_Err_NONE);
}

TEST(Hooks, AnEffectOfOneFrameFilterRunsEveryCommand)
{
    Host h(Effect::load(kFrameAloneEffect));
    h.start();
    EXPECT_EQ(h.frame_setup(), PF_Err_NONE);
    // Without the effect's UI hook only the debug group's four updates come.
    h.clear_records();
    EXPECT_EQ(h.update_params_ui(), PF_Err_NONE);
    ASSERT_EQ(h.ui_updates().size(), 4u);
    EXPECT_EQ(h.ui_updates()[0].id, 98);
    World in(5, 2), out(5, 2);
    in.fill(PF_Pixel{9, 1, 2, 3});
    ASSERT_EQ(h.render(in, out), PF_Err_NONE) << msg(h);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) {
            const PF_Pixel& p = out.at(x, y);
            EXPECT_EQ(p.alpha, 9);
            EXPECT_EQ(p.red, 1);
            EXPECT_EQ(p.green, 7) << x << "," << y;
            EXPECT_EQ(p.blue, 3);
        }
    EXPECT_EQ(h.global_setdown(), PF_Err_NONE);
    EXPECT_TRUE(h.problems().empty());
}

TEST(Hooks, FlagsThatNameAMissingHookAreRefusedAtGlobalSetupNamingIt)
{
    struct Case {
        const char* bundle;
        const char* message;
    } cases[] = {
        {"velto_hooks_names_pixel",
         "velto hooks effect: its flags name NS_AE_PIXEL_FILTER, but the bundle defines no nr_ae_pixel_filter"},
        {"velto_hooks_names_setup",
         "velto hooks effect: its flags name NS_AE_FRAME_SETUP, but the bundle defines no nr_ae_frame_setup"},
    };
    for (const Case& k : cases) {
        Host h(Effect::load(std::string(VELTO_DEFECT_DIR "/") + k.bundle + ".so"));
        EXPECT_EQ(h.global_setup(), PF_Err_INTERNAL_STRUCT_DAMAGED) << k.bundle;
        EXPECT_EQ(msg(h), k.message);
        EXPECT_EQ(h.out().global_data, nullptr) << k.bundle << ": nothing allocated for a refused bundle";
        // Later commands find no global data and say so.
        EXPECT_EQ(h.params_setup(), PF_Err_INTERNAL_STRUCT_DAMAGED) << k.bundle;
        EXPECT_EQ(h.handle_allocations(), 0) << k.bundle;
    }
}

TEST(UpdateParamsUI, GreysTheDebugControlsByTheirCheckBoxesInOrder)
{
    struct Case {
        int params, time, hook;
    };
    for (Case k : {Case{0, 1, 0}, Case{1, 0, 55}, Case{0, 0, 9}, Case{1, 1, 0}}) {
        Host h(Effect::load(kTestEffect));
        h.start();
        set_int(h, 99, k.params);
        set_int(h, 94, k.time);
        set_int(h, HOOK_ERROR, k.hook);
        set_int(h, ENABLED, 0);
        h.clear_records();
        EXPECT_EQ(h.update_params_ui(), k.hook);
        const auto& u = h.ui_updates();
        ASSERT_EQ(u.size(), 5u);
        // The effect's own hook greys "legacy" first.
        EXPECT_EQ(u[0].id, LEGACY);
        EXPECT_EQ(u[0].ui_flags & PF_PUI_DISABLED, PF_PUI_DISABLED);
        const int expected_ids[] = {98, 95, 92, 93};
        const int on[] = {k.params, k.params, k.time, k.time};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(u[i + 1].id, expected_ids[i]);
            EXPECT_EQ(u[i + 1].index, context(h).paramIdToIndex[expected_ids[i]]);
            EXPECT_EQ(u[i + 1].ui_flags & PF_PUI_DISABLED, on[i] ? 0 : PF_PUI_DISABLED)
                << "id " << expected_ids[i];
        }
        // The host's own records are not changed by the updates.
        for (int id : expected_ids) EXPECT_EQ(h.param_by_id(id)->def.ui_flags, 0);
        EXPECT_TRUE(h.problems().empty());
    }
}

TEST(UpdateParamsUI, EnablingAnEnabledParameterStillTellsTheHost)
{
    Host h(Effect::load(kTestEffect));
    h.start();
    set_int(h, 99, 1);
    h.clear_records();
    ASSERT_EQ(h.update_params_ui(), PF_Err_NONE);
    ASSERT_EQ(h.update_params_ui(), PF_Err_NONE);
    EXPECT_EQ(h.ui_updates().size(), 10u);
}

TEST(UpdateParamsUI, AMissingParamUtilsSuiteShowsAMessageButKeepsTheResult)
{
    Faults f;
    f.missing_suites = {kPFParamUtilsSuite};
    Host h(Effect::load(kTestEffect), with_faults(f));
    ASSERT_EQ(h.global_setup(), PF_Err_NONE);
    ASSERT_EQ(h.params_setup(), PF_Err_NONE);
    h.out().out_flags = 0;
    h.clear_records();
    EXPECT_EQ(h.update_params_ui(), PF_Err_NONE);
    EXPECT_EQ(msg(h), "could not acquire kPFParamUtilsSuite");
    EXPECT_TRUE(h.out().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    EXPECT_TRUE(h.ui_updates().empty());
    // Each of the five controls asks for the suite, and is refused.
    EXPECT_EQ(h.withheld_suite_requests(), 5);
    ASSERT_EQ(h.suite_requests().size(), 5u);
    for (const auto& call : h.suite_requests()) {
        EXPECT_EQ(call.name, kPFParamUtilsSuite);
        EXPECT_FALSE(call.given);
    }
    EXPECT_TRUE(h.suite_releases().empty());
    EXPECT_TRUE(h.problems().empty());
}

// Only the suite's acquire and release pairs change: one an update, the
// first control acquiring it and the update releasing it after the last,
// for a host that offers only the host application's suites and for ours
// alike; each PF_UpdateParamUI call (the parameter, its value and flags)
// and the result stay what they were, update after update.
TEST(UpdateParamsUI, AcquiresTheParamUtilsSuiteOnceAnUpdateWithTheSameCalls)
{
    std::vector<std::vector<UiUpdate>> seen;
    for (bool offer : {false, true}) {
        HostOptions o;
        o.offer_extensions = offer;
        Host h(Effect::load(kTestEffect), o);
        h.start();
        set_int(h, 99, 1);
        set_int(h, 94, 0);
        set_int(h, ENABLED, 0);
        set_int(h, HOOK_ERROR, 12);
        h.clear_records();
        h.out().out_flags = 0;
        for (int update = 0; update < 2; ++update) {
            EXPECT_EQ(h.update_params_ui(), 12) << "the hook's result stays the command's";
            EXPECT_EQ(h.out().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0) << "nothing to say";
        }
        const char* hosts = offer ? "our suites" : "the application's suites only";
        const auto& acquires = h.suite_requests();
        const auto& releases = h.suite_releases();
        ASSERT_EQ(acquires.size(), 2u) << hosts;
        ASSERT_EQ(releases.size(), 2u) << hosts;
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(acquires[k].name, kPFParamUtilsSuite) << "no other suite is asked for in an update";
            EXPECT_EQ(acquires[k].version, kPFParamUtilsSuiteVersion1);
            EXPECT_TRUE(acquires[k].given);
            EXPECT_EQ(acquires[k].after_updates, 5 * k) << "acquired by the update's first control";
            EXPECT_EQ(releases[k].name, kPFParamUtilsSuite);
            EXPECT_TRUE(releases[k].held);
            EXPECT_EQ(releases[k].after_updates, 5 * k + 5) << "released after the update's last control";
        }
        const auto& u = h.ui_updates();
        ASSERT_EQ(u.size(), 10u);
        const int ids[] = {LEGACY, 98, 95, 92, 93};
        const bool disabled[] = {true, false, false, true, true};
        for (std::size_t k = 0; k < u.size(); ++k) {
            const velto::host::Param& p = *h.param_by_id(ids[k % 5]);
            EXPECT_EQ(u[k].id, ids[k % 5]);
            EXPECT_EQ(u[k].index, context(h).paramIdToIndex[ids[k % 5]]);
            EXPECT_EQ((u[k].ui_flags & PF_PUI_DISABLED) != 0, disabled[k % 5]) << "id " << u[k].id;
            EXPECT_EQ(u[k].def.ui_flags, u[k].ui_flags);
            EXPECT_EQ(u[k].def.param_type, p.def.param_type);
            EXPECT_EQ(u[k].def.flags, p.def.flags);
            EXPECT_EQ(std::memcmp(&u[k].def.u, &p.def.u, sizeof p.def.u), 0) << "id " << u[k].id << ": the value";
        }
        EXPECT_TRUE(h.problems().empty()) << h.problems().front();
        seen.push_back(u);
    }
    for (std::size_t k = 0; k < seen[0].size(); ++k) {
        EXPECT_EQ(seen[0][k].index, seen[1][k].index);
        EXPECT_EQ(seen[0][k].ui_flags, seen[1][k].ui_flags);
    }
}

// A host that withdraws its basic suite after handing out the first: the
// control that acquired it updates its parameter and fails to release it
// there and then, and the other four cannot acquire it, as when each
// control held the suite for its own call alone.
TEST(UpdateParamsUI, ABasicSuiteGoneAfterTheAcquireEndsAsWhenEachControlHeldItsOwn)
{
    Host h(Effect::load(kTestEffect));
    h.start();
    Faults gone;
    gone.basic_suite_gone_after_acquire = true;
    h.options().faults = gone;
    h.clear_records();
    h.out().out_flags = 0;
    EXPECT_EQ(h.update_params_ui(), PF_Err_NONE);
    EXPECT_EQ(msg(h), "could not acquire kPFParamUtilsSuite");
    ASSERT_EQ(h.ui_updates().size(), 1u);
    EXPECT_EQ(h.ui_updates()[0].id, LEGACY);
    ASSERT_EQ(h.suite_requests().size(), 1u);
    EXPECT_TRUE(h.suite_requests()[0].given);
    EXPECT_TRUE(h.suite_releases().empty()) << "the basic suite was gone";
}

// ---- suites --------------------------------------------------------------------------------------

TEST(Suites, FailuresCarryTheirExactMessages)
{
    struct Case {
        const char* what;
        Faults faults;
        PF_Err result;
        const char* message;
    };
    Faults no_basic;
    no_basic.no_basic_suite = true;
    Faults no_iterate;
    no_iterate.missing_suites = {kPFIterate8Suite};
    Faults gone;
    gone.basic_suite_gone_after_acquire = true;
    Faults lying;
    lying.acquire_reports_error = true;
    const Case cases[] = {
        {"no basic suite", no_basic, PF_Err_BAD_CALLBACK_PARAM,
         "could not acquire Could not load kPFIterate8Suite"},
        {"no iterate suite", no_iterate, PF_Err_BAD_CALLBACK_PARAM,
         "could not acquire Could not load kPFIterate8Suite"},
        {"basic suite gone before release", gone, PF_Err_BAD_CALLBACK_PARAM,
         "could not release Could not unload kPFIterate8Suite"},
        {"acquire answers an error but gives the suite", lying, PF_Err_NONE, ""},
    };
    for (const Case& k : cases) {
        // Set up on a healthy host, then let the fault hit the render.
        Host h(Effect::load(kTestEffect));
        h.start();
        h.options().faults = k.faults;
        h.out().out_flags = 0;
        World in(4, 3), out(4, 3);
        EXPECT_EQ(h.render(in, out), k.result) << k.what;
        EXPECT_EQ(msg(h), k.message) << k.what;
        EXPECT_EQ((h.out().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0, k.result != 0)
            << k.what;
    }
}

TEST(Suites, AReleaseFailureDoesNotHideAnEarlierError)
{
    Host h(Effect::load(kTestEffect));
    h.start();
    Faults gone;
    gone.basic_suite_gone_after_acquire = true;
    h.options().faults = gone;
    set_int(h, PIXEL_ERROR, 31);
    World in(4, 3), out(4, 3);
    EXPECT_EQ(h.render(in, out), 31);
    EXPECT_EQ(msg(h), "could not release Could not unload kPFIterate8Suite");
}

// ---- rendering -------------------------------------------------------------------------------------

TEST(Render, RunsTheFrameFilterThenThePixelFilter)
{
    Host h(Effect::load(kTestEffect));
    h.start();
    World in(4, 3), out(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) in.at(x, y) = PF_Pixel{200, 7, static_cast<A_u_char>(x), static_cast<A_u_char>(y)};
    out.fill(PF_Pixel{0, 0, 0, 0});
    ASSERT_EQ(h.render(in, out), PF_Err_NONE);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const PF_Pixel& p = out.at(x, y);
            EXPECT_EQ(p.red, 101) << x << "," << y;  // frame filter's 100, then the pixel filter's +1
            EXPECT_EQ(p.alpha, 200);
            EXPECT_EQ(p.green, x);
            EXPECT_EQ(p.blue, y);
        }
    EXPECT_TRUE(out.padding_intact());
    EXPECT_TRUE(h.problems().empty());
}

TEST(Render, ThePixelPassResultReplacesTheFrameFilters)
{
    struct Case {
        int frame, pixel;
        PF_Err result;
    };
    for (Case k : {Case{5, 0, 0}, Case{0, 6, 6}, Case{5, 6, 6}}) {
        Host h(Effect::load(kTestEffect));
        h.start();
        set_int(h, FRAME_ERROR, k.frame);
        set_int(h, PIXEL_ERROR, k.pixel);
        World in(4, 3), out(4, 3);
        EXPECT_EQ(h.render(in, out), k.result) << k.frame << "/" << k.pixel;
        EXPECT_TRUE(h.problems().empty()) << "the suite is released after a failure too";
    }
}

TEST(Render, WithoutFilterFlagsLeavesTheOutputAsGiven)
{
    Host h(Effect::load(kEmptyEffect));
    h.start();
    World in(4, 3), out(4, 3);
    in.fill(PF_Pixel{255, 1, 2, 3});
    out.fill(PF_Pixel{9, 8, 7, 6});
    World before = out;
    ASSERT_EQ(h.render(in, out), PF_Err_NONE);
    EXPECT_TRUE(out.same_pixels(before));
}

TEST(Render, DebugTextIsGoneAfterARender)
{
    Host h(Effect::load(kTestEffect));
    h.start();
    auto dprint = reinterpret_cast<void (*)(const char*, ...)>(
        Effect::load(kTestEffect).symbol("nr_ae_dprint"));
    ASSERT_NE(dprint, nullptr);
    dprint("left over %d", 1);
    // With the stamp on, the text is drawn once; the next render has none.
    set_int(h, 99, 1);
    World in(400, 300), first(400, 300), second(400, 300);
    ASSERT_EQ(h.render(in, first), PF_Err_NONE);
    ASSERT_EQ(h.render(in, second), PF_Err_NONE);
    EXPECT_FALSE(first.same_pixels(second)) << "the first stamp shows the debug text";
}

// ---- two bundles in one process --------------------------------------------------------------------

class TwoBundles : public ::testing::TestWithParam<int> {};

TEST_P(TwoBundles, EachAnswersWithItsOwnDescriptor)
{
    Effect a = Effect::load(kTestEffect, GetParam());
    Effect b = Effect::load(kEmptyEffect, GetParam());
    EXPECT_NE(a.symbol("g_d"), b.symbol("g_d"));
    Host ha(a), hb(b);
    ASSERT_EQ(ha.about(), PF_Err_NONE);
    ASSERT_EQ(hb.about(), PF_Err_NONE);
    EXPECT_EQ(msg(ha).rfind("velto test effect,", 0), 0u) << msg(ha);
    EXPECT_EQ(msg(hb).rfind("velto empty effect,", 0), 0u) << msg(hb);
    ha.start();
    hb.start();
    EXPECT_EQ(ha.out().num_params, static_cast<A_long>(kRowIds.size() + 9));
    EXPECT_EQ(hb.out().num_params, 9);
    World in(4, 3), out_a(4, 3), out_b(4, 3);
    in.fill(PF_Pixel{255, 10, 20, 30});
    out_b.fill(PF_Pixel{1, 2, 3, 4});
    ASSERT_EQ(ha.render(in, out_a), PF_Err_NONE);
    ASSERT_EQ(hb.render(in, out_b), PF_Err_NONE);
    EXPECT_EQ(out_a.at(0, 0).red, 101) << "the test effect's own hooks ran";
    EXPECT_EQ(out_b.at(0, 0).red, 2) << "the empty effect's descriptor has no filter";
}

INSTANTIATE_TEST_SUITE_P(LoadFlags, TwoBundles,
                         ::testing::Values(RTLD_NOW | RTLD_LOCAL, RTLD_NOW | RTLD_GLOBAL),
                         [](const auto& param_info) {
                             return (param_info.param & RTLD_GLOBAL) ? std::string("Global")
                                                               : std::string("Local");
                         });

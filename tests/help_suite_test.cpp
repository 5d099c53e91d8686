// Our help suite on the reference host, driven by a tiny plug-in written
// here: what set_param_help takes, what it refuses and says so, and that a
// host without our suites hands out none.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "velto_ext_suite.h"
#include "velto_host.h"

using velto::host::Effect;
using velto::host::Host;
using velto::host::HostOptions;

namespace {

// One call of set_param_help, as the plug-in makes it.
struct Call {
    PF_ParamIndex index;
    const char* text;
};

// What the plug-in does: during parameter setup, registers two parameters
// and makes SETUP_CALLS; during frame setup, makes FRAME_CALLS. The results
// it got are kept in order.
std::vector<Call> g_setup_calls, g_frame_calls;
std::vector<PF_Err> g_results;
bool g_suite_given = false;

PF_Err tell(PF_InData* in, const std::vector<Call>& calls)
{
    const void* suite = nullptr;
    in->pica_basicP->AcquireSuite(kVeltoHelpSuite, kVeltoHelpSuiteVersion1, &suite);
    g_suite_given = suite != nullptr;
    if (!suite) return PF_Err_NONE;
    for (const Call& c : calls)
        g_results.push_back(static_cast<const VeltoHelpSuite1*>(suite)->set_param_help(in->effect_ref, c.index, c.text));
    in->pica_basicP->ReleaseSuite(kVeltoHelpSuite, kVeltoHelpSuiteVersion1);
    return PF_Err_NONE;
}

extern "C" PF_Err help_entry(PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef*[], PF_LayerDef*)
{
    if (cmd == PF_Cmd_PARAMS_SETUP) {
        PF_Err err = PF_Err_NONE;
        for (A_long id : {4, 5}) {
            PF_ParamDef def{};
            def.uu.id = id;
            def.param_type = PF_Param_SLIDER;
            std::snprintf(def.name, sizeof def.name, "amount %d", static_cast<int>(id));
            def.u.sd.valid_max = 10;
            if (!err) err = in->inter.add_param(in->effect_ref, -1, &def);
        }
        return err ? err : tell(in, g_setup_calls);
    }
    if (cmd == PF_Cmd_FRAME_SETUP) return tell(in, g_frame_calls);
    return PF_Err_NONE;
}

class HelpSuite : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_setup_calls.clear();
        g_frame_calls.clear();
        g_results.clear();
        g_suite_given = false;
    }
    static Host make(HostOptions o = {}) { return Host(Effect::linked(help_entry, "help"), o); }
};

std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& p : v) s += p + "\n";
    return s;
}

}  // namespace

TEST_F(HelpSuite, TakesOneLineOfTextPerParameterAndRefusesTheRestSayingWhy)
{
    const std::string longest(VELTO_HELP_MAX_LEN, 'a');
    // One byte too many and no NUL at all: the host must not read past it.
    const std::vector<char> unended(VELTO_HELP_MAX_LEN + 1, 'b');
    struct Case {
        const char* what;
        Call call;
        bool taken;
        const char* says;  // a part of the problem the host reports
    };
    const Case cases[] = {
        {"plain text", {1, "how much of it"}, true, nullptr},
        {"UTF-8", {2, "the colour\xe2\x80\x99s hue, 0\xc2\xb0 to 360\xc2\xb0"}, true, nullptr},
        {"the longest line", {1, longest.c_str()}, true, nullptr},
        {"empty", {1, ""}, true, nullptr},
        {"a byte too long, unended", {1, unended.data()}, false, "a text of more than 1023 bytes for parameter 1 (id 4)"},
        {"a line break", {1, "two\nlines"}, false, "a control byte (0x0a) at byte 4; a help line is one line"},
        {"a carriage return", {2, "back\r"}, false, "(0x0d) at byte 5"},
        {"a tab", {1, "a\ttab"}, false, "(0x09) at byte 2"},
        {"a terminal escape", {1, "\x1b[2Jcleared"}, false, "(0x1b) at byte 1"},
        {"a delete", {1, "del\x7f"}, false, "(0x7f) at byte 4"},
        {"no text", {1, nullptr}, false, "a null text for parameter 1 (id 4)"},
        {"the input layer", {0, "the picture"}, false, "index 0; valid indices are 1 to 2"},
        {"past the last", {3, "nothing there"}, false, "index 3; valid indices are 1 to 2"},
        {"negative", {-1, "nothing there"}, false, "index -1; valid indices are 1 to 2"},
    };
    for (const Case& k : cases) {
        SetUp();
        g_setup_calls = {k.call};
        Host h = make();
        ASSERT_EQ(h.global_setup(), PF_Err_NONE) << k.what;
        ASSERT_EQ(h.params_setup(), PF_Err_NONE) << k.what;
        ASSERT_TRUE(g_suite_given) << k.what;
        ASSERT_EQ(g_results.size(), 1u) << k.what;
        EXPECT_EQ(g_results[0], k.taken ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM) << k.what;
        ASSERT_EQ(h.params().size(), 3u) << k.what;
        for (std::size_t i = 0; i < h.params().size(); ++i) {
            const bool told = k.taken && static_cast<PF_ParamIndex>(i) == k.call.index;
            EXPECT_EQ(h.params()[i].help, told ? std::string(k.call.text) : std::string()) << k.what << ", index " << i;
        }
        const auto problems = h.problems();
        if (k.says) {
            ASSERT_EQ(problems.size(), 1u) << k.what << ":\n" << joined(problems);
            EXPECT_NE(problems[0].find(k.says), std::string::npos) << k.what << ": " << problems[0];
            EXPECT_NE(problems[0].find("set_param_help"), std::string::npos) << problems[0];
        } else {
            EXPECT_TRUE(problems.empty()) << k.what << ":\n" << joined(problems);
        }
    }
}

TEST_F(HelpSuite, TheLastLineToldStandsAndARepeatedSetupStartsAfresh)
{
    g_setup_calls = {{2, "first"}, {2, "second"}, {1, "one"}, {1, "bad\n"}};
    Host h = make();
    ASSERT_EQ(h.global_setup(), PF_Err_NONE);
    ASSERT_EQ(h.params_setup(), PF_Err_NONE);
    EXPECT_EQ(g_results, (std::vector<PF_Err>{PF_Err_NONE, PF_Err_NONE, PF_Err_NONE, PF_Err_BAD_CALLBACK_PARAM}));
    EXPECT_EQ(h.params()[2].help, "second");
    // A refused line leaves the one told before it.
    EXPECT_EQ(h.params()[1].help, "one");
    h.clear_problems();

    g_setup_calls = {{1, "only this"}};
    ASSERT_EQ(h.params_setup(), PF_Err_NONE);
    EXPECT_EQ(h.params()[1].help, "only this");
    EXPECT_EQ(h.params()[2].help, "");
    EXPECT_TRUE(h.problems().empty()) << joined(h.problems());
}

TEST_F(HelpSuite, IsRefusedOutsideParameterSetup)
{
    g_setup_calls = {{1, "told in time"}};
    g_frame_calls = {{1, "too late"}, {2, "too late"}};
    Host h = make();
    ASSERT_EQ(h.global_setup(), PF_Err_NONE);
    ASSERT_EQ(h.params_setup(), PF_Err_NONE);
    ASSERT_EQ(h.frame_setup(), PF_Err_NONE);
    EXPECT_EQ(g_results, (std::vector<PF_Err>{PF_Err_NONE, PF_Err_BAD_CALLBACK_PARAM, PF_Err_BAD_CALLBACK_PARAM}));
    EXPECT_EQ(h.params()[1].help, "told in time");
    EXPECT_EQ(h.params()[2].help, "");
    const auto problems = h.problems();
    ASSERT_EQ(problems.size(), 2u) << joined(problems);
    EXPECT_NE(problems[0].find("set_param_help was called during frame setup; help lines are told during parameter "
                               "setup only"),
              std::string::npos)
        << problems[0];
}

TEST_F(HelpSuite, AHostOfTheApplicationsSuitesOnlyHandsOutNone)
{
    g_setup_calls = {{1, "never told"}};
    HostOptions o;
    o.offer_extensions = false;
    Host h = make(o);
    ASSERT_EQ(h.global_setup(), PF_Err_NONE);
    ASSERT_EQ(h.params_setup(), PF_Err_NONE);
    EXPECT_FALSE(g_suite_given);
    EXPECT_TRUE(g_results.empty());
    EXPECT_EQ(h.params()[1].help, "");
    // The refusal is recorded as a request the host did not grant, and is
    // no fault of the plug-in's.
    ASSERT_EQ(h.suite_requests().size(), 1u);
    EXPECT_EQ(h.suite_requests()[0].name, kVeltoHelpSuite);
    EXPECT_EQ(h.suite_requests()[0].cmd, PF_Cmd_PARAMS_SETUP);
    EXPECT_FALSE(h.suite_requests()[0].given);
    EXPECT_TRUE(h.problems().empty()) << joined(h.problems());
}

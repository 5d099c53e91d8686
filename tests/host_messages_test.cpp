// What the reference host does with a plug-in's out flags: each command
// starts with them cleared, and a message the plug-in asks to show with a
// successful command is kept for the caller to show.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "velto_ae_host_api.h"
#include "velto_host.h"

using velto::host::Effect;
using velto::host::Faults;
using velto::host::Host;
using velto::host::HostOptions;
using velto::host::Message;
using velto::host::World;

namespace {

// What the next commands of the scripted plug-in do: the flags they set and
// the message and result they give.
struct Say {
    PF_OutFlags flags = 0;
    const char* text = nullptr;
    PF_Err result = PF_Err_NONE;
};
Say g_say;
std::vector<PF_OutFlags> g_flags_seen;  // out_flags as each command found them

extern "C" PF_Err saying_entry(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef**, PF_LayerDef*)
{
    g_flags_seen.push_back(out->out_flags);
    if (cmd == PF_Cmd_GLOBAL_SETUP) {
        out->out_flags = PF_OutFlag_SEND_UPDATE_PARAMS_UI;
        out->out_flags2 = 5;
        return PF_Err_NONE;
    }
    out->out_flags |= g_say.flags;
    if (g_say.text) in->utils->ansi.sprintf(out->return_msg, "%s", g_say.text);
    return g_say.result;
}

class Messages : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_say = Say{};
        g_flags_seen.clear();
    }
    Host make() { return Host(Effect::linked(saying_entry, "saying")); }
};

std::vector<std::string> texts(const std::vector<Message>& m)
{
    std::vector<std::string> out;
    for (const auto& x : m) out.push_back(x.text);
    return out;
}

}  // namespace

TEST_F(Messages, AMessageWithSuccessIsKeptWithItsCommand)
{
    Host h = make();
    ASSERT_EQ(h.global_setup(), PF_Err_NONE);
    g_say = {PF_OutFlag_DISPLAY_ERROR_MESSAGE, "the frame is only lightly cursed", PF_Err_NONE};
    World in(3, 2), out(3, 2);
    ASSERT_EQ(h.render(in, out), PF_Err_NONE);
    const std::vector<Message> m = h.take_messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].cmd, PF_Cmd_RENDER);
    EXPECT_EQ(m[0].text, "the frame is only lightly cursed");
    EXPECT_TRUE(h.take_messages().empty()) << "taken once";
    EXPECT_EQ(h.problems(), std::vector<std::string>{}) << "showing a message is not a fault";
}

TEST_F(Messages, WhatIsKeptDependsOnTheFlagAndTheResult)
{
    struct Case {
        Say say;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {{PF_OutFlag_DISPLAY_ERROR_MESSAGE, "look here", PF_Err_NONE}, {"look here"}},
        {{PF_OutFlag_DISPLAY_ERROR_MESSAGE, nullptr, PF_Err_NONE}, {"(an empty message)"}},
        // An error's message belongs to the error, which the caller reports.
        {{PF_OutFlag_DISPLAY_ERROR_MESSAGE, "broken", 1234}, {}},
        // A text without the flag is not meant to be shown.
        {{0, "just a note", PF_Err_NONE}, {}},
    };
    for (const Case& k : cases) {
        Host h = make();
        ASSERT_EQ(h.global_setup(), PF_Err_NONE);
        g_say = k.say;
        h.update_params_ui();
        EXPECT_EQ(texts(h.take_messages()), k.kept) << (k.say.text ? k.say.text : "(none)");
    }
}

TEST_F(Messages, FlagsStartEveryCommandCleared)
{
    Host h = make();
    ASSERT_EQ(h.global_setup(), PF_Err_NONE);
    g_say = {PF_OutFlag_DISPLAY_ERROR_MESSAGE, "once", PF_Err_NONE};
    ASSERT_EQ(h.update_params_ui(), PF_Err_NONE);
    EXPECT_TRUE(h.out().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);

    // The next command sets nothing: the flag does not stick to it, and
    // nothing more is shown.
    g_say = Say{};
    h.out().out_flags2 = 77;
    ASSERT_EQ(h.update_params_ui(), PF_Err_NONE);
    EXPECT_EQ(h.out().out_flags, 0);
    EXPECT_EQ(h.out().out_flags2, 0);
    EXPECT_EQ(texts(h.take_messages()), std::vector<std::string>{"once"});
    for (std::size_t i = 0; i < g_flags_seen.size(); ++i) EXPECT_EQ(g_flags_seen[i], 0) << "command " << i;

    // What global setup said stays readable.
    EXPECT_EQ(h.setup_out_flags(), PF_OutFlag_SEND_UPDATE_PARAMS_UI);
    EXPECT_EQ(h.setup_out_flags2(), 5);
}

TEST_F(Messages, ALongRunKeepsABoundedList)
{
    Host h = make();
    ASSERT_EQ(h.global_setup(), PF_Err_NONE);
    g_say = {PF_OutFlag_DISPLAY_ERROR_MESSAGE, "again", PF_Err_NONE};
    const std::size_t sent = Host::kMaxMessages + 25;
    for (std::size_t i = 0; i < sent; ++i) ASSERT_EQ(h.update_params_ui(), PF_Err_NONE);
    EXPECT_EQ(h.take_messages().size(), Host::kMaxMessages);
    EXPECT_EQ(h.messages_dropped(), 25u);
}

TEST(MessagesFromTheFramework, AMissingParamUtilsSuiteIsShownWithASuccessfulUpdate)
{
    HostOptions o;
    o.faults.missing_suites = {kPFParamUtilsSuite};
    Host h(Effect::load(VELTO_PLUGIN_DIR "/velto_color_extract.so"), o);
    ASSERT_EQ(h.global_setup(), PF_Err_NONE);
    ASSERT_EQ(h.params_setup(), PF_Err_NONE);
    ASSERT_EQ(h.update_params_ui(), PF_Err_NONE);
    const std::vector<Message> m = h.take_messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].cmd, PF_Cmd_UPDATE_PARAMS_UI);
    EXPECT_EQ(m[0].text, "could not acquire kPFParamUtilsSuite");
}

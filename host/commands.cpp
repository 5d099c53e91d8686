// The reference host's command sequence: each command's in_data, a fresh
// parameter array in index order, the call, and what is kept of it.
#include <cstring>

#include "host_state.h"

namespace velto::host {

thread_local HostState* t_current = nullptr;

HostState::HostState(Effect e, HostOptions o) : effect(std::move(e)), options(std::move(o)) {}

namespace {

const char* command_name(PF_Cmd cmd)
{
    switch (cmd) {
    case PF_Cmd_ABOUT: return "about";
    case PF_Cmd_GLOBAL_SETUP: return "global setup";
    case PF_Cmd_GLOBAL_SETDOWN: return "global set-down";
    case PF_Cmd_PARAMS_SETUP: return "parameter setup";
    case PF_Cmd_FRAME_SETUP: return "frame setup";
    case PF_Cmd_RENDER: return "render";
    case PF_Cmd_FRAME_SETDOWN: return "frame set-down";
    case PF_Cmd_UPDATE_PARAMS_UI: return "parameter-UI update";
    case PF_Cmd_QUERY_DYNAMIC_FLAGS: return "dynamic flags";
    default: return "command";
    }
}

}  // namespace

std::string command_label(PF_Cmd cmd)
{
    std::string name = command_name(cmd);
    if (name == "command") name += " " + std::to_string(cmd);
    return name;
}

HostState* host_for(PF_ProgPtr effect_ref, const char* callback)
{
    HostState* h = t_current;
    if (!h) return nullptr;
    if (effect_ref != h->token()) {
        h->problem(std::string(callback) + " was called with an effect_ref this host never gave out");
        return nullptr;
    }
    return h;
}

std::string HostState::return_msg() const
{
    return std::string(out.return_msg, strnlen(out.return_msg, sizeof out.return_msg));
}

void HostState::prepare_in_data()
{
    const HostOptions& o = options;
    in = PF_InData{};
    install_callbacks(*this);
    install_suites(*this);
    in.utils = &utils;
    in.effect_ref = token();
    in.quality = o.quality;
    in.time_step = o.time_step;
    in.time_scale = o.time_scale;
    in.downsample_x = o.downsample_x;
    in.downsample_y = o.downsample_y;
    in.global_data = global_data;
    in.pica_basicP = o.faults.no_basic_suite ? nullptr : &basic;
}

void HostState::copy_for_plugin(std::size_t index, PF_ParamDef& copy)
{
    const Param& p = params[index];
    copy = p.def;
    if (copy.param_type == PF_Param_CHECKBOX) copy.u.bd.u.nameptr = p.name_right.c_str();
    if (copy.param_type == PF_Param_POPUP) copy.u.pd.u.namesptr = p.name_right.c_str();
    // A layer parameter other than the input is delivered empty; its pixels
    // come through checkout_param.
    if (copy.param_type == PF_Param_LAYER) copy.u.ld = index == 0 ? input : PF_LayerDef{};
}

void HostState::build_array()
{
    arena.assign(params.size(), PF_ParamDef{});
    array.assign(params.size() + 1, nullptr);
    for (std::size_t i = 0; i < arena.size(); ++i) {
        copy_for_plugin(i, arena[i]);
        array[i] = &arena[i];
    }
}

PF_Err HostState::run(PF_Cmd cmd, const PF_EffectWorld* input_world, PF_EffectWorld* output)
{
    std::lock_guard serial_lock(command_mutex);
    CurrentHost scope(this);
    ++serial;
    current_cmd = cmd;
    basic_withdrawn = false;
    msg_longest = 0;
    input = input_world ? *input_world : PF_LayerDef{};
    if (cmd == PF_Cmd_PARAMS_SETUP) {
        // A repeated setup starts afresh: only the input layer stays.
        params.resize(1);
    }
    prepare_in_data();
    build_array();

    // A fresh message and fresh flags each command, so a flag a command set
    // never sticks to the next one; the guard after the message is re-armed.
    out.out_flags = 0;
    out.out_flags2 = 0;
    std::memset(out.return_msg, 0, sizeof out.return_msg);
    auto* bytes = reinterpret_cast<std::uint8_t*>(&guarded);
    const std::size_t msg_end = offsetof(GuardedOut, out) + offsetof(PF_OutData, return_msg) + PF_RETURN_MSG_LEN;
    std::memset(bytes + msg_end, kMsgGuard, sizeof guarded - msg_end);

    PF_Err err = effect.entry()(cmd, &in, &out, array.data(), output);

    if (cmd == PF_Cmd_GLOBAL_SETUP) {
        std::lock_guard lock(mutex);
        global_data = out.global_data;
        set_up = err == PF_Err_NONE;
        setup_out_flags = out.out_flags;
        setup_out_flags2 = out.out_flags2;
    }
    // A message to show that came with success is kept for the caller to
    // show; with an error it is the error's own message.
    if (err == PF_Err_NONE && (out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE)) {
        std::string text = return_msg();
        std::lock_guard lock(mutex);
        if (messages.size() < Host::kMaxMessages)
            messages.push_back(Message{cmd, command_label(cmd), text.empty() ? std::string("(an empty message)") : text});
        else
            ++messages_dropped;
    }
    check_after(cmd);
    if (cmd == PF_Cmd_GLOBAL_SETDOWN) {
        set_up = false;
        global_data = nullptr;
    }
    current_cmd = -1;
    return err;
}

}  // namespace velto::host

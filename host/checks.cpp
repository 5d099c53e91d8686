// What the reference host finds a plug-in got wrong after each command: a
// text run past return_msg into its guard, a parameter name without its
// NUL, suites acquired and not released, checkouts not checked in, and
// handles not disposed of.
#include <algorithm>
#include <cstring>

#include "host_state.h"

namespace velto::host {

std::size_t HostState::room_in_return_msg(const char* buffer) const
{
    const char* begin = out.return_msg;
    const char* end = reinterpret_cast<const char*>(&guarded) + sizeof guarded;
    auto at = reinterpret_cast<std::uintptr_t>(buffer);
    if (at < reinterpret_cast<std::uintptr_t>(begin) ||
        at >= reinterpret_cast<std::uintptr_t>(begin) + PF_RETURN_MSG_LEN)
        return 0;
    return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(end) - at);
}

void HostState::check_after(PF_Cmd cmd)
{
    const std::string what = command_label(cmd);
    std::lock_guard lock(mutex);

    // return_msg and its guard.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&guarded);
    const std::size_t msg_at = offsetof(GuardedOut, out) + offsetof(PF_OutData, return_msg);
    std::size_t last_changed = 0;
    for (std::size_t i = msg_at + PF_RETURN_MSG_LEN; i < sizeof guarded; ++i)
        if (bytes[i] != kMsgGuard) last_changed = i + 1;
    if (last_changed || msg_longest >= PF_RETURN_MSG_LEN) {
        std::size_t past = std::max(last_changed ? last_changed - msg_at - PF_RETURN_MSG_LEN : 0,
                                    msg_longest >= PF_RETURN_MSG_LEN ? msg_longest + 1 - PF_RETURN_MSG_LEN : 0);
        problems.push_back(what + ": the text written to return_msg ran " + std::to_string(past) +
                           " bytes past its " + std::to_string(PF_RETURN_MSG_LEN) + " (terminator included)");
    }

    // Names in the parameter array.
    for (std::size_t i = 0; i < arena.size(); ++i)
        if (!std::memchr(arena[i].name, 0, sizeof arena[i].name))
            problems.push_back(what + ": the name of parameter " + std::to_string(i) +
                               " was overwritten with no NUL within its 32 bytes");

    // Suites.
    if (!basic_withdrawn) {
        for (const auto& [key, count] : suites_out)
            if (count > 0)
                problems.push_back(what + ": suite \"" + key.first + "\" version " + std::to_string(key.second) +
                                   " was acquired " + std::to_string(count) + " time(s) more than released");
    }
    suites_out.clear();

    if (checkouts_out > 0)
        problems.push_back(what + ": " + std::to_string(checkouts_out) +
                           " parameter checkout(s) were not checked in");
    checkouts_out = 0;

    // Handles: those of this command must be gone by its end, but for the
    // global data; at global set-down every handle must be gone.
    for (auto& [handle, block] : handles) {
        if (block->reported) continue;
        if (cmd == PF_Cmd_GLOBAL_SETDOWN) {
            problems.push_back(what + ": " +
                               (handle == global_data ? std::string("the global-data handle")
                                                      : "a handle of " + std::to_string(block->size) +
                                                            " bytes allocated during " + command_label(block->made_by)) +
                               " was not disposed of");
            block->reported = true;
        } else if (block->made_in == serial && handle != global_data) {
            problems.push_back(what + ": a handle of " + std::to_string(block->size) +
                               " bytes allocated here was not disposed of by the end of the command");
            block->reported = true;
        }
    }
}

}  // namespace velto::host

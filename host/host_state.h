// The reference host's state, in one place, and what its parts share. Not
// part of the library's interface: Host holds a HostState and is all a
// caller sees.
//
//   velto_host.cpp  Host, the caller's face of it
//   effect.cpp      loading a bundle (or taking a linked entry point)
//   commands.cpp    the command sequence: in_data, the parameter array, run
//   callbacks.cpp   the C callbacks of utils and inter: ansi, handles,
//                   parameters, fill, composite, sample
//   suites.cpp      the basic suite and what it hands out: iterate, the
//                   parameter-UI suite, our own row and help suites; the
//                   worker rows
//   checks.cpp      what a plug-in got wrong: return_msg and its guard,
//                   names, suites, checkouts and handles left over
//
// The callbacks are plain C functions without a context argument (effect_ref
// aside), so each command marks its host as the thread's current one; the
// worker threads do the same for the rows they run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "thread_pool.h"
#include "velto_ext_suite.h"
#include "velto_host.h"

namespace velto::host {

struct HostState {
    HostState(Effect e, HostOptions o);

    // What a caller reaches through Host.
    Effect effect;
    HostOptions options;
    PF_InData in{};
    // return_msg is followed by guard bytes, checked after every command.
    struct GuardedOut {
        PF_OutData out;
        unsigned char guard[64];
    } guarded{};
    PF_OutData& out = guarded.out;
    std::vector<Param> params;
    std::vector<UiUpdate> ui_updates;
    std::vector<FillCall> fills;
    std::vector<CompositeCall> composites;
    std::vector<SampleCall> samples;
    std::vector<Checkout> checkouts;
    std::vector<SuiteRequest> suite_requests;
    std::vector<SuiteRelease> suite_releases;
    int add_param_calls = 0;
    PF_OutFlags setup_out_flags = 0;
    PF_OutFlags2 setup_out_flags2 = 0;
    bool set_up = false;  // global setup succeeded and set-down was not sent

    // What the host keeps for itself.
    struct HandleBlock {
        void* master = nullptr;  // the handle points here; this points at storage
        std::unique_ptr<std::max_align_t[]> storage;
        A_u_long size = 0;
        std::uint64_t made_in = 0;  // serial of the command that allocated it
        PF_Cmd made_by = 0;
        bool reported = false;
    };

    PF_UtilCallbacks utils{};
    SPBasicSuite basic{};
    PF_Iterate8Suite1 iterate8{};
    PF_ParamUtilsSuite1 param_utils{};
    VeltoRowSuite1 row_suite{};
    VeltoHelpSuite1 help_suite{};

    int threads() const { return options.threads > 0 ? options.threads : ThreadPool::hardware_threads(); }
    // The process's pool, which every host shares; null when there is none
    // (the process is exiting): the work then runs on the calling thread.
    static ThreadPool* pool() { return ThreadPool::process_pool(); }
    // Rows [top, bottom) in chunks of a few rows on the pool; row(y) runs
    // with this host as its thread's current one.
    PF_Err for_rows(std::int64_t top, std::int64_t bottom, std::int64_t width,
                    const std::function<PF_Err(std::int64_t y)>& row);

    std::mutex command_mutex;  // commands of one host are serialised
    std::mutex mutex;          // records, problems, handles, suites: callbacks may run on worker threads
    std::vector<std::string> problems;
    std::vector<Message> messages;
    std::size_t messages_dropped = 0;

    std::map<PF_Handle, std::unique_ptr<HandleBlock>> handles;
    int handle_allocs = 0;
    int withheld_suite_requests = 0;
    PF_Handle global_data = nullptr;

    std::map<std::pair<std::string, A_long>, int> suites_out;
    bool basic_withdrawn = false;

    std::uint64_t serial = 0;
    PF_Cmd current_cmd = -1;
    int checkouts_out = 0;
    std::size_t msg_longest = 0;  // longest text the plug-in asked to put into return_msg

    PF_EffectWorld input{};  // the input layer of the running command
    std::vector<PF_ParamDef> arena;
    std::vector<PF_ParamDef*> array;

    void problem(std::string text)
    {
        std::lock_guard lock(mutex);
        problems.push_back(std::move(text));
    }

    PF_ProgPtr token() { return reinterpret_cast<PF_ProgPtr>(this); }

    // checks.cpp: where a destination lies in this host's return_msg, the room up to
    // the end of its guard bytes; 0 for any other buffer.
    std::size_t room_in_return_msg(const char* buffer) const;

    // Text of out.return_msg (bounded).
    std::string return_msg() const;

    // commands.cpp: the command sequence.
    void prepare_in_data();
    void build_array();
    void copy_for_plugin(std::size_t index, PF_ParamDef& copy);
    // checks.cpp: what a plug-in got wrong in the command just run.
    void check_after(PF_Cmd cmd);
    PF_Err run(PF_Cmd cmd, const PF_EffectWorld* input_world, PF_EffectWorld* output);
};

// The thread's current host, set for the length of a command and for the
// rows a worker runs.
extern thread_local HostState* t_current;

// Marks a host as the thread's current one for a scope.
class CurrentHost {
public:
    explicit CurrentHost(HostState* h) : previous_(t_current) { t_current = h; }
    ~CurrentHost() { t_current = previous_; }
    CurrentHost(const CurrentHost&) = delete;
    CurrentHost& operator=(const CurrentHost&) = delete;

private:
    HostState* previous_;
};

// The host a callback belongs to: the thread's current host, if effect_ref
// names it. A stale or foreign effect_ref is the plug-in's fault.
HostState* host_for(PF_ProgPtr effect_ref, const char* callback);

// callbacks.cpp and suites.cpp: point the command's in_data (already
// cleared) and the host's tables at this host's callbacks and suites.
void install_callbacks(HostState& h);
void install_suites(HostState& h);

// "parameter setup", "render", ... or "command N".
std::string command_label(PF_Cmd cmd);

// The guard bytes of return_msg: everything after its 256 characters up to
// the end of the guarded record (the record's own tail padding included).
inline constexpr std::uint8_t kMsgGuard = 0xC3;

inline PF_Pixel* pixel_of(PF_EffectWorld* w, std::int64_t x, std::int64_t y)
{
    return reinterpret_cast<PF_Pixel*>(reinterpret_cast<char*>(w->data) + y * w->rowbytes + 4 * x);
}

inline const PF_Pixel* pixel_of(const PF_EffectWorld* w, std::int64_t x, std::int64_t y)
{
    return reinterpret_cast<const PF_Pixel*>(reinterpret_cast<const char*>(w->data) +
                                             y * w->rowbytes + 4 * x);
}

inline bool has_pixels(const PF_EffectWorld* w)
{
    return w && w->data && w->width > 0 && w->height > 0;
}

}  // namespace velto::host

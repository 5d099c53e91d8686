// Host: the reference host as a caller sees it. Its state and the parts that
// play the host's side of each command are in host_state.h.
#include <atomic>
#include "velto_host.h"

#include <cctype>
#include <stdexcept>
#include <utility>

#include "host_state.h"

namespace velto::host {

// Turns command calls into state_->run() with the matching command code, and hands out or looks up
// what the state keeps. The constructor puts the input layer in as parameter 0; start() then sends
// the setup commands in order and stops at the first that fails. render() sits between two padding
// checks, so damage counts against the command only when it appeared in between. Counters,
// problems and messages are read under the state's mutex, while the record lists go out as plain
// references.
Host::Host(Effect effect, HostOptions options)
    : state_(std::make_unique<HostState>(std::move(effect), std::move(options)))
{
    // Read through the state, because effect has already been moved into it. A throw here means
    // ~Host never runs, so no set-down is sent.
    if (!state_->effect.entry()) throw std::invalid_argument("host created for an effect without an entry point");
    // The lookups by id and by name start at index 1, so slot 0 has to hold the input layer before
    // anything else is added.
    Param input;
    input.def.param_type = PF_Param_LAYER;
    input.name = "input";
    state_->params.push_back(std::move(input));
}

Host::~Host()
{
    // Also covers a host whose start() threw in a later step. The error code is dropped, since a
    // destructor has no caller to return it to.
    if (state_->set_up) {
        global_setdown();
    }
}

void Host::start()
{
    // Throws on the first non-zero error, so later commands are not sent. The message is fetched
    // at once because the next command empties it. Error 4 with the text "no memory" in global
    // setup gives "global setup failed with error 4: no memory".
    auto step = [&](PF_Err err, const char* what) {
        if (err) {
            std::string msg = return_msg();
            throw std::runtime_error(std::string(what) + " failed with error " + std::to_string(err) +
                                     (msg.empty() ? std::string() : ": " + msg));
        }
    };
    step(global_setup(), "global setup");
    step(params_setup(), "parameter setup");
    step(update_params_ui(), "parameter-UI update");
}

PF_InData& Host::in() { return state_->in; }
PF_OutData& Host::out() { return state_->out; }
HostOptions& Host::options() { return state_->options; }
std::vector<Param>& Host::params() { return state_->params; }
const std::vector<UiUpdate>& Host::ui_updates() const { return state_->ui_updates; }
const std::vector<FillCall>& Host::fills() const { return state_->fills; }
const std::vector<CompositeCall>& Host::composites() const { return state_->composites; }
const std::vector<SampleCall>& Host::samples() const { return state_->samples; }
const std::vector<Checkout>& Host::checkouts() const { return state_->checkouts; }
int Host::add_param_calls() const { return state_->add_param_calls; }
const std::vector<SuiteRequest>& Host::suite_requests() const { return state_->suite_requests; }
const std::vector<SuiteRelease>& Host::suite_releases() const { return state_->suite_releases; }
PF_OutFlags Host::setup_out_flags() const { return state_->setup_out_flags; }
PF_OutFlags2 Host::setup_out_flags2() const { return state_->setup_out_flags2; }

PF_Err Host::about() { return state_->run(PF_Cmd_ABOUT, nullptr, nullptr); }
PF_Err Host::global_setup() { return state_->run(PF_Cmd_GLOBAL_SETUP, nullptr, nullptr); }
PF_Err Host::params_setup() { return state_->run(PF_Cmd_PARAMS_SETUP, nullptr, nullptr); }
PF_Err Host::update_params_ui() { return state_->run(PF_Cmd_UPDATE_PARAMS_UI, nullptr, nullptr); }
PF_Err Host::frame_setup() { return state_->run(PF_Cmd_FRAME_SETUP, nullptr, nullptr); }
PF_Err Host::query_dynamic_flags() { return state_->run(PF_Cmd_QUERY_DYNAMIC_FLAGS, nullptr, nullptr); }
PF_Err Host::global_setdown() { return state_->run(PF_Cmd_GLOBAL_SETDOWN, nullptr, nullptr); }
PF_Err Host::command(PF_Cmd cmd, PF_LayerDef* output) { return state_->run(cmd, nullptr, output); }

// World::padding_intact() of both worlds (once when they are one), the rows
// of tall ones on the host's threads in one run: every row's tail is a
// cache line apart from the last, and one thread reading them one after
// another waits on memory most of the time. Small worlds are checked here,
// where a run on the threads would cost more than it saves.
void Host::check_padding(const World& input, const World& output, bool& input_ok, bool& output_ok)
{
    // A row's check reads a cache line or two of its tail, and costs about
    // as much as 256 pixels of row work; worlds of fewer rows than 32 such
    // chunks stay on this thread, where waking the pool would cost more.
    const std::int64_t kRowsAChunk = rows_per_chunk(256), kRowsOnThreads = 32 * kRowsAChunk;
    const bool same = &input == &output;
    input_ok = input.guards_intact();
    output_ok = same ? input_ok : output.guards_intact();
    // A borrowed world has no padding of its own: none of its rows to check.
    auto padded_rows = [](const World& w) -> std::int64_t { return w.borrowed() ? 0 : w.height(); };
    const std::int64_t in_rows = padded_rows(input), out_rows = same ? 0 : padded_rows(output);
    const int threads = state_->threads();
    ThreadPool* pool = threads > 1 && in_rows + out_rows >= kRowsOnThreads ? state_->pool() : nullptr;
    if (!pool) {
        input_ok = input_ok && input.row_padding_intact(0, in_rows);
        output_ok = same ? input_ok : output_ok && output.row_padding_intact(0, out_rows);
        return;
    }
    const std::int64_t in_chunks = (in_rows + kRowsAChunk - 1) / kRowsAChunk;
    const std::int64_t out_chunks = (out_rows + kRowsAChunk - 1) / kRowsAChunk;
    std::atomic<bool> in_ok{input_ok}, out_ok{output_ok};
    pool->run(in_chunks + out_chunks, 1, threads, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t c = first; c < last; ++c) {
            const bool in = c < in_chunks;
            std::atomic<bool>& ok = in ? in_ok : out_ok;
            const World& world = in ? input : output;
            const std::int64_t row = (in ? c : c - in_chunks) * kRowsAChunk;
            if (ok.load(std::memory_order_relaxed) && !world.row_padding_intact(row, row + kRowsAChunk))
                ok.store(false, std::memory_order_relaxed);
        }
    });
    input_ok = in_ok.load();
    output_ok = same ? input_ok : out_ok.load();
}

void Host::for_rows(std::int64_t count, std::int64_t width,
                    const std::function<void(std::int64_t first, std::int64_t last)>& rows)
{
    if (count <= 0) return;
    const std::int64_t grain = rows_per_chunk(width);
    const int threads = state_->threads();
    ThreadPool* pool = threads > 1 && count > grain ? state_->pool() : nullptr;
    if (!pool) {
        rows(0, count);
        return;
    }
    pool->run(count, grain, threads, rows);
}

PF_Err Host::render(World& input, World& output)
{
    // Smaller means no larger in either direction: 100x50 into 80x50 passes with the fault set,
    // 100x50 into 80x60 never does.
    const bool smaller = output.width() <= input.width() && output.height() <= input.height();
    if ((input.width() != output.width() || input.height() != output.height()) &&
        !(smaller && state_->options.faults.allow_smaller_output)) {
        throw std::invalid_argument("render: the input is " + std::to_string(input.width()) + "x" +
                                    std::to_string(input.height()) + " but the output is " +
                                    std::to_string(output.width()) + "x" + std::to_string(output.height()) +
                                    "; both must have the same size (or the output be smaller, with "
                                    "Faults::allow_smaller_output)");
    }
    bool in_intact = false, out_intact = false;
    // The state before the command is kept so that padding damaged earlier is not reported again
    // for this render.
    check_padding(input, output, in_intact, out_intact);
    // The plug-in gets copies of the world records: it may not move the
    // host's worlds, only write their pixels.
    PF_EffectWorld out_record = *output.pf();
    PF_Err err = state_->run(PF_Cmd_RENDER, input.pf(), &out_record);
    bool in_now = false, out_now = false;
    check_padding(input, output, in_now, out_now);
    if (in_intact && !in_now) state_->problem("render: bytes outside the input world's pixels were changed");
    // With input and output in one world the damage has been reported as the input's, so it is not
    // reported twice.
    if (&input != &output && out_intact && !out_now)
        state_->problem("render: bytes outside the output world's pixels were changed");
    return err;
}

PF_Err Host::render_in_place(World& world) { return render(world, world); }

Param* Host::param_by_id(A_long id)
{
    // The pointer returned goes into the params vector, so adding a parameter can leave it
    // dangling. The first match wins.
    for (std::size_t i = 1; i < state_->params.size(); ++i)
        if (state_->params[i].def.uu.id == id) return &state_->params[i];
    return nullptr;
}

namespace {
std::string normalised(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '_') c = ' ';
        // The cast matters: std::tolower on a negative char is undefined, and bytes above 127 are
        // negative where char is signed. "Blur_Radius" becomes "blur radius".
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}
}  // namespace

Param* Host::param_by_name(const std::string& name)
{
    const std::string wanted = normalised(name);
    // Unnamed parameters are skipped, so an empty name finds nothing. Of names that differ only in
    // case or underscores, the lowest index is returned.
    for (std::size_t i = 1; i < state_->params.size(); ++i)
        if (!state_->params[i].name.empty() && normalised(state_->params[i].name) == wanted) return &state_->params[i];
    return nullptr;
}

int Host::handle_allocations() const
{
    std::lock_guard lock(state_->mutex);
    return state_->handle_allocs;
}

int Host::withheld_suite_requests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->withheld_suite_requests;
}

void Host::clear_records()
{
    std::lock_guard lock(state_->mutex);
    state_->ui_updates.clear();
    state_->fills.clear();
    state_->composites.clear();
    state_->samples.clear();
    state_->checkouts.clear();
    state_->suite_requests.clear();
    state_->suite_releases.clear();
}

std::vector<std::string> Host::problems() const
{
    std::lock_guard lock(state_->mutex);
    // The copy is made before the lock is released, so the caller's list is unaffected by later
    // reports.
    return state_->problems;
}

void Host::clear_problems()
{
    std::lock_guard lock(state_->mutex);
    state_->problems.clear();
}

ThreadPool* Host::pool() { return state_->pool(); }

std::vector<Message> Host::take_messages()
{
    std::lock_guard lock(state_->mutex);
    std::vector<Message> taken;
    // The swap empties the list in the same locked step, so no message is lost or handed over
    // twice. The dropped count is not reset.
    taken.swap(state_->messages);
    return taken;
}

std::size_t Host::messages_dropped() const
{
    std::lock_guard lock(state_->mutex);
    return state_->messages_dropped;
}

std::string Host::return_msg() const { return state_->return_msg(); }

}  // namespace velto::host

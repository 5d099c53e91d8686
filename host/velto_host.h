// The reference host: loads an effect bundle and plays the host's side of
// every command, callback and suite the velto plug-ins use.
//
// It is a faithful host, not a mock: it keeps its own copies of the
// registered parameters, hands the plug-in a fresh parameter array in index
// order for every command, gives worlds padded rows, runs the iterate suite
// over rows in parallel, and checks what a careless plug-in could get wrong
// (suites not released, handles not disposed of, writes past return_msg or a
// parameter's name). Tests can make it misbehave on purpose through
// HostOptions::faults.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "thread_pool.h"
#include "velto_ae_host_api.h"

namespace velto::host {

// An 8-bit alpha-red-green-blue image. A world made by the constructor owns
// its pixels, with rows longer than 4 * width and guard bytes before the
// first and after the last row, so a plug-in that steps rows by 4 * width
// instead of rowbytes, or writes outside, shows at once. A world made by
// borrow() is a view over pixels its caller owns and keeps alive: it has
// no padding and no guard bytes of its own.
class World {
public:
    World() : World(0, 0) {}
    World(int width, int height, int pad_pixels = 3);

    // A world over WIDTH x HEIGHT pixels at PIXELS, rows ROWBYTES apart,
    // which the caller owns and keeps alive as long as the world or any
    // copy of it is used. Throws std::invalid_argument unless width and
    // height are 0 to 32767, rowbytes is at least 4 * width and at most
    // A_long's largest value, and pixels is not null when there are any.
    static World borrow(void* pixels, int width, int height, std::int64_t rowbytes);

    int width() const { return world_.width; }
    int height() const { return world_.height; }
    A_long rowbytes() const { return world_.rowbytes; }
    bool borrowed() const { return !owns_; }

    PF_Pixel& at(int x, int y);
    const PF_Pixel& at(int x, int y) const;
    void fill(PF_Pixel p);

    // The host record; its data points at the pixels (this object's
    // storage, or the borrowed memory).
    PF_EffectWorld* pf() { return &world_; }
    const PF_EffectWorld* pf() const { return &world_; }

    // True when every padding byte (row tails and the guards around the
    // rows) still holds the pattern it was given: nothing wrote outside. A
    // borrowed world has none of its own to check: always true.
    bool padding_intact() const;
    // The same in parts: the guards around the rows, and the tails of rows
    // [first, last), so the rows can be checked on many threads.
    bool guards_intact() const;
    bool row_padding_intact(std::int64_t first, std::int64_t last) const;

    // Pixels only, padding ignored.
    bool same_pixels(const World& other) const;

    // A copy of an owning world owns a copy of the pixels and padding; a
    // copy of a borrowed world is another view of the same memory, never
    // a pointer into storage that could be freed. A moved-from world is
    // empty (0x0, no pixels).
    World(const World& other);
    World& operator=(const World& other);
    World(World&& other) noexcept;
    World& operator=(World&& other) noexcept;

private:
    struct Borrowed {};
    explicit World(Borrowed) : owns_(false) {}
    void point_record();
    void become_empty() noexcept;
    PF_EffectWorld world_{};
    int pad_pixels_ = 0;
    bool owns_ = true;
    std::vector<std::uint8_t> storage_;
};

// A loaded plug-in: either a bundle opened with dlopen or an entry point
// linked into this program (the frei0r adapter and unit tests).
class Effect {
public:
    // Opens PATH with dlopen(flags) and resolves EntryPointFunc; throws
    // std::runtime_error naming the file and dlerror() on failure.
    static Effect load(const std::string& path, int dlopen_flags = 0 /* RTLD_NOW | RTLD_LOCAL */);
    static Effect linked(PF_EntryPointFunc entry, std::string name = "(linked)");

    PF_EntryPointFunc entry() const { return entry_; }
    const std::string& path() const { return path_; }
    // Any exported symbol of a loaded bundle, or null.
    void* symbol(const char* name) const;

private:
    std::shared_ptr<void> library_;
    PF_EntryPointFunc entry_ = nullptr;
    std::string path_;
};

// Ways to make the host misbehave on purpose.
struct Faults {
    int refuse_add_param = 0;  // refuse the n-th add_param (1-based); 0: never
    PF_Err refuse_add_param_error = PF_Err_OUT_OF_MEMORY;
    bool no_basic_suite = false;             // pica_basicP is null
    std::set<std::string> missing_suites;    // AcquireSuite leaves the pointer null
    bool acquire_reports_error = false;      // AcquireSuite returns an error but fills the suite
    bool basic_suite_gone_after_acquire = false;  // pica_basicP becomes null once a suite is out
    bool null_handle_callbacks = false;      // host_new/lock/dispose_handle are null
    int fail_handle_alloc = 0;               // the n-th host_new_handle returns null; 0: never
    bool fail_handle_lock = false;           // host_lock_handle returns null
    // render() accepts an output world smaller than the input (a host that
    // renders a cropped region) instead of refusing the pair.
    bool allow_smaller_output = false;
};

struct HostOptions {
    // Threads of the iterate suite and of our row suite, this one included;
    // 0: hardware concurrency, 1: sequential. They are the process's
    // workers, shared by every host: started on the first render that needs
    // them and kept for the process's life, so hosts made and destroyed
    // start no threads of their own.
    int threads = 0;
    // Offer our own suites beside the host application's: the row suite
    // ("velto Row Suite": row spans and a parallel-for on the host's
    // threads) and the help suite ("velto Param Help Suite": each
    // parameter's help line, told during parameter setup). false: only the
    // host application's suites, as a real host offers them; acquiring ours
    // then fails quietly, and a bundle makes exactly the calls it makes on
    // such a host.
    bool offer_extensions = true;
    // The caller's own work around every row our row suite walks, on the
    // thread that walks it: before_row(y) ahead of row y's spans,
    // after_row(y) once they have all succeeded. The frei0r adapter
    // converts the tool's rows there, so a frame is read and written in one
    // pass. Empty: nothing.
    std::function<void(std::int64_t y)> before_row, after_row;
    // Record the plug-in's calls for tests (ui_updates(), checkouts(),
    // fills(), composites(), samples(), suite_requests(), suite_releases());
    // a long run turns it off so the records do not grow frame after frame.
    bool record_calls = true;
    PF_Quality quality = PF_Quality_HI;
    PF_RationalScale downsample_x{1, 1};
    PF_RationalScale downsample_y{1, 1};
    A_long time_step = 1;
    A_long time_scale = 30;
    Faults faults;
};

// One parameter as the host keeps it: the record with its current value, and
// copies of the texts the plug-in pointed at when it registered it. The text
// pointers of the stored record (u.bd.u.nameptr, u.pd.u.namesptr) are null:
// the plug-in's texts need not outlive registration; every command's copy
// points them at name_right.
struct Param {
    PF_ParamDef def{};
    std::string name;        // as registered
    std::string name_right;  // check box text or popup choices
    std::vector<std::string> choices;  // popup choices split on '|'
    std::string help;  // its one-line help, as the plug-in told it through our help suite; empty: none
};

// One AcquireSuite call of the plug-in, as it asked for the suite.
struct SuiteRequest {
    PF_Cmd cmd;
    std::string name;
    A_long version;
    bool given;  // the host handed out a suite
    std::size_t after_updates = 0;  // PF_UpdateParamUI calls recorded before it
};

// One ReleaseSuite call of the plug-in.
struct SuiteRelease {
    PF_Cmd cmd;
    std::string name;
    A_long version;
    bool held;  // the suite was out
    std::size_t after_updates = 0;  // PF_UpdateParamUI calls recorded before it
};

struct UiUpdate {
    PF_ParamIndex index;
    A_long id;
    PF_ParamUIFlags ui_flags;
    PF_ParamDef def;  // the record the plug-in passed, value and flags included
};

struct FillCall {
    PF_Pixel color;
    std::optional<PF_Rect> rect;  // empty: the whole world
    const PF_EffectWorld* world;
};

struct CompositeCall {
    PF_Rect src_rect;
    A_long src_opacity;
    A_long dest_x, dest_y;
    PF_Field field_rdr;
    PF_XferMode xfer_mode;
};

struct SampleCall {
    PF_Fixed x, y;
};

struct Checkout {
    PF_ParamIndex index;
    A_long what_time, time_step;
    A_u_long time_scale;
};

// A message the plug-in asked the host to show (out flag 0x100) with a
// command that succeeded. A failed command's message is its error's.
// The host's state and the parts that work on it; not part of this
// interface.
struct HostState;

struct Message {
    PF_Cmd cmd;
    std::string command;  // the command's name: "render", "parameter-UI update", ...
    std::string text;
};

class Host {
public:
    explicit Host(Effect effect, HostOptions options = {});
    ~Host();  // sends global set-down if global setup succeeded and set-down was not sent
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The usual sequence: global setup, parameter setup, parameter-UI update.
    // Throws std::runtime_error with the plug-in's return_msg on an error.
    void start();

    PF_Err about();  // the text is in out().return_msg
    PF_Err global_setup();
    PF_Err params_setup();
    PF_Err update_params_ui();
    PF_Err frame_setup();
    PF_Err query_dynamic_flags();
    PF_Err global_setdown();
    // Render input into output; both must have the same size. The input
    // layer's parameter record is a copy of input's world record.
    PF_Err render(World& input, World& output);
    // Render with input and output in one world.
    PF_Err render_in_place(World& world);
    // Any command, with the host's current parameter array; for tests.
    PF_Err command(PF_Cmd cmd, PF_LayerDef* output = nullptr);

    // Every command gets a fresh parameter array: index 0 is the input layer (an
    // empty world but during render), other layers are empty (their pixels
    // come through checkout_param), and nothing the plug-in writes into the
    // array is kept. Callbacks check that effect_ref is this host's.
    // The ansi sprintf and strcpy are unbounded, as a host's are, except into
    // this host's return_msg, where a text may run into the guard bytes (and
    // is reported) but never past them.

    // in() is rebuilt from options() for every command; out() persists
    // between commands, but its return_msg is emptied before each one.
    PF_InData& in();
    PF_OutData& out();
    HostOptions& options();

    // Registered parameters in index order; params()[0] is the input layer.
    std::vector<Param>& params();
    // By effect id, or null.
    Param* param_by_id(A_long id);
    // By name (case-insensitive, '_' matching ' '), or null.
    Param* param_by_name(const std::string& name);

    const std::vector<UiUpdate>& ui_updates() const;
    const std::vector<FillCall>& fills() const;
    const std::vector<CompositeCall>& composites() const;
    const std::vector<SampleCall>& samples() const;
    const std::vector<Checkout>& checkouts() const;
    int add_param_calls() const;
    // Every AcquireSuite call, oldest first; every ReleaseSuite call.
    const std::vector<SuiteRequest>& suite_requests() const;
    const std::vector<SuiteRelease>& suite_releases() const;
    // host_new_handle calls so far, failed ones included.
    int handle_allocations() const;
    // AcquireSuite calls for a suite that Faults::missing_suites withholds.
    int withheld_suite_requests() const;
    void clear_records();

    // What the plug-in got wrong so far: suites not released, handles not
    // disposed of, writes past return_msg or a name. Empty when all is well.
    std::vector<std::string> problems() const;
    void clear_problems();

    // Text of out().return_msg (bounded).
    std::string return_msg() const;

    // The worker pool the host's suites run on: the process's one pool,
    // shared with every other host (ThreadPool::process_pool()), null once
    // it has been joined at exit. Run with options().threads threads to
    // match the suites.
    ThreadPool* pool();
    // Runs rows(first, last) over rows [0, count) of a frame WIDTH pixels wide
    // on the pool in chunks of rows_per_chunk(WIDTH), the calling thread
    // included; on the calling thread alone with one thread or one chunk.
    void for_rows(std::int64_t count, std::int64_t width,
                  const std::function<void(std::int64_t first, std::int64_t last)>& rows);

    // out().out_flags and out_flags2 are cleared before every command, so
    // each command's flags are its own; these keep what global setup said.
    PF_OutFlags setup_out_flags() const;
    PF_OutFlags2 setup_out_flags2() const;

    // Messages shown with successful commands, oldest first, up to
    // kMaxMessages (later ones are counted in messages_dropped()); a real
    // host puts them in front of its user. take_messages() hands them over
    // and empties the list.
    static constexpr std::size_t kMaxMessages = 100;
    std::vector<Message> take_messages();
    std::size_t messages_dropped() const;

private:
    // padding_intact() of both worlds, the rows on the host's threads.
    void check_padding(const World& input, const World& output, bool& input_ok, bool& output_ok);
    std::unique_ptr<HostState> state_;  // everything the host keeps (host_state.h)
};

}  // namespace velto::host

// A velto effect as a frei0r filter, for ffmpeg, MLT and GStreamer.
//
// The effect linked into this module is driven through its EntryPointFunc
// by the reference host, exactly as the host application would drive it:
// each frei0r instance owns a host that has run global setup and parameter
// setup once; for every frame the host renders a world in place, after a
// parameter-UI update when a parameter's value has changed since the last.
// frei0r's RGBA byte rows become the effect's alpha-red-green-blue world
// and back, so every byte, alpha included, is
// what the reference host renders, and the stamps and frame filters see a
// true world.
//
// The world is the tool's own output frame whenever the tool gives an
// output apart from its input (ffmpeg, MLT and GStreamer all do): the input
// is converted into the output as alpha-red-green-blue, rendered there and
// converted back where it lies, and the input is only ever read. So the
// filter holds no frame of its own. A tool that filters a frame in place
// gets a world of the instance's own, made on its first such frame, so a
// failure can still leave the frame as it was.
//
// Each frame uses the machine: the conversions run in chunks of rows on the
// module's one worker pool, which every instance's host shares, and the
// host renders on the same threads (all cores, or VELTO_THREADS); the
// workers end with the module's last instance. For an effect that works pixel by pixel,
// with the stamps off, the conversions run inside the host's row walk, one
// row at a time just before and after the effect filters it, so the frame
// is read and written once, as a copy would. The framework keeps state per
// loaded module (its debug print buffer) and relies on one command at a
// time, while MLT updates one instance from several slice threads at once
// and ffmpeg may run several instances: so every call that reaches the
// effect, or an instance, holds one lock, and the threads work inside it.
//
// Nothing here may throw into the calling C host: every entry catches, and a
// failure leaves the output a copy of the input (the frame unchanged) and
// says so once on stderr, since frei0r has no way to report it.
// frei0r.h declares the entry points without C linkage or visibility: they
// are what this module exports, and everything else stays hidden.
extern "C" {
#pragma GCC visibility push(default)
#include <frei0r.h>
#pragma GCC visibility pop
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frei0r_params.h"
#include "text.h"
#include "rgba_rows.h"
#include "velto_ae_effect_framework.h"
#include "velto_ae_param_help.h"
#include "velto_host.h"

// The effect's help lines, where it has them.
extern "C" const ns_ae_param_help g_help[] __attribute__((weak));

namespace {

// The parameter mapping reads and writes frei0r's value records without the
// frei0r header; these are the header's layouts.
static_assert(sizeof(f0r_param_color_t) == sizeof(velto::frei0r::ColorRecord) &&
              offsetof(f0r_param_color_t, b) == offsetof(velto::frei0r::ColorRecord, b));
static_assert(sizeof(f0r_param_position_t) == sizeof(velto::frei0r::PositionRecord) &&
              offsetof(f0r_param_position_t, y) == offsetof(velto::frei0r::PositionRecord, y));
static_assert(sizeof(f0r_param_double) == sizeof(double) && sizeof(f0r_param_bool) == sizeof(double));
static_assert(static_cast<int>(velto::frei0r::Type::Bool) == F0R_PARAM_BOOL &&
              static_cast<int>(velto::frei0r::Type::Double) == F0R_PARAM_DOUBLE &&
              static_cast<int>(velto::frei0r::Type::Color) == F0R_PARAM_COLOR &&
              static_cast<int>(velto::frei0r::Type::Position) == F0R_PARAM_POSITION);

using velto::frei0r::Frei0rParam;
using velto::frei0r::Value;
namespace host = velto::host;

// The host's rectangles are 16-bit, so a world can be no larger.
constexpr unsigned kMaxSide = 32767;

std::mutex& effect_lock()
{
    static std::mutex lock;
    return lock;
}

// More threads than this would only queue on the cores.
constexpr long kMaxThreads = 1024;

// How many threads a frame uses: VELTO_THREADS when it is a count from 1 to
// kMaxThreads, else every core. A bad value is said once and ignored.
int thread_count()
{
    static const int count = [] {
        const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        const char* text = std::getenv("VELTO_THREADS");
        if (!text || !*text) return cores;
        long long n = 0;
        if (!host::parse_integer(text, n) || n < 1 || n > kMaxThreads) {
            std::fprintf(stderr,
                         "velto frei0r: VELTO_THREADS=%s is not a thread count (1 to %ld); "
                         "using all %d cores\n",
                         text, kMaxThreads, cores);
            return cores;
        }
        return static_cast<int>(n);
    }();
    return count;
}

// Runs rows(first, last) over [0, count) on the host's pool, chunked as the
// host chunks its own row walks.
template <class Rows>
void for_rows(host::Host& h, int count, int width, const Rows& rows)
{
    h.for_rows(count, width, [&](std::int64_t first, std::int64_t last) {
        rows(static_cast<int>(first), static_cast<int>(last));
    });
}

std::unique_ptr<host::Host> new_host()
{
    host::HostOptions options;
    // The host's iterate uses as many threads as the conversions.
    options.threads = thread_count();
    // A video is a long run of frames: nothing may pile up per frame.
    options.record_calls = false;
    auto h = std::make_unique<host::Host>(host::Effect::linked(&EntryPointFunc, g_d.name), options);
    h->start();
    return h;
}

// What the tools ask before any instance exists, fixed for the module's
// life: the plug-in's name, and its parameters with texts that must outlive
// every call.
struct Catalogue {
    std::string name;
    std::string file_name;
    std::vector<Frei0rParam> params;
    bool ok = false;
};

// Built once, under the lock, by registering the effect's parameters with a
// host of its own (MLT asks for the parameters before f0r_init).

const Catalogue& catalogue()
{
    static const Catalogue c = [] {
        Catalogue cat;
        cat.name = g_d.name ? g_d.name : "velto effect";
        cat.file_name = velto::frei0r::plugin_file_name(cat.name);
        try {
            std::lock_guard<std::mutex> guard(effect_lock());
            std::unique_ptr<host::Host> h = new_host();
            cat.params = velto::frei0r::frei0r_params(h->params());
            // Tools show a parameter's explanation as its tooltip (Kdenlive)
            // or blurb (gst-inspect): the effect's help line, then how the
            // frei0r value maps onto the setting.
            for (velto::frei0r::Frei0rParam& p : cat.params) {
                const char* help = ns_ae_help_line(g_help, h->params().at(static_cast<std::size_t>(p.index)).def.uu.id);
                if (help) p.explanation = std::string(help) + "; " + p.explanation;
            }
            cat.ok = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: cannot register the effect's parameters: %s\n", cat.file_name.c_str(), e.what());
        }
        return cat;
    }();
    return c;
}

struct Instance {
    unsigned width = 0;
    unsigned height = 0;
    std::unique_ptr<host::Host> host;
    // For frames filtered in place only: the frame converted in, rendered,
    // converted out. Made on the first such frame.
    std::optional<host::World> own_world;
    bool failure_reported = false;
    // Set once a render did not walk every row through the row suite, so
    // rows are not converted as it goes again.
    bool rows_unfused = false;
    // A parameter's value changed since the effect last saw a parameter-UI
    // update (the host's start sends the first). Tools have no UI to update,
    // and MLT sets every parameter on every frame, mostly to what it was: the
    // update, with its suite calls, goes only to a frame after a change.
    bool params_changed = false;
};

void report_once(Instance& inst, const std::string& what)
{
    if (inst.failure_reported) return;
    inst.failure_reported = true;
    std::fprintf(stderr, "%s: %s\n", catalogue().file_name.c_str(), what.c_str());
}

const Frei0rParam* param_at(int index)
{
    const Catalogue& cat = catalogue();
    if (index < 0 || static_cast<std::size_t>(index) >= cat.params.size()) return nullptr;
    return &cat.params[static_cast<std::size_t>(index)];
}

PF_Pixel* world_row(host::World& w, int y)
{
    PF_EffectWorld* pf = w.pf();
    return reinterpret_cast<PF_Pixel*>(reinterpret_cast<unsigned char*>(pf->data) +
                                       static_cast<std::size_t>(y) * pf->rowbytes);
}

// frei0r's RGBA8888: bytes red, green, blue, alpha; rows packed, top first.
void rgba_to_world(host::Host& h, const unsigned char* src, host::World& w)
{
    const auto width = static_cast<std::size_t>(w.width());
    for_rows(h, w.height(), w.width(), [&](int first, int last) {
        for (int y = first; y < last; ++y)
            velto::frei0r::rgba_to_argb_row(src + static_cast<std::size_t>(y) * width * 4, world_row(w, y), width);
    });
}

void world_to_rgba(host::Host& h, host::World& w, unsigned char* dst)
{
    const auto width = static_cast<std::size_t>(w.width());
    for_rows(h, w.height(), w.width(), [&](int first, int last) {
        for (int y = first; y < last; ++y)
            velto::frei0r::argb_to_rgba_row(world_row(w, y), dst + static_cast<std::size_t>(y) * width * 4, width);
    });
}

// For a world over the tool's output frame: the rendered world becomes
// the frame's bytes where it lies.
void world_to_rgba_in_place(host::Host& h, host::World& w)
{
    const auto width = static_cast<std::size_t>(w.width());
    for_rows(h, w.height(), w.width(), [&](int first, int last) {
        for (int y = first; y < last; ++y) velto::frei0r::argb_to_rgba_row_in_place(world_row(w, y), width);
    });
}

// Whether two frames of BYTES bytes share any byte.
bool overlap(const void* a, const void* b, std::size_t bytes)
{
    const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
    return x < y + bytes && y < x + bytes;
}

int g_init_count = 0;  // under effect_lock()
int g_instances = 0;   // live instances, under effect_lock()

}  // namespace

extern "C" {

// ffmpeg calls f0r_init once per filter instance, other hosts once: the
// calls are counted, and each f0r_deinit undoes one.
int f0r_init(void)
{
    std::lock_guard<std::mutex> guard(effect_lock());
    ++g_init_count;
    return 1;
}

void f0r_deinit(void)
{
    std::lock_guard<std::mutex> guard(effect_lock());
    if (g_init_count > 0) --g_init_count;
}

void f0r_get_plugin_info(f0r_plugin_info_t* info)
{
    if (!info) return;
    const Catalogue& cat = catalogue();
    info->name = cat.name.c_str();
    info->author = "velto";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = g_d.ver_major;
    info->minor_version = g_d.ver_minor;
    info->num_params = static_cast<int>(cat.params.size());
    info->explanation = g_d.description;
}

void f0r_get_param_info(f0r_param_info_t* info, int param_index)
{
    const Frei0rParam* p = param_at(param_index);
    if (!info || !p) return;
    info->name = p->name.c_str();
    info->type = static_cast<int>(p->type);
    info->explanation = p->explanation.c_str();
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height)
{
    const Catalogue& cat = catalogue();
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        std::fprintf(stderr, "%s: frame size %ux%u is not supported (1 to %u on each side)\n", cat.file_name.c_str(),
                     width, height, kMaxSide);
        return nullptr;
    }
    if (!cat.ok) return nullptr;
    try {
        std::lock_guard<std::mutex> guard(effect_lock());
        auto inst = std::make_unique<Instance>();
        inst->width = width;
        inst->height = height;
        inst->host = new_host();
        ++g_instances;
        return inst.release();  // owned by the tool until f0r_destruct
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: cannot start the effect: %s\n", cat.file_name.c_str(), e.what());
        return nullptr;
    }
}

void f0r_destruct(f0r_instance_t instance)
{
    if (!instance) return;
    std::lock_guard<std::mutex> guard(effect_lock());
    // The host's destructor sends global set-down.
    std::unique_ptr<Instance> inst(static_cast<Instance*>(instance));
    try {
        inst.reset();
    } catch (...) {
    }
    // The module stays loaded once opened, but a tool that has let go of
    // every instance keeps none of its threads: the next frame starts them
    // again.
    if (g_instances > 0 && --g_instances == 0)
        if (host::ThreadPool* pool = host::ThreadPool::process_pool()) pool->retire_workers();
}

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int param_index)
{
    const Frei0rParam* p = param_at(param_index);
    if (!instance || !param || !p) return;
    auto& inst = *static_cast<Instance*>(instance);
    const Value v = velto::frei0r::read_record(p->type, param);
    std::lock_guard<std::mutex> guard(effect_lock());
    host::Param& target = inst.host->params()[static_cast<std::size_t>(p->index)];
    const auto before = target.def.u;
    velto::frei0r::set_value(target, v, static_cast<int>(inst.width), static_cast<int>(inst.height));
    if (std::memcmp(&before, &target.def.u, sizeof before) != 0) inst.params_changed = true;
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int param_index)
{
    const Frei0rParam* p = param_at(param_index);
    if (!instance || !param || !p) return;
    auto& inst = *static_cast<Instance*>(instance);
    Value v;
    {
        std::lock_guard<std::mutex> guard(effect_lock());
        v = velto::frei0r::get_value(inst.host->params()[static_cast<std::size_t>(p->index)],
                                     static_cast<int>(inst.width), static_cast<int>(inst.height));
    }
    velto::frei0r::write_record(p->type, v, param);
}

// Whether this frame can be converted row by row as the effect's row walk
// goes, so each row is read from the tool's input, filtered in the output
// and turned back into the tool's bytes while it is in the cache: the
// effect works pixel by pixel only, nothing is drawn over the frame after
// the walk (the stamps are off), and the world is the tool's output, apart
// from its input, so a failure can still leave the output a copy of it.
bool fuse_rows(Instance& inst, bool world_is_output) {
    if (inst.rows_unfused || !world_is_output) return false;
    if (!(g_d.flags & NS_AE_PIXEL_FILTER) || (g_d.flags & NS_AE_FRAME_FILTER)) return false;
    for (A_long id : {static_cast<A_long>(NS_AE_ID_STAMP_PARAMS), static_cast<A_long>(NS_AE_ID_STAMP_TIME)}) {
        const host::Param* p = inst.host->param_by_id(id);
        if (p && p->def.u.bd.value) return false;
    }
    return true;
}

// Renders with the conversions inside the host's row walk, into WORLD over
// the tool's output frame. complete is false when the walk did not reach
// every row: the frame then holds a part of the result at most, and the
// caller renders again the plain way.
PF_Err render_fused(Instance& inst, const unsigned char* in, host::World& world, bool& complete) {
    const auto width = static_cast<std::size_t>(inst.width);
    std::atomic<std::int64_t> converted{0};
    host::HostOptions& o = inst.host->options();
    o.before_row = [&](std::int64_t y) {
        velto::frei0r::rgba_to_argb_row(in + static_cast<std::size_t>(y) * width * 4,
                                        world_row(world, static_cast<int>(y)), width);
        converted.fetch_add(1, std::memory_order_relaxed);
    };
    o.after_row = [&](std::int64_t y) {
        velto::frei0r::argb_to_rgba_row_in_place(world_row(world, static_cast<int>(y)), width);
    };
    struct Unhook {
        host::HostOptions& o;
        ~Unhook() { o.before_row = nullptr; o.after_row = nullptr; }
    } unhook{o};
    PF_Err err = inst.host->render_in_place(world);
    complete = converted.load() == static_cast<std::int64_t>(inst.height);
    return err;
}

// time is not used: the effects do not depend on it.
void f0r_update(f0r_instance_t instance, double /*time*/, const uint32_t* inframe, uint32_t* outframe)
{
    if (!instance || !inframe || !outframe) return;
    auto& inst = *static_cast<Instance*>(instance);
    const std::size_t bytes = static_cast<std::size_t>(inst.width) * inst.height * 4;
    const auto* in = reinterpret_cast<const unsigned char*>(inframe);
    auto* out = reinterpret_cast<unsigned char*>(outframe);
    std::lock_guard<std::mutex> guard(effect_lock());
    try {
        // The output is the world unless it shares bytes with the input,
        // which must stay as it is until the render has succeeded.
        const bool world_is_output = !overlap(in, out, bytes);
        std::optional<host::World> output_world;
        if (world_is_output) {
            output_world = host::World::borrow(out, static_cast<int>(inst.width), static_cast<int>(inst.height),
                                               4 * static_cast<std::int64_t>(inst.width));
        } else if (!inst.own_world) {
            inst.own_world.emplace(static_cast<int>(inst.width), static_cast<int>(inst.height));
        }
        host::World& world = world_is_output ? *output_world : *inst.own_world;

        PF_Err err = PF_Err_NONE;
        if (inst.params_changed) {
            err = inst.host->update_params_ui();
            if (!err) inst.params_changed = false;
        }
        bool done = false;
        if (!err && fuse_rows(inst, world_is_output)) {
            err = render_fused(inst, in, world, done);
            if (!err && !done) inst.rows_unfused = true;
        }
        if (!err && !done) {
            rgba_to_world(*inst.host, in, world);
            err = inst.host->render_in_place(world);
        }
        std::vector<std::string> problems = inst.host->problems();
        if (!problems.empty()) {
            inst.host->clear_problems();
            report_once(inst, "the effect misbehaved: " + problems.front());
        }
        if (err) {
            report_once(inst, "the effect failed with error " + std::to_string(err) + " (" + inst.host->return_msg() +
                                  "); frames pass through unchanged");
            if (in != out) std::memmove(out, in, bytes);
            return;
        }
        if (!done) {
            if (world_is_output)
                world_to_rgba_in_place(*inst.host, world);
            else
                world_to_rgba(*inst.host, world, out);
        }
    } catch (const std::exception& e) {
        report_once(inst, std::string(e.what()) + "; frames pass through unchanged");
        if (in != out) std::memmove(out, in, bytes);
    }
}

}  // extern "C"

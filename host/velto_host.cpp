// The reference host: command sequence, parameter copies, callbacks and
// suites. The callbacks are plain C functions without a context argument
// (effect_ref aside), so each command marks its host as the thread's current
// one; the iterate suite does the same on its worker threads.
#include "velto_host.h"

#include <dlfcn.h>

#include "thread_pool.h"
#include "velto_ext_suite.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace velto::host {

// ---- effects -------------------------------------------------------------------------------

Effect Effect::load(const std::string& path, int dlopen_flags)
{
    int flags = dlopen_flags ? dlopen_flags : (RTLD_NOW | RTLD_LOCAL);
    dlerror();
    void* handle = dlopen(path.c_str(), flags);
    if (!handle) {
        const char* why = dlerror();
        throw std::runtime_error("cannot load plug-in '" + path + "': " + (why ? why : "unknown error"));
    }
    Effect e;
    e.library_ = std::shared_ptr<void>(handle, [](void* h) { dlclose(h); });
    e.path_ = path;
    dlerror();
    void* entry = dlsym(handle, "EntryPointFunc");
    if (!entry) {
        const char* why = dlerror();
        throw std::runtime_error("plug-in '" + path + "' has no EntryPointFunc: " +
                                 (why ? why : "the symbol is null"));
    }
    e.entry_ = reinterpret_cast<PF_EntryPointFunc>(entry);
    return e;
}

Effect Effect::linked(PF_EntryPointFunc entry, std::string name)
{
    if (!entry) throw std::invalid_argument("linked effect '" + name + "' has a null entry point");
    Effect e;
    e.entry_ = entry;
    e.path_ = std::move(name);
    return e;
}

void* Effect::symbol(const char* name) const
{
    if (!library_ || !name) return nullptr;
    return dlsym(library_.get(), name);
}

// ---- the host's inner state ------------------------------------------------------------

namespace {

// The basic suite's answer for a suite it does not have.
constexpr SPErr kSuiteNotFound = 0x53214664;  // 'S!Fd'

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

std::string command_label(PF_Cmd cmd)
{
    std::string name = command_name(cmd);
    if (name == "command") name += " " + std::to_string(cmd);
    return name;
}

// The guard bytes of return_msg: everything after its 256 characters up to
// the end of the guarded record (the record's own tail padding included).
constexpr std::uint8_t kMsgGuard = 0xC3;

PF_Pixel* pixel_of(PF_EffectWorld* w, std::int64_t x, std::int64_t y)
{
    return reinterpret_cast<PF_Pixel*>(reinterpret_cast<char*>(w->data) + y * w->rowbytes + 4 * x);
}

const PF_Pixel* pixel_of(const PF_EffectWorld* w, std::int64_t x, std::int64_t y)
{
    return reinterpret_cast<const PF_Pixel*>(reinterpret_cast<const char*>(w->data) +
                                             y * w->rowbytes + 4 * x);
}

bool has_pixels(const PF_EffectWorld* w)
{
    return w && w->data && w->width > 0 && w->height > 0;
}

std::uint8_t to_byte(double v)
{
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<std::uint8_t>(std::lround(v));
}

std::vector<std::string> split_choices(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t bar = text.find('|', start);
        out.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return out;
}

// Texts a plug-in points at are read up to this many bytes: a missing
// terminator then costs a cut text, not a read through foreign memory.
constexpr std::size_t kMaxPluginText = 4096;

std::string plugin_text(const char* p)
{
    return p ? std::string(p, strnlen(p, kMaxPluginText)) : std::string();
}

}  // namespace

struct Host::Impl {
    explicit Impl(Host& h)
        : host(h), options(h.options_), params(h.params_), in(h.in_), out(h.out_),
          add_param_calls(h.add_param_calls_), ui_updates(h.ui_updates_), fills(h.fills_),
          composites(h.composites_), samples(h.samples_), checkouts(h.checkouts_)
    {
    }

    struct HandleBlock {
        void* master = nullptr;  // the handle points here; this points at storage
        std::unique_ptr<std::max_align_t[]> storage;
        A_u_long size = 0;
        std::uint64_t made_in = 0;  // serial of the command that allocated it
        PF_Cmd made_by = 0;
        bool reported = false;
    };

    Host& host;
    // The host's members the callbacks work on.
    HostOptions& options;
    std::vector<Param>& params;
    PF_InData& in;
    PF_OutData& out;
    int& add_param_calls;
    std::vector<UiUpdate>& ui_updates;
    std::vector<FillCall>& fills;
    std::vector<CompositeCall>& composites;
    std::vector<SampleCall>& samples;
    std::vector<Checkout>& checkouts;

    PF_UtilCallbacks utils{};
    SPBasicSuite basic{};
    PF_Iterate8Suite1 iterate8{};
    PF_ParamUtilsSuite1 param_utils{};
    VeltoRowSuite1 row_suite{};

    // Started on the first render that wants more than one thread, kept
    // for the host's lifetime.
    std::unique_ptr<ThreadPool> workers;
    std::mutex workers_mutex;
    int threads() const { return options.threads > 0 ? options.threads : ThreadPool::hardware_threads(); }
    ThreadPool& pool()
    {
        std::lock_guard lock(workers_mutex);
        if (!workers) workers = std::make_unique<ThreadPool>();
        return *workers;
    }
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

    // Where a destination lies in this host's return_msg, the room up to
    // the end of its guard bytes; 0 for any other buffer.
    std::size_t room_in_return_msg(const char* buffer) const;

    void prepare_in_data();
    void build_array();
    void copy_for_plugin(std::size_t index, PF_ParamDef& copy);
    void check_after(PF_Cmd cmd);
    PF_Err run(PF_Cmd cmd, const PF_EffectWorld* input_world, PF_EffectWorld* output);
};

namespace {

thread_local Host::Impl* t_current = nullptr;

// Marks a host as the thread's current one for a scope.
class CurrentHost {
public:
    explicit CurrentHost(Host::Impl* h) : previous_(t_current) { t_current = h; }
    ~CurrentHost() { t_current = previous_; }
    CurrentHost(const CurrentHost&) = delete;
    CurrentHost& operator=(const CurrentHost&) = delete;

private:
    Host::Impl* previous_;
};

// The host a callback belongs to: the thread's current host, if effect_ref
// names it. A stale or foreign effect_ref is the plug-in's fault.
Host::Impl* host_for(PF_ProgPtr effect_ref, const char* callback)
{
    Host::Impl* h = t_current;
    if (!h) return nullptr;
    if (effect_ref != h->token()) {
        h->problem(std::string(callback) + " was called with an effect_ref this host never gave out");
        return nullptr;
    }
    return h;
}

// ---- ansi ------------------------------------------------------------------------------------

A_long host_sprintf(char* buffer, const char* format, ...)
{
    if (!buffer || !format) return 0;
    va_list ap;
    va_start(ap, format);
    A_long n = 0;
    Host::Impl* h = t_current;
    std::size_t room = h ? h->room_in_return_msg(buffer) : 0;
    if (room) {
        // The host's own message buffer: the text may overrun return_msg into
        // the guard, where the check after the command finds it, but never
        // past the guard into the host's memory.
        va_list measure;
        va_copy(measure, ap);
        int length = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        std::vsnprintf(buffer, room, format, ap);
        n = length;
        if (length > 0) {
            std::size_t offset = static_cast<std::size_t>(buffer - h->out.return_msg);
            std::lock_guard lock(h->mutex);
            h->msg_longest = std::max(h->msg_longest, offset + static_cast<std::size_t>(length));
        }
    } else {
        n = std::vsprintf(buffer, format, ap);
    }
    va_end(ap);
    return n;
}

char* host_strcpy(char* dest, const char* src)
{
    if (!dest || !src) return dest;
    Host::Impl* h = t_current;
    std::size_t room = h ? h->room_in_return_msg(dest) : 0;
    if (room) {
        host_sprintf(dest, "%s", src);
        return dest;
    }
    return std::strcpy(dest, src);
}

// ---- handles ---------------------------------------------------------------------------------

PF_Handle host_new_handle(A_u_long size)
{
    Host::Impl* h = t_current;
    if (!h) return nullptr;
    try {
        std::lock_guard lock(h->mutex);
        ++h->handle_allocs;
        if (h->options.faults.fail_handle_alloc == h->handle_allocs) return nullptr;
        auto block = std::make_unique<Host::Impl::HandleBlock>();
        std::size_t units = (static_cast<std::size_t>(size) + sizeof(std::max_align_t) - 1) /
                            sizeof(std::max_align_t);
        block->storage = std::make_unique_for_overwrite<std::max_align_t[]>(std::max<std::size_t>(units, 1));
        // A host's new block is not cleared; a pattern shows a plug-in that
        // relies on zeros.
        std::memset(block->storage.get(), 0xA5, std::max<std::size_t>(units, 1) * sizeof(std::max_align_t));
        block->master = block->storage.get();
        block->size = size;
        block->made_in = h->serial;
        block->made_by = h->current_cmd;
        PF_Handle handle = &block->master;
        h->handles.emplace(handle, std::move(block));
        return handle;
    } catch (...) {
        return nullptr;  // out of memory: the plug-in sees a failed allocation
    }
}

void* host_lock_handle(PF_Handle handle)
{
    Host::Impl* h = t_current;
    if (!h) return nullptr;
    std::lock_guard lock(h->mutex);
    auto it = h->handles.find(handle);
    if (it == h->handles.end()) {
        h->problems.push_back("host_lock_handle got a handle this host never gave out (or disposed of already)");
        return nullptr;
    }
    if (h->options.faults.fail_handle_lock) return nullptr;
    return it->second->master;
}

void host_dispose_handle(PF_Handle handle)
{
    Host::Impl* h = t_current;
    if (!h) return;
    std::lock_guard lock(h->mutex);
    auto it = h->handles.find(handle);
    if (it == h->handles.end()) {
        h->problems.push_back("host_dispose_handle got a handle this host never gave out (or disposed of already)");
        return;
    }
    if (handle == h->global_data) h->global_data = nullptr;
    h->handles.erase(it);
}

// ---- parameters ------------------------------------------------------------------------------

PF_Err host_add_param(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def)
{
    Host::Impl* h = host_for(effect_ref, "add_param");
    if (!h) return PF_Err_BAD_CALLBACK_PARAM;
    try {
        int call = ++h->add_param_calls;
        if (h->current_cmd != PF_Cmd_PARAMS_SETUP) {
            h->problem("add_param was called during " + command_label(h->current_cmd) +
                       "; parameters are added during parameter setup only");
            return PF_Err_BAD_CALLBACK_PARAM;
        }
        if (h->options.faults.refuse_add_param == call) return h->options.faults.refuse_add_param_error;
        if (!def) {
            h->problem("add_param was called with a null parameter record");
            return PF_Err_BAD_CALLBACK_PARAM;
        }
        const std::size_t next = h->params.size();
        if (index != -1 && index != static_cast<PF_ParamIndex>(next)) {
            h->problem("add_param was called with index " + std::to_string(index) +
                       "; parameters are appended with index -1 (next index " + std::to_string(next) + ")");
            return PF_Err_BAD_CALLBACK_PARAM;
        }
        Param p;
        p.def = *def;
        if (!std::memchr(def->name, 0, sizeof def->name)) {
            h->problem("add_param: the name of parameter " + std::to_string(next) + " (id " +
                       std::to_string(def->uu.id) + ") has no NUL within its " +
                       std::to_string(sizeof def->name) + " bytes");
            p.def.name[sizeof p.def.name - 1] = '\0';
        }
        p.name = p.def.name;
        if (def->param_type == PF_Param_CHECKBOX) {
            p.name_right = plugin_text(def->u.bd.u.nameptr);
            p.def.u.bd.u.nameptr = nullptr;
        } else if (def->param_type == PF_Param_POPUP) {
            p.name_right = plugin_text(def->u.pd.u.namesptr);
            p.def.u.pd.u.namesptr = nullptr;
            p.choices = split_choices(p.name_right);
        }
        h->params.push_back(std::move(p));
        return PF_Err_NONE;
    } catch (...) {
        return PF_Err_OUT_OF_MEMORY;
    }
}

PF_Err host_checkout_param(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                           A_long time_step, A_u_long time_scale, PF_ParamDef* param)
{
    Host::Impl* h = host_for(effect_ref, "checkout_param");
    if (!h) return PF_Err_BAD_CALLBACK_PARAM;
    try {
        {
            std::lock_guard lock(h->mutex);
            if (h->options.record_calls) h->checkouts.push_back(Checkout{index, what_time, time_step, time_scale});
        }
        if (!param || index < 0 || static_cast<std::size_t>(index) >= h->params.size())
            return PF_Err_BAD_CALLBACK_PARAM;
        PF_ParamDef copy{};
        h->copy_for_plugin(static_cast<std::size_t>(index), copy);
        if (copy.param_type == PF_Param_LAYER) copy.u.ld = h->input;
        *param = copy;
        std::lock_guard lock(h->mutex);
        ++h->checkouts_out;
        return PF_Err_NONE;
    } catch (...) {
        return PF_Err_OUT_OF_MEMORY;
    }
}

PF_Err host_checkin_param(PF_ProgPtr effect_ref, PF_ParamDef* param)
{
    Host::Impl* h = host_for(effect_ref, "checkin_param");
    if (!h) return PF_Err_BAD_CALLBACK_PARAM;
    std::lock_guard lock(h->mutex);
    // A check-in without a checkout is refused but not held against the
    // plug-in: checking in after a refused checkout is a common pattern.
    if (!param || h->checkouts_out == 0) return PF_Err_BAD_CALLBACK_PARAM;
    --h->checkouts_out;
    return PF_Err_NONE;
}

// ---- graphics --------------------------------------------------------------------------------

PF_Err host_fill(PF_ProgPtr effect_ref, const PF_Pixel* color, const PF_Rect* rect, PF_EffectWorld* world)
{
    Host::Impl* h = host_for(effect_ref, "fill");
    if (!h) return PF_Err_BAD_CALLBACK_PARAM;
    if (!color || !world) return PF_Err_BAD_CALLBACK_PARAM;
    try {
        if (h->options.record_calls) {
            std::lock_guard lock(h->mutex);
            h->fills.push_back(FillCall{*color, rect ? std::optional<PF_Rect>(*rect) : std::nullopt, world});
        }
    } catch (...) {
        return PF_Err_OUT_OF_MEMORY;
    }
    if (!has_pixels(world)) return PF_Err_NONE;
    std::int64_t left = 0, top = 0, right = world->width, bottom = world->height;
    if (rect) {
        left = std::max<std::int64_t>(rect->left, 0);
        top = std::max<std::int64_t>(rect->top, 0);
        right = std::min<std::int64_t>(rect->right, world->width);
        bottom = std::min<std::int64_t>(rect->bottom, world->height);
    }
    for (std::int64_t y = top; y < bottom; ++y)
        for (std::int64_t x = left; x < right; ++x) *pixel_of(world, x, y) = *color;
    return PF_Err_NONE;
}

PF_Err host_composite_rect(PF_ProgPtr effect_ref, PF_Rect* src_rect, A_long src_opacity,
                           PF_EffectWorld* source_wld, A_long dest_x, A_long dest_y, PF_Field field_rdr,
                           PF_XferMode xfer_mode, PF_EffectWorld* dest_wld)
{
    Host::Impl* h = host_for(effect_ref, "composite_rect");
    if (!h) return PF_Err_BAD_CALLBACK_PARAM;
    if (!source_wld || !dest_wld) return PF_Err_BAD_CALLBACK_PARAM;
    PF_Rect whole{0, 0, static_cast<A_short>(std::clamp<A_long>(source_wld->height, 0, 32767)),
                  static_cast<A_short>(std::clamp<A_long>(source_wld->width, 0, 32767))};
    const PF_Rect r = src_rect ? *src_rect : whole;
    try {
        if (h->options.record_calls) {
            std::lock_guard lock(h->mutex);
            h->composites.push_back(CompositeCall{r, src_opacity, dest_x, dest_y, field_rdr, xfer_mode});
        }
    } catch (...) {
        return PF_Err_OUT_OF_MEMORY;
    }
    if (!has_pixels(source_wld) || !has_pixels(dest_wld)) return PF_Err_NONE;

    // Clip the source rectangle to the source world, moving the destination
    // with it, then to the destination world.
    std::int64_t left = r.left, top = r.top, right = r.right, bottom = r.bottom;
    std::int64_t dx = dest_x, dy = dest_y;
    if (left < 0) { dx -= left; left = 0; }
    if (top < 0) { dy -= top; top = 0; }
    right = std::min<std::int64_t>(right, source_wld->width);
    bottom = std::min<std::int64_t>(bottom, source_wld->height);
    if (dx < 0) { left -= dx; dx = 0; }
    if (dy < 0) { top -= dy; dy = 0; }
    right = std::min<std::int64_t>(right, left + (dest_wld->width - dx));
    bottom = std::min<std::int64_t>(bottom, top + (dest_wld->height - dy));
    if (right <= left || bottom <= top) return PF_Err_NONE;

    // Opacity is 8-bit: 0 transparent to 255 opaque, values beyond pinned.
    const double opacity = std::clamp<A_long>(src_opacity, 0, 255) / 255.0;
    const std::int64_t w = right - left, hgt = bottom - top;
    try {
        // The source may be the destination with overlapping rectangles:
        // read it all before writing.
        std::vector<PF_Pixel> src(static_cast<std::size_t>(w * hgt));
        for (std::int64_t y = 0; y < hgt; ++y)
            for (std::int64_t x = 0; x < w; ++x)
                src[static_cast<std::size_t>(y * w + x)] = *pixel_of(source_wld, left + x, top + y);
        for (std::int64_t y = 0; y < hgt; ++y) {
            for (std::int64_t x = 0; x < w; ++x) {
                const PF_Pixel s = src[static_cast<std::size_t>(y * w + x)];
                PF_Pixel& d = *pixel_of(dest_wld, dx + x, dy + y);
                // Normal mode, straight alpha: the source over the destination.
                double as = s.alpha / 255.0 * opacity;
                double ad = d.alpha / 255.0;
                double ao = as + ad * (1.0 - as);
                PF_Pixel o{};
                if (ao > 0.0) {
                    double kd = ad * (1.0 - as);
                    o.red = to_byte((s.red * as + d.red * kd) / ao);
                    o.green = to_byte((s.green * as + d.green * kd) / ao);
                    o.blue = to_byte((s.blue * as + d.blue * kd) / ao);
                    o.alpha = to_byte(ao * 255.0);
                } else {
                    o = d;  // nothing covers it: the pixel stays as it was
                }
                d = o;
            }
        }
    } catch (...) {
        return PF_Err_OUT_OF_MEMORY;
    }
    return PF_Err_NONE;
}

PF_Err host_subpixel_sample(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params,
                            PF_Pixel* dst_pixel)
{
    Host::Impl* h = host_for(effect_ref, "subpixel_sample");
    if (!h) return PF_Err_BAD_CALLBACK_PARAM;
    if (!params || !dst_pixel || !has_pixels(params->src)) return PF_Err_BAD_CALLBACK_PARAM;
    try {
        if (h->options.record_calls) {
            std::lock_guard lock(h->mutex);
            h->samples.push_back(SampleCall{x, y});
        }
    } catch (...) {
        return PF_Err_OUT_OF_MEMORY;
    }
    const PF_EffectWorld* src = params->src;
    // Bilinear between the four pixels around the position, in integers on
    // the 16.16 grid; positions outside repeat the edge pixels.
    const std::int64_t fx = x, fy = y;
    const std::int64_t x0 = fx >> 16, y0 = fy >> 16;
    const std::int64_t wx = fx & 0xFFFF, wy = fy & 0xFFFF;
    auto cx = [&](std::int64_t v) { return std::clamp<std::int64_t>(v, 0, src->width - 1); };
    auto cy = [&](std::int64_t v) { return std::clamp<std::int64_t>(v, 0, src->height - 1); };
    const PF_Pixel* p[4] = {pixel_of(src, cx(x0), cy(y0)), pixel_of(src, cx(x0 + 1), cy(y0)),
                            pixel_of(src, cx(x0), cy(y0 + 1)), pixel_of(src, cx(x0 + 1), cy(y0 + 1))};
    const std::int64_t weight[4] = {(65536 - wx) * (65536 - wy), wx * (65536 - wy), (65536 - wx) * wy, wx * wy};
    // Straight alpha: colours are weighted by their alpha, so a transparent
    // neighbour's colour does not bleed in.
    std::int64_t a = 0, r = 0, g = 0, b = 0, rp = 0, gp = 0, bp = 0;
    for (int i = 0; i < 4; ++i) {
        std::int64_t wa = weight[i] * p[i]->alpha;
        a += wa;
        r += wa * p[i]->red;
        g += wa * p[i]->green;
        b += wa * p[i]->blue;
        rp += weight[i] * p[i]->red;
        gp += weight[i] * p[i]->green;
        bp += weight[i] * p[i]->blue;
    }
    constexpr std::int64_t kOne = std::int64_t{1} << 32;  // the weights' sum
    PF_Pixel out{};
    out.alpha = static_cast<A_u_char>((a + kOne / 2) >> 32);
    if (a > 0) {
        out.red = static_cast<A_u_char>((r + a / 2) / a);
        out.green = static_cast<A_u_char>((g + a / 2) / a);
        out.blue = static_cast<A_u_char>((b + a / 2) / a);
    } else {
        out.red = static_cast<A_u_char>((rp + kOne / 2) >> 32);
        out.green = static_cast<A_u_char>((gp + kOne / 2) >> 32);
        out.blue = static_cast<A_u_char>((bp + kOne / 2) >> 32);
    }
    *dst_pixel = out;
    return PF_Err_NONE;
}

// ---- suites ----------------------------------------------------------------------------------

// Where the iterate suite and the row iterate agree: the area, clipped to
// the destination; false when nothing is left to walk.
bool iterate_area(Host::Impl* h, const char* what, const void* fn, const PF_EffectWorld* dst,
                  const PF_Rect* area, std::int64_t& left, std::int64_t& top, std::int64_t& right,
                  std::int64_t& bottom, PF_Err& err)
{
    err = PF_Err_NONE;
    if (!fn || !dst) {
        h->problem(std::string(what) + " was called without a pixel function or a destination world");
        err = PF_Err_BAD_CALLBACK_PARAM;
        return false;
    }
    if (!has_pixels(dst)) return false;
    left = 0, top = 0, right = dst->width, bottom = dst->height;
    if (area) {
        left = std::max<std::int64_t>(area->left, 0);
        top = std::max<std::int64_t>(area->top, 0);
        right = std::min<std::int64_t>(area->right, dst->width);
        bottom = std::min<std::int64_t>(area->bottom, dst->height);
    }
    return right > left && bottom > top;
}

PF_Err host_iterate(PF_InData* in_data, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area,
                    void* refcon, PF_IteratePixel8Func pix_fn, PF_EffectWorld* dst)
{
    Host::Impl* h = host_for(in_data ? in_data->effect_ref : nullptr, "iterate");
    if (!h) return PF_Err_BAD_CALLBACK_PARAM;
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;
    PF_Err err = PF_Err_NONE;
    if (!iterate_area(h, "iterate", reinterpret_cast<const void*>(pix_fn), dst, area, left, top, right,
                      bottom, err))
        return err;
    const bool src_ok = has_pixels(src);

    // One row; stops at its first error, which is then the first in row
    // order within the row.
    auto row = [&](std::int64_t y) -> PF_Err {
        PF_Pixel* out = pixel_of(dst, left, y);
        // A source smaller than the destination gives transparent black
        // where it has no pixel, never a read outside it.
        const std::int64_t covered =
            (src_ok && y < src->height) ? std::clamp<std::int64_t>(src->width, left, right) : left;
        PF_Pixel* in = covered > left ? pixel_of(src, left, y) : nullptr;
        for (std::int64_t x = left; x < right; ++x, ++out) {
            PF_Pixel blank{0, 0, 0, 0};
            PF_Pixel* from = x < covered ? in++ : &blank;
            PF_Err e = pix_fn(refcon, static_cast<A_long>(x), static_cast<A_long>(y), from, out);
            if (e) return e;
        }
        return PF_Err_NONE;
    };
    return h->for_rows(top, bottom, right - left, row);
}

// ---- our own suite: row spans and a parallel-for ------------------------------------------

PF_Err host_iterate_rows(PF_InData* in_data, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                         VeltoRowFunc row_fn, PF_EffectWorld* dst)
{
    Host::Impl* h = host_for(in_data ? in_data->effect_ref : nullptr, "iterate_rows");
    if (!h) return PF_Err_BAD_CALLBACK_PARAM;
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;
    PF_Err err = PF_Err_NONE;
    if (!iterate_area(h, "iterate_rows", reinterpret_cast<const void*>(row_fn), dst, area, left, top,
                      right, bottom, err))
        return err;
    const bool src_ok = has_pixels(src);
    auto spans = [&](std::int64_t y) -> PF_Err {
        PF_Pixel* out = pixel_of(dst, left, y);
        const std::int64_t covered =
            (src_ok && y < src->height) ? std::clamp<std::int64_t>(src->width, left, right) : left;
        if (covered > left) {
            if (PF_Err e = row_fn(refcon, static_cast<A_long>(left), static_cast<A_long>(y), pixel_of(src, left, y),
                                  out, static_cast<A_long>(covered - left)))
                return e;
        }
        if (covered < right) {
            // Where the source has no pixel: transparent black, fresh for
            // every span, as the iterate gives it.
            thread_local std::vector<PF_Pixel> blank;
            try {
                blank.assign(static_cast<std::size_t>(right - covered), PF_Pixel{0, 0, 0, 0});
            } catch (...) {
                return PF_Err_OUT_OF_MEMORY;
            }
            return row_fn(refcon, static_cast<A_long>(covered), static_cast<A_long>(y), blank.data(),
                          out + (covered - left), static_cast<A_long>(right - covered));
        }
        return PF_Err_NONE;
    };
    const HostOptions& o = h->options;
    auto row = [&](std::int64_t y) -> PF_Err {
        if (o.before_row) o.before_row(y);
        PF_Err e = spans(y);
        if (!e && o.after_row) o.after_row(y);
        return e;
    };
    return h->for_rows(top, bottom, right - left, row);
}

PF_Err host_parallel_for(PF_InData* in_data, A_long count, void* refcon, VeltoItemFunc item_fn)
{
    Host::Impl* h = host_for(in_data ? in_data->effect_ref : nullptr, "parallel_for");
    if (!h) return PF_Err_BAD_CALLBACK_PARAM;
    if (!item_fn) {
        h->problem("parallel_for was called without an item function");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (count <= 0) return PF_Err_NONE;
    const int threads = h->threads();
    ThreadPool* pool = threads > 1 && count > 1 ? &h->pool() : nullptr;
    // One item at a time: items are claimed in order, so an item that waits
    // for a lower one always waits for one that is running.
    return first_error_of(pool, threads, count, 1, [&](std::int64_t item) -> std::int32_t {
        CurrentHost scope(h);
        return item_fn(refcon, static_cast<A_long>(item));
    });
}

A_long host_thread_count(PF_InData* in_data)
{
    Host::Impl* h = host_for(in_data ? in_data->effect_ref : nullptr, "thread_count");
    return h ? static_cast<A_long>(h->threads()) : 1;
}

PF_Err host_update_param_ui(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* param)
{
    Host::Impl* h = host_for(effect_ref, "PF_UpdateParamUI");
    if (!h) return PF_Err_BAD_CALLBACK_PARAM;
    if (!param || index < 0 || static_cast<std::size_t>(index) >= h->params.size()) {
        h->problem("PF_UpdateParamUI was called for index " + std::to_string(index) + "; valid indices are 0 to " +
                   std::to_string(static_cast<long>(h->params.size()) - 1));
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    try {
        std::lock_guard lock(h->mutex);
        if (h->options.record_calls)
            h->ui_updates.push_back(
                UiUpdate{index, h->params[static_cast<std::size_t>(index)].def.uu.id, param->ui_flags});
    } catch (...) {
        return PF_Err_OUT_OF_MEMORY;
    }
    return PF_Err_NONE;
}

SPErr host_acquire_suite(const char* name, A_long version, const void** suite)
{
    Host::Impl* h = t_current;
    if (!h || !name || !suite) return kSuiteNotFound;
    const Faults& f = h->options.faults;
    const void* table = nullptr;
    if (f.missing_suites.count(name)) {
        std::lock_guard lock(h->mutex);
        ++h->withheld_suite_requests;
    } else {
        if (version == kPFIterate8SuiteVersion1 && std::strcmp(name, kPFIterate8Suite) == 0)
            table = &h->iterate8;
        else if (version == kPFParamUtilsSuiteVersion1 && std::strcmp(name, kPFParamUtilsSuite) == 0)
            table = &h->param_utils;
        else if (h->options.offer_extensions && version == kVeltoRowSuiteVersion1 &&
                 std::strcmp(name, kVeltoRowSuite) == 0)
            table = &h->row_suite;
    }
    *suite = table;
    if (!table) return kSuiteNotFound;
    try {
        std::lock_guard lock(h->mutex);
        ++h->suites_out[{name, version}];
    } catch (...) {
        *suite = nullptr;
        return kSuiteNotFound;
    }
    if (f.basic_suite_gone_after_acquire) {
        h->in.pica_basicP = nullptr;
        h->basic_withdrawn = true;
    }
    return f.acquire_reports_error ? kSuiteNotFound : 0;
}

SPErr host_release_suite(const char* name, A_long version)
{
    Host::Impl* h = t_current;
    if (!h || !name) return kSuiteNotFound;
    std::lock_guard lock(h->mutex);
    auto it = h->suites_out.find({name, version});
    if (it == h->suites_out.end() || it->second == 0) {
        h->problems.push_back("ReleaseSuite(\"" + std::string(name) + "\", " + std::to_string(version) +
                              ") released a suite that was not acquired");
        return kSuiteNotFound;
    }
    --it->second;
    return 0;
}


}  // namespace

// ---- commands --------------------------------------------------------------------------------

std::size_t Host::Impl::room_in_return_msg(const char* buffer) const
{
    const char* begin = host.out_.return_msg;
    const char* end = reinterpret_cast<const char*>(&host.guarded_) + sizeof host.guarded_;
    auto at = reinterpret_cast<std::uintptr_t>(buffer);
    if (at < reinterpret_cast<std::uintptr_t>(begin) ||
        at >= reinterpret_cast<std::uintptr_t>(begin) + PF_RETURN_MSG_LEN)
        return 0;
    return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(end) - at);
}

PF_Err Host::Impl::for_rows(std::int64_t top, std::int64_t bottom, std::int64_t width,
                            const std::function<PF_Err(std::int64_t y)>& row)
{
    const std::int64_t rows = bottom - top;
    // A few rows a chunk, about 16 thousand pixels, so the threads balance.
    const std::int64_t grain = std::clamp<std::int64_t>(16384 / std::max<std::int64_t>(width, 1), 1, 16);
    const int n = threads();
    ThreadPool* p = n > 1 && rows > grain ? &pool() : nullptr;
    Impl* self = this;
    return first_error_of(p, n, rows, grain, [&](std::int64_t i) -> std::int32_t {
        CurrentHost scope(self);
        return row(top + i);
    });
}

void Host::Impl::prepare_in_data()
{
    const HostOptions& o = host.options_;
    utils.ansi.sprintf = host_sprintf;
    utils.ansi.strcpy = host_strcpy;
    const bool handles_on = !o.faults.null_handle_callbacks;
    utils.host_new_handle = handles_on ? host_new_handle : nullptr;
    utils.host_lock_handle = handles_on ? host_lock_handle : nullptr;
    utils.host_dispose_handle = handles_on ? host_dispose_handle : nullptr;
    utils.fill = host_fill;
    utils.composite_rect = host_composite_rect;
    utils.subpixel_sample = host_subpixel_sample;
    basic.AcquireSuite = host_acquire_suite;
    basic.ReleaseSuite = host_release_suite;
    iterate8.iterate = host_iterate;
    row_suite.iterate_rows = host_iterate_rows;
    row_suite.parallel_for = host_parallel_for;
    row_suite.thread_count = host_thread_count;
    param_utils.PF_UpdateParamUI = host_update_param_ui;

    in = PF_InData{};
    in.inter.checkout_param = host_checkout_param;
    in.inter.checkin_param = host_checkin_param;
    in.inter.add_param = host_add_param;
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

void Host::Impl::copy_for_plugin(std::size_t index, PF_ParamDef& copy)
{
    const Param& p = host.params_[index];
    copy = p.def;
    if (copy.param_type == PF_Param_CHECKBOX) copy.u.bd.u.nameptr = p.name_right.c_str();
    if (copy.param_type == PF_Param_POPUP) copy.u.pd.u.namesptr = p.name_right.c_str();
    // A layer parameter other than the input is delivered empty; its pixels
    // come through checkout_param.
    if (copy.param_type == PF_Param_LAYER) copy.u.ld = index == 0 ? input : PF_LayerDef{};
}

void Host::Impl::build_array()
{
    arena.assign(host.params_.size(), PF_ParamDef{});
    array.assign(host.params_.size() + 1, nullptr);
    for (std::size_t i = 0; i < arena.size(); ++i) {
        copy_for_plugin(i, arena[i]);
        array[i] = &arena[i];
    }
}

void Host::Impl::check_after(PF_Cmd cmd)
{
    const std::string what = command_label(cmd);
    std::lock_guard lock(mutex);

    // return_msg and its guard.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&host.guarded_);
    const std::size_t msg_at = offsetof(GuardedOut, out) + offsetof(PF_OutData, return_msg);
    std::size_t last_changed = 0;
    for (std::size_t i = msg_at + PF_RETURN_MSG_LEN; i < sizeof host.guarded_; ++i)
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

PF_Err Host::Impl::run(PF_Cmd cmd, const PF_EffectWorld* input_world, PF_EffectWorld* output)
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
        host.params_.resize(1);
    }
    prepare_in_data();
    build_array();

    // A fresh message and fresh flags each command, so a flag a command set
    // never sticks to the next one; the guard after the message is re-armed.
    host.out_.out_flags = 0;
    host.out_.out_flags2 = 0;
    std::memset(host.out_.return_msg, 0, sizeof host.out_.return_msg);
    auto* bytes = reinterpret_cast<std::uint8_t*>(&host.guarded_);
    const std::size_t msg_end = offsetof(GuardedOut, out) + offsetof(PF_OutData, return_msg) + PF_RETURN_MSG_LEN;
    std::memset(bytes + msg_end, kMsgGuard, sizeof host.guarded_ - msg_end);

    PF_Err err = host.effect_.entry()(cmd, &host.in_, &host.out_, array.data(), output);

    if (cmd == PF_Cmd_GLOBAL_SETUP) {
        std::lock_guard lock(mutex);
        global_data = host.out_.global_data;
        host.set_up_ = err == PF_Err_NONE;
        host.setup_out_flags_ = host.out_.out_flags;
        host.setup_out_flags2_ = host.out_.out_flags2;
    }
    // A message to show that came with success is kept for the caller to
    // show; with an error it is the error's own message.
    if (err == PF_Err_NONE && (host.out_.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE)) {
        std::string text = host.return_msg();
        std::lock_guard lock(mutex);
        if (messages.size() < Host::kMaxMessages)
            messages.push_back(Message{cmd, command_label(cmd), text.empty() ? std::string("(an empty message)") : text});
        else
            ++messages_dropped;
    }
    check_after(cmd);
    if (cmd == PF_Cmd_GLOBAL_SETDOWN) {
        host.set_up_ = false;
        global_data = nullptr;
    }
    current_cmd = -1;
    return err;
}

// ---- Host ------------------------------------------------------------------------------------

Host::Host(Effect effect, HostOptions options)
    : effect_(std::move(effect)), options_(std::move(options)), impl_(std::make_unique<Impl>(*this))
{
    if (!effect_.entry()) throw std::invalid_argument("host created for an effect without an entry point");
    Param input;
    input.def.param_type = PF_Param_LAYER;
    input.name = "input";
    params_.push_back(std::move(input));
}

Host::~Host()
{
    if (set_up_) {
        global_setdown();
    }
}

void Host::start()
{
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

PF_Err Host::about() { return impl_->run(PF_Cmd_ABOUT, nullptr, nullptr); }
PF_Err Host::global_setup() { return impl_->run(PF_Cmd_GLOBAL_SETUP, nullptr, nullptr); }
PF_Err Host::params_setup() { return impl_->run(PF_Cmd_PARAMS_SETUP, nullptr, nullptr); }
PF_Err Host::update_params_ui() { return impl_->run(PF_Cmd_UPDATE_PARAMS_UI, nullptr, nullptr); }
PF_Err Host::frame_setup() { return impl_->run(PF_Cmd_FRAME_SETUP, nullptr, nullptr); }
PF_Err Host::query_dynamic_flags() { return impl_->run(PF_Cmd_QUERY_DYNAMIC_FLAGS, nullptr, nullptr); }
PF_Err Host::global_setdown() { return impl_->run(PF_Cmd_GLOBAL_SETDOWN, nullptr, nullptr); }
PF_Err Host::command(PF_Cmd cmd, PF_LayerDef* output) { return impl_->run(cmd, nullptr, output); }

PF_Err Host::render(World& input, World& output)
{
    const bool smaller = output.width() <= input.width() && output.height() <= input.height();
    if ((input.width() != output.width() || input.height() != output.height()) &&
        !(smaller && options_.faults.allow_smaller_output)) {
        throw std::invalid_argument("render: the input is " + std::to_string(input.width()) + "x" +
                                    std::to_string(input.height()) + " but the output is " +
                                    std::to_string(output.width()) + "x" + std::to_string(output.height()) +
                                    "; both must have the same size (or the output be smaller, with "
                                    "Faults::allow_smaller_output)");
    }
    const bool in_intact = input.padding_intact(), out_intact = output.padding_intact();
    // The plug-in gets copies of the world records: it may not move the
    // host's worlds, only write their pixels.
    PF_EffectWorld out_record = *output.pf();
    PF_Err err = impl_->run(PF_Cmd_RENDER, input.pf(), &out_record);
    if (in_intact && !input.padding_intact())
        impl_->problem("render: bytes outside the input world's pixels were changed");
    if (&input != &output && out_intact && !output.padding_intact())
        impl_->problem("render: bytes outside the output world's pixels were changed");
    return err;
}

PF_Err Host::render_in_place(World& world) { return render(world, world); }

Param* Host::param_by_id(A_long id)
{
    for (std::size_t i = 1; i < params_.size(); ++i)
        if (params_[i].def.uu.id == id) return &params_[i];
    return nullptr;
}

namespace {
std::string normalised(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '_') c = ' ';
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}
}  // namespace

Param* Host::param_by_name(const std::string& name)
{
    const std::string wanted = normalised(name);
    for (std::size_t i = 1; i < params_.size(); ++i)
        if (!params_[i].name.empty() && normalised(params_[i].name) == wanted) return &params_[i];
    return nullptr;
}

int Host::handle_allocations() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->handle_allocs;
}

int Host::withheld_suite_requests() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->withheld_suite_requests;
}

void Host::clear_records()
{
    std::lock_guard lock(impl_->mutex);
    ui_updates_.clear();
    fills_.clear();
    composites_.clear();
    samples_.clear();
    checkouts_.clear();
}

std::vector<std::string> Host::problems() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->problems;
}

void Host::clear_problems()
{
    std::lock_guard lock(impl_->mutex);
    impl_->problems.clear();
}

ThreadPool& Host::pool() { return impl_->pool(); }

std::vector<Message> Host::take_messages()
{
    std::lock_guard lock(impl_->mutex);
    std::vector<Message> taken;
    taken.swap(impl_->messages);
    return taken;
}

std::size_t Host::messages_dropped() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->messages_dropped;
}

std::string Host::return_msg() const
{
    return std::string(out_.return_msg, strnlen(out_.return_msg, sizeof out_.return_msg));
}

}  // namespace velto::host

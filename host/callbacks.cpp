// The reference host's C callbacks in utils and inter: the ansi sprintf and
// strcpy, handles, adding and checking out parameters, and the graphics
// callbacks (fill, composite_rect, subpixel_sample).
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include "host_state.h"

namespace velto::host {
namespace {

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

// ---- ansi ------------------------------------------------------------------------------------

A_long host_sprintf(char* buffer, const char* format, ...)
{
    if (!buffer || !format) return 0;
    va_list ap;
    va_start(ap, format);
    A_long n = 0;
    HostState* h = t_current;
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
    HostState* h = t_current;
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
    HostState* h = t_current;
    if (!h) return nullptr;
    try {
        std::lock_guard lock(h->mutex);
        ++h->handle_allocs;
        if (h->options.faults.fail_handle_alloc == h->handle_allocs) return nullptr;
        auto block = std::make_unique<HostState::HandleBlock>();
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
    HostState* h = t_current;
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
    HostState* h = t_current;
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
    HostState* h = host_for(effect_ref, "add_param");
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
    HostState* h = host_for(effect_ref, "checkout_param");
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
    HostState* h = host_for(effect_ref, "checkin_param");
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
    HostState* h = host_for(effect_ref, "fill");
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
    HostState* h = host_for(effect_ref, "composite_rect");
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
    HostState* h = host_for(effect_ref, "subpixel_sample");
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

}  // namespace

void install_callbacks(HostState& h)
{
    h.utils.ansi.sprintf = host_sprintf;
    h.utils.ansi.strcpy = host_strcpy;
    const bool handles_on = !h.options.faults.null_handle_callbacks;
    h.utils.host_new_handle = handles_on ? host_new_handle : nullptr;
    h.utils.host_lock_handle = handles_on ? host_lock_handle : nullptr;
    h.utils.host_dispose_handle = handles_on ? host_dispose_handle : nullptr;
    h.utils.fill = host_fill;
    h.utils.composite_rect = host_composite_rect;
    h.utils.subpixel_sample = host_subpixel_sample;
    h.in.inter.checkout_param = host_checkout_param;
    h.in.inter.checkin_param = host_checkin_param;
    h.in.inter.add_param = host_add_param;
}

}  // namespace velto::host

// The reference host's suites: the basic suite and what it hands out (the
// iterate suite, the parameter-UI suite and our own row and help suites),
// and the rows they run on the host's worker pool.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host_state.h"

namespace velto::host {
namespace {

// The basic suite's answer for a suite it does not have.
constexpr SPErr kSuiteNotFound = 0x53214664;  // 'S!Fd'

// Where the iterate suite and the row iterate agree: the area, clipped to
// the destination; false when nothing is left to walk.
bool iterate_area(HostState* h, const char* what, const void* fn, const PF_EffectWorld* dst,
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

// Where row y of the area stops having source pixels: a source smaller than
// the destination gives transparent black where it has no pixel, never a
// read outside it.
std::int64_t covered_until(const PF_EffectWorld* src, bool src_ok, std::int64_t y, std::int64_t left,
                           std::int64_t right)
{
    return (src_ok && y < src->height) ? std::clamp<std::int64_t>(src->width, left, right) : left;
}

PF_Err host_iterate(PF_InData* in_data, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area,
                    void* refcon, PF_IteratePixel8Func pix_fn, PF_EffectWorld* dst)
{
    HostState* h = host_for(in_data ? in_data->effect_ref : nullptr, "iterate");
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
        const std::int64_t covered = covered_until(src, src_ok, y, left, right);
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
    HostState* h = host_for(in_data ? in_data->effect_ref : nullptr, "iterate_rows");
    if (!h) return PF_Err_BAD_CALLBACK_PARAM;
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;
    PF_Err err = PF_Err_NONE;
    if (!iterate_area(h, "iterate_rows", reinterpret_cast<const void*>(row_fn), dst, area, left, top,
                      right, bottom, err))
        return err;
    const bool src_ok = has_pixels(src);
    auto spans = [&](std::int64_t y) -> PF_Err {
        PF_Pixel* out = pixel_of(dst, left, y);
        const std::int64_t covered = covered_until(src, src_ok, y, left, right);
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
    HostState* h = host_for(in_data ? in_data->effect_ref : nullptr, "parallel_for");
    if (!h) return PF_Err_BAD_CALLBACK_PARAM;
    if (!item_fn) {
        h->problem("parallel_for was called without an item function");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (count <= 0) return PF_Err_NONE;
    const int threads = h->threads();
    ThreadPool* pool = threads > 1 && count > 1 ? h->pool() : nullptr;
    // One item at a time: items are claimed in order, so an item that waits
    // for a lower one always waits for one that is running.
    return first_error_of(pool, threads, count, 1, [&](std::int64_t item) -> std::int32_t {
        CurrentHost scope(h);
        return item_fn(refcon, static_cast<A_long>(item));
    });
}

A_long host_thread_count(PF_InData* in_data)
{
    HostState* h = host_for(in_data ? in_data->effect_ref : nullptr, "thread_count");
    return h ? static_cast<A_long>(h->threads()) : 1;
}

// ---- our own suite: the parameters' help lines ----------------------------------------------

// Why TEXT cannot be a help line, or empty when it can: it is read no
// further than one byte past the longest line taken.
std::string help_fault(const char* text)
{
    if (!text) return "a null text";
    const std::size_t n = strnlen(text, VELTO_HELP_MAX_LEN + 1);
    if (n > VELTO_HELP_MAX_LEN)
        return "a text of more than " + std::to_string(VELTO_HELP_MAX_LEN) + " bytes";
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 32 || b == 127) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02x", b);
            return std::string("a control byte (") + code + ") at byte " + std::to_string(i + 1) +
                   "; a help line is one line of text";
        }
    }
    return {};
}

PF_Err host_set_param_help(PF_ProgPtr effect_ref, PF_ParamIndex index, const char* text)
{
    HostState* h = host_for(effect_ref, "set_param_help");
    if (!h) return PF_Err_BAD_CALLBACK_PARAM;
    try {
        if (h->current_cmd != PF_Cmd_PARAMS_SETUP) {
            h->problem("set_param_help was called during " + command_label(h->current_cmd) +
                       "; help lines are told during parameter setup only");
            return PF_Err_BAD_CALLBACK_PARAM;
        }
        if (index < 1 || static_cast<std::size_t>(index) >= h->params.size()) {
            h->problem("set_param_help was called for index " + std::to_string(index) +
                       "; valid indices are 1 to " + std::to_string(static_cast<long>(h->params.size()) - 1));
            return PF_Err_BAD_CALLBACK_PARAM;
        }
        const std::string fault = help_fault(text);
        if (!fault.empty()) {
            h->problem("set_param_help was given " + fault + " for parameter " + std::to_string(index) + " (id " +
                       std::to_string(h->params[static_cast<std::size_t>(index)].def.uu.id) + ")");
            return PF_Err_BAD_CALLBACK_PARAM;
        }
        h->params[static_cast<std::size_t>(index)].help = text;
        return PF_Err_NONE;
    } catch (...) {
        return PF_Err_OUT_OF_MEMORY;
    }
}

PF_Err host_update_param_ui(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* param)
{
    HostState* h = host_for(effect_ref, "PF_UpdateParamUI");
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
                UiUpdate{index, h->params[static_cast<std::size_t>(index)].def.uu.id, param->ui_flags, *param});
    } catch (...) {
        return PF_Err_OUT_OF_MEMORY;
    }
    return PF_Err_NONE;
}

SPErr host_acquire_suite(const char* name, A_long version, const void** suite)
{
    HostState* h = t_current;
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
        else if (h->options.offer_extensions && version == kVeltoHelpSuiteVersion1 &&
                 std::strcmp(name, kVeltoHelpSuite) == 0)
            table = &h->help_suite;
    }
    *suite = table;
    if (h->options.record_calls) {
        try {
            std::lock_guard lock(h->mutex);
            h->suite_requests.push_back(
                SuiteRequest{h->current_cmd, name, version, table != nullptr, h->ui_updates.size()});
        } catch (...) {
            *suite = nullptr;
            return kSuiteNotFound;
        }
    }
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
    HostState* h = t_current;
    if (!h || !name) return kSuiteNotFound;
    std::lock_guard lock(h->mutex);
    auto it = h->suites_out.find({name, version});
    const bool held = it != h->suites_out.end() && it->second > 0;
    if (h->options.record_calls) {
        try {
            h->suite_releases.push_back(SuiteRelease{h->current_cmd, name, version, held, h->ui_updates.size()});
        } catch (...) {
            // A record lost to a full memory changes nothing the plug-in sees.
        }
    }
    if (!held) {
        h->problems.push_back("ReleaseSuite(\"" + std::string(name) + "\", " + std::to_string(version) +
                              ") released a suite that was not acquired");
        return kSuiteNotFound;
    }
    --it->second;
    return 0;
}

}  // namespace

void install_suites(HostState& h)
{
    h.basic.AcquireSuite = host_acquire_suite;
    h.basic.ReleaseSuite = host_release_suite;
    h.iterate8.iterate = host_iterate;
    h.row_suite.iterate_rows = host_iterate_rows;
    h.row_suite.parallel_for = host_parallel_for;
    h.row_suite.thread_count = host_thread_count;
    h.help_suite.set_param_help = host_set_param_help;
    h.param_utils.PF_UpdateParamUI = host_update_param_ui;
}

PF_Err HostState::for_rows(std::int64_t top, std::int64_t bottom, std::int64_t width,
                            const std::function<PF_Err(std::int64_t y)>& row)
{
    const std::int64_t rows = bottom - top;
    const std::int64_t grain = rows_per_chunk(width);
    const int n = threads();
    ThreadPool* p = n > 1 && rows > grain ? pool() : nullptr;
    HostState* self = this;
    return first_error_of(p, n, rows, grain, [&](std::int64_t i) -> std::int32_t {
        CurrentHost scope(self);
        return row(top + i);
    });
}

}  // namespace velto::host

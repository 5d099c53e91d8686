// The velto effect framework: answers every host command for the one effect
// linked beside it, which it knows only as g_d and the hooks it defines.
//
// The framework keeps one filter context per loaded plug-in, in the global
// data block the host hands back with every command, and relies on the host
// to run one command of the plug-in at a time.
#include "velto_ae_effect_framework.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/time.h>

#include "velto_ae_graphics_utils.h"
#include "velto_ae_convert.h"
#include "velto_ae_hooks.h"
#include "velto_ae_kinds.h"
#include "velto_ae_suites.h"
#include "velto_ext_suite.h"
#include "velto_platform_handles.h"

using namespace velto_kiv;

namespace {

// Credits of the about box: constant text, with no printf conversions in it.
const char kCredits[] = "velto effect framework\rby the velto developers";

// ---- messages -----------------------------------------------------------------

// Formats into a buffer the size of return_msg first, cut to fit, so the
// host's unbounded sprintf always receives a text that fits. Without an
// out_data there is nowhere to say anything.
void report_v(PF_InData* in_data, PF_OutData* out_data, const char* format, va_list ap)
    __attribute__((format(printf, 3, 0)));

void report(PF_InData* in_data, PF_OutData* out_data, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void report(PF_InData* in_data, PF_OutData* out_data, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    report_v(in_data, out_data, format, ap);
    va_end(ap);
}

void report_v(PF_InData* in_data, PF_OutData* out_data, const char* format, va_list ap)
{
    if (!out_data) return;
    char text[PF_RETURN_MSG_LEN];
    std::vsnprintf(text, sizeof text, format, ap);
    out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
    if (in_data && in_data->utils && in_data->utils->ansi.sprintf) {
        in_data->utils->ansi.sprintf(out_data->return_msg, "%s", text);
    } else {
        std::memcpy(out_data->return_msg, text, strnlen(text, sizeof text - 1) + 1);
    }
}

// ---- the filter context --------------------------------------------------------

ns_ae_filter_context* context_of(PF_InData* in_data)
{
    if (!in_data || !in_data->global_data || !*in_data->global_data) return nullptr;
    return static_cast<ns_ae_filter_context*>(*in_data->global_data);
}

// Commands after a failed global setup find no context and say so instead
// of using a null block.
PF_Err no_context(PF_InData* in_data, PF_OutData* out_data)
{
    report(in_data, out_data, "%s: no global data (global setup failed)", g_d.name);
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
}

// A record or callback the command needs is null: the command is refused,
// saying which, rather than followed through the null pointer.
PF_Err missing(PF_InData* in_data, PF_OutData* out_data, const char* what)
{
    report(in_data, out_data, "%s: the host gave no %s", g_d.name, what);
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
}

// Both maps empty: only the input layer, at index 0. Global setup leaves the
// context so, and parameter setup starts from it, so a command that comes
// before a successful parameter setup finds no parameters instead of
// whatever the new block held.
void clear_maps(ns_ae_filter_context* c)
{
    c->paramCount = 1;
    for (int i = 0; i < NS_AE_MAX_PARAMS; ++i) c->paramIdToIndex[i] = c->paramIndexToId[i] = 0;
}

// Points the context's params at an array of the host's parameters in the
// effect's id order; ids never registered map to index 0, the input layer.
void install_params(ns_ae_filter_context* c, PF_ParamDef** params,
                    PF_ParamDef* reorderedParams[NS_AE_MAX_PARAMS])
{
    for (int id = 0; id < NS_AE_MAX_PARAMS; ++id) {
        reorderedParams[id] = params[c->paramIdToIndex[id]];
    }
    c->params = reorderedParams;
}

// ---- parameter registration ------------------------------------------------------

// Copies a label into def's name, cut to 31 characters: the host's strcpy
// is unbounded, so it only ever sees a text that fits.
void copy_name(PF_InData* in_data, PF_ParamDef* def, const char* name)
{
    char fitted[sizeof def->name];
    std::strncpy(fitted, name, sizeof fitted - 1);
    fitted[sizeof fitted - 1] = '\0';
    in_data->utils->ansi.strcpy(def->name, fitted);
}

void fill_row(PF_InData* in_data, PF_ParamDef* def, const ns_ae_slider* w)
{
    def->uu.id = w->id;
    if (nr_ae_kind_of(w->kind)->fill(def, w)) copy_name(in_data, def, w->name);
}

// The built-in debug group, appended after the effect's rows and
// registered by the same row code; only the group's end has no flags.
struct debug_row {
    ns_ae_slider row;
    PF_ParamFlags flags;
};

const PF_ParamFlags kRow = PF_ParamFlag_ROW;
const float kStampColor = ns_ae_rgb(255, 240, 255);

// clang-format off
const debug_row kDebugRows[] = {
    // kind                     id                           name                  name_right min max dflt         misc   flags
    {{PF_Param_GROUP_START,     NS_AE_ID_DEBUG_START,        "debug",              nullptr,   0,  0,  0,           0},    kRow},
    {{PF_Param_CHECKBOX,        NS_AE_ID_STAMP_PARAMS,       "stamp params",       "",        0,  0,  0,           0},    kRow},
    {{PF_Param_COLOR,           NS_AE_ID_STAMP_PARAMS_COLOR, "stamp params color", nullptr,   0,  0,  kStampColor, 0},    kRow},
    {{PF_Param_POINT,           NS_AE_ID_STAMP_PARAMS_POINT, "stamp params point", nullptr,   20, 30, 0,           0},    kRow},
    {{PF_Param_CHECKBOX,        NS_AE_ID_STAMP_TIME,         "stamp time",         "",        0,  0,  0,           0},    kRow},
    {{PF_Param_COLOR,           NS_AE_ID_STAMP_TIME_COLOR,   "stamp time color",   nullptr,   0,  0,  kStampColor, 0},    kRow},
    {{PF_Param_POINT,           NS_AE_ID_STAMP_TIME_POINT,   "stamp time point",   nullptr,   20, 20, 0,           0},    kRow},
    {{PF_Param_GROUP_END,       NS_AE_ID_DEBUG_END,          "debug end",          nullptr,   0,  0,  0,           0},    0},
};
// clang-format on

const int kDebugParams = sizeof kDebugRows / sizeof kDebugRows[0];
static_assert(kDebugParams == 8, "the debug group has 8 parameters");

// Parameter setup has registered every row and the whole debug group: the
// group's end is the last parameter registered. After a refused descriptor
// or parameter, or before any setup, it has not.
bool params_registered(const ns_ae_filter_context* c)
{
    return c->paramCount > kDebugParams && c->paramCount <= NS_AE_MAX_PARAMS &&
           c->paramIndexToId[c->paramCount - 1] == NS_AE_ID_DEBUG_END;
}

// What every command that hands the effect its parameters checks before it
// reads anything: the host's records, the filter context, a completed
// parameter setup and a record for every index the maps name. Then the
// id-ordered array is installed and the context handed back.
PF_Err enter(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params,
             PF_ParamDef* reorderedParams[NS_AE_MAX_PARAMS], ns_ae_filter_context** context)
{
    if (!out_data) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    if (!in_data) return missing(in_data, out_data, "in_data");
    ns_ae_filter_context* c = context_of(in_data);
    if (!c) return no_context(in_data, out_data);
    if (!params_registered(c)) {
        report(in_data, out_data, "%s: no parameters (parameter setup has not succeeded)", g_d.name);
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    if (!params) return missing(in_data, out_data, "parameter array");
    for (A_long i = 0; i < c->paramCount; ++i) {
        if (!params[i]) {
            report(in_data, out_data, "%s: the host gave no record for parameter %d", g_d.name,
                   static_cast<int>(i));
            return PF_Err_INTERNAL_STRUCT_DAMAGED;
        }
    }
    install_params(c, params, reorderedParams);
    *context = c;
    return PF_Err_NONE;
}

// A descriptor whose ids leave 1 to 89, repeat, or that has more rows than
// ids would make the id maps overflow, and a pop-up whose max is not its
// number of choices would offer choices that are not there: such a
// descriptor is refused before anything is registered, naming the row.
PF_Err check_rows(const ns_ae_description* d, PF_InData* in_data, PF_OutData* out_data)
{
    bool seen[NS_AE_MAX_PARAMS] = {};
    for (int i = 0; i < NS_AE_MAX_ROWS && d->sliders[i].name; ++i) {
        const ns_ae_slider& w = d->sliders[i];
        if (i >= NS_AE_LAST_EFFECT_ID) {
            report(in_data, out_data, "%s: more than %d parameter rows", d->name,
                   NS_AE_LAST_EFFECT_ID);
            return PF_Err_INTERNAL_STRUCT_DAMAGED;
        }
        if (w.id < 1 || w.id > NS_AE_LAST_EFFECT_ID) {
            report(in_data, out_data, "%s: row %d (\"%.31s\") has id %d; ids run from 1 to %d",
                   d->name, i + 1, w.name, static_cast<int>(w.id), NS_AE_LAST_EFFECT_ID);
            return PF_Err_INTERNAL_STRUCT_DAMAGED;
        }
        if (seen[w.id]) {
            report(in_data, out_data, "%s: row %d (\"%.31s\") repeats id %d", d->name, i + 1,
                   w.name, static_cast<int>(w.id));
            return PF_Err_INTERNAL_STRUCT_DAMAGED;
        }
        seen[w.id] = true;
        if (w.kind == PF_Param_POPUP) {
            int choices = 0;
            if (w.name_right)
                for (const char* t = w.name_right; ; ++t) {
                    if (*t == '|' || !*t) ++choices;
                    if (!*t) break;
                }
            if (whole(w.max) != choices) {
                report(in_data, out_data,
                       "%s: row %d (\"%.31s\") is a pop-up with max %d but %d choices", d->name,
                       i + 1, w.name, static_cast<int>(whole(w.max)), choices);
                return PF_Err_INTERNAL_STRUCT_DAMAGED;
            }
        }
    }
    return PF_Err_NONE;
}

// ---- the parameter-UI update -------------------------------------------------------

PF_Err update_params_ui(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params)
{
    ns_ae_filter_context* c = nullptr;
    PF_ParamDef* reorderedParams[NS_AE_MAX_PARAMS];
    PF_Err err = enter(in_data, out_data, params, reorderedParams, &c);
    if (err) return err;

    nr_ae_param_ui_begin(in_data);
    if (nr_ae_enable_params) err = nr_ae_enable_params(c, in_data, out_data, reorderedParams);

    // The dependent debug controls follow their check boxes whatever the
    // effect's hook returned.
    int showParams = getParamInt(c->params, NS_AE_ID_STAMP_PARAMS);
    int showTime = getParamInt(c->params, NS_AE_ID_STAMP_TIME);
    nr_ae_enable_parameter(in_data, out_data, c, NS_AE_ID_STAMP_PARAMS_POINT, showParams);
    nr_ae_enable_parameter(in_data, out_data, c, NS_AE_ID_STAMP_PARAMS_COLOR, showParams);
    nr_ae_enable_parameter(in_data, out_data, c, NS_AE_ID_STAMP_TIME_POINT, showTime);
    nr_ae_enable_parameter(in_data, out_data, c, NS_AE_ID_STAMP_TIME_COLOR, showTime);
    nr_ae_param_ui_end(in_data, out_data);
    return err;
}

PF_Err query_dynamic_flags(PF_OutData* out_data)
{
    if (!out_data) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    out_data->out_flags = g_d.out_flags;
    out_data->out_flags2 = g_d.out_flags2;
    return PF_Err_NONE;
}

// ---- stamps ---------------------------------------------------------------------------

// Debug text collected during a render, drawn by the parameter stamp.
enum { kDPrintSize = 10000, kDPrintCap = 8800, kValueSize = 1000 };
char gDPrintBuffer[kDPrintSize];

// A stamp point's pixel: the 16.16 value through single precision, divided
// in double precision, truncated toward zero.
int stamp_coordinate(PF_Fixed v)
{
    return static_cast<int>(whole(static_cast<double>(static_cast<float>(v)) / 65536.0));
}

void value_text(const PF_ParamDef* p, char* text, size_t size) { nr_ae_kind_of(p->param_type)->text(p, text, size); }

double milliseconds_now()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0;
}

// ---- our own row suite -------------------------------------------------------------------

// The host's row suite for the render in progress, or null; module-wide like
// the context's params, and set only while a render's filters run.
const VeltoRowSuite1* gRowSuite = nullptr;
PF_InData* gRowInData = nullptr;

// A quiet probe: a host without the suite (or without a basic suite) gets
// no message, no flag and no further call.
const VeltoRowSuite1* probe_row_suite(PF_InData* in_data)
{
    SPBasicSuite* bsuite = in_data->pica_basicP;
    if (!bsuite || !bsuite->AcquireSuite) return nullptr;
    const void* suite = nullptr;
    bsuite->AcquireSuite(kVeltoRowSuite, kVeltoRowSuiteVersion1, &suite);
    return static_cast<const VeltoRowSuite1*>(suite);
}

void release_row_suite(PF_InData* in_data)
{
    SPBasicSuite* bsuite = in_data->pica_basicP;
    if (bsuite && bsuite->ReleaseSuite) bsuite->ReleaseSuite(kVeltoRowSuite, kVeltoRowSuiteVersion1);
}

// One row span: the effect's row filter, or its pixel filter pixel by pixel
// up to the first error.
PF_Err row_filter_wrapper(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out, A_long count)
{
    ns_ae_filter_context* c = static_cast<ns_ae_filter_context*>(refcon);
    if (nr_ae_row_filter) return nr_ae_row_filter(c, x, y, in, out, count);
    for (A_long i = 0; i < count; ++i) {
        PF_Err err = nr_ae_pixel_filter(c, x + i, y, in + i, out + i);
        if (err) return err;
    }
    return PF_Err_NONE;
}

}  // namespace

extern "C" {

int nr_ae_parallel_for(A_long count, void* refcon, ns_ae_item_func item, PF_Err* err)
{
    if (!gRowSuite || !gRowSuite->parallel_for || !item) return 0;
    PF_Err e = gRowSuite->parallel_for(gRowInData, count, refcon, item);
    if (err) *err = e;
    return 1;
}

A_long nr_ae_thread_count(void)
{
    if (!gRowSuite || !gRowSuite->parallel_for || !gRowSuite->thread_count) return 1;
    A_long n = gRowSuite->thread_count(gRowInData);
    return n > 1 ? n : 1;
}

// ---- the entry point --------------------------------------------------------------------

PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                      PF_LayerDef* output)
{
    switch (cmd) {
    case PF_Cmd_ABOUT:
        return nr_ae_about(&g_d, in_data, out_data);
    case PF_Cmd_GLOBAL_SETUP:
        return nr_ae_global_setup(&g_d, in_data, out_data);
    case PF_Cmd_GLOBAL_SETDOWN:
        return nr_ae_global_setdown(&g_d, in_data, out_data);
    case PF_Cmd_PARAMS_SETUP:
        return nr_ae_param_setup(&g_d, in_data, out_data);
    case PF_Cmd_FRAME_SETUP:
        return nr_ae_frame_setup_outer(&g_d, in_data, out_data, params);
    case PF_Cmd_RENDER:
        return nr_ae_render(in_data, out_data, params, output);
    case PF_Cmd_UPDATE_PARAMS_UI:
        return update_params_ui(in_data, out_data, params);
    case PF_Cmd_QUERY_DYNAMIC_FLAGS:
        return query_dynamic_flags(out_data);
    default:
        // Sequence commands, frame set-down and anything newer: nothing to do.
        return PF_Err_NONE;
    }
}

PF_Err nr_ae_about(const ns_ae_description* d, PF_InData* in_data, PF_OutData* out_data)
{
    if (!out_data) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    if (!in_data) return missing(in_data, out_data, "in_data");
    if (!in_data->utils || !in_data->utils->ansi.sprintf) return missing(in_data, out_data, "sprintf callback");
    char text[PF_RETURN_MSG_LEN];
    std::snprintf(text, sizeof text, "%s, v%d.%d build %d %s\r\r%s\r\r%s", d->name,
                  static_cast<int>(d->ver_major), static_cast<int>(d->ver_minor),
                  NS_AE_FRAMEWORK_BUILD, NS_AE_FRAMEWORK_STAMP, d->description, kCredits);
    in_data->utils->ansi.sprintf(out_data->return_msg, "%s", text);
    return PF_Err_NONE;
}

PF_Err nr_ae_global_setup(const ns_ae_description* d, PF_InData* in_data, PF_OutData* out_data)
{
    if (!out_data) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    if (!in_data) return missing(in_data, out_data, "in_data");
    std::uint32_t version = ((static_cast<std::uint32_t>(d->ver_major) & 7u) << 19) |
                            ((static_cast<std::uint32_t>(d->ver_minor) & 15u) << 15) |
                            ((static_cast<std::uint32_t>(d->ver_bug) & 15u) << 11) |
                            ((static_cast<std::uint32_t>(d->ver_stage) & 3u) << 9) |
                            (static_cast<std::uint32_t>(d->ver_build) & 511u);
    out_data->my_version = version;
    out_data->out_flags = d->out_flags | PF_OutFlag_SEND_UPDATE_PARAMS_UI;
    out_data->out_flags2 = d->out_flags2;
    if (PF_Err err = nr_ae_check_hooks(d, in_data, out_data)) {
        out_data->global_data = nullptr;
        return err;
    }

    PF_Handle h = nr_ae_new_handle(in_data, sizeof(ns_ae_filter_context));
    if (!h || !*h) {
        if (h) nr_ae_dispose_handle(in_data, h);
        out_data->global_data = nullptr;
        report(in_data, out_data, "%s: could not allocate %u bytes of global data", d->name,
               static_cast<unsigned>(sizeof(ns_ae_filter_context)));
        return PF_Err_OUT_OF_MEMORY;
    }
    ns_ae_filter_context* c = static_cast<ns_ae_filter_context*>(*h);
    c->params = nullptr;
    clear_maps(c);
    out_data->global_data = h;
    return PF_Err_NONE;
}

PF_Err nr_ae_global_setdown(const ns_ae_description*, PF_InData* in_data, PF_OutData* out_data)
{
    if (!in_data) return missing(in_data, out_data, "in_data");
    if (in_data->global_data) nr_ae_dispose_handle(in_data, in_data->global_data);
    return PF_Err_NONE;
}

PF_Err nr_ae_param_setup(const ns_ae_description* d, PF_InData* in_data, PF_OutData* out_data)
{
    if (!out_data) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    if (!in_data) return missing(in_data, out_data, "in_data");
    ns_ae_filter_context* c = context_of(in_data);
    if (!c) return no_context(in_data, out_data);
    // Emptied before anything can refuse, so a refusal leaves no maps of an
    // earlier setup behind.
    clear_maps(c);
    if (!in_data->utils || !in_data->utils->ansi.strcpy) return missing(in_data, out_data, "strcpy callback");
    if (!in_data->inter.add_param) return missing(in_data, out_data, "add_param callback");
    PF_Err err = check_rows(d, in_data, out_data);
    if (err) return err;

    PF_ParamDef def;
    for (int i = 0; i < NS_AE_MAX_ROWS && d->sliders[i].name; ++i) {
        std::memset(&def, 0, sizeof def);
        def.flags = PF_ParamFlag_ROW;
        fill_row(in_data, &def, &d->sliders[i]);
        err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
        if (err) return err;
        ourNewParamId(c, d->sliders[i].id);
    }
    for (const debug_row& r : kDebugRows) {
        std::memset(&def, 0, sizeof def);
        def.flags = r.flags;
        fill_row(in_data, &def, &r.row);
        err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
        if (err) return err;
        ourNewParamId(c, def.uu.id);
    }
    nr_ae_tell_param_help(in_data, c);
    out_data->num_params = c->paramCount;
    return PF_Err_NONE;
}

// ---- the filter context ---------------------------------------------------------------------

void ourNewParamId(ns_ae_filter_context* c, int id)
{
    // Registration checks the descriptor first; this guard only keeps a
    // caller outside the id space from writing past the maps.
    if (id < 0 || id >= NS_AE_MAX_PARAMS || c->paramCount < 0 || c->paramCount >= NS_AE_MAX_PARAMS)
        return;
    c->paramIndexToId[c->paramCount] = id;
    c->paramIdToIndex[id] = c->paramCount;
    c->paramCount += 1;
}

int showableParam(int id, int paramType)
{
    if (id > NS_AE_LAST_EFFECT_ID) return 0;
    if (paramType == PF_Param_GROUP_START || paramType == PF_Param_GROUP_END) return 0;
    return 1;
}

// ---- frame setup and rendering ---------------------------------------------------------------------

PF_Err nr_ae_frame_setup_outer(const ns_ae_description* d, PF_InData* in_data, PF_OutData* out_data,
                               PF_ParamDef** params)
{
    if (!(d->flags & NS_AE_FRAME_SETUP) || !nr_ae_frame_setup) return PF_Err_NONE;
    ns_ae_filter_context* c = nullptr;
    PF_ParamDef* reorderedParams[NS_AE_MAX_PARAMS];
    PF_Err err = enter(in_data, out_data, params, reorderedParams, &c);
    if (err) return err;
    return nr_ae_frame_setup(c, in_data, out_data, reorderedParams);
}

PF_Err nr_ae_pixel_filter_wrapper(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    return nr_ae_pixel_filter(static_cast<ns_ae_filter_context*>(refcon), x, y, in, out);
}

PF_Err nr_ae_render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params,
                    PF_EffectWorld* output)
{
    PF_Err err = PF_Err_NONE;
    PF_Err releaseErr = PF_Err_NONE;
    void* suite = nullptr;

    ns_ae_filter_context* c = nullptr;
    PF_ParamDef* reorderedParams[NS_AE_MAX_PARAMS];
    err = enter(in_data, out_data, params, reorderedParams, &c);
    if (err) return err;
    if (!output) return missing(in_data, out_data, "output world");

    bool stampTime = getParamInt(reorderedParams, NS_AE_ID_STAMP_TIME) != 0;
    double started = stampTime ? milliseconds_now() : 0.0;

    err = nr_ae_acquire_suite(in_data, out_data, kPFIterate8Suite, kPFIterate8SuiteVersion1,
                              "Could not load kPFIterate8Suite", &suite);
    if (!err) {
        PF_LayerDef* input = &params[0]->u.ld;
        // Our own host's rows and threads, where it offers them.
        const VeltoRowSuite1* rows = probe_row_suite(in_data);
        gRowSuite = rows;
        gRowInData = in_data;
        if (g_d.flags & NS_AE_FRAME_FILTER) {
            err = nr_ae_frame_filter(c, input, output, in_data, out_data, reorderedParams);
        }
        if (g_d.flags & NS_AE_PIXEL_FILTER) {
            if (rows && rows->iterate_rows) {
                err = rows->iterate_rows(in_data, input, nullptr, c, row_filter_wrapper, output);
            } else {
                A_long progressFinal = static_cast<A_long>(output->extent_hint.bottom) -
                                       static_cast<A_long>(output->extent_hint.top);
                err = static_cast<PF_Iterate8Suite1*>(suite)->iterate(
                    in_data, 0, progressFinal, input, nullptr, c, nr_ae_pixel_filter_wrapper, output);
            }
        }
        gRowSuite = nullptr;
        gRowInData = nullptr;
        if (rows) release_row_suite(in_data);
    }

    // The stamps are drawn whatever happened, so a failed frame still shows
    // its settings.
    if (getParamInt(reorderedParams, NS_AE_ID_STAMP_PARAMS)) {
        PF_Pixel color = getParamColor(reorderedParams, NS_AE_ID_STAMP_PARAMS_COLOR);
        const PF_PointDef& at = getParam(reorderedParams, NS_AE_ID_STAMP_PARAMS_POINT)->u.td;
        drawParameterValues(output, stamp_coordinate(at.x_value), stamp_coordinate(at.y_value),
                            &color, out_data, c);
    }
    nr_ae_dprint(nullptr);

    if (suite) {
        releaseErr = nr_ae_release_suite(in_data, out_data, kPFIterate8Suite,
                                         kPFIterate8SuiteVersion1,
                                         "Could not unload kPFIterate8Suite");
    }

    if (stampTime) {
        PF_Pixel color = getParamColor(reorderedParams, NS_AE_ID_STAMP_TIME_COLOR);
        const PF_PointDef& at = getParam(reorderedParams, NS_AE_ID_STAMP_TIME_POINT)->u.td;
        double elapsed = milliseconds_now() - started;
        drawf(output, &color, stamp_coordinate(at.x_value), stamp_coordinate(at.y_value),
              "%8.2fms", elapsed);
    }

    if (releaseErr && !err) err = releaseErr;
    return err;
}

// ---- the parameter stamp and debug print -------------------------------------------------------------

void drawParameterValues(PF_EffectWorld* wld, int x, int y, PF_Pixel* color, PF_OutData*,
                         ns_ae_filter_context* c)
{
    size_t longest = 0;
    for (A_long i = 1; i < c->paramCount; ++i) {
        A_long id = c->paramIndexToId[i];
        const PF_ParamDef* p = c->params[id];
        if (!showableParam(id, p->param_type)) continue;
        size_t length = strnlen(p->name, sizeof p->name);
        if (length > longest) longest = length;
    }

    // Lines and columns step in 64 bits, so a stamp placed near the ends of
    // the int range is clipped away instead of wrapping round.
    std::int64_t line = y;
    drawf(wld, color, x, y, "%s 0x%08x 0x%08x", g_d.name, static_cast<unsigned>(g_d.out_flags),
          static_cast<unsigned>(g_d.out_flags2));
    line += 8;

    char valueString[kValueSize];
    for (A_long i = 1; i < c->paramCount; ++i) {
        A_long id = c->paramIndexToId[i];
        const PF_ParamDef* p = c->params[id];
        if (!showableParam(id, p->param_type)) continue;
        value_text(p, valueString, sizeof valueString);
        size_t length = strnlen(p->name, sizeof p->name);
        std::int64_t gap = static_cast<std::int64_t>(longest - length) * 8;
        drawf(wld, color, pin_int(x + gap), pin_int(line), "%.*s[%2d]: %s", static_cast<int>(length),
              p->name, static_cast<int>(id), valueString);
        line += 8;
    }

    // Debug text: line feeds break lines; other control bytes and bytes
    // from 128 up are skipped.
    std::int64_t column = x;
    for (const char* s = gDPrintBuffer; *s; ++s) {
        signed char b = static_cast<signed char>(*s);
        if (b == '\n') {
            column = x;
            line += 8;
        } else if (b <= 31) {
            continue;
        } else {
            drawChar(wld, color, pin_int(column), pin_int(line), b);
            column += 8;
        }
    }
}

void nr_ae_dprint(const char* format, ...)
{
    if (!format) {
        gDPrintBuffer[0] = '\0';
        return;
    }
    size_t length = strnlen(gDPrintBuffer, sizeof gDPrintBuffer);
    if (length > kDPrintCap) return;
    va_list ap;
    va_start(ap, format);
    // Cut to fit: the cap leaves room for one ordinary append.
    std::vsnprintf(gDPrintBuffer + length, sizeof gDPrintBuffer - length, format, ap);
    va_end(ap);
}

}  // extern "C"

void nr_ae_report(PF_InData* in_data, PF_OutData* out_data, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    report_v(in_data, out_data, format, ap);
    va_end(ap);
}

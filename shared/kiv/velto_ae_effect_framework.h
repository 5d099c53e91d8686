/*
 * The velto effect framework: an effect is a descriptor g_d plus the hooks it
 * uses; this unit answers every host command for it.
 *
 * Contract for all functions here: every host-facing function returns a
 * PF_Err, 0 for success, and the first error of a command wins; parameters
 * are addressed by the effect's own id (0 to 99) through the id-ordered array
 * of the filter context, host indices appear only inside the framework; the
 * framework allocates only through the host's handles (or the platform
 * stand-in when the host has none) and never writes to g_d.
 */
#ifndef VELTO_AE_EFFECT_FRAMEWORK_H
#define VELTO_AE_EFFECT_FRAMEWORK_H

#include "velto_ae_host_api.h"
#include "velto_export.h"

/* Plug-in code (VELTO_PLUGIN_CODE, which the bundle functions define) runs
 * inside the host's process behind a C API that no C++ exception may
 * cross: the host cannot catch one, and ends. It compiles without
 * exceptions and RTTI, and reports failures as PF_Err results. */
#if defined(VELTO_PLUGIN_CODE) && defined(__cplusplus) && (defined(__cpp_exceptions) || defined(__GXX_RTTI))
#error "velto plug-in code compiles with -fno-exceptions -fno-rtti: no C++ exception may cross the host's C API; report failures as a PF_Err (nr_ae_report) instead of throwing"
#endif

#ifdef __cplusplus
#include <utility>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Descriptor flag bits. */
enum {
    NS_AE_FRAME_FILTER = 1,
    NS_AE_PIXEL_FILTER = 2,
    NS_AE_FRAME_SETUP = 8
};

/* Parameter id space. */
enum {
    NS_AE_MAX_ROWS = 101,
    NS_AE_MAX_PARAMS = 100,
    NS_AE_LAST_EFFECT_ID = 89,
    NS_AE_ID_STAMP_TIME_POINT = 92,
    NS_AE_ID_STAMP_TIME_COLOR = 93,
    NS_AE_ID_STAMP_TIME = 94,
    NS_AE_ID_STAMP_PARAMS_COLOR = 95,
    NS_AE_ID_DEBUG_END = 96,
    NS_AE_ID_DEBUG_START = 97,
    NS_AE_ID_STAMP_PARAMS_POINT = 98,
    NS_AE_ID_STAMP_PARAMS = 99
};

/* The framework's about-text constants, the same for every effect. */
#define NS_AE_FRAMEWORK_BUILD 175
#define NS_AE_FRAMEWORK_STAMP "2008.02.27-23:32:49"

typedef struct ns_ae_slider {
    A_long kind;            /* a PF_Param_* type; any other number is a slider */
    A_long id;
    const char* name;       /* null ends the table */
    const char* name_right; /* check box: text right of it; popup: "a|b|c" */
    float min;
    float max;
    float dflt;
    float misc;
} ns_ae_slider;

#ifdef __cplusplus
}
/* A colour row's dflt written as a colour: red, green and blue, 0 to 255
 * each, packed as red + 256 x green + 65536 x blue, which a float holds
 * exactly. */
constexpr float ns_ae_rgb(int red, int green, int blue)
{
    return static_cast<float>(red + 256 * green + 65536 * blue);
}
extern "C" {
#endif

#ifdef __cplusplus
}
/* A descriptor's rows are checked while it compiles, in C++20: a row that
 * breaks a rule fails the build with a call to the rule below, the row's
 * number (from 1) given as Row ("[with int Row = 3]", or has_a_repeated_id<3>).
 * The framework checks the same rules again when the host loads the bundle,
 * for bundles built otherwise: in C, before C++20, with clang before 15
 * (whose consteval constructors initialise such a record at load time instead
 * of checking it), or with VELTO_UNCHECKED_ROWS defined, as the tests of
 * those load-time checks are. */
#if __cplusplus >= 202002L && !defined(VELTO_UNCHECKED_ROWS) && !(defined(__clang__) && __clang_major__ < 15)
#define VELTO_CHECKED_ROWS 1
namespace velto_row_rules {
template <int Row> void is_past_the_last_row_an_effect_may_have_89();
template <int Row> void has_an_id_outside_1_to_89();
template <int Row> void has_a_repeated_id();
template <int Row> void has_a_name_longer_than_31_characters();
template <int Row> void has_an_empty_range_min_above_max();
template <int Row> void has_a_default_outside_its_range();
template <int Row> void is_a_check_box_whose_default_is_neither_0_nor_1();
template <int Row> void is_a_popup_whose_max_is_not_its_number_of_choices();
template <int Row> void is_a_popup_whose_default_is_outside_1_to_max();
template <int Row> void ends_a_group_that_was_never_started();
template <int Row> void leaves_a_group_started_here_or_before_unended();
}  // namespace velto_row_rules

namespace velto_rows {

constexpr int text_length(const char* t)
{
    int n = 0;
    while (t && t[n]) ++n;
    return n;
}

constexpr int choice_count(const char* t)
{
    int n = 0;
    if (t)
        for (;; ++t) {
            if (*t == '|' || !*t) ++n;
            if (!*t) break;
        }
    return n;
}

template <int I, int N>
consteval void check_row(const ns_ae_slider (&rows)[N], int& depth)
{
    constexpr int Row = I + 1;
    const ns_ae_slider& r = rows[I];
    if (I >= NS_AE_LAST_EFFECT_ID) velto_row_rules::is_past_the_last_row_an_effect_may_have_89<Row>();
    if (r.id < 1 || r.id > NS_AE_LAST_EFFECT_ID) velto_row_rules::has_an_id_outside_1_to_89<Row>();
    for (int j = 0; j < I; ++j)
        if (rows[j].id == r.id) velto_row_rules::has_a_repeated_id<Row>();
    if (text_length(r.name) > PF_MAX_EFFECT_PARAM_NAME_LEN) velto_row_rules::has_a_name_longer_than_31_characters<Row>();
    const bool ranged = r.kind == PF_Param_SLIDER || r.kind == PF_Param_FIX_SLIDER || r.kind == PF_Param_FLOAT_SLIDER;
    if (ranged && !(r.min <= r.max)) velto_row_rules::has_an_empty_range_min_above_max<Row>();
    if (ranged && !(r.dflt >= r.min && r.dflt <= r.max)) velto_row_rules::has_a_default_outside_its_range<Row>();
    if (r.kind == PF_Param_CHECKBOX && r.dflt != 0 && r.dflt != 1)
        velto_row_rules::is_a_check_box_whose_default_is_neither_0_nor_1<Row>();
    if (r.kind == PF_Param_POPUP) {
        if (r.max != choice_count(r.name_right)) velto_row_rules::is_a_popup_whose_max_is_not_its_number_of_choices<Row>();
        if (!(r.dflt >= 1 && r.dflt <= r.max)) velto_row_rules::is_a_popup_whose_default_is_outside_1_to_max<Row>();
    }
    if (r.kind == PF_Param_GROUP_START) ++depth;
    if (r.kind == PF_Param_GROUP_END && --depth < 0) velto_row_rules::ends_a_group_that_was_never_started<Row>();
    if (I == N - 1 && depth > 0) velto_row_rules::leaves_a_group_started_here_or_before_unended<Row>();
}

template <int N, int... I>
consteval void check_rows(const ns_ae_slider (&rows)[N], std::integer_sequence<int, I...>)
{
    int depth = 0;
    (check_row<I, N>(rows, depth), ...);
}

}  // namespace velto_rows
#endif
#endif

/* Outside the C block: in C++ the record has a checking constructor. */
typedef struct ns_ae_description {
    const char* name;
    const char* description;
    A_long ver_major;
    A_long ver_minor;
    A_long ver_bug;
    A_long ver_stage;
    A_long ver_build;
    A_long flags;
    A_long out_flags;
    A_long out_flags2;
    ns_ae_slider sliders[NS_AE_MAX_ROWS];
#if defined(VELTO_CHECKED_ROWS)
    /* Written as the plain record it is (name, description, the five version
     * fields, flags, out_flags, out_flags2, then the rows in braces), checked
     * as it compiles. */
    template <int N>
    consteval ns_ae_description(const char* name_, const char* description_, A_long major, A_long minor, A_long bug,
                                A_long stage, A_long build, A_long flags_, A_long out_flags_, A_long out_flags2_,
                                const ns_ae_slider (&rows)[N])
        : name(name_), description(description_), ver_major(major), ver_minor(minor), ver_bug(bug),
          ver_stage(stage), ver_build(build), flags(flags_), out_flags(out_flags_), out_flags2(out_flags2_),
          sliders{}
    {
        velto_rows::check_rows(rows, std::make_integer_sequence<int, N>());
        for (int i = 0; i < N && i < NS_AE_MAX_ROWS - 1; ++i) sliders[i] = rows[i];
    }
    /* A descriptor with no rows ({} where the rows go). */
    struct no_rows {};
    consteval ns_ae_description(const char* name_, const char* description_, A_long major, A_long minor, A_long bug,
                                A_long stage, A_long build, A_long flags_, A_long out_flags_, A_long out_flags2_,
                                no_rows = {})
        : name(name_), description(description_), ver_major(major), ver_minor(minor), ver_bug(bug),
          ver_stage(stage), ver_build(build), flags(flags_), out_flags(out_flags_), out_flags2(out_flags2_),
          sliders{}
    {
    }
#endif
} ns_ae_description;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ns_ae_filter_context {
    PF_ParamDef** params;
    A_long paramCount;
    A_long paramIndexToId[NS_AE_MAX_PARAMS];
    A_long paramIdToIndex[NS_AE_MAX_PARAMS];
} ns_ae_filter_context;

/* ---- what an effect defines ---------------------------------------------- */

/* The descriptor, which every effect defines; a bundle without it fails to
 * link. */
extern VELTO_EXPORT const ns_ae_description g_d;

/* The hooks: an effect defines those it uses, and the framework does
 * without the others. A bundle defines a pixel or a frame filter, or it
 * fails to link; one whose flags name a hook it lacks (NS_AE_PIXEL_FILTER,
 * NS_AE_FRAME_FILTER, NS_AE_FRAME_SETUP) is refused at global setup with a
 * message naming it. */

/* With NS_AE_PIXEL_FILTER: one output pixel from one input pixel at (x, y);
 * in and out may be the same memory. */
PF_Err nr_ae_pixel_filter(ns_ae_filter_context* c, A_long x, A_long y, PF_Pixel* in,
                                       PF_Pixel* out);
/* With NS_AE_FRAME_FILTER: the whole output world from the input world. */
PF_Err nr_ae_frame_filter(ns_ae_filter_context* c, PF_LayerDef* layer_in,
                                       PF_LayerDef* layer_out, PF_InData* in_data,
                                       PF_OutData* out_data, PF_ParamDef** params);
/* With NS_AE_FRAME_SETUP: runs before each frame renders. */
PF_Err nr_ae_frame_setup(ns_ae_filter_context* c, PF_InData* in_data,
                                      PF_OutData* out_data, PF_ParamDef** params);
/* When the host asks for the parameters' UI to be brought up to date:
 * enables and disables the effect's parameters (nr_ae_enable_parameter).
 * Without it every parameter stays enabled. */
PF_Err nr_ae_enable_params(ns_ae_filter_context* c, PF_InData* in_data,
                                        PF_OutData* out_data, PF_ParamDef** params);

#if defined(__GNUC__)
#define VELTO_OPTIONAL __attribute__((weak, visibility("hidden")))
#else
#define VELTO_OPTIONAL
#endif

/* The pixel filter over count pixels of one row from (x, y); in and out may
 * be the same memory. When the host hands whole rows, the framework calls
 * it instead of the pixel filter pixel by pixel, so it must give exactly
 * the pixel filter's bytes and result. Without it, the framework runs the
 * pixel filter in a loop over the row. */
PF_Err nr_ae_row_filter(ns_ae_filter_context* c, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out,
                        A_long count) VELTO_OPTIONAL;

/* ---- the host's threads, during a render --------------------------------- */

typedef PF_Err (*ns_ae_item_func)(void* refcon, A_long item);

/* When the host offers its worker threads to this render: runs item for
 * every item 0 to count - 1 on them, puts the first error by item number
 * into *err (when err is not null) and returns 1. Items start in increasing
 * order and each runs to its end on one thread, so an item may wait for a
 * lower-numbered one. Without such a host it calls nothing and returns 0,
 * and the caller does the work itself. */
int nr_ae_parallel_for(A_long count, void* refcon, ns_ae_item_func item, PF_Err* err);
/* Threads nr_ae_parallel_for may use, the caller's included; 1 without. */
A_long nr_ae_thread_count(void);

/* A wavefront of blocks that any thread carries on: LINES lines of CHUNKS
 * chunks each, cut into blocks of BLOCK_LINES consecutive lines (the last
 * block may be shorter), where chunk c of a line may run only once chunk c
 * of the line before it has. Step s of a block runs, for each of its lines
 * i (counted from 0 in the block), chunk s - i where that is a chunk; a
 * block of n lines takes CHUNKS + n - 1 steps, and its first line's chunk c
 * waits for the block before to have finished chunk c on its last line.
 * step(refcon, block, s) runs one step. Each step of a block may run on
 * another thread, and a thread that is preempted holds up only the block it
 * is stepping: whatever a block carries from step to step must live in the
 * caller's memory for that block, never in the thread. Runs on the host's
 * threads and returns 1 once every step has run; returns 0, having called
 * nothing, when the host lends fewer than two threads, there are fewer than
 * two blocks, or the memory to schedule them cannot be had: the caller then
 * does the work itself. */
typedef void (*ns_ae_step_func)(void* refcon, A_long block, A_long step);
int nr_ae_wavefront(PF_InData* in_data, A_long lines, A_long chunks, A_long block_lines, void* refcon,
                    ns_ae_step_func step);

/* Work that any thread may take (a wavefront whose pieces any thread can
 * carry on): threads that find nothing to do sleep on a signal, a count of
 * events that many raise and many wait on. A waiter enters (from then on a
 * raise will wake it), looks for work once more, then leaves or sleeps; a
 * raiser looks at sleepers first, so a raise with nobody asleep costs one
 * read. Keep the record on a cache line of its own; zero it first. */
typedef struct ns_ae_signal {
    int count;    /* events raised so far */
    int sleepers; /* waiters entered and not left */
    int pad[14];
} ns_ae_signal;
/* Counts this waiter in and returns the count to sleep on. */
int nr_ae_signal_enter(ns_ae_signal* s);
/* Counts this waiter out without sleeping (it found work). */
void nr_ae_signal_leave(ns_ae_signal* s);
/* Sleeps while the count is still seen, then counts this waiter out. */
void nr_ae_signal_sleep(ns_ae_signal* s, int seen);
/* Waiters entered and not left, read in the order the waiters' entries and
 * the caller's earlier stores are seen by every thread. */
int nr_ae_signal_sleepers(ns_ae_signal* s);
/* Raises the count and wakes one sleeper, or every sleeper when all. */
void nr_ae_signal_raise(ns_ae_signal* s, int all);

/* Reports a failure to the user through the host's message buffer, cut to
 * fit it, and sets the flag that has the host show it. */
void nr_ae_report(PF_InData* in_data, PF_OutData* out_data, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* ---- the framework ------------------------------------------------------ */

VELTO_EXPORT PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                   PF_ParamDef* params[], PF_LayerDef* output);

VELTO_EXPORT PF_Err nr_ae_about(const ns_ae_description* d, PF_InData* in_data, PF_OutData* out_data);
VELTO_EXPORT PF_Err nr_ae_global_setup(const ns_ae_description* d, PF_InData* in_data,
                                       PF_OutData* out_data);
VELTO_EXPORT PF_Err nr_ae_global_setdown(const ns_ae_description* d, PF_InData* in_data,
                                         PF_OutData* out_data);
VELTO_EXPORT PF_Err nr_ae_param_setup(const ns_ae_description* d, PF_InData* in_data,
                                      PF_OutData* out_data);
VELTO_EXPORT PF_Err nr_ae_frame_setup_outer(const ns_ae_description* d, PF_InData* in_data,
                                            PF_OutData* out_data, PF_ParamDef** params);
VELTO_EXPORT PF_Err nr_ae_render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params,
                                 PF_EffectWorld* output);
VELTO_EXPORT PF_Err nr_ae_pixel_filter_wrapper(void* refcon, A_long x, A_long y, PF_Pixel* in,
                                               PF_Pixel* out);

VELTO_EXPORT void ourNewParamId(ns_ae_filter_context* c, int id);
VELTO_EXPORT int showableParam(int id, int paramType);

VELTO_EXPORT PF_Err nr_ae_acquire_suite(PF_InData* in_data, PF_OutData* out_data, const char* name,
                                        A_long version, const char* suiteName, void** suite);
VELTO_EXPORT PF_Err nr_ae_release_suite(PF_InData* in_data, PF_OutData* out_data, const char* name,
                                        A_long version, const char* suiteName);
VELTO_EXPORT void nr_ae_enable_parameter(PF_InData* in_data, PF_OutData* out_data,
                                         ns_ae_filter_context* c, int paramID, int enabled);

VELTO_EXPORT void drawParameterValues(PF_EffectWorld* wld, int x, int y, PF_Pixel* color,
                                      PF_OutData* out_data, ns_ae_filter_context* c);
VELTO_EXPORT void nr_ae_dprint(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif

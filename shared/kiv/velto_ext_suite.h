/*
 * velto's own host suites: rows instead of pixels and a parallel-for over
 * the host's worker pool (the row suite), and the parameters' help lines
 * told to the host (the help suite). Neither is one of the host
 * application's suites: a host that does not know one answers its
 * acquisition with no suite, and the framework then makes exactly the calls
 * it always makes.
 *
 * Contract for all functions of the row suite: pixels are alpha-red-green-blue, rows
 * step by rowbytes, areas are clipped to the destination world silently,
 * right and bottom are exclusive; the first error by position (rows top to
 * bottom, left to right; items by number) is the result, whatever the
 * thread count.
 */
#ifndef VELTO_EXT_SUITE_H
#define VELTO_EXT_SUITE_H

#include "velto_ae_host_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kVeltoRowSuite "velto Row Suite"
#define kVeltoRowSuiteVersion1 1

/* One span of a row: count pixels from (x, y) of the source (in) and of the
 * destination (out); in and out may be the same memory. Where the source
 * has no pixel, in holds transparent black. A row may come in more than one
 * span, never with count below 1. */
typedef PF_Err (*VeltoRowFunc)(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out,
                               A_long count);

/* One item of a parallel-for. */
typedef PF_Err (*VeltoItemFunc)(void* refcon, A_long item);

typedef struct VeltoRowSuite1 {
    /* The iterate suite's walk (same area, same source coverage), by row
     * spans, on the host's worker threads. */
    PF_Err (*iterate_rows)(PF_InData* in_data, PF_EffectWorld* src, const PF_Rect* area,
                           void* refcon, VeltoRowFunc row_fn, PF_EffectWorld* dst);
    /* item_fn for every item 0 to count - 1 on the host's worker threads.
     * Items start in increasing order and each runs to its end on one
     * thread, so an item may wait for a lower-numbered one; once an item
     * fails, higher items that have not started are skipped. */
    PF_Err (*parallel_for)(PF_InData* in_data, A_long count, void* refcon, VeltoItemFunc item_fn);
    /* How many threads parallel_for may use, the caller's included. */
    A_long (*thread_count)(PF_InData* in_data);
} VeltoRowSuite1;

#define kVeltoHelpSuite "velto Param Help Suite"
#define kVeltoHelpSuiteVersion1 1

/* Longest help line a host takes, in bytes, its NUL not counted. */
#define VELTO_HELP_MAX_LEN 1023

typedef struct VeltoHelpSuite1 {
    /* During parameter setup, once every parameter is added: the one-line
     * help text of the parameter at INDEX (1 and up; 0 is the input layer).
     * TEXT holds no line break nor other control byte (below 32, or 127),
     * UTF-8 being welcome, and at most VELTO_HELP_MAX_LEN bytes before its
     * NUL; the host copies it. A parameter told
     * twice keeps the last text. PF_Err_BAD_CALLBACK_PARAM refuses a call
     * outside parameter setup, an index that names no parameter, or a text
     * that breaks these rules; the parameter then has no help line. */
    PF_Err (*set_param_help)(PF_ProgPtr effect_ref, PF_ParamIndex index, const char* text);
} VeltoHelpSuite1;

#ifdef __cplusplus
}
#endif

#endif

/*
 * velto's own host suite: rows instead of pixels, and a parallel-for over
 * the host's worker pool. It is not one of the host application's suites: a
 * host that does not know it answers its acquisition with no suite, and the
 * framework then makes exactly the calls it always makes.
 *
 * Contract for all functions here: pixels are alpha-red-green-blue, rows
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

#ifdef __cplusplus
}
#endif

#endif

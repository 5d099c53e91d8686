// The diffusion's lines side by side, always with the bytes of the serial
// traversal: on the host's threads (all at once when no error passes
// between lines, else as the framework's wavefront), and, where the
// processor has AVX2, eight lines at a time in one thread's vector lanes,
// serially or on the threads. Eight independent chains of arithmetic keep a
// core busy where one line's chain, each pixel waiting on the one before,
// leaves it waiting.
#include "velto_diffusion_lines.h"

#include "velto_ae_effect_framework.h"
#include "velto_platform_handles.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELTO_LANES 1
#define VELTO_AVX2 __attribute__((target("avx2")))
#endif

namespace velto_diffusion {

namespace {

// Lines that share no error: an item is a block of lines, a cache line's
// worth of columns when lines are columns, so neighbouring threads do not
// write into one cache line.
enum { kColumnsPerItem = 16 };

std::int64_t lines_per_item(const Lines& f)
{
    return f.direction == DIRECTION_DOWN || f.direction == DIRECTION_UP ? kColumnsPerItem : 1;
}

PF_Err independent_lines(void* refcon, A_long item)
{
    const Lines& f = *static_cast<const Lines*>(refcon);
    Palette pal;
    read_palette(f.params, &pal);
    const std::int64_t per = lines_per_item(f);
    for (std::int64_t line = item * per; line < (item + 1) * per && line < f.count; ++line) {
        PF_Pixel* wIn;
        PF_Pixel* wOut;
        int wInStep, wOutStep;
        line_start(f, line, &wIn, &wOut, &wInStep, &wOutStep);
        Run run;
        start_run(f.params, &run);
        run_pixels(&run, pal, wIn, wOut, 0, static_cast<int>(f.length), wInStep, wOutStep, nullptr);
    }
    return PF_Err_NONE;
}

// The wavefront (the framework's): blocks of kBlockLines lines, each going
// along its diagonal, chunk c of line i right after chunk c of line i - 1,
// so each line reads exactly the aside error the serial order gives it.
// What a block's lines carry from step to step lives in the block.
enum { kBlockLines = 12 };

// On cache lines of its own: the runs are written by whoever steps it.
struct alignas(64) BlockLines {
    PF_Pixel* in[kBlockLines];
    PF_Pixel* out[kBlockLines];
    int n;  // lines in the block
    Run run[kBlockLines];
};

struct WaveLines {
    const Lines* f;
    Palette pal;
    BlockLines* blocks;
    int chunks;  // chunks in a line
    int inStep, outStep;
};

void step_lines(void* refcon, A_long block, A_long step)
{
    const WaveLines& w = *static_cast<const WaveLines*>(refcon);
    const Lines& f = *w.f;
    BlockLines& bl = w.blocks[block];
    // Line i runs chunk step - i, where that is one of its chunks.
    const int lo = step - w.chunks + 1 > 0 ? static_cast<int>(step - w.chunks + 1) : 0;
    const int hi = step < bl.n - 1 ? static_cast<int>(step) : bl.n - 1;
    for (int i = lo; i <= hi; ++i) {
        const std::int64_t from = (step - i) * f.chunk;
        const std::int64_t to = from + f.chunk < f.length ? from + f.chunk : f.length;
        run_pixels(&bl.run[i], w.pal, bl.in[i] + from * w.inStep, bl.out[i] + from * w.outStep,
                   static_cast<int>(from), static_cast<int>(to), w.inStep, w.outStep, f.errRgb);
    }
}

// false when the host lends no threads (or one, or the blocks' memory
// cannot be had): the caller then filters serially.
bool plain_on_threads(Lines* f, PF_InData* in_data, float aside)
{
    const A_long threads = nr_ae_thread_count();
    if (threads <= 1 || f->count <= 1 || f->count > INT32_MAX) return false;
    if (aside == 0.0f) {
        const std::int64_t per = lines_per_item(*f);
        return nr_ae_parallel_for(static_cast<A_long>((f->count + per - 1) / per), f, independent_lines,
                                  nullptr) != 0;
    }
    // Short chunks: the block after starts once this block's last line has
    // done its first chunk, so the shorter they are, the sooner.
    f->chunk = 4;
    const std::int64_t blocks = (f->count + kBlockLines - 1) / kBlockLines;
    const std::int64_t chunks = (f->length + f->chunk - 1) / f->chunk;
    if (blocks < 2 || chunks + kBlockLines > INT32_MAX) return false;
    const std::int64_t bytes = blocks * static_cast<std::int64_t>(sizeof(BlockLines));
    if (bytes > static_cast<std::int64_t>(UINT32_MAX)) return false;
    PF_Handle h = nr_ae_new_handle(in_data, static_cast<A_u_long>(bytes));
    if (!h) return false;
    WaveLines w{};
    w.f = f;
    w.chunks = static_cast<int>(chunks);
    w.blocks = static_cast<BlockLines*>(nr_ae_lock_handle(in_data, h));
    if (!w.blocks) {
        nr_ae_dispose_handle(in_data, h);
        return false;
    }
    read_palette(f->params, &w.pal);
    for (std::int64_t b = 0; b < blocks; ++b) {
        BlockLines& bl = w.blocks[b];
        const std::int64_t first = b * kBlockLines;
        bl.n = f->count - first < kBlockLines ? static_cast<int>(f->count - first) : kBlockLines;
        for (int i = 0; i < bl.n; ++i) {
            start_run(f->params, &bl.run[i]);
            line_start(*f, first + i, &bl.in[i], &bl.out[i], &w.inStep, &w.outStep);
        }
    }
    const bool ran = nr_ae_wavefront(in_data, static_cast<A_long>(f->count), static_cast<A_long>(chunks), kBlockLines,
                                     &w, step_lines) != 0;
    nr_ae_dispose_handle(in_data, h);
    return ran;
}


#if VELTO_LANES

// Eight lines in the lanes of one thread. Each lane is a line with its own
// place along it; what the lines carry from pixel to pixel lives here, lane
// by lane, between calls.
constexpr int kLanes = 8;

struct LaneState {
    std::int32_t r[3][kLanes];       // the running value, red, green, blue
    std::int32_t colour[3][kLanes];  // the entry being written, its channels
    std::int32_t got[kLanes], last[kLanes], countdown[kLanes];
};

// One call of the lanes: n pixels of each lane, lane i starting at pixel
// at[i] of its line, its input in[i] and output out[i] pixels from the
// bases. Lanes outside active are read from (a valid line's first pixels)
// but neither written nor kept.
struct LaneCall {
    const PF_Pixel* inBase;
    PF_Pixel* outBase;
    std::int32_t* err;
    std::int32_t in[kLanes], out[kLanes], at[kLanes];
    int n, inStep, outStep;
    unsigned active;
    float across, aside;
};

using LaneFn = void (*)(LaneState&, const Palette&, const LaneCall&);

// scaled() in eight lanes: a product outside the 32-bit range, or NaN,
// converts to -2147483648 as scaled() gives it.
VELTO_AVX2 inline __m256i lane_scaled(__m256i v, __m256 f)
{
    return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(v), f));
}

// Unaligned: the host's memory for the blocks is aligned less than a
// vector's width.
VELTO_AVX2 inline __m256i lane_load(const std::int32_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VELTO_AVX2 inline void lane_store(std::int32_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

VELTO_AVX2 inline __m256i lane_pick(__m256i a, __m256i b, __m256i take_b)
{
    return _mm256_blendv_epi8(a, b, take_b);
}

// run_pixels_as in eight lanes, step for step the same arithmetic: the
// palette searched strictly nearer (ties to the lower entry), the hold, the
// aside and across errors each scaled as one float product truncated.
template <int kCount, int kAside, bool kHold, bool kAll>
VELTO_AVX2 void run_lanes(LaneState& s, const Palette& pal, const LaneCall& c)
{
    const int count = kCount >= 0 ? kCount : pal.count;
    __m256i cR[6], cG[6], cB[6], cW[6];
    for (int j = 0; j < 6; ++j) {
        cR[j] = _mm256_set1_epi32(pal.colour[j].red);
        cG[j] = _mm256_set1_epi32(pal.colour[j].green);
        cB[j] = _mm256_set1_epi32(pal.colour[j].blue);
        cW[j] = _mm256_set1_epi32(pal.width[j]);
    }
    __m256i rR = lane_load(s.r[0]), rG = lane_load(s.r[1]), rB = lane_load(s.r[2]);
    __m256i gR = lane_load(s.colour[0]), gG = lane_load(s.colour[1]), gB = lane_load(s.colour[2]);
    __m256i got = lane_load(s.got), last = lane_load(s.last), cd = lane_load(s.countdown);
    const __m256 across = _mm256_set1_ps(c.across), aside = _mm256_set1_ps(c.aside);
    const __m256i byte = _mm256_set1_epi32(0xff), one = _mm256_set1_epi32(1), far = _mm256_set1_epi32(kFarDistance);
    const __m256i inStep = _mm256_set1_epi32(c.inStep), outStep = _mm256_set1_epi32(c.outStep);
    const __m256i three = _mm256_set1_epi32(3);
    __m256i inAt = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.in));
    __m256i outAt = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.out));
    __m256i errAt = _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.at)), three);
    const int* inBase = reinterpret_cast<const int*>(c.inBase);
    alignas(32) std::int32_t px_out[kLanes], out_at[kLanes], e[3][kLanes], e_at[kLanes];

    for (int k = 0; k < c.n; ++k) {
        // Pixels are alpha, red, green, blue in memory: little-endian bytes.
        const __m256i px = _mm256_i32gather_epi32(inBase, inAt, 4);
        rR = _mm256_add_epi32(rR, _mm256_and_si256(_mm256_srli_epi32(px, 8), byte));
        rG = _mm256_add_epi32(rG, _mm256_and_si256(_mm256_srli_epi32(px, 16), byte));
        rB = _mm256_add_epi32(rB, _mm256_srli_epi32(px, 24));
        if (kAside == ASIDE_CARRIED) {
            rR = _mm256_add_epi32(rR, _mm256_i32gather_epi32(c.err, errAt, 4));
            rG = _mm256_add_epi32(rG, _mm256_i32gather_epi32(c.err + 1, errAt, 4));
            rB = _mm256_add_epi32(rB, _mm256_i32gather_epi32(c.err + 2, errAt, 4));
        }
        __m256i need = _mm256_set1_epi32(-1);
        if (kHold) {
            cd = _mm256_sub_epi32(cd, one);
            need = _mm256_cmpgt_epi32(one, cd);  // the countdown is at most 0
        }
        __m256i bestD = far, best = _mm256_setzero_si256();
        __m256i bR = cR[0], bG = cG[0], bB = cB[0], bW = cW[0];
        for (int j = 0; j < count; ++j) {
            const __m256i dr = _mm256_sub_epi32(rR, cR[j]), dg = _mm256_sub_epi32(rG, cG[j]),
                          db = _mm256_sub_epi32(rB, cB[j]);
            const __m256i d = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(dr, dr), _mm256_mullo_epi32(dg, dg)),
                                               _mm256_mullo_epi32(db, db));
            const __m256i nearer = _mm256_cmpgt_epi32(bestD, d);
            bestD = lane_pick(bestD, d, nearer);
            best = lane_pick(best, _mm256_set1_epi32(j), nearer);
            bR = lane_pick(bR, cR[j], nearer);
            bG = lane_pick(bG, cG[j], nearer);
            bB = lane_pick(bB, cB[j], nearer);
            bW = lane_pick(bW, cW[j], nearer);
        }
        if (kHold) {
            const __m256i change = _mm256_andnot_si256(_mm256_cmpeq_epi32(best, last), need);
            cd = lane_pick(cd, bW, change);
            got = lane_pick(got, best, need);
            last = lane_pick(last, best, need);
            gR = lane_pick(gR, bR, need);
            gG = lane_pick(gG, bG, need);
            gB = lane_pick(gB, bB, need);
        } else {
            got = best;
            gR = bR, gG = bG, gB = bB;
        }
        const __m256i out = _mm256_or_si256(
            _mm256_and_si256(px, byte),
            _mm256_or_si256(_mm256_slli_epi32(gR, 8), _mm256_or_si256(_mm256_slli_epi32(gG, 16), _mm256_slli_epi32(gB, 24))));
        rR = _mm256_sub_epi32(rR, gR);
        rG = _mm256_sub_epi32(rG, gG);
        rB = _mm256_sub_epi32(rB, gB);
        lane_store(px_out, out);
        lane_store(out_at, outAt);
        for (int i = 0; i < kLanes; ++i)
            if (kAll || (c.active >> i & 1u)) std::memcpy(c.outBase + out_at[i], &px_out[i], 4);
        if (kAside != ASIDE_UNTOUCHED) {
            const __m256i z = _mm256_setzero_si256();
            lane_store(e[0], kAside == ASIDE_CARRIED ? lane_scaled(rR, aside) : z);
            lane_store(e[1], kAside == ASIDE_CARRIED ? lane_scaled(rG, aside) : z);
            lane_store(e[2], kAside == ASIDE_CARRIED ? lane_scaled(rB, aside) : z);
            lane_store(e_at, errAt);
            for (int i = 0; i < kLanes; ++i)
                if (kAll || (c.active >> i & 1u)) {
                    c.err[e_at[i]] = e[0][i];
                    c.err[e_at[i] + 1] = e[1][i];
                    c.err[e_at[i] + 2] = e[2][i];
                }
        }
        rR = lane_scaled(rR, across);
        rG = lane_scaled(rG, across);
        rB = lane_scaled(rB, across);
        inAt = _mm256_add_epi32(inAt, inStep);
        outAt = _mm256_add_epi32(outAt, outStep);
        errAt = _mm256_add_epi32(errAt, three);
    }

    // Lanes not active keep what they had.
    const __m256i keep = kAll ? _mm256_setzero_si256()
                              : _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(c.active)),
                                                                     _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)),
                                                    _mm256_setzero_si256());
    lane_store(s.r[0], lane_pick(rR, lane_load(s.r[0]), keep));
    lane_store(s.r[1], lane_pick(rG, lane_load(s.r[1]), keep));
    lane_store(s.r[2], lane_pick(rB, lane_load(s.r[2]), keep));
    lane_store(s.colour[0], lane_pick(gR, lane_load(s.colour[0]), keep));
    lane_store(s.colour[1], lane_pick(gG, lane_load(s.colour[1]), keep));
    lane_store(s.colour[2], lane_pick(gB, lane_load(s.colour[2]), keep));
    lane_store(s.got, lane_pick(got, lane_load(s.got), keep));
    lane_store(s.last, lane_pick(last, lane_load(s.last), keep));
    lane_store(s.countdown, lane_pick(cd, lane_load(s.countdown), keep));
}

template <int kAside, bool kHold, bool kAll>
LaneFn lanes_counted(int count)
{
    switch (count) {
    case 2: return run_lanes<2, kAside, kHold, kAll>;
    case 3: return run_lanes<3, kAside, kHold, kAll>;
    case 4: return run_lanes<4, kAside, kHold, kAll>;
    case 6: return run_lanes<6, kAside, kHold, kAll>;
    default: return run_lanes<-1, kAside, kHold, kAll>;
    }
}

template <int kAside, bool kAll>
LaneFn lanes_held(const Palette& pal)
{
    return pal.holds ? lanes_counted<kAside, true, kAll>(pal.count) : lanes_counted<kAside, false, kAll>(pal.count);
}

// The lanes carry the aside error or leave the buffer alone: no lane's
// line clears it for a line after.
template <bool kAll>
LaneFn lanes_for(const Palette& pal, int aside)
{
    if (aside == ASIDE_CARRIED) return lanes_held<ASIDE_CARRIED, kAll>(pal);
    return lanes_held<ASIDE_UNTOUCHED, kAll>(pal);
}

// Whether the processor and the system it runs under give AVX2, asked
// once; VELTO_TEST_PLAIN_LINES=1, read each frame, has a test compare the
// lanes with the plain lines.
bool have_lanes()
{
    static int known = -1;
    int k = __atomic_load_n(&known, __ATOMIC_RELAXED);
    if (k < 0) {
        __builtin_cpu_init();
        k = __builtin_cpu_supports("avx2") ? 1 : 0;
        __atomic_store_n(&known, k, __ATOMIC_RELAXED);
    }
    const char* plain = std::getenv("VELTO_TEST_PLAIN_LINES");
    return k == 1 && !(plain && plain[0] == '1');
}

// Eight lines of a frame with the lanes' state: a block of the wavefront,
// or lines that share no error.
// A block of the wavefront is on cache lines of its own where the host's
// memory is aligned so: its state is written by whoever steps it.
struct alignas(64) LaneBlock {
    PF_Pixel* in[kLanes];
    PF_Pixel* out[kLanes];
    int n;  // lines; lanes from n on stand in for nothing
    LaneState st;
};

struct LaneLines {
    const Lines* f;
    Palette pal;
    Run start;  // what every line starts from
    LaneBlock* blocks;
    std::int64_t chunk;  // pixels a lane runs in one step
    int chunks;          // chunks in a line
    int inStep, outStep;
    LaneFn all, some;  // every lane active, or some
};

void lane_from_run(LaneState& s, int i, const Run& run, const Palette& pal)
{
    s.r[0][i] = run.rR, s.r[1][i] = run.rG, s.r[2][i] = run.rB;
    const PF_Pixel c = pal.colour[run.got];
    s.colour[0][i] = c.red, s.colour[1][i] = c.green, s.colour[2][i] = c.blue;
    s.got[i] = run.got, s.last[i] = run.last, s.countdown[i] = run.runLengthCountdown;
}

Run run_from_lane(const LaneState& s, int i, const Run& start)
{
    Run run = start;
    run.rR = s.r[0][i], run.rG = s.r[1][i], run.rB = s.r[2][i];
    run.got = s.got[i], run.last = s.last[i], run.runLengthCountdown = s.countdown[i];
    return run;
}

// The block of lines from first on, each at its start.
void start_block(const LaneLines& w, LaneBlock& bl, std::int64_t first)
{
    const Lines& f = *w.f;
    bl.n = f.count - first < kLanes ? static_cast<int>(f.count - first) : kLanes;
    int inStep, outStep;
    for (int i = 0; i < kLanes; ++i) {
        if (i < bl.n) line_start(f, first + i, &bl.in[i], &bl.out[i], &inStep, &outStep);
        else bl.in[i] = bl.in[0], bl.out[i] = bl.out[0];
        lane_from_run(bl.st, i, w.start, w.pal);
    }
}

LaneCall lane_call(const LaneLines& w, const LaneBlock& bl, int n)
{
    LaneCall c{};
    c.inBase = bl.in[0];
    c.outBase = bl.out[0];
    c.err = w.f->errRgb;
    c.n = n;
    c.inStep = w.inStep;
    c.outStep = w.outStep;
    c.across = w.start.errorScaling;
    c.aside = w.start.error2Scaling;
    return c;
}

// Step s of a block, as the framework's wavefront calls it: lane i runs
// chunk s - i of its line, so each line runs a chunk right after the line
// before it has. A lane whose chunk is the short last one runs alone.
void step_lanes(void* refcon, A_long block, A_long step)
{
    const LaneLines& w = *static_cast<const LaneLines*>(refcon);
    const Lines& f = *w.f;
    LaneBlock& bl = w.blocks[block];
    LaneCall c = lane_call(w, bl, static_cast<int>(w.chunk));
    int alone = -1;
    for (int i = 0; i < kLanes; ++i) {
        const std::int64_t chunk = step - i;
        bool active = i < bl.n && chunk >= 0 && chunk < w.chunks;
        std::int64_t from = active ? chunk * w.chunk : 0;
        if (active && from + w.chunk > f.length) alone = i, active = false, from = 0;
        c.in[i] = static_cast<std::int32_t>(bl.in[i] - bl.in[0] + from * w.inStep);
        c.out[i] = static_cast<std::int32_t>(bl.out[i] - bl.out[0] + from * w.outStep);
        c.at[i] = static_cast<std::int32_t>(from);
        if (active) c.active |= 1u << i;
    }
    if (c.active == (1u << kLanes) - 1) w.all(bl.st, w.pal, c);
    else if (c.active) w.some(bl.st, w.pal, c);
    if (alone >= 0) {
        const std::int64_t from = (step - alone) * w.chunk;
        Run run = run_from_lane(bl.st, alone, w.start);
        run_pixels(&run, w.pal, bl.in[alone] + from * w.inStep, bl.out[alone] + from * w.outStep,
                   static_cast<int>(from), static_cast<int>(f.length), w.inStep, w.outStep, f.errRgb);
        lane_from_run(bl.st, alone, run, w.pal);
    }
}

// Lines that share no error, eight to a call, whole; an item is one block
// of them, or two when lines are columns, so that neighbouring threads
// write no cache line in common.
PF_Err independent_lanes(void* refcon, A_long item)
{
    const LaneLines& w = *static_cast<const LaneLines*>(refcon);
    const Lines& f = *w.f;
    const std::int64_t per = lines_per_item(f) > kLanes ? lines_per_item(f) : kLanes;
    for (std::int64_t first = item * per; first < (item + 1) * per && first < f.count; first += kLanes) {
        LaneBlock bl;
        start_block(w, bl, first);
        LaneCall c = lane_call(w, bl, static_cast<int>(f.length));
        c.err = nullptr;
        for (int i = 0; i < kLanes; ++i) {
            c.in[i] = static_cast<std::int32_t>(bl.in[i] - bl.in[0]);
            c.out[i] = static_cast<std::int32_t>(bl.out[i] - bl.out[0]);
        }
        c.active = (1u << bl.n) - 1;
        if (bl.n == kLanes) w.all(bl.st, w.pal, c);
        else w.some(bl.st, w.pal, c);
    }
    return PF_Err_NONE;
}

// Whether every pixel and error the lanes reach is a 32-bit offset from a
// line's first pixel, as the lanes keep them.
bool lanes_reach(const Lines& f)
{
    const std::int64_t limit = INT32_MAX / 2;
    const std::int64_t in = (f.in->rowbytes < 0 ? -f.in->rowbytes : f.in->rowbytes) / 4;
    const std::int64_t out = (f.out->rowbytes < 0 ? -f.out->rowbytes : f.out->rowbytes) / 4;
    return f.length <= limit / 3 && f.count <= limit && (in + f.in->width) * (f.in->height + 1) <= limit &&
           (out + f.out->width) * (f.out->height + 1) <= limit;
}

bool lanes_on(Lines* f, PF_InData* in_data, float aside)
{
    LaneLines w{};
    w.f = f;
    read_palette(f->params, &w.pal);
    start_run(f->params, &w.start);
    PF_Pixel *in, *out;
    line_start(*f, 0, &in, &out, &w.inStep, &w.outStep);
    const int mode = aside != 0.0f ? ASIDE_CARRIED : ASIDE_UNTOUCHED;
    w.all = lanes_for<true>(w.pal, mode);
    w.some = lanes_for<false>(w.pal, mode);
    if (mode == ASIDE_UNTOUCHED) {
        const std::int64_t per = lines_per_item(*f) > kLanes ? lines_per_item(*f) : kLanes;
        const std::int64_t items = (f->count + per - 1) / per;
        if (nr_ae_thread_count() <= 1 || items < 2 ||
            !nr_ae_parallel_for(static_cast<A_long>(items), &w, independent_lanes, nullptr))
            for (std::int64_t i = 0; i < items; ++i) independent_lanes(&w, static_cast<A_long>(i));
        return true;
    }
    // Chunks of a step: the block after starts once this block's last lane
    // has run its first chunk, eight steps on, so on threads they are
    // short; one thread runs them longer, for fewer calls.
    const bool threads = nr_ae_thread_count() > 1 && f->count > kLanes;
    w.chunk = threads ? 8 : 32;
    const std::int64_t chunks = (f->length + w.chunk - 1) / w.chunk;
    const std::int64_t blocks = (f->count + kLanes - 1) / kLanes;
    if (chunks + kLanes > INT32_MAX) return false;
    w.chunks = static_cast<int>(chunks);
    const int steps = w.chunks + kLanes - 1;
    if (!threads) {
        LaneBlock bl;
        w.blocks = &bl;
        for (std::int64_t b = 0; b < blocks; ++b) {
            start_block(w, bl, b * kLanes);
            for (int s = 0; s < steps; ++s) step_lanes(&w, 0, s);
        }
        return true;
    }
    const std::int64_t bytes = blocks * static_cast<std::int64_t>(sizeof(LaneBlock));
    if (bytes > static_cast<std::int64_t>(UINT32_MAX)) return false;
    PF_Handle h = nr_ae_new_handle(in_data, static_cast<A_u_long>(bytes));
    if (!h) return false;
    w.blocks = static_cast<LaneBlock*>(nr_ae_lock_handle(in_data, h));
    if (!w.blocks) {
        nr_ae_dispose_handle(in_data, h);
        return false;
    }
    for (std::int64_t b = 0; b < blocks; ++b) start_block(w, w.blocks[b], b * kLanes);
    if (!nr_ae_wavefront(in_data, static_cast<A_long>(f->count), w.chunks, kLanes, &w, step_lanes))
        for (std::int64_t b = 0; b < blocks; ++b)
            for (int s = 0; s < steps; ++s) step_lanes(&w, static_cast<A_long>(b), s);
    nr_ae_dispose_handle(in_data, h);
    return true;
}

#endif  // VELTO_LANES

}  // namespace

bool filter_lines(Lines* f, PF_InData* in_data, float aside)
{
    if (f->count <= 0 || f->length <= 0 || f->count > INT32_MAX || f->length > INT32_MAX) return false;
#if VELTO_LANES
    if (have_lanes() && lanes_reach(*f)) return lanes_on(f, in_data, aside);
#endif
    return plain_on_threads(f, in_data, aside);
}

}  // namespace velto_diffusion

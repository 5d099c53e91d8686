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
constexpr int kMostChunk = 32;  // pixels a lane runs in one call of a wavefront block

struct LaneState {
    std::int32_t r[3][kLanes];       // the running value, red, green, blue
    std::int32_t colour[3][kLanes];  // the entry being written, its channels
    std::int32_t got[kLanes], last[kLanes], countdown[kLanes];
    // The aside error each lane left at each pixel of its last chunk, for
    // the lane after, which runs that chunk next; lane 0 reads the block
    // before's last line from the frame's buffer, and the last lane leaves
    // its own there for the block after.
    std::int32_t carry[3][kMostChunk][kLanes];
};

// How the lanes reach their pixels: gathered and written one by one (any
// lines), eight pixels of each line at a time turned into eight pixels of
// each lane (rows, along memory either way), or one vector (lines side by
// side in memory: columns, none ahead of another).
enum { LANES_GATHERED = 0, LANES_ROWS = 1, LANES_SIDE_BY_SIDE = 2 };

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
    int layout;
    unsigned active;
    float across, aside;
};

using LaneFn = void (*)(LaneState&, const Palette&, const LaneCall&);

// Unaligned: the host's memory for the blocks is aligned less than a
// vector's width.
VELTO_AVX2 inline __m256i lane_load(const void* p)
{
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

VELTO_AVX2 inline void lane_store(void* p, __m256i v)
{
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

VELTO_AVX2 inline __m256i lane_pick(__m256i a, __m256i b, __m256i take_b)
{
    return _mm256_blendv_epi8(a, b, take_b);
}

// scaled() in eight lanes: a product outside the 32-bit range, or NaN,
// converts to -2147483648 as scaled() gives it.
VELTO_AVX2 inline __m256i lane_scaled(__m256i v, __m256 f)
{
    return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(v), f));
}

// Eight vectors of eight 32-bit values turned about: v[i] lane j becomes
// v[j] lane i.
VELTO_AVX2 inline void lane_transpose(__m256i v[8])
{
    __m256i t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(v[i], v[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(v[i], v[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        v[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
        v[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
    }
}

// What the lanes hold while they run: the state, the palette in vectors.
struct LaneRegs {
    __m256i r[3], g[3], got, last, cd;
    __m256i cR[6], cG[6], cB[6], cW[6];
    __m256 across, aside;
};

// One pixel of each lane, as run_pixels_as has it step for step: the
// palette searched strictly nearer (ties to the lower entry), the hold, the
// aside and across errors each scaled as one float product truncated. e
// holds the aside error coming in and, carried, going out.
template <int kCount, int kAside, bool kHold>
VELTO_AVX2 inline __m256i lane_pixel(LaneRegs& s, int count, __m256i px, __m256i e[3])
{
    const __m256i byte = _mm256_set1_epi32(0xff), one = _mm256_set1_epi32(1);
    // Pixels are alpha, red, green, blue in memory: little-endian bytes.
    s.r[0] = _mm256_add_epi32(s.r[0], _mm256_and_si256(_mm256_srli_epi32(px, 8), byte));
    s.r[1] = _mm256_add_epi32(s.r[1], _mm256_and_si256(_mm256_srli_epi32(px, 16), byte));
    s.r[2] = _mm256_add_epi32(s.r[2], _mm256_srli_epi32(px, 24));
    if (kAside == ASIDE_CARRIED)
        for (int c = 0; c < 3; ++c) s.r[c] = _mm256_add_epi32(s.r[c], e[c]);
    __m256i need = _mm256_set1_epi32(-1);
    if (kHold) {
        s.cd = _mm256_sub_epi32(s.cd, one);
        need = _mm256_cmpgt_epi32(one, s.cd);  // the countdown is at most 0
    }
    __m256i bestD = _mm256_set1_epi32(kFarDistance), best = _mm256_setzero_si256();
    __m256i bR = s.cR[0], bG = s.cG[0], bB = s.cB[0], bW = s.cW[0];
    for (int j = 0; j < (kCount >= 0 ? kCount : count); ++j) {
        const __m256i dr = _mm256_sub_epi32(s.r[0], s.cR[j]), dg = _mm256_sub_epi32(s.r[1], s.cG[j]),
                      db = _mm256_sub_epi32(s.r[2], s.cB[j]);
        const __m256i d = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(dr, dr), _mm256_mullo_epi32(dg, dg)),
                                           _mm256_mullo_epi32(db, db));
        const __m256i nearer = _mm256_cmpgt_epi32(bestD, d);
        bestD = lane_pick(bestD, d, nearer);
        best = lane_pick(best, _mm256_set1_epi32(j), nearer);
        bR = lane_pick(bR, s.cR[j], nearer);
        bG = lane_pick(bG, s.cG[j], nearer);
        bB = lane_pick(bB, s.cB[j], nearer);
        if (kHold) bW = lane_pick(bW, s.cW[j], nearer);
    }
    if (kHold) {
        const __m256i change = _mm256_andnot_si256(_mm256_cmpeq_epi32(best, s.last), need);
        s.cd = lane_pick(s.cd, bW, change);
        s.got = lane_pick(s.got, best, need);
        s.last = lane_pick(s.last, best, need);
        s.g[0] = lane_pick(s.g[0], bR, need);
        s.g[1] = lane_pick(s.g[1], bG, need);
        s.g[2] = lane_pick(s.g[2], bB, need);
    } else {
        s.got = best;
        s.g[0] = bR, s.g[1] = bG, s.g[2] = bB;
    }
    const __m256i out = _mm256_or_si256(
        _mm256_and_si256(px, byte),
        _mm256_or_si256(_mm256_slli_epi32(s.g[0], 8),
                        _mm256_or_si256(_mm256_slli_epi32(s.g[1], 16), _mm256_slli_epi32(s.g[2], 24))));
    for (int c = 0; c < 3; ++c) {
        s.r[c] = _mm256_sub_epi32(s.r[c], s.g[c]);
        if (kAside == ASIDE_CARRIED) e[c] = lane_scaled(s.r[c], s.aside);
        s.r[c] = lane_scaled(s.r[c], s.across);
    }
    return out;
}

// The aside error into and out of pixel u of the lanes' chunk: lane i reads
// what lane i - 1 left there, lane 0 the frame's buffer; the last lane
// leaves its own in the buffer too.
struct LaneCarry {
    LaneState& s;
    const std::int32_t* from;  // lane 0's first error, three ints a pixel
    std::int32_t* to;          // the last lane's, or null when it is not active
    int fromStep;              // 3, or 0 where lane 0 reads nothing of the frame's
};

VELTO_AVX2 inline void carry_in(const LaneCarry& c, int u, __m256i e[3])
{
    const __m256i up = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    for (int ch = 0; ch < 3; ++ch)
        e[ch] = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(lane_load(c.s.carry[ch][u]), up),
                                   _mm256_set1_epi32(c.from[u * c.fromStep + ch]), 1);
}

VELTO_AVX2 inline void carry_out(const LaneCarry& c, int u, const __m256i e[3])
{
    for (int ch = 0; ch < 3; ++ch) {
        lane_store(c.s.carry[ch][u], e[ch]);
        if (c.to) c.to[3 * u + ch] = _mm256_extract_epi32(e[ch], 7);
    }
}

template <int kCount, int kAside, bool kHold, bool kAll>
VELTO_AVX2 void run_lanes(LaneState& st, const Palette& pal, const LaneCall& c)
{
    LaneRegs s;
    for (int j = 0; j < 6; ++j) {
        s.cR[j] = _mm256_set1_epi32(pal.colour[j].red);
        s.cG[j] = _mm256_set1_epi32(pal.colour[j].green);
        s.cB[j] = _mm256_set1_epi32(pal.colour[j].blue);
        s.cW[j] = _mm256_set1_epi32(pal.width[j]);
    }
    for (int ch = 0; ch < 3; ++ch) s.r[ch] = lane_load(st.r[ch]), s.g[ch] = lane_load(st.colour[ch]);
    s.got = lane_load(st.got), s.last = lane_load(st.last), s.cd = lane_load(st.countdown);
    s.across = _mm256_set1_ps(c.across), s.aside = _mm256_set1_ps(c.aside);
    static const std::int32_t kNoError[3] = {0, 0, 0};
    const bool first = kAll || (c.active & 1u), last = kAll || (c.active >> (kLanes - 1) & 1u);
    const LaneCarry carry{st, first && c.err ? c.err + 3 * c.at[0] : kNoError,
                          last && c.err ? c.err + 3 * c.at[kLanes - 1] : nullptr, first && c.err ? 3 : 0};
    const int count = pal.count;
    __m256i e[3] = {};
    alignas(32) std::int32_t px_out[kLanes], out_at[kLanes];

    int u0 = 0;
    if (c.layout == LANES_ROWS) {
        // Eight pixels of each line, from its place on, read whole; what is
        // left of a line shorter than eight is gathered.
        for (; u0 + 8 <= c.n; u0 += 8) {
            __m256i v[8];
            const __m256i back = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
            for (int i = 0; i < kLanes; ++i) {
                const PF_Pixel* p = c.inBase + c.in[i] + static_cast<std::ptrdiff_t>(u0) * c.inStep;
                v[i] = c.inStep > 0 ? lane_load(p) : _mm256_permutevar8x32_epi32(lane_load(p - 7), back);
            }
            lane_transpose(v);
            for (int u = 0; u < 8; ++u) {
                if (kAside == ASIDE_CARRIED) carry_in(carry, u0 + u, e);
                v[u] = lane_pixel<kCount, kAside, kHold>(s, count, v[u], e);
                if (kAside == ASIDE_CARRIED) carry_out(carry, u0 + u, e);
            }
            lane_transpose(v);
            for (int i = 0; i < kLanes; ++i) {
                if (!kAll && !(c.active >> i & 1u)) continue;
                PF_Pixel* p = c.outBase + c.out[i] + static_cast<std::ptrdiff_t>(u0) * c.outStep;
                if (c.outStep > 0) lane_store(p, v[i]);
                else lane_store(p - 7, _mm256_permutevar8x32_epi32(v[i], back));
            }
        }
    }
    if (c.layout == LANES_SIDE_BY_SIDE) {
        for (int u = 0; u < c.n; ++u) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(u);
            const __m256i px = lane_load(c.inBase + c.in[0] + at * c.inStep);
            if (kAside == ASIDE_CARRIED) carry_in(carry, u, e);
            lane_store(c.outBase + c.out[0] + at * c.outStep, lane_pixel<kCount, kAside, kHold>(s, count, px, e));
            if (kAside == ASIDE_CARRIED) carry_out(carry, u, e);
        }
    } else {
        const __m256i inStep = _mm256_set1_epi32(c.inStep), outStep = _mm256_set1_epi32(c.outStep);
        __m256i inAt = _mm256_add_epi32(lane_load(c.in), _mm256_mullo_epi32(inStep, _mm256_set1_epi32(u0)));
        __m256i outAt = _mm256_add_epi32(lane_load(c.out), _mm256_mullo_epi32(outStep, _mm256_set1_epi32(u0)));
        for (int u = u0; u < c.n; ++u) {
            const __m256i px = _mm256_i32gather_epi32(reinterpret_cast<const int*>(c.inBase), inAt, 4);
            if (kAside == ASIDE_CARRIED) carry_in(carry, u, e);
            lane_store(px_out, lane_pixel<kCount, kAside, kHold>(s, count, px, e));
            if (kAside == ASIDE_CARRIED) carry_out(carry, u, e);
            lane_store(out_at, outAt);
            for (int i = 0; i < kLanes; ++i)
                if (kAll || (c.active >> i & 1u)) std::memcpy(c.outBase + out_at[i], &px_out[i], 4);
            inAt = _mm256_add_epi32(inAt, inStep);
            outAt = _mm256_add_epi32(outAt, outStep);
        }
    }

    // Lanes not active keep what they had.
    const __m256i keep = kAll ? _mm256_setzero_si256()
                              : _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(c.active)),
                                                                     _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)),
                                                    _mm256_setzero_si256());
    for (int ch = 0; ch < 3; ++ch) {
        lane_store(st.r[ch], lane_pick(s.r[ch], lane_load(st.r[ch]), keep));
        lane_store(st.colour[ch], lane_pick(s.g[ch], lane_load(st.colour[ch]), keep));
    }
    lane_store(st.got, lane_pick(s.got, lane_load(st.got), keep));
    lane_store(st.last, lane_pick(s.last, lane_load(st.last), keep));
    lane_store(st.countdown, lane_pick(s.cd, lane_load(st.countdown), keep));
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
    std::memset(bl.st.carry, 0, sizeof bl.st.carry);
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
    // Rows are read and written eight pixels of a line at a time.
    c.layout = w.inStep * w.outStep == 1 ? LANES_ROWS : LANES_GATHERED;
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
        // Eight neighbouring columns are eight pixels side by side.
        if (c.layout == LANES_GATHERED && bl.n == kLanes && c.in[kLanes - 1] == kLanes - 1 &&
            c.out[kLanes - 1] == kLanes - 1)
            c.layout = LANES_SIDE_BY_SIDE;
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
    w.chunk = threads ? 16 : 32;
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

// velto colorizer: tints every pixel with one colour. "additive (light)"
// multiplies each channel by the colour's channel over 255; "subtractive
// (ink)" does the same on inverted pixel and colour and inverts the result.
// It draws the tinted colours, the colour alone scaled by each pixel's
// brightest tinted channel, or that brightest channel as a grey.
#include "velto_ae_effect_framework.h"
#include "velto_ae_param_help.h"

// Rows are tinted four pixels at a time with SSE2 where the target has it
// (every x86-64 does), and eight at a time with AVX2 where the processor
// running it has that too; elsewhere, or built with VELTO_PORTABLE_ROWS, the
// pixel filter's own arithmetic runs in a loop the compiler can inline.
// VELTO_NO_AVX2_ROWS keeps to SSE2.
#if defined(__SSE2__) && !defined(VELTO_PORTABLE_ROWS)
#include <emmintrin.h>

#include <cstdint>
#define VELTO_SSE2_ROWS 1
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(VELTO_NO_AVX2_ROWS)
#include <immintrin.h>
#define VELTO_AVX2_ROWS 1
#define VELTO_AVX2 __attribute__((target("avx2")))
#endif
#endif

enum {
    COLOR = 1,  // the tint; its alpha is never used
    MODE = 2,   // 1 light, 2 ink
    DRAW = 3    // 1 colors, 2 one color, 3 greys
};

enum { MODE_INK = 2 };
enum { DRAW_COLORS = 1, DRAW_ONE_COLOR = 2, DRAW_GREYS = 3 };

// clang-format off
extern "C" const ns_ae_description g_d = {
    "velto colorizer",
    "a simple but terribly useful colorizer supporting additive and subtractive tinting",
    0, 15, 0, 0, 0,                    // version 0.15
    NS_AE_PIXEL_FILTER,                // the iterate runs nr_ae_pixel_filter on every pixel
    PF_OutFlag_SEND_UPDATE_PARAMS_UI,  // out_flags
    0,                                 // out_flags2
    {
        // kind          id     name     name_right                            min max dflt                  misc
        {PF_Param_COLOR, COLOR, "color", nullptr,                              0,  0,  ns_ae_rgb(255, 0, 0), 0},
        {PF_Param_POPUP, MODE,  "mode",  "additive (light)|subtractive (ink)", 0,  2,  1,                    0},
        {PF_Param_POPUP, DRAW,  "draw",  "colors|one color|greys",             0,  3,  1,                    0},
    },
};
// clang-format on

// One line for each parameter, as editors show it beside the control.
extern "C" const ns_ae_param_help g_help[] = {
    {COLOR, "the tint laid over the picture"},
    {MODE, "how the tint is mixed in: added, as light is, or taken away, as ink is"},
    {DRAW, "what is drawn: the tinted colours, one colour, or greys"},
    {0, nullptr},
};

static void invert_pixel(PF_Pixel* p);
static A_u_char scale(unsigned channel, unsigned by);
static A_u_char brightest(const PF_Pixel& p);
static inline PF_Pixel tint(PF_Pixel in2, PF_Pixel p, int mode, int keep_color);
static A_long tint_row_fast(const PF_Pixel* in, PF_Pixel* out, A_long count, PF_Pixel p, int mode,
                            int keep_color);

extern "C" {

PF_Err nr_ae_pixel_filter(ns_ae_filter_context* c, A_long, A_long, PF_Pixel* in, PF_Pixel* out)
{
    PF_Err err = PF_Err_NONE;
    PF_Pixel p = c->params[COLOR]->u.cd.value;
    int mode = c->params[MODE]->u.pd.value;
    int keep_color = c->params[DRAW]->u.pd.value;

    // The whole input pixel is read before anything is written, so the host
    // may hand the same pixel as in and out.
    *out = tint(*in, p, mode, keep_color);
    return err;
}

// The pixel filter over a row: the parameters are read once, and the
// pixels go through the same arithmetic, several at a time where the
// target allows, so every byte matches the pixel filter's.
PF_Err nr_ae_row_filter(ns_ae_filter_context* c, A_long, A_long, PF_Pixel* in, PF_Pixel* out,
                        A_long count)
{
    PF_Pixel p = c->params[COLOR]->u.cd.value;
    int mode = c->params[MODE]->u.pd.value;
    int keep_color = c->params[DRAW]->u.pd.value;
    A_long done = tint_row_fast(in, out, count, p, mode, keep_color);
    for (A_long i = done; i < count; ++i) out[i] = tint(in[i], p, mode, keep_color);
    return PF_Err_NONE;
}

}  // extern "C"

// Red, green and blue become 255 minus themselves; alpha stays.
static void invert_pixel(PF_Pixel* p)
{
    p->red = static_cast<A_u_char>(~p->red);
    p->green = static_cast<A_u_char>(~p->green);
    p->blue = static_cast<A_u_char>(~p->blue);
}

// channel * by / 255, truncated: the product is at most 255 * 255, so the
// quotient is a byte again.
static A_u_char scale(unsigned channel, unsigned by)
{
    return static_cast<A_u_char>(channel * by / 255u);
}

static A_u_char brightest(const PF_Pixel& p)
{
    A_u_char d = p.red;
    if (p.green > d) d = p.green;
    if (p.blue > d) d = p.blue;
    return d;
}

// One pixel: in2 tinted by p in the mode, drawn as keep_color asks; alpha
// passes unchanged.
static inline PF_Pixel tint(PF_Pixel in2, PF_Pixel p, int mode, int keep_color)
{
    if (mode == MODE_INK) {
        invert_pixel(&p);
        invert_pixel(&in2);
    }

    in2.red = scale(in2.red, p.red);
    in2.green = scale(in2.green, p.green);
    in2.blue = scale(in2.blue, p.blue);

    if (keep_color == DRAW_GREYS) {
        A_u_char d = brightest(in2);
        in2.red = in2.green = in2.blue = d;
    } else if (keep_color == DRAW_ONE_COLOR) {
        A_u_char d = brightest(in2);
        in2.red = scale(p.red, d);
        in2.green = scale(p.green, d);
        in2.blue = scale(p.blue, d);
    }

    if (mode == MODE_INK) invert_pixel(&in2);
    return in2;
}

#if VELTO_SSE2_ROWS

// x / 255 truncated, for every x from 0 to 65535: the high half of
// x * 0x8081, shifted right by 7 more bits.
static inline __m128i div255(__m128i x)
{
    return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}

// Two pixels in 16-bit lanes (alpha, red, green, blue, twice): red, green
// and blue each become the largest of the three; alpha stays.
static inline __m128i brightest2(__m128i v)
{
    __m128i s1 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(1, 3, 2, 0)), _MM_SHUFFLE(1, 3, 2, 0));
    __m128i s2 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 1, 3, 0)), _MM_SHUFFLE(2, 1, 3, 0));
    return _mm_max_epi16(v, _mm_max_epi16(s1, s2));
}

// Two pixels: scaled by the tint (whose alpha lane is 255, so alpha comes
// back unchanged), then drawn.
template <int keep_color>
static inline __m128i tint2(__m128i v, __m128i by)
{
    v = div255(_mm_mullo_epi16(v, by));
    if (keep_color == DRAW_GREYS) return brightest2(v);
    if (keep_color == DRAW_ONE_COLOR) return div255(_mm_mullo_epi16(brightest2(v), by));
    return v;
}

template <bool ink, int keep_color>
static A_long tint_row_sse2(const PF_Pixel* in, PF_Pixel* out, A_long count, PF_Pixel p)
{
    if (ink) invert_pixel(&p);
    const __m128i by = _mm_set_epi16(p.blue, p.green, p.red, 255, p.blue, p.green, p.red, 255);
    const __m128i colour_bytes = _mm_set1_epi32(static_cast<int>(0xFFFFFF00u));  // all but alpha
    const __m128i zero = _mm_setzero_si128();
    A_long i = 0;
    for (; i + 4 <= count; i += 4) {
        // The row streams through once: ask for it a little ahead (an
        // address past the row is only a hint, never read).
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(in + i) + 512), _MM_HINT_T0);
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if (ink) v = _mm_xor_si128(v, colour_bytes);
        __m128i lo = tint2<keep_color>(_mm_unpacklo_epi8(v, zero), by);
        __m128i hi = tint2<keep_color>(_mm_unpackhi_epi8(v, zero), by);
        v = _mm_packus_epi16(lo, hi);
        if (ink) v = _mm_xor_si128(v, colour_bytes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    }
    return i;
}

#if VELTO_AVX2_ROWS

// The same steps as the SSE2 ones, on eight pixels: AVX2 unpacks, shuffles
// and packs within each half of the register, so every half does what the
// SSE2 register does, and the pixels come out in their order.
VELTO_AVX2 static inline __m256i div255_avx2(__m256i x)
{
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}

VELTO_AVX2 static inline __m256i brightest2_avx2(__m256i v)
{
    __m256i s1 = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, _MM_SHUFFLE(1, 3, 2, 0)), _MM_SHUFFLE(1, 3, 2, 0));
    __m256i s2 = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, _MM_SHUFFLE(2, 1, 3, 0)), _MM_SHUFFLE(2, 1, 3, 0));
    return _mm256_max_epi16(v, _mm256_max_epi16(s1, s2));
}

template <int keep_color>
VELTO_AVX2 static inline __m256i tint2_avx2(__m256i v, __m256i by)
{
    v = div255_avx2(_mm256_mullo_epi16(v, by));
    if (keep_color == DRAW_GREYS) return brightest2_avx2(v);
    if (keep_color == DRAW_ONE_COLOR) return div255_avx2(_mm256_mullo_epi16(brightest2_avx2(v), by));
    return v;
}

template <bool ink, int keep_color>
VELTO_AVX2 static A_long tint_row_avx2(const PF_Pixel* in, PF_Pixel* out, A_long count, PF_Pixel p)
{
    if (ink) invert_pixel(&p);
    const __m256i by = _mm256_set_epi16(p.blue, p.green, p.red, 255, p.blue, p.green, p.red, 255, p.blue, p.green,
                                        p.red, 255, p.blue, p.green, p.red, 255);
    const __m256i colour_bytes = _mm256_set1_epi32(static_cast<int>(0xFFFFFF00u));
    const __m256i zero = _mm256_setzero_si256();
    A_long i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(in + i) + 512), _MM_HINT_T0);
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        if (ink) v = _mm256_xor_si256(v, colour_bytes);
        __m256i lo = tint2_avx2<keep_color>(_mm256_unpacklo_epi8(v, zero), by);
        __m256i hi = tint2_avx2<keep_color>(_mm256_unpackhi_epi8(v, zero), by);
        v = _mm256_packus_epi16(lo, hi);
        if (ink) v = _mm256_xor_si256(v, colour_bytes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
    }
    return i;
}

// Whether the processor and the system it runs under give AVX2, asked once.
static bool have_avx2()
{
    static int known = -1;
    int k = __atomic_load_n(&known, __ATOMIC_RELAXED);
    if (k < 0) {
        __builtin_cpu_init();
        k = __builtin_cpu_supports("avx2") ? 1 : 0;
        __atomic_store_n(&known, k, __ATOMIC_RELAXED);
    }
    return k == 1;
}

#endif

template <bool ink, int keep_color>
static A_long tint_row_vector(const PF_Pixel* in, PF_Pixel* out, A_long count, PF_Pixel p)
{
    A_long done = 0;
#if VELTO_AVX2_ROWS
    if (have_avx2()) done = tint_row_avx2<ink, keep_color>(in, out, count, p);
#endif
    return done + tint_row_sse2<ink, keep_color>(in + done, out + done, count - done, p);
}

// The pixels it tinted, from the start: a multiple of four.
static A_long tint_row_fast(const PF_Pixel* in, PF_Pixel* out, A_long count, PF_Pixel p, int mode,
                            int keep_color)
{
    const bool ink = mode == MODE_INK;
    if (keep_color == DRAW_GREYS)
        return ink ? tint_row_vector<true, DRAW_GREYS>(in, out, count, p)
                   : tint_row_vector<false, DRAW_GREYS>(in, out, count, p);
    if (keep_color == DRAW_ONE_COLOR)
        return ink ? tint_row_vector<true, DRAW_ONE_COLOR>(in, out, count, p)
                   : tint_row_vector<false, DRAW_ONE_COLOR>(in, out, count, p);
    return ink ? tint_row_vector<true, DRAW_COLORS>(in, out, count, p)
               : tint_row_vector<false, DRAW_COLORS>(in, out, count, p);
}

#else

// No vector path on this target: the row loop does every pixel.
static A_long tint_row_fast(const PF_Pixel*, PF_Pixel*, A_long, PF_Pixel, int, int) { return 0; }

#endif

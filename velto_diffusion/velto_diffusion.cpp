// velto diffusion: an error-diffusion quantiser. Every output pixel becomes
// one of 2 to 6 palette colours, the nearest by squared RGB distance to the
// running value (input plus carried error). The frame is scanned as rows
// (right or left) or columns (down or up); each pixel's error passes to the
// next pixel of its line scaled by "error across", and to the same position
// of the next line scaled by "error aside". A colour picked as a change is
// held for its width; every line starts from "initial phase" as its error.
#include "velto_ae_effect_framework.h"
#include "velto_ae_param_help.h"
#include "velto_ae_graphics_utils.h"
#include "velto_diffusion_internal.h"
#include "velto_diffusion_lines.h"
#include "velto_platform_handles.h"

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

enum {
    ERROR_ACROSS = 1,
    INITIAL_PHASE = 2,
    DIRECTION = 3,
    COLOR_1 = 4,  // colour k has id 2k + 2, its width id 2k + 3
    WIDTH_1 = 5,
    COLOR_2 = 6,
    WIDTH_2 = 7,
    COLOR_3 = 8,
    WIDTH_3 = 9,
    COLOR_4 = 10,
    WIDTH_4 = 11,
    COLOR_5 = 12,
    WIDTH_5 = 13,
    COLOR_6 = 14,
    WIDTH_6 = 15,
    COLOR_COUNT = 16,
    ERROR_ASIDE = 17
};

// clang-format off
extern "C" const ns_ae_description g_d = {
    "velto diffusion",
    "an interesting implementation of error diffusion",
    0, 15, 0, 0, 0,                    // version 0.15
    NS_AE_FRAME_FILTER,                // nr_ae_frame_filter walks the whole frame
    PF_OutFlag_SEND_UPDATE_PARAMS_UI,  // out_flags
    0,                                 // out_flags2
    {
        // kind                 id             name             name_right            min max dflt                      misc
        {PF_Param_FLOAT_SLIDER, ERROR_ACROSS,  "error across",  nullptr,              0,  4,  1,                        0},
        {PF_Param_FLOAT_SLIDER, ERROR_ASIDE,   "error aside",   nullptr,              0,  4,  0,                        0},
        {PF_Param_COLOR,        INITIAL_PHASE, "initial phase", nullptr,              0,  0,  ns_ae_rgb(0, 0, 0),       0},
        {PF_Param_POPUP,        DIRECTION,     "direction",     "right|left|down|up", 0,  4,  1,                        0},
        {PF_Param_SLIDER,       COLOR_COUNT,   "color count",   nullptr,              2,  6,  2,                        0},
        {PF_Param_COLOR,        COLOR_1,       "color 1",       nullptr,              0,  0,  ns_ae_rgb(0, 0, 0),       0},
        {PF_Param_SLIDER,       WIDTH_1,       "width 1",       nullptr,              1,  32, 1,                        0},
        {PF_Param_COLOR,        COLOR_2,       "color 2",       nullptr,              0,  0,  ns_ae_rgb(255, 255, 255), 0},
        {PF_Param_SLIDER,       WIDTH_2,       "width 2",       nullptr,              1,  32, 1,                        0},
        {PF_Param_COLOR,        COLOR_3,       "color 3",       nullptr,              0,  0,  ns_ae_rgb(128, 0, 0),     0},
        {PF_Param_SLIDER,       WIDTH_3,       "width 3",       nullptr,              1,  32, 1,                        0},
        {PF_Param_COLOR,        COLOR_4,       "color 4",       nullptr,              0,  0,  ns_ae_rgb(0, 128, 0),     0},
        {PF_Param_SLIDER,       WIDTH_4,       "width 4",       nullptr,              1,  32, 1,                        0},
        {PF_Param_COLOR,        COLOR_5,       "color 5",       nullptr,              0,  0,  ns_ae_rgb(0, 0, 128),     0},
        {PF_Param_SLIDER,       WIDTH_5,       "width 5",       nullptr,              1,  32, 1,                        0},
        {PF_Param_COLOR,        COLOR_6,       "color 6",       nullptr,              0,  0,  ns_ae_rgb(64, 64, 64),    0},
        {PF_Param_SLIDER,       WIDTH_6,       "width 6",       nullptr,              1,  32, 1,                        0},
    },
};
// clang-format on

// One line for each parameter, as editors show it beside the control.
extern "C" const ns_ae_param_help g_help[] = {
    {ERROR_ACROSS, "how much of each pixel's error passes to the next pixel of its line"},
    {ERROR_ASIDE, "how much of each pixel's error passes to the same place on the next line"},
    {INITIAL_PHASE, "the error every line starts from, per channel"},
    {DIRECTION, "the way lines are scanned: rows right or left, columns down or up"},
    {COLOR_COUNT, "how many palette colours, from colour 1, the output may use"},
    {COLOR_1, "palette colour 1, also used where no colour is near"},
    {WIDTH_1, "pixels colour 1 is held for once picked"},
    {COLOR_2, "palette colour 2"},
    {WIDTH_2, "pixels colour 2 is held for once picked"},
    {COLOR_3, "palette colour 3, used from a count of 3"},
    {WIDTH_3, "pixels colour 3 is held for once picked"},
    {COLOR_4, "palette colour 4, used from a count of 4"},
    {WIDTH_4, "pixels colour 4 is held for once picked"},
    {COLOR_5, "palette colour 5, used from a count of 5"},
    {WIDTH_5, "pixels colour 5 is held for once picked"},
    {COLOR_6, "palette colour 6, used at a count of 6"},
    {WIDTH_6, "pixels colour 6 is held for once picked"},
    {0, nullptr},
};

// The records and helpers the lines share with velto_diffusion_lines.cpp.
using namespace velto_diffusion;

static std::int32_t wrap_add(std::int32_t a, std::int32_t b);
static std::int32_t wrap_sub(std::int32_t a, std::int32_t b);
static std::int32_t scaled(std::int32_t value, float factor);
template <bool kOne>
static std::int32_t scaled_across(std::int32_t value, float factor);
static float to_float(double value);
static PF_Err refuse_frame(PF_InData* in_data, PF_OutData* out_data, const PF_LayerDef* in,
                           const PF_LayerDef* out);

extern "C" {

PF_Err nr_ae_frame_filter(ns_ae_filter_context*, PF_LayerDef* layer_in, PF_LayerDef* layer_out,
                          PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params)
{
    int direction = params[DIRECTION]->u.pd.value;
    std::int64_t width = layer_in->width > 0 ? layer_in->width : 0;
    std::int64_t height = layer_in->height > 0 ? layer_in->height : 0;

    // Every line is laid out from the input's size; an output that cannot
    // hold it would be written past its end.
    if (layer_out->width < width || layer_out->height < height) {
        return refuse_frame(in_data, out_data, layer_in, layer_out);
    }

    // One buffer for the longest line in any direction: three ints a pixel.
    std::int64_t mostPix = width > height ? width : height;
    if (mostPix > static_cast<std::int64_t>(UINT32_MAX / 12u)) return PF_Err_OUT_OF_MEMORY;
    A_u_long bytes = static_cast<A_u_long>(mostPix * 12);

    PF_Handle errRgbH = nr_ae_new_handle(in_data, bytes);
    if (!errRgbH) return PF_Err_OUT_OF_MEMORY;
    int* errRgb = static_cast<int*>(nr_ae_lock_handle(in_data, errRgbH));
    if (!errRgb) {
        nr_ae_dispose_handle(in_data, errRgbH);
        return PF_Err_OUT_OF_MEMORY;
    }
    for (std::int64_t i = 0; i < mostPix * 3; ++i) errRgb[i] = 0;

    std::int64_t inRowPix = layer_in->rowbytes / 4;
    std::int64_t outRowPix = layer_out->rowbytes / 4;

    // Lines run side by side where the host lends its threads or the
    // processor has vector lanes: all at once when no error passes between
    // them, else as a wavefront that keeps every line behind the one before
    // it. The bytes are the serial ones.
    bool rows = direction == DIRECTION_RIGHT || direction == DIRECTION_LEFT;
    Lines lines = {params, layer_in, layer_out, direction, rows ? height : width, rows ? width : height,
                   errRgb, 0};
    if (lines.length > 0 && (rows || direction == DIRECTION_DOWN || direction == DIRECTION_UP) &&
        velto_diffusion::filter_lines(&lines, in_data, to_float(getParamFloat(params, ERROR_ASIDE)))) {
        nr_ae_dispose_handle(in_data, errRgbH);
        return PF_Err_NONE;
    }

    // Lines of no pixels write nothing and read nothing: they are skipped,
    // so no start address outside the world is ever formed.
    switch (direction) {
    case DIRECTION_RIGHT:
        for (std::int64_t y = 0; width > 0 && y < height; ++y) {
            oneRun(params, nr_ae_pixel_at(layer_in, 0, y), nr_ae_pixel_at(layer_out, 0, y),
                   static_cast<int>(width), 1, 1, errRgb);
        }
        break;
    case DIRECTION_LEFT:
        for (std::int64_t y = 0; width > 0 && y < height; ++y) {
            oneRun(params, nr_ae_pixel_at(layer_in, width - 1, y),
                   nr_ae_pixel_at(layer_out, layer_out->width - 1, y), static_cast<int>(width), -1, -1,
                   errRgb);
        }
        break;
    case DIRECTION_DOWN:
        for (std::int64_t x = 0; height > 0 && x < width; ++x) {
            oneRun(params, nr_ae_pixel_at(layer_in, x, 0), nr_ae_pixel_at(layer_out, x, 0),
                   static_cast<int>(height), static_cast<int>(inRowPix),
                   static_cast<int>(outRowPix), errRgb);
        }
        break;
    case DIRECTION_UP:
        for (std::int64_t x = 0; height > 0 && x < width; ++x) {
            oneRun(params, nr_ae_pixel_at(layer_in, x, height - 1),
                   nr_ae_pixel_at(layer_out, x, layer_out->height - 1), static_cast<int>(height),
                   static_cast<int>(-inRowPix), static_cast<int>(-outRowPix), errRgb);
        }
        break;
    default:
        break;  // the popup offers only 1 to 4
    }

    nr_ae_dispose_handle(in_data, errRgbH);
    return PF_Err_NONE;
}

// Squared distance, each difference, square and sum wrapping at 32 bits.
int colorDistance2(int r, int g, int b, PF_Pixel* p2)
{
    std::uint32_t dr = static_cast<std::uint32_t>(r) - p2->red;
    std::uint32_t dg = static_cast<std::uint32_t>(g) - p2->green;
    std::uint32_t db = static_cast<std::uint32_t>(b) - p2->blue;
    return static_cast<std::int32_t>(dr * dr + dg * dg + db * db);
}

// Sum of absolute differences, wrapping at 32 bits like colorDistance2.
int colorDistance(int r, int g, int b, PF_Pixel* p2)
{
    std::int32_t d[3] = {wrap_sub(r, p2->red), wrap_sub(g, p2->green), wrap_sub(b, p2->blue)};
    std::uint32_t sum = 0;
    for (std::int32_t v : d) {
        std::uint32_t u = static_cast<std::uint32_t>(v);
        sum += v < 0 ? 0u - u : u;
    }
    return static_cast<std::int32_t>(sum);
}

void closestColor(int r, int g, int b, PF_ParamDef** params, PF_Pixel** resultOut, int* widthOut,
                  int* indexOut)
{
    PF_Pixel* bestPixel = &params[COLOR_1]->u.cd.value;
    std::int32_t bestDistance = kFarDistance;
    int bestIndex = COLOR_1;

    int colorCount = getParamInt(params, COLOR_COUNT);
    // dc is the first id past the last candidate. The slider gives 2 to 6;
    // a count beyond that from a careless host still stops at colour 6, so
    // the search never reads past the palette's parameters.
    std::int64_t dc = 2 * static_cast<std::int64_t>(colorCount) + 4;
    for (int i = COLOR_1; i < dc && i <= COLOR_6; i += 2) {
        PF_Pixel* p2 = &params[i]->u.cd.value;
        std::int32_t distance = colorDistance2(r, g, b, p2);
        if (distance < bestDistance) {  // strict: ties go to the lower id
            bestDistance = distance;
            bestIndex = i;
            bestPixel = p2;
        }
    }

    *resultOut = bestPixel;
    *widthOut = params[bestIndex + 1]->u.sd.value;
    *indexOut = bestIndex;
}

PF_Err oneRun(PF_ParamDef** params, PF_Pixel* wIn, PF_Pixel* wOut, int pixelCount, int wInStep,
              int wOutStep, int* errRgb)
{
    Run run;
    start_run(params, &run);
    if (pixelCount <= 0) return PF_Err_NONE;
    Palette pal;
    read_palette(params, &pal);
    run_pixels(&run, pal, wIn, wOut, 0, pixelCount, wInStep, wOutStep, errRgb);
    return PF_Err_NONE;
}

}  // extern "C"

// What closestColor reads, read once: its candidates are the colours of
// ids 4, 6, ... below 2 * count + 4, never past colour 6.
void velto_diffusion::read_palette(PF_ParamDef** params, Palette* pal)
{
    std::int64_t dc = 2 * static_cast<std::int64_t>(getParamInt(params, COLOR_COUNT)) + 4;
    *pal = Palette{};
    pal->colour[0] = params[COLOR_1]->u.cd.value;
    pal->width[0] = params[WIDTH_1]->u.sd.value;
    pal->count = 0;
    for (int i = COLOR_1; i < dc && i <= COLOR_6; i += 2) {
        pal->colour[pal->count] = params[i]->u.cd.value;
        pal->width[pal->count] = params[i + 1]->u.sd.value;
        pal->count += 1;
    }
    for (int j = 0; j < (pal->count > 1 ? pal->count : 1); ++j) pal->holds = pal->holds || pal->width[j] > 1;
}

void velto_diffusion::start_run(PF_ParamDef** params, Run* run)
{
    const PF_Pixel* phase = &params[INITIAL_PHASE]->u.cd.value;
    run->rR = phase->red;
    run->rG = phase->green;
    run->rB = phase->blue;
    run->errorScaling = to_float(params[ERROR_ACROSS]->u.fs_d.value);
    run->error2Scaling = to_float(getParamFloat(params, ERROR_ASIDE));
    run->got = 0;
    run->last = -1;
    run->runLengthCountdown = 0;
}

// Pixels from to to - 1 of a line, wIn and wOut pointing at pixel from:
// closestColor's search over the palette read once. kAcrossOne: "error
// across" is exactly 1; kHold: the palette holds some colour for more than
// one pixel, else every pixel searches and nothing of the hold is kept.
template <int kCount, int kAside, bool kAcrossOne, bool kHold>
static void run_pixels_as(Run* run, const Palette& pal, PF_Pixel* wIn, PF_Pixel* wOut, int from, int to,
                          int wInStep, int wOutStep, int* errRgb)
{
    const int count = kCount >= 0 ? kCount : pal.count;
    // Locals the pixel stores cannot alias, so they stay in registers.
    PF_Pixel colour[6];
    int width[6];
    for (int j = 0; j < 6; ++j) {
        colour[j] = pal.colour[j];
        width[j] = pal.width[j];
    }
    std::int32_t rR = run->rR, rG = run->rG, rB = run->rB;
    const float errorScaling = run->errorScaling;
    const float error2Scaling = run->error2Scaling;
    int got = run->got;
    int last = run->last;
    int runLengthCountdown = run->runLengthCountdown;

    for (int k = from; k < to; ++k) {
        // The input pixel is read whole before the output is written, so an
        // in-place frame keeps every input alpha.
        PF_Pixel in = *wIn;

        rR = wrap_add(rR, in.red);
        rG = wrap_add(rG, in.green);
        rB = wrap_add(rB, in.blue);

        if (kAside == ASIDE_CARRIED) {
            rR = wrap_add(rR, errRgb[3 * k]);
            rG = wrap_add(rG, errRgb[3 * k + 1]);
            rB = wrap_add(rB, errRgb[3 * k + 2]);
        }

        if (kHold) runLengthCountdown -= 1;
        if (!kHold || runLengthCountdown <= 0) {
            // closestColor: colour 1 unless a candidate is nearer than
            // kFarDistance; strictly nearer, so ties go to the lower id.
            std::int32_t bestDistance = kFarDistance;
            int best = 0;
            for (int j = 0; j < count; ++j) {
                std::int32_t distance = colorDistance2(rR, rG, rB, &colour[j]);
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = j;
                }
            }
            // A change of colour holds the new one for its width. Dithering
            // changes colour at random, so this is a select, not a branch
            // the processor would mispredict half the time.
            got = best;
            if (kHold) {
                runLengthCountdown = best != last ? width[best] : runLengthCountdown;
                last = best;
            }
        }

        PF_Pixel out = colour[got];
        out.alpha = in.alpha;  // the palette's alpha never reaches the output
        *wOut = out;

        rR = wrap_sub(rR, out.red);
        rG = wrap_sub(rG, out.green);
        rB = wrap_sub(rB, out.blue);

        if (kAside == ASIDE_CARRIED) {
            errRgb[3 * k] = scaled(rR, error2Scaling);
            errRgb[3 * k + 1] = scaled(rG, error2Scaling);
            errRgb[3 * k + 2] = scaled(rB, error2Scaling);
        } else if (kAside == ASIDE_CLEARED) {
            errRgb[3 * k] = errRgb[3 * k + 1] = errRgb[3 * k + 2] = 0;
        }

        rR = scaled_across<kAcrossOne>(rR, errorScaling);
        rG = scaled_across<kAcrossOne>(rG, errorScaling);
        rB = scaled_across<kAcrossOne>(rB, errorScaling);

        // Step only while a pixel follows, so no address past the line's
        // end is formed.
        if (k + 1 < to) {
            wIn += wInStep;
            wOut += wOutStep;
        }
    }

    run->rR = rR;
    run->rG = rG;
    run->rB = rB;
    run->got = got;
    // Without a hold, last and the countdown are not kept: every run of a
    // render reads the same palette, so a line never changes form midway.
    run->last = last;
    run->runLengthCountdown = runLengthCountdown;
}

// The loop above in the form the line's settings call for, one choice at
// a time: the palette's length (the usual ones get a search of fixed
// length), whether it holds colours, whether "error across" is exactly 1,
// and what the aside buffer needs.
#define VELTO_RUN_ARGS run, pal, wIn, wOut, from, to, wInStep, wOutStep, errRgb
#define VELTO_RUN_PARAMS                                                                                      \
    Run *run, const Palette &pal, PF_Pixel *wIn, PF_Pixel *wOut, int from, int to, int wInStep, int wOutStep, \
        int *errRgb

template <int kAside, bool kAcrossOne, bool kHold>
static void run_pixels_counted(VELTO_RUN_PARAMS)
{
    switch (pal.count) {
    case 2: return run_pixels_as<2, kAside, kAcrossOne, kHold>(VELTO_RUN_ARGS);
    case 3: return run_pixels_as<3, kAside, kAcrossOne, kHold>(VELTO_RUN_ARGS);
    case 4: return run_pixels_as<4, kAside, kAcrossOne, kHold>(VELTO_RUN_ARGS);
    case 6: return run_pixels_as<6, kAside, kAcrossOne, kHold>(VELTO_RUN_ARGS);
    default: return run_pixels_as<-1, kAside, kAcrossOne, kHold>(VELTO_RUN_ARGS);
    }
}

template <int kAside, bool kAcrossOne>
static void run_pixels_held(VELTO_RUN_PARAMS)
{
    if (pal.holds) return run_pixels_counted<kAside, kAcrossOne, true>(VELTO_RUN_ARGS);
    return run_pixels_counted<kAside, kAcrossOne, false>(VELTO_RUN_ARGS);
}

template <int kAside>
static void run_pixels_across(VELTO_RUN_PARAMS)
{
    if (run->errorScaling == 1.0f) return run_pixels_held<kAside, true>(VELTO_RUN_ARGS);
    return run_pixels_held<kAside, false>(VELTO_RUN_ARGS);
}

// errRgb null: with "error aside" 0, nothing is written to a buffer no
// line reads.
void velto_diffusion::run_pixels(VELTO_RUN_PARAMS)
{
    if (run->error2Scaling != 0.0f) return run_pixels_across<ASIDE_CARRIED>(VELTO_RUN_ARGS);
    if (errRgb) return run_pixels_across<ASIDE_CLEARED>(VELTO_RUN_ARGS);
    return run_pixels_across<ASIDE_UNTOUCHED>(VELTO_RUN_ARGS);
}

#undef VELTO_RUN_ARGS
#undef VELTO_RUN_PARAMS

void velto_diffusion::line_start(const Lines& f, std::int64_t line, PF_Pixel** wIn, PF_Pixel** wOut,
                                 int* wInStep, int* wOutStep)
{
    const std::int64_t inRowPix = f.in->rowbytes / 4;
    const std::int64_t outRowPix = f.out->rowbytes / 4;
    switch (f.direction) {
    case DIRECTION_RIGHT:
        *wIn = nr_ae_pixel_at(f.in, 0, line);
        *wOut = nr_ae_pixel_at(f.out, 0, line);
        *wInStep = *wOutStep = 1;
        break;
    case DIRECTION_LEFT:
        *wIn = nr_ae_pixel_at(f.in, f.length - 1, line);
        *wOut = nr_ae_pixel_at(f.out, f.out->width - 1, line);
        *wInStep = *wOutStep = -1;
        break;
    case DIRECTION_DOWN:
        *wIn = nr_ae_pixel_at(f.in, line, 0);
        *wOut = nr_ae_pixel_at(f.out, line, 0);
        *wInStep = static_cast<int>(inRowPix);
        *wOutStep = static_cast<int>(outRowPix);
        break;
    default:  // up
        *wIn = nr_ae_pixel_at(f.in, line, f.length - 1);
        *wOut = nr_ae_pixel_at(f.out, line, f.out->height - 1);
        *wInStep = static_cast<int>(-inRowPix);
        *wOutStep = static_cast<int>(-outRowPix);
        break;
    }
}

static std::int32_t wrap_add(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

static std::int32_t wrap_sub(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// int(float(value) * factor) in single precision, truncated toward zero;
// a product outside the 32-bit range, or NaN, gives -2147483648.
static std::int32_t scaled(std::int32_t value, float factor)
{
    float p = static_cast<float>(value) * factor;
    if (!(p >= -2147483648.0f && p < 2147483648.0f)) return INT32_MIN;
    return static_cast<std::int32_t>(p);
}

// scaled() when the factor may be exactly 1: a value of at most 2^24 in
// size is a float exactly, and times 1 it is itself, so it is returned as
// it is. The running value then leaves the chain of conversions each pixel
// waits on; any other value takes the conversions.
template <bool kOne>
static std::int32_t scaled_across(std::int32_t value, float factor)
{
    if (kOne && value >= -(1 << 24) && value <= (1 << 24)) return value;
    return scaled(value, factor);
}

// A factor beyond the float range becomes an infinity of its sign, where a
// plain conversion would be undefined; NaN stays NaN.
static float to_float(double value)
{
    if (value > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

static PF_Err refuse_frame(PF_InData* in_data, PF_OutData* out_data, const PF_LayerDef* in,
                           const PF_LayerDef* out)
{
    nr_ae_report(in_data, out_data,
                 "%s: output world %dx%d is smaller than the input layer %dx%d; it must be at "
                 "least as wide and as high",
                 g_d.name, static_cast<int>(out->width), static_cast<int>(out->height),
                 static_cast<int>(in->width), static_cast<int>(in->height));
    return PF_Err_BAD_CALLBACK_PARAM;
}

// velto diffusion: an error-diffusion quantiser. Every output pixel becomes
// one of 2 to 6 palette colours, the nearest by squared RGB distance to the
// running value (input plus carried error). The frame is scanned as rows
// (right or left) or columns (down or up); each pixel's error passes to the
// next pixel of its line scaled by "error across", and to the same position
// of the next line scaled by "error aside". A colour picked as a change is
// held for its width; every line starts from "initial phase" as its error.
#include "velto_ae_effect_framework.h"
#include "velto_ae_graphics_utils.h"
#include "velto_platform_handles.h"

#include <cfloat>
#include <cstdint>
#include <cstdio>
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

enum { DIRECTION_RIGHT = 1, DIRECTION_LEFT = 2, DIRECTION_DOWN = 3, DIRECTION_UP = 4 };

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

// A colour is taken only when nearer than this; otherwise colour 1 stands.
static const std::int32_t kFarDistance = 99999999;

extern "C" {

// Not exported from the bundle, but with C linkage so a test linked with
// this unit can call them.
int colorDistance2(int r, int g, int b, PF_Pixel* p2);
int colorDistance(int r, int g, int b, PF_Pixel* p2);
void closestColor(int r, int g, int b, PF_ParamDef** params, PF_Pixel** resultOut, int* widthOut,
                  int* indexOut);
PF_Err oneRun(PF_ParamDef** params, PF_Pixel* wIn, PF_Pixel* wOut, int pixelCount, int wInStep,
              int wOutStep, int* errRgb);

}  // extern "C"

static std::int32_t wrap_add(std::int32_t a, std::int32_t b);
static std::int32_t wrap_sub(std::int32_t a, std::int32_t b);
static std::int32_t scaled(std::int32_t value, float factor);
static float to_float(double value);
static PF_Pixel* pixel_at(PF_LayerDef* world, std::int64_t x, std::int64_t y);
static PF_Err refuse_frame(PF_InData* in_data, PF_OutData* out_data, const PF_LayerDef* in,
                           const PF_LayerDef* out);

extern "C" {

PF_Err nr_ae_pixel_filter(ns_ae_filter_context*, A_long, A_long, PF_Pixel*, PF_Pixel*)
{
    return PF_Err_NONE;
}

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

    // Lines of no pixels write nothing and read nothing: they are skipped,
    // so no start address outside the world is ever formed.
    switch (direction) {
    case DIRECTION_RIGHT:
        for (std::int64_t y = 0; width > 0 && y < height; ++y) {
            oneRun(params, pixel_at(layer_in, 0, y), pixel_at(layer_out, 0, y),
                   static_cast<int>(width), 1, 1, errRgb);
        }
        break;
    case DIRECTION_LEFT:
        for (std::int64_t y = 0; width > 0 && y < height; ++y) {
            oneRun(params, pixel_at(layer_in, width - 1, y),
                   pixel_at(layer_out, layer_out->width - 1, y), static_cast<int>(width), -1, -1,
                   errRgb);
        }
        break;
    case DIRECTION_DOWN:
        for (std::int64_t x = 0; height > 0 && x < width; ++x) {
            oneRun(params, pixel_at(layer_in, x, 0), pixel_at(layer_out, x, 0),
                   static_cast<int>(height), static_cast<int>(inRowPix),
                   static_cast<int>(outRowPix), errRgb);
        }
        break;
    case DIRECTION_UP:
        for (std::int64_t x = 0; height > 0 && x < width; ++x) {
            oneRun(params, pixel_at(layer_in, x, height - 1),
                   pixel_at(layer_out, x, layer_out->height - 1), static_cast<int>(height),
                   static_cast<int>(-inRowPix), static_cast<int>(-outRowPix), errRgb);
        }
        break;
    default:
        break;  // the popup offers only 1 to 4
    }

    nr_ae_dispose_handle(in_data, errRgbH);
    return PF_Err_NONE;
}

PF_Err nr_ae_frame_setup(ns_ae_filter_context*, PF_InData*, PF_OutData*, PF_ParamDef**)
{
    return PF_Err_NONE;
}

// Every parameter stays enabled, whatever the colour count.
PF_Err nr_ae_enable_params(ns_ae_filter_context*, PF_InData*, PF_OutData*, PF_ParamDef**)
{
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
    const PF_Pixel* phase = &params[INITIAL_PHASE]->u.cd.value;
    std::int32_t rR = phase->red;
    std::int32_t rG = phase->green;
    std::int32_t rB = phase->blue;

    float errorScaling = to_float(params[ERROR_ACROSS]->u.fs_d.value);
    float error2Scaling = to_float(getParamFloat(params, ERROR_ASIDE));

    if (pixelCount <= 0) return PF_Err_NONE;

    PF_Pixel* colorWeGot = &params[COLOR_1]->u.cd.value;
    int runLength = 1;
    int runLengthCountdown = 0;
    int lastIndex = -1;
    int thisIndex = -1;

    for (int k = 0; k < pixelCount; ++k) {
        // The input pixel is read whole before the output is written, so an
        // in-place frame keeps every input alpha.
        PF_Pixel in = *wIn;

        rR = wrap_add(rR, in.red);
        rG = wrap_add(rG, in.green);
        rB = wrap_add(rB, in.blue);

        if (error2Scaling != 0.0f) {
            rR = wrap_add(rR, errRgb[3 * k]);
            rG = wrap_add(rG, errRgb[3 * k + 1]);
            rB = wrap_add(rB, errRgb[3 * k + 2]);
        }

        runLengthCountdown -= 1;
        if (runLengthCountdown <= 0) {
            closestColor(rR, rG, rB, params, &colorWeGot, &runLength, &thisIndex);
            if (thisIndex != lastIndex) {
                runLengthCountdown = runLength;
                lastIndex = thisIndex;
            }
        }

        PF_Pixel out = *colorWeGot;
        out.alpha = in.alpha;  // the palette's alpha never reaches the output
        *wOut = out;

        rR = wrap_sub(rR, out.red);
        rG = wrap_sub(rG, out.green);
        rB = wrap_sub(rB, out.blue);

        errRgb[3 * k] = scaled(rR, error2Scaling);
        errRgb[3 * k + 1] = scaled(rG, error2Scaling);
        errRgb[3 * k + 2] = scaled(rB, error2Scaling);

        rR = scaled(rR, errorScaling);
        rG = scaled(rG, errorScaling);
        rB = scaled(rB, errorScaling);

        // Step only while a pixel follows, so no address past the line's
        // end is formed.
        if (k + 1 < pixelCount) {
            wIn += wInStep;
            wOut += wOutStep;
        }
    }
    return PF_Err_NONE;
}

}  // extern "C"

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

// A factor beyond the float range becomes an infinity of its sign, where a
// plain conversion would be undefined; NaN stays NaN.
static float to_float(double value)
{
    if (value > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

static PF_Pixel* pixel_at(PF_LayerDef* world, std::int64_t x, std::int64_t y)
{
    char* base = reinterpret_cast<char*>(world->data);
    return reinterpret_cast<PF_Pixel*>(base + y * world->rowbytes + 4 * x);
}

static PF_Err refuse_frame(PF_InData* in_data, PF_OutData* out_data, const PF_LayerDef* in,
                           const PF_LayerDef* out)
{
    char text[PF_RETURN_MSG_LEN];
    std::snprintf(text, sizeof text,
                  "%s: output world %dx%d is smaller than the input layer %dx%d; it must be at "
                  "least as wide and as high",
                  g_d.name, static_cast<int>(out->width), static_cast<int>(out->height),
                  static_cast<int>(in->width), static_cast<int>(in->height));
    if (in_data->utils && in_data->utils->ansi.sprintf) {
        in_data->utils->ansi.sprintf(out_data->return_msg, "%s", text);
    }
    out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
    return PF_Err_BAD_CALLBACK_PARAM;
}

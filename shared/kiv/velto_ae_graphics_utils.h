/*
 * Graphics and text utilities shared by every velto effect: parameter value
 * accessors, rectangles and blending, anti-aliased rectangles and pips,
 * quad-to-rectangle resampling and 8x8 bitmap text.
 *
 * Contract for all functions here: parameter arrays are indexed by the
 * effect's own parameter id; worlds are 8-bit, pixels alpha-red-green-blue,
 * rows step by rowbytes; right and bottom are exclusive; drawing clips
 * silently, pixel by pixel, against the world's width and height; nothing
 * keeps state or allocates; text goes into fixed buffers only through bounded
 * calls and is cut to fit.
 */
#ifndef VELTO_AE_GRAPHICS_UTILS_H
#define VELTO_AE_GRAPHICS_UTILS_H

#include <stddef.h>

#include "velto_ae_host_api.h"
#include "velto_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- pixel addressing ---------------------------------------------------- */

/* The pixel at (x, y) of w, which the caller has checked lies inside it; the
 * offsets are taken in pointer-sized arithmetic, so tall worlds with long
 * rows cannot overflow. */
static inline PF_Pixel* nr_ae_pixel_at(const PF_EffectWorld* w, long long x, long long y)
{
    return (PF_Pixel*)((char*)w->data + (ptrdiff_t)y * w->rowbytes + (ptrdiff_t)x * 4);
}

/* ---- parameter values ---------------------------------------------------- */

VELTO_EXPORT PF_ParamDef* getParam(PF_ParamDef** params, int id);
VELTO_EXPORT int getParamInt(PF_ParamDef** params, int id);
VELTO_EXPORT double getParamFloat(PF_ParamDef** params, int id);
VELTO_EXPORT double getParamAngle(PF_ParamDef** params, int id);
VELTO_EXPORT double getParamAngleRadians(PF_ParamDef** params, int id);
VELTO_EXPORT double getParamAngleUnitPhase(PF_ParamDef** params, int id);
VELTO_EXPORT double getParamPointX(PF_ParamDef** params, int id);
VELTO_EXPORT double getParamPointY(PF_ParamDef** params, int id);
VELTO_EXPORT PF_Pixel getParamColor(PF_ParamDef** params, int id);
VELTO_EXPORT void get_param_at_time(PF_InData* in_data, int paramIndex, double time,
                                    PF_ParamDef* paramOut);
VELTO_EXPORT PF_Err r_get_param_layer_rect(PF_InData* in_data, int layer_index, PF_Rect* rect_out);
VELTO_EXPORT float getDownsample(PF_InData* in_data);

/* ---- rectangles and pixel blending ------------------------------------- */

VELTO_EXPORT void r_clip_rect_to_world(PF_Rect* r, PF_EffectWorld* w);
VELTO_EXPORT void r_fill_rect(PF_InData* in_data, PF_Pixel* c, PF_Rect* r, PF_EffectWorld* dest_wld);
VELTO_EXPORT void fill_preserving_alpha(PF_Pixel* color, PF_Rect* r, PF_EffectWorld* alphaWld,
                                        PF_EffectWorld* dstWld);
VELTO_EXPORT void r_blend_pixel_both(PF_Pixel* src, PF_Pixel* dst, float srcAmount);
VELTO_EXPORT void r_blend_pixel_one(PF_Pixel* src, PF_Pixel* dst, float dst_amount);
VELTO_EXPORT int r_average_rect(PF_EffectWorld* aLayer, PF_Rect* aRect);
VELTO_EXPORT PF_Err r_tintedCopyLayer(PF_EffectWorld* srcWld, PF_EffectWorld* dstWld, PF_Pixel* tint);
VELTO_EXPORT PF_Err r_composite_rect(PF_InData* in_data, PF_Rect* src_rect, A_long src_opacity,
                                     PF_EffectWorld* source_wld, A_long dest_x, A_long dest_y,
                                     PF_Field field_rdr, PF_XferMode xfer_mode,
                                     PF_EffectWorld* dest_wld);
VELTO_EXPORT void pixelFloatTo8(PF_PixelFloat* pIn, PF_Pixel* pOut);
VELTO_EXPORT float pinRange(float value, float low, float high);
VELTO_EXPORT float mapRange(float value, float srcLow, float srcHigh, float dstLow, float dstHigh);
VELTO_EXPORT double kiv_interpolate(double low, double high, double where);

/* ---- anti-aliased rectangles and pips ------------------------------------ */

typedef struct FRect {
    float top;
    float left;
    float bottom;
    float right;
} FRect;

VELTO_EXPORT void r_fill_frect(PF_InData* in_data, PF_Pixel* c, FRect* r, PF_EffectWorld* dest_wld);
VELTO_EXPORT void drawPip(PF_InData* in_data, PF_LayerDef* layer_out, double x, double y, double rr,
                          int r, int g, int b);

/* ---- quad-to-rectangle resampling ---------------------------------------- */

VELTO_EXPORT void drawQuadToRect(PF_InData* in_data, PF_EffectWorld* layer_in,
                                 PF_EffectWorld* layer_out, PF_PathVertex* quad, int dstLeft,
                                 int dstTop, int dstRight, int dstBottom);

/* ---- 8x8 bitmap text ----------------------------------------------------- */

enum { OTEXT_SIZE = 12000, OTEXT_CAP = 10800, DRAWF_SIZE = 14096 };

typedef struct OText {
    char t[OTEXT_SIZE];
    PF_InData* in_data;
    PF_EffectWorld* wld;
    PF_Pixel* color;
    int x;
    int y;
} OText;

VELTO_EXPORT void drawChar(PF_EffectWorld* wld, PF_Pixel* color, int left, int top, int k);
VELTO_EXPORT void draws(PF_EffectWorld* wld, PF_Pixel* color, int left, int top, const char* s);
VELTO_EXPORT void drawf(PF_EffectWorld* wld, PF_Pixel* color, int left, int top, const char* format,
                        ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 5, 6)))
#endif
    ;
VELTO_EXPORT void clearText(OText* oText, PF_InData* in_data, PF_EffectWorld* wld, PF_Pixel* color,
                            int x, int y);
VELTO_EXPORT void printText(OText* oText, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
VELTO_EXPORT void drawText(OText* oText);

#ifdef __cplusplus
}
#endif

#endif

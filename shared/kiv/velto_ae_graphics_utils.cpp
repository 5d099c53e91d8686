// Graphics and text utilities: parameter values, rectangles and blending,
// anti-aliased rectangles and pips, quad resampling and 8x8 bitmap text.
//
// Everything here runs inside the host's process on records the host hands
// in, so no conversion may be undefined: floats become integers only through
// the saturating helpers below (values in range are unchanged, values out of
// range stick at the nearest bound, NaN becomes 0), pixel addresses are
// formed only for pixels that lie inside their world, and text is formatted
// only with vsnprintf into buffers of known size.
#include "velto_ae_graphics_utils.h"

#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "font8x8.h"

namespace {

// ---- saturating conversions ---------------------------------------------

// Truncates toward zero into [lo, hi]. The bounds are tested on the double
// before the conversion, so the conversion itself always has a value that
// fits: any v >= hi truncates to hi or saturates there, alike for lo.
inline int64_t truncate_into(double v, int64_t lo, int64_t hi)
{
    if (v != v) return 0;
    if (v >= static_cast<double>(hi)) return hi;
    if (v <= static_cast<double>(lo)) return lo;
    return static_cast<int64_t>(v);
}

inline A_long to_long(double v) { return static_cast<A_long>(truncate_into(v, INT32_MIN, INT32_MAX)); }
inline A_short to_short(double v) { return static_cast<A_short>(truncate_into(v, INT16_MIN, INT16_MAX)); }
inline A_u_char to_channel(float v) { return static_cast<A_u_char>(truncate_into(v, 0, 255)); }

inline A_short clamp_short(int64_t v)
{
    return static_cast<A_short>(v < INT16_MIN ? INT16_MIN : (v > INT16_MAX ? INT16_MAX : v));
}

inline int clamp_int(int64_t v)
{
    return static_cast<int>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

// ---- pixel addressing ---------------------------------------------------

// The caller has checked that (x, y) lies inside w.
inline PF_Pixel* pixel_at(PF_EffectWorld* w, A_long x, A_long y) { return nr_ae_pixel_at(w, x, y); }

inline bool inside(const PF_EffectWorld* w, int64_t x, int64_t y)
{
    return x >= 0 && x < w->width && y >= 0 && y < w->height;
}

}  // namespace

extern "C" {

// ---- parameter values -----------------------------------------------------

PF_ParamDef* getParam(PF_ParamDef** params, int id) { return params[id]; }

int getParamInt(PF_ParamDef** params, int id) { return getParam(params, id)->u.sd.value; }

double getParamFloat(PF_ParamDef** params, int id) { return getParam(params, id)->u.fs_d.value; }

double getParamAngle(PF_ParamDef** params, int id) { return getParam(params, id)->u.ad.value / 65536.0; }

// The divisor is the literal the effects have always used, not 180 / pi;
// stored angles must keep reading back as they did.
double getParamAngleRadians(PF_ParamDef** params, int id)
{
    return (getParam(params, id)->u.ad.value / 65536.0) / 57.29577951;
}

double getParamAngleUnitPhase(PF_ParamDef** params, int id)
{
    double p = (getParam(params, id)->u.ad.value / 65536.0) / 360.0;
    return p - floor(p);
}

// Points pass through single precision, as the host's own point controls
// do, so positions beyond 256 pixels lose their lowest fraction bits alike.
double getParamPointX(PF_ParamDef** params, int id)
{
    return static_cast<double>(static_cast<float>(getParam(params, id)->u.td.x_value)) / 65536.0;
}

double getParamPointY(PF_ParamDef** params, int id)
{
    return static_cast<double>(static_cast<float>(getParam(params, id)->u.td.y_value)) / 65536.0;
}

PF_Pixel getParamColor(PF_ParamDef** params, int id) { return getParam(params, id)->u.cd.value; }

void get_param_at_time(PF_InData* in_data, int paramIndex, double time, PF_ParamDef* paramOut)
{
    A_long qTimeScale = in_data->time_scale;
    A_long qTimeStep = in_data->time_step;
    A_long qTime = to_long(static_cast<double>(qTimeScale) * time);
    // Cleared first, so a refused checkout hands the caller zeros rather
    // than whatever the stack held.
    PF_ParamDef tempParam;
    memset(&tempParam, 0, sizeof tempParam);
    in_data->inter.checkout_param(in_data->effect_ref, paramIndex, qTime, qTimeStep,
                                  static_cast<A_u_long>(qTimeScale), &tempParam);
    memcpy(paramOut, &tempParam, sizeof tempParam);
    in_data->inter.checkin_param(in_data->effect_ref, &tempParam);
}

PF_Err r_get_param_layer_rect(PF_InData* in_data, int layer_index, PF_Rect* rect_out)
{
    PF_ParamDef checkedOutFrame;
    memset(&checkedOutFrame, 0, sizeof checkedOutFrame);
    PF_Err err = in_data->inter.checkout_param(in_data->effect_ref, layer_index, 0, 0, 30,
                                               &checkedOutFrame);
    if (err) return err;
    const PF_LayerDef* paramLayer = &checkedOutFrame.u.ld;
    rect_out->left = 0;
    rect_out->top = 0;
    // A layer wider or taller than a rectangle field holds reads as the
    // largest rectangle, never as a wrapped negative one.
    rect_out->right = clamp_short(paramLayer->width);
    rect_out->bottom = clamp_short(paramLayer->height);
    in_data->inter.checkin_param(in_data->effect_ref, &checkedOutFrame);
    return PF_Err_NONE;
}

// A ratio with a zero denominator says nothing about the resolution, so it
// counts as full resolution rather than as an infinite or undefined factor.
float getDownsample(PF_InData* in_data)
{
    const PF_RationalScale& dx = in_data->downsample_x;
    const PF_RationalScale& dy = in_data->downsample_y;
    float rrx = dx.den ? static_cast<float>(dx.num) / static_cast<float>(dx.den) : 1.0f;
    float rry = dy.den ? static_cast<float>(dy.num) / static_cast<float>(dy.den) : 1.0f;
    return (rrx + rry) / 2.0f;
}

// ---- rectangles and pixel blending ---------------------------------------

void r_clip_rect_to_world(PF_Rect* r, PF_EffectWorld* w)
{
    if (r->left < 0) r->left = 0;
    if (r->right > w->width) r->right = static_cast<A_short>(w->width);
    if (r->top < 0) r->top = 0;
    if (r->bottom > w->height) r->bottom = static_cast<A_short>(w->height);
}

void r_fill_rect(PF_InData* in_data, PF_Pixel* c, PF_Rect* r, PF_EffectWorld* dest_wld)
{
    if (!r) {
        in_data->utils->fill(in_data->effect_ref, c, nullptr, dest_wld);
        return;
    }
    if (r->left >= 0 && r->right < dest_wld->width && r->top >= 0 && r->bottom < dest_wld->height) {
        in_data->utils->fill(in_data->effect_ref, c, r, dest_wld);
        return;
    }
    PF_Rect clippedRect = *r;
    r_clip_rect_to_world(&clippedRect, dest_wld);
    if (clippedRect.left >= clippedRect.right || clippedRect.top >= clippedRect.bottom) return;
    in_data->utils->fill(in_data->effect_ref, c, &clippedRect, dest_wld);
}

void fill_preserving_alpha(PF_Pixel* color, PF_Rect* r, PF_EffectWorld* alphaWld, PF_EffectWorld* dstWld)
{
    PF_Rect clippedRect = *r;
    r_clip_rect_to_world(&clippedRect, dstWld);
    PF_Pixel varyingColor = *color;
    float originalAlpha = color->alpha;
    for (A_long y = clippedRect.top; y < clippedRect.bottom; ++y) {
        for (A_long x = clippedRect.left; x < clippedRect.right; ++x) {
            const PF_Pixel* a = pixel_at(alphaWld, x, y);
            varyingColor.alpha = to_channel(a->alpha * originalAlpha / 255.0f);
            *pixel_at(dstWld, x, y) = varyingColor;
        }
    }
}

void r_blend_pixel_both(PF_Pixel* src, PF_Pixel* dst, float srcAmount)
{
    float dstAmount = 1 - srcAmount;
    float srcAlpha = src->alpha * srcAmount;
    float dstAlpha = dst->alpha * dstAmount;
    float totalAlpha = srcAlpha + dstAlpha;
    if (!(totalAlpha > 0)) return;
    float srcColorAmount = srcAlpha / totalAlpha;
    float dstColorAmount = dstAlpha / totalAlpha;
    dst->red = to_channel(src->red * srcColorAmount + dst->red * dstColorAmount);
    dst->green = to_channel(src->green * srcColorAmount + dst->green * dstColorAmount);
    dst->blue = to_channel(src->blue * srcColorAmount + dst->blue * dstColorAmount);
    dst->alpha = to_channel(src->alpha * srcAmount + dst->alpha * dstAmount);
}

void r_blend_pixel_one(PF_Pixel* src, PF_Pixel* dst, float dst_amount)
{
    dst->red = to_channel(dst->red * dst_amount + src->red);
    dst->green = to_channel(dst->green * dst_amount + src->green);
    dst->blue = to_channel(dst->blue * dst_amount + src->blue);
    dst->alpha = to_channel(dst->alpha * dst_amount + src->alpha);
}

int r_average_rect(PF_EffectWorld* aLayer, PF_Rect* aRect)
{
    if (!aLayer || !aLayer->data) return 0;
    A_long top = aRect->top > 0 ? aRect->top : 0;
    A_long left = aRect->left > 0 ? aRect->left : 0;
    A_long bottom = aRect->bottom < aLayer->height ? aRect->bottom : aLayer->height;
    A_long right = aRect->right < aLayer->width ? aRect->right : aLayer->width;
    // 64 bits: a full-brightness rectangle of more than 2.8 million pixels
    // would overflow a 32-bit sum.
    int64_t pixelSum = 0;
    int64_t pixelCount = 0;
    for (A_long y = top; y < bottom && left < right; ++y) {
        const PF_Pixel* p = pixel_at(aLayer, left, y);
        for (A_long x = left; x < right; ++x, ++p) {
            pixelSum += p->red + p->green + p->blue;
            ++pixelCount;
        }
    }
    return pixelCount ? static_cast<int>(pixelSum / (pixelCount * 3)) : 0;
}

PF_Err r_tintedCopyLayer(PF_EffectWorld* srcWld, PF_EffectWorld* dstWld, PF_Pixel* tint)
{
    if (srcWld->width != dstWld->width || srcWld->height != dstWld->height) return -1;
    for (A_long y = 0; y < srcWld->height; ++y) {
        if (srcWld->width <= 0) break;
        const PF_Pixel* s = pixel_at(srcWld, 0, y);
        PF_Pixel* d = pixel_at(dstWld, 0, y);
        for (A_long x = 0; x < srcWld->width; ++x, ++s, ++d) {
            // Each channel is read before it is written: the worlds may be one.
            d->red = static_cast<A_u_char>((s->red * tint->red) / 255.0);
            d->green = static_cast<A_u_char>((s->green * tint->green) / 255.0);
            d->blue = static_cast<A_u_char>((s->blue * tint->blue) / 255.0);
            d->alpha = static_cast<A_u_char>((s->alpha * tint->alpha) / 255.0);
        }
    }
    return PF_Err_NONE;
}

PF_Err r_composite_rect(PF_InData* in_data, PF_Rect* src_rect, A_long src_opacity,
                        PF_EffectWorld* source_wld, A_long dest_x, A_long dest_y, PF_Field field_rdr,
                        PF_XferMode xfer_mode, PF_EffectWorld* dest_wld)
{
    PF_Rect clipped_src_rect = *src_rect;
    // The edges are worked out in 64 bits and stored saturated: a far-off
    // destination must clip the rectangle away, not wrap a 16-bit field
    // round to a wide rectangle the host would composite.
    if (dest_x < 0) {
        clipped_src_rect.left = clamp_short(static_cast<int64_t>(clipped_src_rect.left) - dest_x);
        dest_x = 0;
    }
    if (dest_y < 0) {
        clipped_src_rect.top = clamp_short(static_cast<int64_t>(clipped_src_rect.top) - dest_y);
        dest_y = 0;
    }
    int64_t past_right_edge = static_cast<int64_t>(clipped_src_rect.right) + dest_x -
                              clipped_src_rect.left - dest_wld->width;
    if (past_right_edge > 0)
        clipped_src_rect.right = clamp_short(clipped_src_rect.right - past_right_edge);
    int64_t past_bottom_edge = static_cast<int64_t>(clipped_src_rect.bottom) + dest_y -
                               clipped_src_rect.top - dest_wld->height;
    if (past_bottom_edge > 0)
        clipped_src_rect.bottom = clamp_short(clipped_src_rect.bottom - past_bottom_edge);
    if (clipped_src_rect.right > clipped_src_rect.left && clipped_src_rect.bottom > clipped_src_rect.top) {
        return in_data->utils->composite_rect(in_data->effect_ref, &clipped_src_rect, src_opacity, source_wld,
                                              dest_x, dest_y, field_rdr, xfer_mode, dest_wld);
    }
    return PF_Err_NONE;
}

void pixelFloatTo8(PF_PixelFloat* pIn, PF_Pixel* pOut)
{
    pOut->red = to_channel(pIn->red);
    pOut->green = to_channel(pIn->green);
    pOut->blue = to_channel(pIn->blue);
    pOut->alpha = to_channel(pIn->alpha);
}

float pinRange(float value, float low, float high)
{
    if (low > value) return low;
    if (value > high) return high;
    return value;
}

float mapRange(float value, float srcLow, float srcHigh, float dstLow, float dstHigh)
{
    return ((value - srcLow) * (dstHigh - dstLow)) / (srcHigh - srcLow) + dstLow;
}

double kiv_interpolate(double low, double high, double where) { return (1 - where) * low + where * high; }

}  // extern "C"

// ---- anti-aliased rectangles and pips --------------------------------------

namespace {

// Coverage below this counts as none, so rectangles whose edges sit a hair
// off the pixel grid draw no faint fringe.
constexpr float rounding = 0.02f;

// Blends c into the pixel at (x, y) when it lies inside the world. The
// tracers take coordinates, not a pixel pointer, so the corner before a
// rectangle that starts at column 0 is never even addressed.
void blend_at(PF_Pixel* c, PF_EffectWorld* w, int64_t x, int64_t y, float coverage)
{
    if (!inside(w, x, y)) return;
    r_blend_pixel_both(c, pixel_at(w, static_cast<A_long>(x), static_cast<A_long>(y)), coverage);
}

// One row of a rectangle's fringe: the left corner at (x, y), length edge
// pixels, then the right corner. Corners take the product of the two sides'
// coverages; a zero side leaves its corner alone.
void r_trace_fractional_h_edge(PF_Pixel* c, PF_EffectWorld* w, int64_t x, int64_t y, int64_t length,
                               float fr_corner1, float fr_edge, float fr_corner2)
{
    if (fr_edge == 0) return;
    if (fr_corner1 != 0) blend_at(c, w, x, y, fr_corner1 * fr_edge);
    for (int64_t i = 1; i <= length; ++i) blend_at(c, w, x + i, y, fr_edge);
    if (fr_corner2 != 0) blend_at(c, w, x + length + 1, y, fr_corner2 * fr_edge);
}

// One column of a rectangle's fringe, from (x, y) down; the corners belong to
// the rows, so no pixel is blended twice.
void r_trace_fractional_v_edge(PF_Pixel* c, PF_EffectWorld* w, int64_t x, int64_t y, int64_t height,
                               float fr_edge)
{
    if (fr_edge == 0) return;
    for (int64_t i = 0; i < height; ++i) blend_at(c, w, x, y + i, fr_edge);
}

}  // namespace

extern "C" {

void r_fill_frect(PF_InData* in_data, PF_Pixel* c, FRect* r, PF_EffectWorld* dest_wld)
{
    // Clipping to the border makes every fraction on a border side 0, so
    // nothing outside the world is blended.
    FRect rCopy = *r;
    if (rCopy.left < 0) rCopy.left = 0;
    if (rCopy.top < 0) rCopy.top = 0;
    if (rCopy.right >= static_cast<float>(dest_wld->width)) rCopy.right = static_cast<float>(dest_wld->width);
    if (rCopy.bottom >= static_cast<float>(dest_wld->height)) rCopy.bottom = static_cast<float>(dest_wld->height);
    // A pixel rectangle's fields reach column and row 32767 at most, so a
    // world larger than that is drawn into as if it ended there: a side
    // beyond it lies on that border, with no fringe, and a shape wholly
    // beyond it draws nothing (rather than a stripe of over-full coverage
    // at the last column a rectangle can name). Worlds within the range
    // are clipped exactly as before.
    const float limit = static_cast<float>(INT16_MAX);
    if (rCopy.left > limit) rCopy.left = limit;
    if (rCopy.top > limit) rCopy.top = limit;
    if (rCopy.right > limit) rCopy.right = limit;
    if (rCopy.bottom > limit) rCopy.bottom = limit;

    PF_Rect ro;
    ro.left = to_short(ceil(rCopy.left));
    ro.top = to_short(ceil(rCopy.top));
    ro.right = to_short(floor(rCopy.right));
    ro.bottom = to_short(floor(rCopy.bottom));
    if (ro.bottom < ro.top || ro.right < ro.left) return;

    r_fill_rect(in_data, c, &ro, dest_wld);
    if (in_data->quality == 0) return;

    float fr_left = ro.left - rCopy.left;
    float fr_top = ro.top - rCopy.top;
    float fr_right = rCopy.right - ro.right;
    float fr_bottom = rCopy.bottom - ro.bottom;
    if (fr_left < rounding) fr_left = 0;
    if (fr_top < rounding) fr_top = 0;
    if (fr_right < rounding) fr_right = 0;
    if (fr_bottom < rounding) fr_bottom = 0;

    int64_t width = ro.right - ro.left;
    int64_t height = ro.bottom - ro.top;
    r_trace_fractional_h_edge(c, dest_wld, ro.left - 1, ro.top - 1, width, fr_left, fr_top, fr_right);
    r_trace_fractional_h_edge(c, dest_wld, ro.left - 1, ro.bottom, width, fr_left, fr_bottom, fr_right);
    r_trace_fractional_v_edge(c, dest_wld, ro.left - 1, ro.top, height, fr_left);
    r_trace_fractional_v_edge(c, dest_wld, ro.right, ro.top, height, fr_right);
}

void drawPip(PF_InData* in_data, PF_LayerDef* layer_out, double x, double y, double rr, int r, int g, int b)
{
    // Only the size follows the downsample ratio; the centre is already a
    // position in the downsampled output.
    // A zero denominator counts as full resolution, as in getDownsample,
    // instead of an infinite pip that would cover the whole world.
    const PF_RationalScale& dx = in_data->downsample_x;
    const PF_RationalScale& dy = in_data->downsample_y;
    float rrx = static_cast<float>(dx.den ? dx.num * rr / static_cast<double>(dx.den) : rr);
    float rry = static_cast<float>(dy.den ? dy.num * rr / static_cast<double>(dy.den) : rr);
    FRect fr;
    fr.top = static_cast<float>(y + rry / -2.0f);
    fr.left = static_cast<float>(x + rrx / -2.0f);
    fr.bottom = static_cast<float>(y + rry / 2.0f);
    fr.right = static_cast<float>(x + rrx / 2.0f);
    PF_Pixel fg;
    fg.alpha = 255;
    fg.red = static_cast<A_u_char>(r & 0xff);
    fg.green = static_cast<A_u_char>(g & 0xff);
    fg.blue = static_cast<A_u_char>(b & 0xff);
    r_fill_frect(in_data, &fg, &fr, layer_out);
}

}  // extern "C"

// ---- quad-to-rectangle resampling ------------------------------------------

namespace {

// A point sample with no radius, no area and no special behaviour.
void setUpPFSampPB(PF_SampPB* pfSampPB, PF_EffectWorld* src)
{
    memset(pfSampPB, 0, sizeof *pfSampPB);
    pfSampPB->src = src;
}

}  // namespace

extern "C" {

void drawQuadToRect(PF_InData* in_data, PF_EffectWorld* layer_in, PF_EffectWorld* layer_out, PF_PathVertex* quad,
                    int dstLeft, int dstTop, int dstRight, int dstBottom)
{
    const int64_t dstH = static_cast<int64_t>(dstBottom) - dstTop;
    const int64_t dstW = static_cast<int64_t>(dstRight) - dstLeft;
    if (dstH <= 0) return;
    PF_SampPB pfSampPB;
    setUpPFSampPB(&pfSampPB, layer_in);

    const float q0MarchX = static_cast<float>((quad[3].x - quad[0].x) / static_cast<double>(dstH));
    const float q0MarchY = static_cast<float>((quad[3].y - quad[0].y) / static_cast<double>(dstH));
    const float q1MarchX = static_cast<float>((quad[2].x - quad[1].x) / static_cast<double>(dstH));
    const float q1MarchY = static_cast<float>((quad[2].y - quad[1].y) / static_cast<double>(dstH));
    const float maxX = static_cast<float>(layer_in->width - 1);
    const float maxY = static_cast<float>(layer_in->height - 1);

    for (int y = dstTop; y < dstBottom; ++y) {
        // Rows outside the output draw nothing but still step the edges, so
        // the rows inside sample where they would unclipped.
        if (dstW > 0 && y >= 0 && y < layer_out->height) {
            float qX = static_cast<float>(quad[0].x);
            float qY = static_cast<float>(quad[0].y);
            const float marchX = static_cast<float>((quad[1].x - qX) / static_cast<double>(dstW));
            const float marchY = static_cast<float>((quad[1].y - qY) / static_cast<double>(dstW));
            for (int x = dstLeft; x < dstRight; ++x) {
                // Past the right edge nothing more of this row is drawn, and
                // the next row starts its march afresh.
                if (x >= layer_out->width) break;
                if (x >= 0) {
                    float pinQx = pinRange(qX, 0, maxX);
                    float pinQy = pinRange(qY, 0, maxY);
                    in_data->utils->subpixel_sample(in_data->effect_ref, to_long(pinQx * 65536.0f),
                                                    to_long(pinQy * 65536.0f), &pfSampPB,
                                                    pixel_at(layer_out, x, y));
                }
                qX += marchX;
                qY += marchY;
            }
        }
        quad[0].x += q0MarchX;
        quad[0].y += q0MarchY;
        quad[1].x += q1MarchX;
        quad[1].y += q1MarchY;
    }
}

// ---- 8x8 bitmap text -------------------------------------------------------

void drawChar(PF_EffectWorld* wld, PF_Pixel* color, int left, int top, int k)
{
    static const PF_Pixel background = {255, 0, 0, 0};
    if (k < 0 || k > 127) k = '?';
    for (int y = 0; y < 8; ++y) {
        const int64_t row = static_cast<int64_t>(top) + y;
        if (row < 0 || row >= wld->height) continue;
        const unsigned bits = static_cast<unsigned char>(font8x8[8 * k + y]);
        for (int x = 0; x < 8; ++x) {
            const int64_t col = static_cast<int64_t>(left) + x;
            if (col < 0 || col >= wld->width) continue;
            *pixel_at(wld, static_cast<A_long>(col), static_cast<A_long>(row)) =
                (bits & (0x80u >> x)) ? *color : background;
        }
    }
}

void draws(PF_EffectWorld* wld, PF_Pixel* color, int left, int top, const char* s)
{
    // Cell positions are worked out in 64 bits and pinned to int: a pinned
    // cell lies wholly outside any world, as the unpinned one would.
    int64_t line = 0;
    int64_t column = 0;
    for (; *s; ++s) {
        const int k = static_cast<signed char>(*s);
        if (k == '\n' || k == '\r') {
            ++line;
            column = 0;
            continue;
        }
        drawChar(wld, color, clamp_int(left + 8 * column), clamp_int(top + 8 * line), k);
        ++column;
    }
}

void drawf(PF_EffectWorld* wld, PF_Pixel* color, int left, int top, const char* format, ...)
{
    char buffer[DRAWF_SIZE];
    va_list ap;
    va_start(ap, format);
    // Overlong text is cut to the buffer; a formatting failure draws nothing.
    if (vsnprintf(buffer, sizeof buffer, format, ap) < 0) buffer[0] = 0;
    va_end(ap);
    draws(wld, color, left, top, buffer);
}

void clearText(OText* oText, PF_InData* in_data, PF_EffectWorld* wld, PF_Pixel* color, int x, int y)
{
    oText->t[0] = 0;
    oText->in_data = in_data;
    oText->wld = wld;
    oText->color = color;
    oText->x = x;
    oText->y = y;
}

void printText(OText* oText, const char* format, ...)
{
    const size_t length = strnlen(oText->t, sizeof oText->t - 1);
    if (length > OTEXT_CAP) return;
    va_list ap;
    va_start(ap, format);
    // The append is cut to what is left of the buffer.
    if (vsnprintf(oText->t + length, sizeof oText->t - length, format, ap) < 0) oText->t[length] = 0;
    va_end(ap);
}

void drawText(OText* oText) { draws(oText->wld, oText->color, oText->x, oText->y, oText->t); }

}  // extern "C"

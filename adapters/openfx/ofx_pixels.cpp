#include "ofx_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rgba_rows.h"

namespace velto::ofx {
namespace {

unsigned char* pixel_at(const Image& im, int x, int y)
{
    return static_cast<unsigned char*>(im.data) + static_cast<std::ptrdiff_t>(y - im.bounds.y1) * im.row_bytes +
           static_cast<std::ptrdiff_t>(x - im.bounds.x1) * pixel_bytes(im.depth);
}

PF_Pixel* world_row(const host::World& w, int r)
{
    const PF_EffectWorld* pf = w.pf();
    return reinterpret_cast<PF_Pixel*>(reinterpret_cast<unsigned char*>(pf->data) +
                                       static_cast<std::ptrdiff_t>(r) * pf->rowbytes);
}

// 0..1 onto 0..255, clamped and rounded; a NaN is 0.
A_u_char to8(float v)
{
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return static_cast<A_u_char>(std::lround(v * 255.0f));
}

// A premultiplied 8-bit colour back to straight: the nearest c * 255 / a.
A_u_char unpremultiply8(unsigned c, unsigned a)
{
    if (a == 0) return 0;
    return static_cast<A_u_char>(std::min(255u, (c * 255 + a / 2) / a));
}

A_u_char premultiply8(unsigned c, unsigned a) { return static_cast<A_u_char>((c * a + 127) / 255); }

// Straight 0..1 values to a world pixel, un-premultiplying first.
PF_Pixel from_floats(float r, float g, float b, float a, bool premultiplied)
{
    if (premultiplied) {
        if (a > 0.0f) {
            r /= a;
            g /= a;
            b /= a;
        } else {
            r = g = b = 0.0f;
        }
    }
    return PF_Pixel{to8(a), to8(r), to8(g), to8(b)};
}

void span_in(const unsigned char* s, PF_Pixel* d, int count, const Image& im)
{
    switch (im.depth) {
    case Depth::u8:
        if (!im.premultiplied) {
            velto::frei0r::rgba_to_argb_row(s, d, static_cast<std::size_t>(count));
            return;
        }
        for (int i = 0; i < count; ++i, s += 4) {
            const unsigned a = s[3];
            d[i] = PF_Pixel{static_cast<A_u_char>(a), unpremultiply8(s[0], a), unpremultiply8(s[1], a),
                            unpremultiply8(s[2], a)};
        }
        return;
    case Depth::u16:
        for (int i = 0; i < count; ++i, s += 8) {
            std::uint16_t v[4];
            std::memcpy(v, s, sizeof v);
            constexpr float k = 1.0f / 65535.0f;
            d[i] = from_floats(v[0] * k, v[1] * k, v[2] * k, v[3] * k, im.premultiplied);
        }
        return;
    case Depth::f32:
        for (int i = 0; i < count; ++i, s += 16) {
            float v[4];
            std::memcpy(v, s, sizeof v);
            d[i] = from_floats(v[0], v[1], v[2], v[3], im.premultiplied);
        }
        return;
    }
}

void span_out(const PF_Pixel* s, unsigned char* d, int count, const Image& im)
{
    switch (im.depth) {
    case Depth::u8:
        if (!im.premultiplied) {
            velto::frei0r::argb_to_rgba_row(s, d, static_cast<std::size_t>(count));
            return;
        }
        for (int i = 0; i < count; ++i, d += 4) {
            const unsigned a = s[i].alpha;
            d[0] = premultiply8(s[i].red, a);
            d[1] = premultiply8(s[i].green, a);
            d[2] = premultiply8(s[i].blue, a);
            d[3] = static_cast<unsigned char>(a);
        }
        return;
    case Depth::u16:
        for (int i = 0; i < count; ++i, d += 8) {
            const PF_Pixel& p = s[i];
            std::uint16_t v[4];
            if (!im.premultiplied) {
                v[0] = static_cast<std::uint16_t>(p.red * 257u);
                v[1] = static_cast<std::uint16_t>(p.green * 257u);
                v[2] = static_cast<std::uint16_t>(p.blue * 257u);
            } else {
                // c / 255 * a / 255 of 65535, rounded: c * a * 257 / 255.
                auto pm = [&](unsigned c) { return static_cast<std::uint16_t>((c * p.alpha * 257u + 127) / 255); };
                v[0] = pm(p.red);
                v[1] = pm(p.green);
                v[2] = pm(p.blue);
            }
            v[3] = static_cast<std::uint16_t>(p.alpha * 257u);
            std::memcpy(d, v, sizeof v);
        }
        return;
    case Depth::f32:
        for (int i = 0; i < count; ++i, d += 16) {
            const PF_Pixel& p = s[i];
            const float a = p.alpha / 255.0f;
            const float m = im.premultiplied ? a : 1.0f;
            const float v[4] = {p.red / 255.0f * m, p.green / 255.0f * m, p.blue / 255.0f * m, a};
            std::memcpy(d, v, sizeof v);
        }
        return;
    }
}

}  // namespace

int pixel_bytes(Depth depth)
{
    switch (depth) {
    case Depth::u8: return 4;
    case Depth::u16: return 8;
    case Depth::f32: return 16;
    }
    return 4;
}

OfxRectI intersect(const OfxRectI& a, const OfxRectI& b)
{
    return OfxRectI{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
}

void image_to_world(const Image& src, const OfxRectI& region, host::World& world, int first, int last)
{
    const OfxRectI inside = intersect(region, src.bounds);
    const int width = world.width();
    for (int r = first; r < last; ++r) {
        PF_Pixel* d = world_row(world, r);
        const int y = region.y2 - 1 - r;
        if (!src.data || y < inside.y1 || y >= inside.y2 || inside.x2 <= inside.x1) {
            std::fill(d, d + width, PF_Pixel{0, 0, 0, 0});
            continue;
        }
        const int before = inside.x1 - region.x1, count = inside.x2 - inside.x1;
        std::fill(d, d + before, PF_Pixel{0, 0, 0, 0});
        span_in(pixel_at(src, inside.x1, y), d + before, count, src);
        std::fill(d + before + count, d + width, PF_Pixel{0, 0, 0, 0});
    }
}

void world_to_image(const host::World& world, const OfxRectI& region, const OfxRectI& window, const Image& dst,
                    int first, int last)
{
    const OfxRectI out = intersect(intersect(window, dst.bounds), region);
    if (!dst.data || out.x2 <= out.x1) return;
    for (int r = first; r < last; ++r) {
        const int y = region.y2 - 1 - r;
        if (y < out.y1 || y >= out.y2) continue;
        span_out(world_row(world, r) + (out.x1 - region.x1), pixel_at(dst, out.x1, y), out.x2 - out.x1, dst);
    }
}

void clear_outside(const Image& dst, const OfxRectI& window, const OfxRectI& region)
{
    const OfxRectI out = intersect(window, dst.bounds);
    if (!dst.data || out.x2 <= out.x1) return;
    const OfxRectI keep = intersect(out, region);
    const auto bytes = static_cast<std::size_t>(pixel_bytes(dst.depth));
    auto clear = [&](int y, int x1, int x2) {
        if (x2 > x1) std::memset(pixel_at(dst, x1, y), 0, static_cast<std::size_t>(x2 - x1) * bytes);
    };
    for (int y = out.y1; y < out.y2; ++y) {
        if (y < keep.y1 || y >= keep.y2 || keep.x2 <= keep.x1) {
            clear(y, out.x1, out.x2);
            continue;
        }
        clear(y, out.x1, keep.x1);
        clear(y, keep.x2, out.x2);
    }
}

}  // namespace velto::ofx

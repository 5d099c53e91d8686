// OpenFX images and the effects' worlds, converted both ways.
//
// An OpenFX image holds red, green, blue, alpha per pixel, 8 or 16 bits
// unsigned or 32-bit float per channel, its rows bottom first: its data
// points at the pixel (bounds.x1, bounds.y1), pixel (x, y) lies
// (y - y1) * row_bytes + (x - x1) * pixel size bytes from it, and row bytes
// may be negative. A world's pixel is 8-bit alpha, red, green, blue, its
// rows top first.
//
// The effects work on 8-bit straight alpha: 8-bit straight images pass
// byte for byte; 16-bit values become v * 255 / 65535 and float values
// v * 255, clamped to 0..255 and rounded (a NaN as 0), and back as
// v * 65535 / 255 or v / 255; premultiplied images are un-premultiplied on
// the way in (a colour of a pixel without alpha as 0) and premultiplied
// again on the way out.
//
// Every function converts the world rows [first, last), so callers may split
// a frame across threads; the world lies over REGION of the image's pixel
// grid: world row r is image row region.y2 - 1 - r, world column c image
// column region.x1 + c.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ofx_api.h"
#include "velto_host.h"

namespace velto::ofx {

enum class Depth { u8, u16, f32 };

struct Image {
    void* data = nullptr;
    OfxRectI bounds{0, 0, 0, 0};
    std::ptrdiff_t row_bytes = 0;
    Depth depth = Depth::u8;
    bool premultiplied = false;
};

// Bytes per pixel of an RGBA image of DEPTH.
int pixel_bytes(Depth depth);

// Pixels of REGION outside the image's bounds become transparent black.
void image_to_world(const Image& src, const OfxRectI& region, host::World& world, int first, int last);

// Writes the world's pixels that lie within WINDOW (clipped to the image's
// bounds and to REGION) into the image; nothing else of it is touched.
void world_to_image(const host::World& world, const OfxRectI& region, const OfxRectI& window, const Image& dst,
                    int first, int last);

// Makes the pixels of WINDOW (clipped to the image's bounds) that lie
// outside REGION transparent black: the part of a render window the world
// did not cover.
void clear_outside(const Image& dst, const OfxRectI& window, const OfxRectI& region);

// The intersection, empty (x2 <= x1 or y2 <= y1) when they do not meet.
OfxRectI intersect(const OfxRectI& a, const OfxRectI& b);

}  // namespace velto::ofx

// Images as the OpenFX test host hands them out, and their conversion from
// and to velto's 8-bit worlds.
//
// An image's data pointer is the bottom-left pixel of its bounds and rows
// step upwards by the row bytes, which are negative when rows lie top-down
// in memory. Every buffer has guard bytes before and after it and padding
// at the end of each row, all holding a pattern, so a write outside the
// image shows. 16-bit values are 8-bit ones times 257, floats 8-bit ones
// over 255; back to 8 bits they are rounded (floats clamped to 0..1 first).
#pragma once

#include <cstdint>
#include <vector>

#include "ofx_api.h"
#include "velto_host.h"

namespace velto::ofxhost {

enum class Depth { Byte, Short, Float };
int component_bytes(Depth d);
const char* depth_string(Depth d);

class HostImage {
public:
    // An RGBA image of BOUNDS at DEPTH; rows are 16 bytes longer than the
    // pixels need; NEGATIVE_ROWS puts the top row first in memory.
    HostImage(OfxRectI bounds, Depth depth, bool negative_rows);
    HostImage(const HostImage&) = delete;
    HostImage& operator=(const HostImage&) = delete;

    OfxRectI bounds() const { return bounds_; }
    Depth depth() const { return depth_; }
    std::int64_t row_bytes() const { return row_bytes_; }
    int width() const { return bounds_.x2 - bounds_.x1; }
    int height() const { return bounds_.y2 - bounds_.y1; }
    // The pixel at (bounds.x1, bounds.y1).
    void* data() { return origin_; }
    // Pixel (x, y) in the image's own coordinates (y upwards).
    unsigned char* pixel(int x, int y);
    const unsigned char* pixel(int x, int y) const;

    // True when no byte outside the pixels (guards, row padding) changed.
    bool guards_intact() const;
    // True when every pixel byte equals OTHER's (same bounds and depth).
    bool same_pixels(const HostImage& other) const;

private:
    OfxRectI bounds_;
    Depth depth_;
    std::int64_t row_bytes_ = 0;
    std::size_t pixel_row_ = 0;  // the bytes of one row's pixels
    std::vector<unsigned char> storage_;
    unsigned char* first_row_ = nullptr;  // the lowest address of a row
    unsigned char* origin_ = nullptr;
};

// Writes WORLD's pixels (y flipped: a world's first row is the top) into
// IMAGE's bounds, premultiplied by alpha when PREMULTIPLY.
void fill_from_world(HostImage& image, const host::World& world, bool premultiply);
// Writes IMAGE's pixels inside WINDOW into the same places of WORLD, made
// straight again when UNPREMULTIPLY.
void copy_into_world(const HostImage& image, OfxRectI window, host::World& world, bool unpremultiply);

}  // namespace velto::ofxhost

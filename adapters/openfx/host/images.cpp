// Images laid out as OpenFX lays them, with guard bytes around them, and
// their conversion from and to velto's 8-bit worlds.
#include "images.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace velto::ofxhost {

namespace {

constexpr std::size_t kGuard = 64;        // bytes before and after the rows
constexpr std::size_t kRowPadding = 16;   // bytes after each row's pixels
constexpr unsigned char kPattern = 0xA5;  // what guards and padding hold

}  // namespace

int component_bytes(Depth d)
{
    switch (d) {
    case Depth::Byte: return 1;
    case Depth::Short: return 2;
    case Depth::Float: return 4;
    }
    return 1;
}

const char* depth_string(Depth d)
{
    switch (d) {
    case Depth::Byte: return kOfxBitDepthByte;
    case Depth::Short: return kOfxBitDepthShort;
    case Depth::Float: return kOfxBitDepthFloat;
    }
    return kOfxBitDepthNone;
}

HostImage::HostImage(OfxRectI bounds, Depth depth, bool negative_rows) : bounds_(bounds), depth_(depth)
{
    if (bounds.x2 < bounds.x1 || bounds.y2 < bounds.y1) throw std::invalid_argument("image bounds are reversed");
    pixel_row_ = static_cast<std::size_t>(width()) * 4 * component_bytes(depth);
    const std::size_t stride = pixel_row_ + kRowPadding;
    storage_.assign(kGuard * 2 + stride * static_cast<std::size_t>(height()), kPattern);
    first_row_ = storage_.data() + kGuard;
    const auto s = static_cast<std::int64_t>(stride);
    if (negative_rows && height() > 0) {
        origin_ = first_row_ + stride * static_cast<std::size_t>(height() - 1);
        row_bytes_ = -s;
    } else {
        origin_ = first_row_;
        row_bytes_ = s;
    }
}

unsigned char* HostImage::pixel(int x, int y)
{
    return origin_ + (y - bounds_.y1) * row_bytes_ +
           static_cast<std::int64_t>(x - bounds_.x1) * 4 * component_bytes(depth_);
}

const unsigned char* HostImage::pixel(int x, int y) const
{
    return const_cast<HostImage*>(this)->pixel(x, y);
}

bool HostImage::guards_intact() const
{
    const std::size_t stride = pixel_row_ + kRowPadding;
    for (std::size_t i = 0; i < storage_.size(); ++i) {
        const bool guard = i < kGuard || i >= storage_.size() - kGuard;
        const bool padding = !guard && (i - kGuard) % stride >= pixel_row_;
        if ((guard || padding) && storage_[i] != kPattern) return false;
    }
    return true;
}

bool HostImage::same_pixels(const HostImage& other) const
{
    if (std::memcmp(&bounds_, &other.bounds_, sizeof bounds_) != 0 || depth_ != other.depth_) return false;
    for (int y = bounds_.y1; y < bounds_.y2; ++y)
        if (std::memcmp(pixel(bounds_.x1, y), other.pixel(bounds_.x1, y), pixel_row_) != 0) return false;
    return true;
}

namespace {

void put(unsigned char* px, int c, Depth d, unsigned v8)
{
    switch (d) {
    case Depth::Byte: px[c] = static_cast<unsigned char>(v8); break;
    case Depth::Short: {
        const auto v = static_cast<std::uint16_t>(v8 * 257u);
        std::memcpy(px + 2 * c, &v, 2);
        break;
    }
    case Depth::Float: {
        const float v = static_cast<float>(v8) / 255.0f;
        std::memcpy(px + 4 * c, &v, 4);
        break;
    }
    }
}

// The value at channel C as 0 to 1 (floats are not clamped here).
double get_unit(const unsigned char* px, int c, Depth d)
{
    switch (d) {
    case Depth::Byte: return px[c] / 255.0;
    case Depth::Short: {
        std::uint16_t v;
        std::memcpy(&v, px + 2 * c, 2);
        return v / 65535.0;
    }
    case Depth::Float: {
        float v;
        std::memcpy(&v, px + 4 * c, 4);
        return v;
    }
    }
    return 0;
}

unsigned to_byte(double unit)
{
    if (!(unit > 0)) return 0;  // NaN too
    if (unit >= 1) return 255;
    return static_cast<unsigned>(std::lround(unit * 255.0));
}

unsigned get_byte(const unsigned char* px, int c, Depth d)
{
    if (d == Depth::Byte) return px[c];
    if (d == Depth::Short) {
        std::uint16_t v;
        std::memcpy(&v, px + 2 * c, 2);
        return (v * 255u + 32767u) / 65535u;
    }
    return to_byte(get_unit(px, c, d));
}

}  // namespace

void fill_from_world(HostImage& image, const host::World& world, bool premultiply)
{
    const OfxRectI b = image.bounds();
    for (int y = b.y1; y < b.y2; ++y) {
        const int row = world.height() - 1 - y;  // worlds run top-down
        for (int x = b.x1; x < b.x2; ++x) {
            const PF_Pixel& p = world.at(x, row);
            unsigned char* px = image.pixel(x, y);
            const unsigned rgba[4] = {p.red, p.green, p.blue, p.alpha};
            for (int c = 0; c < 4; ++c) {
                if (!premultiply || c == 3) {
                    put(px, c, image.depth(), rgba[c]);
                } else if (image.depth() == Depth::Float) {
                    const float v = static_cast<float>(rgba[c]) / 255.0f * (static_cast<float>(p.alpha) / 255.0f);
                    std::memcpy(px + 4 * c, &v, 4);
                } else if (image.depth() == Depth::Short) {
                    const auto v = static_cast<std::uint16_t>((rgba[c] * 257u * p.alpha + 127u) / 255u);
                    std::memcpy(px + 2 * c, &v, 2);
                } else {
                    put(px, c, Depth::Byte, (rgba[c] * p.alpha + 127u) / 255u);
                }
            }
        }
    }
}

void copy_into_world(const HostImage& image, OfxRectI window, host::World& world, bool unpremultiply)
{
    for (int y = window.y1; y < window.y2; ++y) {
        const int row = world.height() - 1 - y;
        for (int x = window.x1; x < window.x2; ++x) {
            const unsigned char* px = image.pixel(x, y);
            PF_Pixel& p = world.at(x, row);
            if (!unpremultiply) {
                p.red = static_cast<A_u_char>(get_byte(px, 0, image.depth()));
                p.green = static_cast<A_u_char>(get_byte(px, 1, image.depth()));
                p.blue = static_cast<A_u_char>(get_byte(px, 2, image.depth()));
                p.alpha = static_cast<A_u_char>(get_byte(px, 3, image.depth()));
                continue;
            }
            const double a = get_unit(px, 3, image.depth());
            const auto straight = [&](int c) {
                const double v = get_unit(px, c, image.depth());
                return static_cast<A_u_char>(a > 0 ? to_byte(v / a) : 0);
            };
            p.red = straight(0);
            p.green = straight(1);
            p.blue = straight(2);
            p.alpha = static_cast<A_u_char>(get_byte(px, 3, image.depth()));
        }
    }
}

}  // namespace velto::ofxhost

// Worlds with padded rows and guard bytes on both sides, so that a plug-in
// that steps rows by 4 * width, or writes before the first or after the last
// pixel, leaves a mark that padding_intact() finds; and worlds over memory
// the caller owns, which have neither.
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <stdexcept>
#include <string>

#include "velto_host.h"

namespace velto::host {

namespace {

// Builds pixel worlds in one byte buffer laid out as guard, rows with tails, guard, and fills
// everything but the pixels with a pattern computed from the byte's offset. The intact checks
// recompute that pattern, so the constructor and the checks must agree on the layout. Borrowed
// worlds share the same record but have empty storage, and owns_ decides which kind the other
// methods see. Copies and moves must keep the record's data pointer, storage_ and owns_ in step.
constexpr std::size_t kGuardBytes = 64;

// A pattern that depends on the byte's position, so a stray write of any
// constant value shows.
std::uint8_t pattern_at(std::size_t offset)
{
    // The multiplier is odd, so 256 neighbouring offsets give 256 different values, and a constant
    // written over them can match only one. Offsets 0, 1 and 2 give 7, 138 and 13.
    return static_cast<std::uint8_t>((offset * 131u + 7u) & 0xFFu);
}

}  // namespace

World::World(int width, int height, int pad_pixels)
{
    // Negative values must be refused before the casts to std::size_t below, which would turn them
    // into huge sizes.
    if (width < 0 || height < 0 || pad_pixels < 0) {
        throw std::invalid_argument("world size " + std::to_string(width) + "x" +
                                    std::to_string(height) + " with padding " +
                                    std::to_string(pad_pixels) +
                                    ": every value must be 0 or more");
    }
    // Every row of a 32767-wide world still fits rowbytes' 32 bits, and the
    // rectangle fields are 16-bit, so worlds stay within their range.
    if (width > 32767 || height > 32767 || pad_pixels > 4096) {
        throw std::invalid_argument("world size " + std::to_string(width) + "x" +
                                    std::to_string(height) +
                                    " is too large: width and height are 0 to 32767");
    }
    pad_pixels_ = pad_pixels;
    // A width of 100 with 3 padding pixels gives 412 bytes a row: pixels in bytes 0 to 399, tail
    // in 400 to 411.
    const std::size_t rowbytes = 4u * static_cast<std::size_t>(width + pad_pixels);
    // Pixels start as zero. A 0x0 world still gets its two guards, 128 bytes, so guards_intact()
    // can read them without a size check.
    storage_.assign(kGuardBytes + rowbytes * static_cast<std::size_t>(height) + kGuardBytes, 0);
    for (std::size_t i = 0; i < kGuardBytes; ++i) storage_[i] = pattern_at(i);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        for (std::size_t b = 4u * static_cast<std::size_t>(width); b < rowbytes; ++b) {
            // The offset counts from the start of storage_, front guard included;
            // row_padding_intact() uses the same formula, and the two must change together.
            std::size_t offset = kGuardBytes + y * rowbytes + b;
            storage_[offset] = pattern_at(offset);
        }
    }
    for (std::size_t i = storage_.size() - kGuardBytes; i < storage_.size(); ++i)
        storage_[i] = pattern_at(i);
    world_.rowbytes = static_cast<A_long>(rowbytes);
    world_.width = width;
    world_.height = height;
    world_.extent_hint = PF_Rect{0, 0, static_cast<A_short>(height), static_cast<A_short>(width)};
    point_record();
}

World World::borrow(void* pixels, int width, int height, std::int64_t rowbytes)
{
    const std::string size = "borrowed world " + std::to_string(width) + "x" + std::to_string(height) +
                             " with rowbytes " + std::to_string(rowbytes);
    if (width < 0 || height < 0 || width > 32767 || height > 32767)
        throw std::invalid_argument(size + ": width and height are 0 to 32767");
    // Compared in 64 bits, before the value is narrowed to A_long for the record.
    if (rowbytes < 4 * static_cast<std::int64_t>(width) || rowbytes > std::numeric_limits<A_long>::max())
        throw std::invalid_argument(size + ": rowbytes is " + std::to_string(4 * static_cast<std::int64_t>(width)) +
                                    " (4 * width) to " + std::to_string(std::numeric_limits<A_long>::max()));
    if (!pixels && width > 0 && height > 0) throw std::invalid_argument(size + ": the pixels are null");
    // The tag constructor clears owns_ and allocates nothing, so the data pointer set next is kept
    // by point_record() in every later copy.
    World w{Borrowed{}};
    w.world_.data = static_cast<PF_Pixel*>(pixels);
    w.world_.rowbytes = static_cast<A_long>(rowbytes);
    w.world_.width = width;
    w.world_.height = height;
    w.world_.extent_hint = PF_Rect{0, 0, static_cast<A_short>(height), static_cast<A_short>(width)};
    return w;
}

void World::point_record()
{
    // Must run after storage_ and owns_ have their final values. A borrowed world keeps the
    // pointer it was given.
    if (owns_) world_.data = reinterpret_cast<PF_Pixel*>(storage_.data() + kGuardBytes);
}

void World::become_empty() noexcept
{
    world_ = PF_EffectWorld{};
    pad_pixels_ = 0;
    // An owning world is assumed to have both guards in storage_; with owns_ false the checks
    // return early instead of reading the emptied buffer. A moved-from world therefore reports
    // borrowed() as true.
    owns_ = false;
    storage_.clear();
}

World::World(const World& other)
    : world_(other.world_), pad_pixels_(other.pad_pixels_), owns_(other.owns_), storage_(other.storage_)
{
    // Until this call the copied record of an owning world still points into the other world's
    // storage.
    point_record();
}

World& World::operator=(const World& other)
{
    if (this != &other) {
        storage_ = other.storage_;
        world_ = other.world_;
        pad_pixels_ = other.pad_pixels_;
        owns_ = other.owns_;
        point_record();
    }
    return *this;
}

// A vector's buffer moves with it, so the record's pointer stays right.
World::World(World&& other) noexcept
    : world_(other.world_), pad_pixels_(other.pad_pixels_), owns_(other.owns_), storage_(std::move(other.storage_))
{
    other.become_empty();
}

World& World::operator=(World&& other) noexcept
{
    // Without this test a self-move would end in become_empty() and lose the pixels.
    if (this != &other) {
        storage_ = std::move(other.storage_);
        world_ = other.world_;
        pad_pixels_ = other.pad_pixels_;
        owns_ = other.owns_;
        other.become_empty();
    }
    return *this;
}

PF_Pixel& World::at(int x, int y)
{
    // The bounds check lives in the const overload alone. Casting const away is allowed because
    // this object is not const here.
    return const_cast<PF_Pixel&>(static_cast<const World&>(*this).at(x, y));
}

const PF_Pixel& World::at(int x, int y) const
{
    if (x < 0 || y < 0 || x >= world_.width || y >= world_.height) {
        throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                ") is outside the " + std::to_string(world_.width) + "x" +
                                std::to_string(world_.height) + " world");
    }
    // Steps in bytes, since rowbytes need not be 4 * width. With 412 bytes a row, pixel (5, 2)
    // lies 824 + 20 = 844 bytes after the first.
    const auto* row = reinterpret_cast<const std::uint8_t*>(world_.data) +
                      static_cast<std::size_t>(y) * static_cast<std::size_t>(world_.rowbytes);
    return reinterpret_cast<const PF_Pixel*>(row)[x];
}

void World::fill(PF_Pixel p)
{
    // Goes through at(), so tails and guards keep their pattern.
    for (int y = 0; y < world_.height; ++y)
        for (int x = 0; x < world_.width; ++x) at(x, y) = p;
}

bool World::padding_intact() const { return guards_intact() && row_padding_intact(0, world_.height); }

bool World::guards_intact() const
{
    if (!owns_) return true;
    for (std::size_t i = 0; i < kGuardBytes; ++i)
        if (storage_[i] != pattern_at(i)) return false;
    for (std::size_t i = storage_.size() - kGuardBytes; i < storage_.size(); ++i)
        if (storage_[i] != pattern_at(i)) return false;
    return true;
}

bool World::row_padding_intact(std::int64_t first, std::int64_t last) const
{
    if (!owns_) return true;
    const std::size_t rowbytes = static_cast<std::size_t>(world_.rowbytes);
    const std::size_t tail = 4u * static_cast<std::size_t>(world_.width);
    const auto from = static_cast<std::size_t>(std::max<std::int64_t>(first, 0));
    // Callers may pass whole chunks: rows 1024 to 1088 of a 1080-row world are checked up to row
    // 1079.
    const auto to = static_cast<std::size_t>(std::min<std::int64_t>(last, world_.height));
    for (std::size_t y = from; y < to; ++y) {
        for (std::size_t b = tail; b < rowbytes; ++b) {
            std::size_t offset = kGuardBytes + y * rowbytes + b;
            if (storage_[offset] != pattern_at(offset)) return false;
        }
    }
    return true;
}

bool World::same_pixels(const World& other) const
{
    if (width() != other.width() || height() != other.height()) return false;
    // With no columns at(0, y) would throw, even though two such worlds are equal. With no rows
    // the loop does not run.
    if (width() == 0) return true;
    // Compared row by row, because the two worlds may have different rowbytes and their tails must
    // not count.
    for (int y = 0; y < height(); ++y)
        if (std::memcmp(&at(0, y), &other.at(0, y), 4u * static_cast<std::size_t>(width())) != 0)
            return false;
    return true;
}

}  // namespace velto::host

// Small worlds for the drawing tests: padded rows and a guard block after the
// last row, both filled with a pattern, so a write that steps rows by
// 4 * width or runs past an edge shows up as changed padding.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "velto_ae_host_api.h"

namespace gtest_world {

constexpr std::uint8_t kPad = 0xa5;

class TestWorld {
public:
    TestWorld(int width, int height, int pad_pixels = 3, int guard_rows_before = 1)
        : width_(width), height_(height), before_(guard_rows_before)
    {
        rowbytes_ = (width + pad_pixels) * 4;
        storage_.assign(static_cast<std::size_t>(rowbytes_) * (height + before_ + 1), kPad);
        world_.data = reinterpret_cast<PF_Pixel*>(storage_.data() + static_cast<std::size_t>(rowbytes_) * before_);
        world_.rowbytes = rowbytes_;
        world_.width = width;
        world_.height = height;
        world_.extent_hint = PF_Rect{0, 0, static_cast<A_short>(height), static_cast<A_short>(width)};
        fill(PF_Pixel{0, 0, 0, 0});
    }
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    PF_EffectWorld* pf() { return &world_; }

    PF_Pixel& at(int x, int y)
    {
        return *reinterpret_cast<PF_Pixel*>(reinterpret_cast<std::uint8_t*>(world_.data) +
                                            static_cast<std::ptrdiff_t>(y) * rowbytes_ + 4 * x);
    }

    void fill(PF_Pixel p)
    {
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) at(x, y) = p;
    }

    // Every byte that is not a pixel still holds the pattern.
    bool padding_intact() const
    {
        for (std::size_t i = 0; i < storage_.size(); ++i) {
            std::ptrdiff_t off = static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(rowbytes_) * before_;
            bool is_pixel = off >= 0 && off / rowbytes_ < height_ && (off % rowbytes_) < 4 * width_;
            if (!is_pixel && storage_[i] != kPad) return false;
        }
        return true;
    }

    std::vector<PF_Pixel> pixels()
    {
        std::vector<PF_Pixel> out;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) out.push_back(at(x, y));
        return out;
    }

private:
    int width_, height_, before_;
    A_long rowbytes_ = 0;
    std::vector<std::uint8_t> storage_;
    PF_EffectWorld world_{};
};

inline bool same(PF_Pixel a, PF_Pixel b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline std::string str(PF_Pixel p)
{
    return "(" + std::to_string(p.alpha) + ", " + std::to_string(p.red) + ", " + std::to_string(p.green) + ", " +
           std::to_string(p.blue) + ")";
}

}  // namespace gtest_world

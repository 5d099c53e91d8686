// What an image file says about its pixels besides the pixels: colour
// encoding, resolution and text, kept from an input so that the output can
// say the same. Each field is empty when the file did not say it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velto::imageio {

struct ImageMetadata {
    std::optional<double> gamma;                   // file gamma (PNG gAMA: 1/2.2 is 0.45455)
    std::optional<std::array<double, 8>> chromaticities;  // white x,y, red x,y, green x,y, blue x,y
    std::optional<int> srgb_intent;                // sRGB, with its rendering intent 0-3
    std::string icc_name;                          // ICC profile's name, when icc is set
    std::vector<std::uint8_t> icc;                 // ICC profile, uncompressed
    struct Resolution {
        double x = 0, y = 0;
        bool per_metre = false;  // false: the ratio of x to y only
    };
    std::optional<Resolution> resolution;
    std::vector<std::pair<std::string, std::string>> texts;  // keyword, text

    bool empty() const
    {
        return !gamma && !chromaticities && !srgb_intent && icc.empty() && !resolution && texts.empty();
    }
};

}  // namespace velto::imageio

// Colour conversions through OpenImageIO's colour configuration: the OCIO
// config named by $OCIO when there is one, else OpenImageIO's built-in
// spaces (linear, sRGB, Rec709). Part of the OpenImageIO module only.
#pragma once

#include <OpenImageIO/color.h>
#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert.h"
#include "velto_host.h"

namespace velto::imageio {

// A conversion from one space to another, possibly in steps through linear
// (OpenImageIO's built-in spaces convert only to and from linear).
class ColourTransform {
public:
    // Empty (converting nothing) unless made by colour_transform.
    ColourTransform() = default;
    bool identity() const { return steps_.empty(); }
    // Converts COUNT straight RGBA pixels in place; alpha is left alone.
    void apply(float* rgba, std::size_t count) const;

private:
    friend ColourTransform colour_transform(const std::string& from, const std::string& to);
    std::vector<OIIO::ColorProcessorHandle> steps_;
};

// Throws std::runtime_error naming both spaces when no conversion is
// known. Thread-safe; transforms are made once and shared.
ColourTransform colour_transform(const std::string& from, const std::string& to);

// Whether NAME converts to and from sRGB; "" when it does, else the reason
// with the valid names.
std::string colour_space_problem(const std::string& name);
bool colour_space_linear(const std::string& name);
bool colour_space_srgb(const std::string& name);

// What a file's header says its values are, and whether they are to be
// converted, under CHOICE. FORMAT is OpenImageIO's format name.
Encoding source_encoding(const OIIO::ImageSpec& header, const std::string& format, const ColourChoice& choice);

// Room for one row's conversion, kept from row to row.
struct RowScratch {
    std::vector<float> rgba;
    std::vector<std::uint8_t> flags;
};

// One row of float values (CHANNELS a pixel, colour in the first three or
// grey in the first, alpha at ALPHA or none when -1, premultiplied when
// ASSOCIATED) into 8-bit pixels: un-premultiplied, converted by TRANSFORM,
// rounded, clamped to 0..1 first (counted into CLAMPED). SCRATCH holds the
// row's RGBA floats between calls.
void floats_to_pixels(const float* row, int width, int channels, int alpha, bool associated,
                      const ColourTransform& transform, PF_Pixel* out, std::uint64_t& clamped,
                      RowScratch& scratch);

// One row of 8-bit pixels into RGBA floats (v/255, converted by TRANSFORM,
// premultiplied when ASSOCIATED), CHANNELS (3 or 4) a pixel.
void pixels_to_floats(const PF_Pixel* row, int width, int channels, bool associated,
                      const ColourTransform& transform, float* out, RowScratch& scratch);

OIIO::TypeDesc depth_type(Depth d);

}  // namespace velto::imageio

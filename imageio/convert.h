// Between a file's values and the effects' 8-bit sRGB values: depths, colour
// spaces and what a conversion loses. Nothing here knows a codec; the PNG
// side and the OpenImageIO module both decide with these functions.
//
// The effects work on display-referred 8-bit values. A file whose values are
// scene-linear (OpenEXR, Radiance HDR, a file labelled linear) is converted
// to sRGB before the effect and back after it; a file in sRGB, or one that
// says nothing, passes as it is. Where the output holds what:
//   - 8- and 16-bit outputs hold sRGB values (x257 for 16 bits);
//   - half and float outputs hold v/255, converted back to the source's
//     colour space when the source's values were converted, and to linear
//     in a format whose values are linear by convention (OpenEXR, HDR),
//     whose files cannot say otherwise.
// The output is labelled with the space it holds wherever its values differ
// from the source's (an sRGB chunk in PNG, oiio:ColorSpace elsewhere).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image_metadata.h"

namespace velto::imageio {

// Per channel, from shallow to deep.
enum class Depth : std::uint8_t { u8, u16, half, f32 };

constexpr unsigned depth_bit(Depth d) { return 1u << static_cast<unsigned>(d); }
constexpr bool is_float(Depth d) { return d == Depth::half || d == Depth::f32; }

// "8", "16", "half", "float": the names --depth takes.
const char* depth_name(Depth d);
std::optional<Depth> parse_depth(const std::string& name);
// The depths in MASK, as "8, 16 or float".
std::string depth_list(unsigned mask);

// The depth an output holds when none is asked for: the source's own if the
// format holds it, else the nearest the format holds (a float source keeps
// floats before integers, a 16-bit one 16 bits before floats). MASK is not 0.
Depth default_depth(Depth source, unsigned mask);

// The depths a format holds (OpenImageIO's format name: "png", "openexr",
// ...), as a mask of depth_bit; a format this table does not know holds 8.
unsigned format_depths(const std::string& format);
// Formats whose values are scene-linear by convention, and whose files
// cannot say otherwise: OpenEXR and Radiance HDR.
bool linear_format(const std::string& format);

// --colorspace: auto (from the file), none (nothing converted), or the name
// of the space the input's values are in.
struct ColourChoice {
    enum class Mode : std::uint8_t { automatic, none, named };
    Mode mode = Mode::automatic;
    std::string name;  // for named
};

// Parses --colorspace's value; a NAME is checked against the colour
// configuration elsewhere (check_colour_space in image_io.h).
ColourChoice parse_colour_choice(const std::string& text);

// What a file's values were and what reading them did, carried from the
// input to the output.
struct Encoding {
    Depth depth = Depth::u8;  // the file's depth per channel (10 and 12 bits count as 16)
    // The colour space of the file's values when known: "sRGB", a linear
    // space ("linear", or the name in the file or on the command line), or
    // empty for a file that says nothing.
    std::string space;
    bool linear = false;     // SPACE is scene-linear
    bool converted = false;  // the values were converted from SPACE to sRGB on read
    bool managed = true;     // false under --colorspace none: nothing converted either way
    // Pixels with a value outside 0..1 (or not a number) after conversion,
    // clamped to it.
    std::uint64_t clamped = 0;
};

// How an output's values are made from the effect's sRGB values.
struct OutputColour {
    std::string convert_to;  // the space sRGB values are converted into; empty: none
    std::string label;       // the space the output holds, to say in the file; empty: as the input said
    bool label_linear = false;
};

// The rule above, for an output of DEPTH in a format whose values are linear
// by convention when LINEAR_FORMAT.
OutputColour output_colour(const Encoding& source, Depth depth, bool linear_format);

// METADATA relabelled for a PNG (or any file carrying PNG's chunks) holding
// COLOUR's label: sRGB with its gamma and primaries, or linear (gamma 1.0);
// a profile or a gamma that said otherwise is dropped. Unchanged when the
// label is empty or names another space.
void label_metadata(ImageMetadata& metadata, const OutputColour& colour);

// What was lost on the way to 8 bits, over one image or a whole run: one
// line, or nothing when nothing was lost.
class LossTally {
public:
    void add(const Encoding& source);
    bool empty() const { return deep_frames_ == 0 && clamped_ == 0; }
    std::string message() const;

private:
    std::uint64_t frames_ = 0, deep_frames_ = 0, clamped_ = 0, clamped_frames_ = 0;
    Depth deepest_ = Depth::u8;
};

}  // namespace velto::imageio

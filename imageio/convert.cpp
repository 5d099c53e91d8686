// The depth and colour rules of convert.h. Compiled into velto-host's image
// library and into the OpenImageIO module alike, so both sides of a render
// decide the same way.
#include "convert.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace velto::imageio {

namespace {

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

constexpr Depth kAll[] = {Depth::u8, Depth::u16, Depth::half, Depth::f32};

}  // namespace

const char* depth_name(Depth d)
{
    switch (d) {
    case Depth::u8: return "8";
    case Depth::u16: return "16";
    case Depth::half: return "half";
    case Depth::f32: return "float";
    }
    return "?";
}

std::optional<Depth> parse_depth(const std::string& name)
{
    const std::string n = lower(name);
    for (Depth d : kAll)
        if (n == depth_name(d)) return d;
    return std::nullopt;
}

std::string depth_list(unsigned mask)
{
    std::string text;
    int count = 0, total = 0;
    for (Depth d : kAll) total += (mask & depth_bit(d)) ? 1 : 0;
    for (Depth d : kAll) {
        if (!(mask & depth_bit(d))) continue;
        ++count;
        if (count > 1) text += count == total ? " or " : ", ";
        text += depth_name(d);
    }
    return text.empty() ? "none" : text;
}

Depth default_depth(Depth source, unsigned mask)
{
    // Nearest first: the source's kind (integer or float), then the other.
    static constexpr std::array<std::array<Depth, 4>, 4> kPreference = {{
        {Depth::u8, Depth::u16, Depth::half, Depth::f32},
        {Depth::u16, Depth::half, Depth::f32, Depth::u8},
        {Depth::half, Depth::f32, Depth::u16, Depth::u8},
        {Depth::f32, Depth::half, Depth::u16, Depth::u8},
    }};
    for (Depth d : kPreference[static_cast<std::size_t>(source)])
        if (mask & depth_bit(d)) return d;
    return Depth::u8;
}

unsigned format_depths(const std::string& format)
{
    constexpr unsigned u8 = depth_bit(Depth::u8), u16 = depth_bit(Depth::u16), half = depth_bit(Depth::half),
                       f32 = depth_bit(Depth::f32);
    // What each writer puts in its files when asked, as read back: TIFF and
    // DPX write half floats as 32-bit ones, FITS 16 bits as signed, and the
    // others not listed write 8 bits whatever they are given.
    struct Entry {
        const char* format;
        unsigned depths;
    };
    static constexpr Entry kTable[] = {
        {"png", u8 | u16},      {"tiff", u8 | u16 | f32}, {"openexr", half | f32}, {"dpx", u8 | u16 | f32},
        {"hdr", f32},           {"sgi", u8 | u16},        {"rla", u8 | u16 | f32}, {"iff", u8 | u16},
        {"fits", u8 | f32},     {"jpeg2000", u8 | u16},
    };
    for (const Entry& e : kTable)
        if (format == e.format) return e.depths;
    return u8;
}

bool linear_format(const std::string& format) { return format == "openexr" || format == "hdr"; }

ColourChoice parse_colour_choice(const std::string& text)
{
    const std::string n = lower(text);
    if (n == "auto") return {};
    if (n == "none") return {ColourChoice::Mode::none, {}};
    return {ColourChoice::Mode::named, text};
}

OutputColour output_colour(const Encoding& source, Depth depth, bool linear_format)
{
    OutputColour out;
    if (!source.managed) {
        // Values pass untouched; a linear source's output says it is linear,
        // so that no viewer takes its values for sRGB.
        if (source.linear) {
            out.label = source.space.empty() ? "linear" : source.space;
            out.label_linear = true;
        } else if (linear_format) {
            out.label = "sRGB";
        }
        return out;
    }
    if (!is_float(depth)) {
        if (source.converted) out.label = "sRGB";
        return out;
    }
    if (linear_format) {
        out.convert_to = source.converted && source.linear ? source.space : std::string("linear");
        out.label = out.convert_to;
        out.label_linear = true;
    } else if (source.converted) {
        out.convert_to = out.label = source.space;
        out.label_linear = source.linear;
    }
    return out;
}

void label_metadata(ImageMetadata& m, const OutputColour& colour)
{
    if (colour.label.empty()) return;
    // sRGB's and Rec. 709's primaries and white: what both labels mean.
    constexpr std::array<double, 8> kPrimaries = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    if (lower(colour.label) == "srgb") {
        m.srgb_intent = 0;  // perceptual
        m.gamma = 1.0 / 2.2;
        m.chromaticities = kPrimaries;
    } else if (colour.label_linear) {
        m.srgb_intent.reset();
        m.gamma = 1.0;
    } else {
        return;
    }
    m.icc.clear();
    m.icc_name.clear();
}

void LossTally::add(const Encoding& source)
{
    ++frames_;
    if (source.depth != Depth::u8) {
        ++deep_frames_;
        deepest_ = std::max(deepest_, source.depth);
    }
    if (source.clamped) {
        clamped_ += source.clamped;
        ++clamped_frames_;
    }
}

std::string LossTally::message() const
{
    if (empty()) return {};
    const bool many = frames_ > 1;
    std::string text = "the effects work on 8 bits per channel: ";
    if (deep_frames_) {
        const std::string kind = is_float(deepest_) ? std::string(depth_name(deepest_)) + " values"
                                                    : std::string(depth_name(deepest_)) + "-bit values";
        text += many ? "the " + kind + " of " + std::to_string(deep_frames_) + " of " + std::to_string(frames_) +
                           " frames were rounded to 8 bits"
                     : "the input's " + kind + " were rounded to 8 bits";
    }
    if (clamped_ || is_float(deepest_)) {
        if (deep_frames_) text += "; ";
        text += std::to_string(clamped_) + (clamped_ == 1 ? " pixel" : " pixels") +
                (many ? " in " + std::to_string(clamped_frames_) + " frames" : std::string()) +
                " had values outside 0..1 (above 1.0, below 0 or not a number) and " +
                (clamped_ == 1 ? "was" : "were") + " clamped";
    }
    return text;
}

}  // namespace velto::imageio

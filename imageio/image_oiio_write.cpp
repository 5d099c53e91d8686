// The OpenImageIO module's writing half: every format but PNG written
// through OpenImageIO's writers, to the name the caller's safe output gave,
// then read back, so that a writer that reports success for a file it could
// not make is caught.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "convert_oiio.h"
#include "image_error.h"
#include "image_oiio_internal.h"
#include "oiio_write_rules.h"
#include "param_kinds.h"

namespace velto::imageio {

namespace {

// FORMAT_EXT in lower case without a dot.
std::string lower_ext(const std::string& format_ext)
{
    return host::ascii_lower(!format_ext.empty() && format_ext[0] == '.' ? format_ext.substr(1) : format_ext);
}

// The writer for the extension FORMAT_EXT, or null. Only ever asked by an
// extension: OpenImageIO would take a bare "tiff" for a format's name.
std::unique_ptr<OIIO::ImageOutput> writer_for(const std::string& format_ext)
{
    const std::string ext = lower_ext(format_ext);
    if (ext.empty()) return nullptr;
    auto out = OIIO::ImageOutput::create("image." + ext);
    OIIO::geterror();  // cleared: the caller says it better
    return out;
}

// NAME's extension, lower case, without the dot.
std::string extension_of_name(const std::string& name)
{
    const std::string ext = std::filesystem::path(name).extension().string();
    return ext.size() > 1 ? host::ascii_lower(ext.substr(1)) : std::string();
}

// OpenImageIO's message about the file OPEN_AS, told of PATH.
std::string told_of(std::string message, const std::string& open_as, const std::string& path)
{
    for (std::size_t at = 0; !open_as.empty() && (at = message.find(open_as, at)) != std::string::npos;
         at += path.size())
        message.replace(at, open_as.size(), path);
    return message;
}

// A file's header read back: the codec wrote what was asked, not an empty
// or half-made file (the JPEG 2000 writer reports success for files it
// could not encode). Only the header is read, where the format allows.
void check_written(const std::string& path, const std::string& open_as, const std::string& format, int width,
                   int height, int channels, bool opaque)
{
    auto in = OIIO::ImageInput::open(open_as);
    if (!in)
        fail_file("write", path,
                  "the " + format + " writer reported success, but the file does not read back: " +
                      told_of(oiio_error("no reason given"), open_as, path));
    const OIIO::ImageSpec& h = in->spec();
    // WebP stores an alpha that is opaque everywhere as no alpha at all.
    const bool channels_right = h.nchannels == channels || (format == "webp" && opaque && h.nchannels == 3);
    if (h.width != width || h.height != height || !channels_right || in->format_name() != format)
        fail_file("write", path,
                  "the " + format + " writer reported success, but the file reads back as " +
                      std::string(in->format_name()) + " " + std::to_string(h.width) + "x" +
                      std::to_string(h.height) + " with " + std::to_string(h.nchannels) + " channels, not " +
                      std::to_string(width) + "x" + std::to_string(height) + " with " + std::to_string(channels));
    in->close();
}

// The output's region of the world and the header it is written with.
struct Output {
    OIIO::ImageSpec header;
    int rx = 0, ry = 0, rw = 0, rh = 0;  // the world's part the file holds
    int channels = 3;
    bool alpha = false, associated = false;
};

// An input's data window inside its display window is written back as both,
// where the format has both; elsewhere the whole display window.
void place_windows(const Image& image, const OIIO::ImageOutput& out, Output& o)
{
    const host::World& world = image.world;
    o.rw = world.width();
    o.rh = world.height();
    if (!image.extra || !image.extra->windows || !out.supports("displaywindow")) return;
    const DataWindows& w = *image.extra->windows;
    const int rx = w.x - w.full_x, ry = w.y - w.full_y;
    const int rw = std::min(w.width, world.width() - rx), rh = std::min(w.height, world.height() - ry);
    if (rx < 0 || ry < 0 || rw <= 0 || rh <= 0) return;
    o.rx = rx;
    o.ry = ry;
    o.rw = rw;
    o.rh = rh;
    o.header.x = w.x;
    o.header.y = w.y;
    o.header.width = rw;
    o.header.height = rh;
    o.header.full_x = w.full_x;
    o.header.full_y = w.full_y;
    o.header.full_width = world.width();
    o.header.full_height = world.height();
}

Output output_for(const Image& image, const OIIO::ImageOutput& out, const std::string& format, Depth written,
                  const OutputColour& colour)
{
    Output o;
    o.alpha = out.supports("alpha");
    o.channels = o.alpha ? 4 : 3;
    o.associated = o.alpha && associated_format(format);
    o.header = OIIO::ImageSpec(image.world.width(), image.world.height(), o.channels, depth_type(written));
    if (o.alpha) o.header.alpha_channel = 3;
    place_windows(image, out, o);
    // Labelled with the colour space it holds where that is not the input's.
    Image labelled{{}, image.metadata, image.extra, image.encoding};
    label_metadata(labelled.metadata, colour);
    metadata_to_header(labelled, o.header);
    if (!colour.label.empty())
        o.header.attribute("oiio:ColorSpace", colour.label_linear && host::ascii_lower(colour.label) == "linear"
                                                  ? std::string("Linear")
                                                  : colour.label);
    if (o.alpha && !o.associated) o.header.attribute("oiio:UnassociatedAlpha", 1);
    return o;
}

// Rows Y0..Y1 of the output's region as 8- or 16-bit integers, exactly
// (v x 257 for 16), with room for a writer's over-read after them.
template <typename T>
const T* integer_rows(const host::World& world, const Output& o, int y0, int y1, std::vector<T>& values)
{
    const std::size_t row_values = static_cast<std::size_t>(o.rw) * o.channels;
    values.resize(row_values * static_cast<std::size_t>(y1 - y0) + kOverread / sizeof(T));
    constexpr unsigned scale = sizeof(T) == 1 ? 1 : 257;
    T* d = values.data();
    // Each row from its first pixel: at() checks every pixel it is given.
    for (int y = y0; y < y1; ++y)
        for (const PF_Pixel *p = &world.at(o.rx, y), *end = p + o.rw; p != end; ++p) {
            *d++ = static_cast<T>(p->red * scale);
            *d++ = static_cast<T>(p->green * scale);
            *d++ = static_cast<T>(p->blue * scale);
            if (o.alpha) *d++ = static_cast<T>(p->alpha * scale);
        }
    return values.data();
}

}  // namespace

void write_oiio(const std::string& path, const std::string& format_ext, const std::string& open_as, const Image& image,
                std::optional<Depth> depth)
{
    auto out = writer_for(format_ext);
    if (!out) fail_file("write", path, "no image format claims its extension");
    const host::World& world = image.world;
    const std::string format = out->format_name();
    std::string refused = never_written(lower_ext(format_ext));
    if (refused.empty()) refused = size_refused(lower_ext(format_ext), world.width(), world.height());
    if (!refused.empty()) fail_file("write", path, refused);
    const Depth written = depth ? *depth : default_depth(image.encoding.depth, format_depths(format));
    const OutputColour colour = output_colour(image.encoding, written, linear_format(format));
    ColourTransform from_srgb;
    try {
        if (!colour.convert_to.empty()) from_srgb = colour_transform("sRGB", colour.convert_to);
    } catch (const std::runtime_error& e) {
        fail_file("write", path, e.what());
    }
    Output o = output_for(image, *out, format, written, colour);
    const OIIO::ImageSpec& header = o.header;

    // OPEN_AS is a name of the safe output the caller made for PATH, with
    // the format's extension, which some writers go by (JPEG 2000's
    // codestream or file, AVIF or HEVC).
    auto failed = [&](const std::string& fallback) {
        // Reading an error clears it: read once, the writer's own first.
        std::string e = out->geterror();
        if (e.empty()) e = oiio_error(fallback);
        fail_file("write", path, told_of(e, open_as, path));
    };
    if (!out->open(open_as, header)) failed("the " + format + " writer refused the image");
    // A tiled writer (IFF) takes whole tiles, not strips of rows: it gets
    // the whole image at once.
    const bool whole = out->spec().tile_width > 0;
    const int strip = whole ? o.rh : kStrip;
    bool opaque = true;
    for (int y = o.ry; y < o.ry + o.rh && opaque; ++y) {
        const PF_Pixel* row = &world.at(o.rx, y);
        for (int x = 0; x < o.rw && opaque; ++x) opaque = row[x].alpha == 255;
    }
    const std::size_t row_values = static_cast<std::size_t>(o.rw) * o.channels;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint16_t> words;
    std::vector<float> floats;
    RowScratch scratch;
    // 8 and 16 bits are written as integers; floats, converted colour and
    // associated alpha as floats.
    const bool as_floats = o.associated || !from_srgb.identity() || is_float(written);
    for (int y0 = o.ry; y0 < o.ry + o.rh; y0 += strip) {
        const int y1 = std::min(o.ry + o.rh, y0 + strip);
        const auto write_rows = [&](OIIO::TypeDesc type, const void* data) {
            return whole ? out->write_image(type, data)
                         : out->write_scanlines(header.y + y0 - o.ry, header.y + y1 - o.ry, 0, type, data);
        };
        bool ok = false;
        if (as_floats) {
            floats.resize(row_values * static_cast<std::size_t>(y1 - y0) + kOverread / sizeof floats[0]);
            for (int y = y0; y < y1; ++y)
                pixels_to_floats(&world.at(o.rx, y), o.rw, o.channels, o.associated, from_srgb,
                                 floats.data() + row_values * static_cast<std::size_t>(y - y0), scratch);
            ok = write_rows(OIIO::TypeDesc::FLOAT, floats.data());
        } else if (written == Depth::u16) {
            ok = write_rows(OIIO::TypeDesc::UINT16, integer_rows(world, o, y0, y1, words));
        } else {
            ok = write_rows(OIIO::TypeDesc::UINT8, integer_rows(world, o, y0, y1, bytes));
        }
        if (!ok) failed("the " + format + " writer failed and gave no reason");
    }
    if (!out->close()) failed("the " + format + " writer failed as it closed the file and gave no reason");
    check_written(path, open_as, format, header.width, header.height, o.channels, opaque);
}

unsigned depths(const std::string& name, std::string& format)
{
    auto out = OIIO::ImageOutput::create(name);
    OIIO::geterror();
    if (!out) return 0;
    format = out->format_name();
    return format_depths(format);
}

bool claims(const std::string& name)
{
    return writer_for(extension_of_name(name)) && never_written(extension_of_name(name)).empty();
}

std::string extensions()
{
    static const std::string text = [] {
        std::set<std::string> all = {"png"};
        const std::string list = OIIO::get_string_attribute("extension_list");
        // "tiff:tif,tiff;openexr:exr;..." : format, then its extensions.
        std::size_t start = 0;
        while (start < list.size()) {
            std::size_t end = list.find(';', start);
            if (end == std::string::npos) end = list.size();
            const std::string entry = list.substr(start, end - start);
            const std::size_t colon = entry.find(':');
            for (std::size_t s = colon == std::string::npos ? entry.size() : colon + 1; s < entry.size();) {
                std::size_t comma = entry.find(',', s);
                if (comma == std::string::npos) comma = entry.size();
                const std::string ext = host::ascii_lower(entry.substr(s, comma - s));
                // Each extension on its own: a format may write under some of
                // its names only (no writer takes .dib, .j2c or .pfm).
                if (!ext.empty() && claims("x." + ext)) all.insert(ext);
                s = comma + 1;
            }
            start = end + 1;
        }
        std::string t;
        for (const std::string& e : all) t += (t.empty() ? "" : ", ") + e;
        return t;
    }();
    return text;
}

}  // namespace velto::imageio

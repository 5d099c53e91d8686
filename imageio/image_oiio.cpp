// Every image format but PNG, through OpenImageIO. This file is built as a
// module of its own that velto-host loads the first time a file needs it,
// so that a PNG render, info or --help does not pay OpenImageIO's start-up
// (its libraries take about a quarter of a second to load), and so that the
// host library and the bundles never link it.
#include "image_oiio.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>
#include <vector>

#include "image_error.h"
#include "param_kinds.h"

namespace velto::imageio {

struct ExtraAttributes {
    OIIO::ParamValueList list;
};

namespace {

constexpr int kMaxSide = 32767;  // what a world holds
constexpr int kStrip = 64;       // rows converted at a time

// OpenImageIO keeps its last error per thread; an empty one still says why.
std::string oiio_error(const std::string& fallback)
{
    std::string e = OIIO::geterror();
    return e.empty() ? fallback : e;
}

A_u_char to8(float v)
{
    if (!(v > 0.0f)) return 0;  // NaN too
    if (v >= 1.0f) return 255;
    return static_cast<A_u_char>(std::lround(v * 255.0f));
}

// Formats whose files hold colour premultiplied by alpha.
bool associated_format(const std::string& format) { return format == "openexr"; }

// Texts PNG calls by one keyword and OpenImageIO by another.
const std::pair<const char*, const char*> kTextNames[] = {
    {"Description", "ImageDescription"},
    {"Author", "Artist"},
    {"Title", "DocumentName"},
};

// Attributes describing the old file's layout or encoding, not its picture.
bool layout_attribute(const std::string& name)
{
    static const char* const prefixes[] = {"oiio:", "tiff:", "openexr:", "dpx:", "jpeg:", "png:", "targa:",
                                           "bmp:", "ffmpeg:", "IPTC:", "Exif:PixelXDimension", "Exif:PixelYDimension"};
    for (const char* p : prefixes)
        if (name.rfind(p, 0) == 0) return true;
    static const std::set<std::string> names = {"compression", "Compression", "planarconfig", "PixelAspectRatio",
                                                "BitsPerSample", "ICCProfile", "XResolution", "YResolution",
                                                "ResolutionUnit", "CompressionQuality", "Orientation"};
    return names.count(name) > 0;
}

void metadata_from_header(const OIIO::ImageSpec& header, Image& image)
{
    imageio::ImageMetadata& m = image.metadata;
    auto extra = std::make_shared<ExtraAttributes>();
    for (const OIIO::ParamValue& p : header.extra_attribs) {
        const std::string name = p.name().string();
        if (name == "oiio:ColorSpace") {
            if (host::ascii_lower(p.get_string()) == "srgb") m.srgb_intent = 0;
        } else if (name == "oiio:Gamma") {
            const float g = p.get_float();
            if (g > 0) m.gamma = 1.0 / g;
        } else if (name == "ICCProfile" && p.type().basetype == OIIO::TypeDesc::UINT8) {
            const auto* data = static_cast<const std::uint8_t*>(p.data());
            m.icc.assign(data, data + p.type().numelements() * p.nvalues());
            m.icc_name = "ICC profile";
        } else if (p.type() == OIIO::TypeString && name.find(':') == std::string::npos && !layout_attribute(name)) {
            std::string keyword = name;
            for (const auto& [png, oiio] : kTextNames)
                if (name == oiio) keyword = png;
            m.texts.emplace_back(keyword, p.get_string());
        } else if (!layout_attribute(name)) {
            extra->list.push_back(p);
        }
    }
    const float xres = header.get_float_attribute("XResolution", 0.0f);
    const float yres = header.get_float_attribute("YResolution", 0.0f);
    if (xres > 0 && yres > 0) {
        const std::string unit = host::ascii_lower(header.get_string_attribute("ResolutionUnit", "none"));
        const double per_metre = unit == "cm" ? 100.0 : unit == "in" || unit == "inch" ? 1.0 / 0.0254 : 0.0;
        imageio::ImageMetadata::Resolution r;
        r.per_metre = per_metre > 0;
        r.x = r.per_metre ? xres * per_metre : xres;
        r.y = r.per_metre ? yres * per_metre : yres;
        m.resolution = r;
    }
    image.extra = std::move(extra);
}

void metadata_to_header(const Image& image, OIIO::ImageSpec& header)
{
    const imageio::ImageMetadata& m = image.metadata;
    if (image.extra)
        for (const OIIO::ParamValue& p : image.extra->list) header.attribute(p.name().string(), p.type(), p.data());
    if (m.srgb_intent) header.attribute("oiio:ColorSpace", "sRGB");
    else if (m.gamma && *m.gamma > 0) header.attribute("oiio:Gamma", static_cast<float>(1.0 / *m.gamma));
    if (!m.icc.empty())
        header.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(m.icc.size())),
                       m.icc.data());
    if (m.resolution) {
        if (m.resolution->per_metre) {
            // Dots per inch when that is a whole number (300 dpi is 11811 per
            // metre), else per centimetre.
            const double dpi = m.resolution->x * 0.0254;
            const bool inch = std::fabs(dpi - std::round(dpi)) < 0.01;
            const double scale = inch ? 0.0254 : 0.01;
            header.attribute("XResolution", static_cast<float>(inch ? std::round(dpi) : m.resolution->x * scale));
            header.attribute("YResolution", static_cast<float>(m.resolution->y * scale));
            header.attribute("ResolutionUnit", inch ? "in" : "cm");
        } else {
            header.attribute("XResolution", static_cast<float>(m.resolution->x));
            header.attribute("YResolution", static_cast<float>(m.resolution->y));
            header.attribute("ResolutionUnit", "none");
        }
    }
    for (const auto& [keyword, text] : m.texts) {
        std::string name = keyword;
        for (const auto& [png, oiio] : kTextNames)
            if (keyword == png) name = oiio;
        if (name.find(':') == std::string::npos && !layout_attribute(name)) header.attribute(name, text);
    }
}

std::string too_many_pixels(std::uint64_t w, std::uint64_t h, std::uint64_t max_pixels)
{
    return "its " + std::to_string(w) + "x" + std::to_string(h) + " = " + std::to_string(w * h) +
           " pixels exceed the limit of " + std::to_string(max_pixels) + " pixels set by --max-pixels";
}

Image read_oiio(const std::string& path, std::uint64_t max_pixels, const MakeWorld& make_world)
{
    // Keep straight alpha as stored: formats that store it straight would
    // otherwise be premultiplied on the way in.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) fail_file("read", path, oiio_error("no image format reads it"));
    const OIIO::ImageSpec header = in->spec();
    if (header.width < 1 || header.height < 1 || header.width > kMaxSide || header.height > kMaxSide || header.depth != 1)
        fail_file("read", path,
             "the image is " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                 (header.depth != 1 ? "x" + std::to_string(header.depth) : std::string()) + "; from 1x1 to " +
                 std::to_string(kMaxSide) + "x" + std::to_string(kMaxSide) + " is supported");
    if (std::uint64_t(header.width) * std::uint64_t(header.height) > max_pixels)
        fail_file("read", path, too_many_pixels(std::uint64_t(header.width), std::uint64_t(header.height), max_pixels));
    const int channels = header.nchannels;
    if (channels < 1) fail_file("read", path, "the image has no channels");
    const int alpha = header.alpha_channel >= 0 && header.alpha_channel < channels ? header.alpha_channel
                      : channels == 2 || channels == 4                     ? channels - 1
                                                                           : -1;
    const int colours = std::min(alpha >= 0 && alpha < 3 ? alpha : channels, 3);
    const bool associated =
        alpha >= 0 && (associated_format(in->format_name()) ||
                       (std::string(in->format_name()) == "tiff" && !header.get_int_attribute("oiio:UnassociatedAlpha", 0)));

    Image image;
    try {
        image.world =
            make_world ? make_world(header.width, header.height) : host::World(header.width, header.height);
    } catch (const std::bad_alloc&) {
        fail_file("read", path,
             "out of memory: its " + std::to_string(header.width) + "x" + std::to_string(header.height) + " pixels need " +
                 std::to_string(4ull * static_cast<unsigned long long>(header.width) *
                                static_cast<unsigned long long>(header.height)) +
                 " bytes");
    }
    metadata_from_header(header, image);
    const bool exact8 = header.format == OIIO::TypeDesc::UINT8 && header.channelformats.empty() && !associated;

    auto store = [&](int y, const auto* row, auto convert) {
        for (int x = 0; x < header.width; ++x) {
            const auto* s = row + static_cast<std::size_t>(x) * channels;
            PF_Pixel& p = image.world.at(x, y);
            if (colours >= 3) {
                p.red = convert(s[0]);
                p.green = convert(s[1]);
                p.blue = convert(s[2]);
            } else {
                p.red = p.green = p.blue = convert(s[0]);
            }
            p.alpha = alpha >= 0 ? convert(s[alpha]) : 255;
        }
    };
    auto unpremultiply = [&](float* row) {
        if (!associated) return;
        for (int x = 0; x < header.width; ++x) {
            float* s = row + static_cast<std::size_t>(x) * channels;
            const float a = s[alpha];
            for (int c = 0; c < channels; ++c) {
                if (c == alpha) continue;
                s[c] = a > 0.0f ? s[c] / a : 0.0f;
            }
        }
    };

    const bool tiled = header.tile_width > 0;
    const int strip = tiled ? header.height : kStrip;
    const std::size_t row_values = static_cast<std::size_t>(header.width) * channels;
    std::vector<std::uint8_t> bytes;
    std::vector<float> floats;
    for (int y0 = 0; y0 < header.height; y0 += strip) {
        const int y1 = std::min(header.height, y0 + strip);
        const OIIO::TypeDesc type = exact8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::FLOAT;
        void* data = nullptr;
        if (exact8) {
            bytes.resize(row_values * static_cast<std::size_t>(y1 - y0));
            data = bytes.data();
        } else {
            floats.resize(row_values * static_cast<std::size_t>(y1 - y0));
            data = floats.data();
        }
        const bool ok = tiled ? in->read_image(0, 0, 0, channels, type, data)
                              : in->read_scanlines(0, 0, header.y + y0, header.y + y1, 0, 0, channels, type, data);
        if (!ok) fail_file("read", path, oiio_error(in->geterror()));
        for (int y = y0; y < y1; ++y) {
            const std::size_t at = row_values * static_cast<std::size_t>(y - y0);
            if (exact8) {
                store(y, bytes.data() + at, [](std::uint8_t v) { return static_cast<A_u_char>(v); });
            } else {
                unpremultiply(floats.data() + at);
                store(y, floats.data() + at, to8);
            }
        }
    }
    in->close();
    return image;
}

void write_oiio(const std::string& path, const std::string& open_as, const Image& image)
{
    auto out = OIIO::ImageOutput::create(path);
    if (!out) fail_file("write", path, oiio_error("no image format claims its extension"));
    const host::World& world = image.world;
    const std::string format = out->format_name();
    const bool alpha = out->supports("alpha");
    const int channels = alpha ? 4 : 3;
    const bool associated = alpha && associated_format(format);
    OIIO::ImageSpec header(world.width(), world.height(), channels,
                         format == "openexr" ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::UINT8);
    if (alpha) header.alpha_channel = 3;
    metadata_to_header(image, header);
    if (alpha && !associated) header.attribute("oiio:UnassociatedAlpha", 1);

    // OPEN_AS is a name of the safe output the caller made for PATH.
    if (!out->open(open_as, header)) fail_file("write", path, oiio_error(out->geterror()));
    const std::size_t row_values = static_cast<std::size_t>(world.width()) * channels;
    std::vector<std::uint8_t> bytes;
    std::vector<float> floats;
    for (int y0 = 0; y0 < world.height(); y0 += kStrip) {
        const int y1 = std::min(world.height(), y0 + kStrip);
        bool ok = false;
        if (associated) {
            floats.resize(row_values * static_cast<std::size_t>(y1 - y0));
            float* d = floats.data();
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < world.width(); ++x) {
                    const PF_Pixel& p = world.at(x, y);
                    const float a = p.alpha / 255.0f;
                    *d++ = p.red / 255.0f * a;
                    *d++ = p.green / 255.0f * a;
                    *d++ = p.blue / 255.0f * a;
                    *d++ = a;
                }
            ok = out->write_scanlines(y0, y1, 0, OIIO::TypeDesc::FLOAT, floats.data());
        } else {
            bytes.resize(row_values * static_cast<std::size_t>(y1 - y0));
            std::uint8_t* d = bytes.data();
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < world.width(); ++x) {
                    const PF_Pixel& p = world.at(x, y);
                    *d++ = p.red;
                    *d++ = p.green;
                    *d++ = p.blue;
                    if (alpha) *d++ = p.alpha;
                }
            ok = out->write_scanlines(y0, y1, 0, OIIO::TypeDesc::UINT8, bytes.data());
        }
        if (!ok) fail_file("write", path, oiio_error(out->geterror()));
    }
    if (!out->close()) fail_file("write", path, oiio_error(out->geterror()));
}

bool claims(const std::string& path)
{
    const bool found = OIIO::ImageOutput::create(path) != nullptr;
    OIIO::geterror();  // cleared: the caller says it better
    return found;
}

std::string extensions()
{
    std::set<std::string> all = {"png"};
    const std::string list = OIIO::get_string_attribute("extension_list");
    // "tiff:tif,tiff;openexr:exr;..." : format, then its extensions.
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(start, end - start);
        const std::size_t colon = entry.find(':');
        if (colon != std::string::npos) {
            const std::string format = entry.substr(0, colon);
            std::string exts = entry.substr(colon + 1);
            bool writes = false;
            if (auto probe = OIIO::ImageOutput::create(format)) writes = true;
            OIIO::geterror();
            std::size_t s = 0;
            while (writes && s <= exts.size()) {
                std::size_t comma = exts.find(',', s);
                if (comma == std::string::npos) comma = exts.size();
                if (comma > s) all.insert(exts.substr(s, comma - s));
                s = comma + 1;
            }
        }
        start = end + 1;
    }
    std::string text;
    for (const std::string& e : all) text += (text.empty() ? "" : ", ") + e;
    return text;
}

}  // namespace

}  // namespace velto::imageio

extern "C" __attribute__((visibility("default"))) const velto::imageio::OiioModule* velto_oiio_module()
{
    static const velto::imageio::OiioModule module{velto::imageio::kOiioModuleVersion, velto::imageio::read_oiio,
                                               velto::imageio::write_oiio, velto::imageio::claims, velto::imageio::extensions};
    return &module;
}

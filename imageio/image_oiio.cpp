// Every image format but PNG, through OpenImageIO. This file is built as a
// module of its own that velto-host loads the first time a file needs it,
// so that a PNG render, info or --help does not pay OpenImageIO's start-up
// (its libraries take about a quarter of a second to load), and so that the
// host library and the bundles never link it.
#include "image_oiio.h"
#include "image_oiio_internal.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <tuple>
#include <utility>
#include <set>
#include <vector>

#include "convert_oiio.h"
#include "image_error.h"
#include "oiio_write_rules.h"
#include "param_kinds.h"
#include "oiio_extra.h"
#include "tiff_extra.h"

namespace velto::imageio {

namespace {

constexpr int kMaxSide = 32767;  // what a world holds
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

}  // namespace

// OpenImageIO keeps its last error per thread; an empty one still says why.
std::string oiio_error(const std::string& fallback)
{
    std::string e = OIIO::geterror();
    return e.empty() ? fallback : e;
}

bool associated_format(const std::string& format) { return format == "openexr"; }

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

namespace {


std::string too_many_pixels(std::uint64_t w, std::uint64_t h, std::uint64_t max_pixels)
{
    return "its " + std::to_string(w) + "x" + std::to_string(h) + " = " + std::to_string(w * h) +
           " pixels exceed the limit of " + std::to_string(max_pixels) + " pixels set by --max-pixels";
}

// A reader's error text, with the name it was opened under (a temporary
// holding standard input) put back to the input's own.
std::string said(std::string text, const std::string& path, const std::string& open_as)
{
    if (open_as != path)
        for (std::size_t at = text.find(open_as); at != std::string::npos; at = text.find(open_as, at + path.size()))
            text.replace(at, open_as.size(), path);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A format as people name it ("OpenEXR", not "openexr").
std::string format_title(const std::string& name)
{
    static const std::pair<const char*, const char*> titles[] = {
        {"openexr", "OpenEXR"},   {"targa", "Targa"},        {"hdr", "Radiance HDR"}, {"jpeg2000", "JPEG 2000"},
        {"webp", "WebP"},         {"cineon", "Cineon"},      {"softimage", "Softimage PIC"}, {"zfile", "Zfile"},
        {"raw", "camera raw"},
    };
    for (const auto& [n, title] : titles)
        if (name == n) return title;
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// Why a read failed: the reader's reason, the library's, or ours when
// both are silent (some readers give none for a truncated file).
std::string read_failure(OIIO::ImageInput& in, const std::string& path, const std::string& open_as)
{
    std::string why = in.geterror();
    if (why.empty()) why = OIIO::geterror();
    if (why.empty())
        why = "the image library gave no reason; the file may be truncated or damaged, or not a " +
              format_title(in.format_name()) + " file";
    return said(why, path, open_as);
}

// Where a file's pixels lie: its data window within its display window
// (OpenEXR's two windows; other formats have one).
struct Windows {
    int x, y, width, height;                  // data window
    int full_x, full_y, full_width, full_height;  // display window: the world
};

// Colour separations OpenImageIO leaves as ink channels: it converts a
// TIFF's CMYK to RGB but not CMYK with alpha. Returns the alpha channel (4)
// and whether it is associated, or fails with the reason.
std::pair<int, bool> cmyk_alpha(const OIIO::ImageSpec& header, const std::string& path, const std::string& open_as)
{
    const int channels = header.nchannels;
    if (channels == 5) {
        const auto extra = tiff_extra_samples(open_as);
        if (extra && !extra->empty() && ((*extra)[0] == 1 || (*extra)[0] == 2)) return {4, (*extra)[0] == 1};
        if (header.get_int_attribute("oiio:UnassociatedAlpha", 0)) return {4, false};
    }
    fail_file("read", path,
              "it is colour-separated into " + std::to_string(channels) +
                  " ink channels that are not CMYK or CMYK with an alpha channel marked as such; only those are "
                  "converted to RGB");
}

// The reader: the one the file's first bytes name when FORMAT is given,
// else the one OpenImageIO picks. Straight alpha is kept as stored: formats
// that store it straight would otherwise be premultiplied on the way in.
std::unique_ptr<OIIO::ImageInput> open_reader(const std::string& path, const std::string& open_as,
                                              const std::string& format)
{
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    std::unique_ptr<OIIO::ImageInput> in;
    if (format.empty()) {
        in = OIIO::ImageInput::open(open_as, &config);
        // A stream has no extension to try first: every reader looked.
        if (!in && open_as != path)
            fail_file("read", path, "its content is not an image in any format the image library reads");
        if (!in) fail_file("read", path, said(oiio_error("no image format reads it"), path, open_as));
    } else {
        in = OIIO::ImageInput::create(format);
        OIIO::ImageSpec opened;
        if (!in) fail_file("read", path, oiio_error("no reader for its format (" + format + ") is available"));
        if (!in->open(open_as, opened, config)) fail_file("read", path, read_failure(*in, path, open_as));
    }
    return in;
}

// What a read needs of the header: the windows, the data window's part
// inside the display window (x0..x1, y0..y1, in both windows' coordinates),
// and how the channels hold colour and alpha.
struct Layout {
    Windows win;
    bool windowed;
    int x0, x1, y0, y1;
    int channels, alpha, colours;
    bool associated, separated;
};

// The world is the display window; the data window's pixels are put where
// they lie in it, and the rest is transparent black. Sizes, channels and
// windows are weighed against the limits before anything is allocated.
Layout layout_of(const OIIO::ImageSpec& header, const std::string& format_name, const std::string& path,
                 const std::string& open_as, std::uint64_t max_pixels)
{
    Layout l{};
    const bool has_display = header.full_width > 0 && header.full_height > 0;
    l.win = Windows{header.x, header.y, header.width, header.height,
                    has_display ? header.full_x : header.x, has_display ? header.full_y : header.y,
                    has_display ? header.full_width : header.width, has_display ? header.full_height : header.height};
    const Windows& win = l.win;
    l.windowed = win.x != win.full_x || win.y != win.full_y || win.width != win.full_width ||
                 win.height != win.full_height;
    auto check_size = [&](int w, int h, const char* what) {
        if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || header.depth != 1)
            fail_file("read", path,
                      std::string(what) + std::to_string(w) + "x" + std::to_string(h) +
                          (header.depth != 1 ? "x" + std::to_string(header.depth) : std::string()) + "; from 1x1 to " +
                          std::to_string(kMaxSide) + "x" + std::to_string(kMaxSide) + " is supported");
        if (std::uint64_t(w) * std::uint64_t(h) > max_pixels)
            fail_file("read", path, too_many_pixels(std::uint64_t(w), std::uint64_t(h), max_pixels));
    };
    check_size(win.full_width, win.full_height, l.windowed ? "its display window is " : "the image is ");
    if (l.windowed) check_size(win.width, win.height, "its data window is ");
    l.x0 = std::max(win.x, win.full_x);
    l.x1 = std::min(win.x + win.width, win.full_x + win.full_width);
    l.y0 = std::max(win.y, win.full_y);
    l.y1 = std::min(win.y + win.height, win.full_y + win.full_height);
    if (l.x0 >= l.x1 || l.y0 >= l.y1)
        fail_file("read", path,
                  "its data window (" + std::to_string(win.width) + "x" + std::to_string(win.height) + " at " +
                      std::to_string(win.x) + "," + std::to_string(win.y) + ") lies outside its display window (" +
                      std::to_string(win.full_width) + "x" + std::to_string(win.full_height) + " at " +
                      std::to_string(win.full_x) + "," + std::to_string(win.full_y) + "): it holds no pixel to show");

    const int channels = l.channels = header.nchannels;
    if (channels < 1) fail_file("read", path, "the image has no channels");
    // Every channel is read, strip by strip: more than four channels' worth
    // of the pixel limit would let a small file of a thousand channels take
    // gigabytes.
    if (std::uint64_t(channels) * std::uint64_t(win.width) * std::uint64_t(win.height) > 4 * max_pixels)
        fail_file("read", path,
                  "its " + std::to_string(channels) + " channels of " + std::to_string(win.width) + "x" +
                      std::to_string(win.height) + " pixels are more than 4 channels' worth of the limit of " +
                      std::to_string(max_pixels) + " pixels set by --max-pixels");
    // TIFF's photometric interpretation 5: separated inks, CMYK by default.
    l.separated = format_name == "tiff" && header.get_int_attribute("tiff:PhotometricInterpretation", -1) == 5 &&
                  !(channels >= 3 && header.channel_name(0) == "R");
    l.alpha = header.alpha_channel >= 0 && header.alpha_channel < channels ? header.alpha_channel
              : channels == 2 || channels == 4                             ? channels - 1
                                                                           : -1;
    bool cmyk_associated = false;
    if (l.separated) std::tie(l.alpha, cmyk_associated) = cmyk_alpha(header, path, open_as);
    l.colours = std::min(l.alpha >= 0 && l.alpha < 3 ? l.alpha : channels, 3);
    l.associated = l.alpha >= 0 &&
                   (associated_format(format_name) || (l.separated && cmyk_associated) ||
                    (format_name == "tiff" && !l.separated && !header.get_int_attribute("oiio:UnassociatedAlpha", 0)));
    return l;
}

// The image to read into: its world the display window, transparent black
// where the data window does not reach.
Image new_image(const Layout& l, const OIIO::ImageSpec& header, const ReadOptions& options, const std::string& path)
{
    const Windows& win = l.win;
    Image image;
    try {
        image.world = options.make_world ? options.make_world(win.full_width, win.full_height)
                                         : host::World(win.full_width, win.full_height);
    } catch (const std::bad_alloc&) {
        fail_file("read", path,
                  "out of memory: its " + std::to_string(win.full_width) + "x" + std::to_string(win.full_height) +
                      " pixels need " +
                      std::to_string(4ull * static_cast<unsigned long long>(win.full_width) *
                                     static_cast<unsigned long long>(win.full_height)) +
                      " bytes");
    }
    metadata_from_header(header, image);
    if (l.windowed) {
        auto extra = std::make_shared<ExtraAttributes>(*image.extra);
        extra->windows = DataWindows{l.x0, l.y0, l.x1 - l.x0, l.y1 - l.y0, win.full_x, win.full_y};
        image.extra = std::move(extra);
        for (int y = 0; y < win.full_height; ++y) {
            PF_Pixel* row = &image.world.at(0, y);
            for (int x = 0; x < win.full_width; ++x) row[x] = PF_Pixel{0, 0, 0, 0};
        }
    }
    return image;
}

// Row Y of the data window (file coordinates), 8 bits a channel as stored,
// into the world. Pixels are reached from the row's first (at() checks
// each one it is given, which would cost more than the row's copy).
void store_bytes(const Layout& l, int y, const std::uint8_t* row, host::World& world)
{
    PF_Pixel* out = &world.at(l.x0 - l.win.full_x, y - l.win.full_y);
    for (int x = l.x0; x < l.x1; ++x) {
        const std::uint8_t* s = row + static_cast<std::size_t>(x - l.win.x) * l.channels;
        PF_Pixel& p = out[x - l.x0];
        if (l.colours >= 3) {
            p.red = s[0];
            p.green = s[1];
            p.blue = s[2];
        } else {
            p.red = p.green = p.blue = s[0];
        }
        p.alpha = l.alpha >= 0 ? s[l.alpha] : 255;
    }
}

void unpremultiply(const Layout& l, float* row)
{
    if (!l.associated) return;
    for (int x = 0; x < l.win.width; ++x) {
        float* s = row + static_cast<std::size_t>(x) * l.channels;
        const float a = s[l.alpha];
        for (int c = 0; c < l.channels; ++c) {
            if (c == l.alpha) continue;
            s[c] = a > 0.0f ? s[c] / a : 0.0f;
        }
    }
}

// Inks to RGB as OpenImageIO converts CMYK: each colour is what its ink and
// the black leave of white.
void inks_to_rgb(const Layout& l, float* row)
{
    if (!l.separated) return;
    for (int x = 0; x < l.win.width; ++x) {
        float* s = row + static_cast<std::size_t>(x) * l.channels;
        const float k = 1.0f - s[3];
        s[0] = (1.0f - s[0]) * k;
        s[1] = (1.0f - s[1]) * k;
        s[2] = (1.0f - s[2]) * k;
    }
}

// Reads every row into IMAGE, a strip of scan lines or a row of tiles at a
// time (never the whole image at once): 8-bit files as stored, the rest as
// floats, un-premultiplied, inks to RGB and TO_SRGB applied, then rounded
// to 8 bits with the clamped pixels counted. Returns what a reader that
// decoded only part of a damaged file said of it, empty when it said
// nothing.
std::string read_rows(OIIO::ImageInput& in, const OIIO::ImageSpec& header, const Layout& l, bool exact8,
                      const ColourTransform& to_srgb, Image& image, const std::string& path,
                      const std::string& open_as)
{
    const Windows& win = l.win;
    std::string damage;
    RowScratch scratch;
    const bool tiled = header.tile_width > 0;
    const int strip = tiled ? std::max(1, header.tile_height) : kStrip;
    const std::size_t row_values = static_cast<std::size_t>(win.width) * l.channels;
    std::vector<std::uint8_t> bytes;
    std::vector<float> floats;
    // Tiles from the data window's first row (their rows start there);
    // scan lines from the first row shown.
    const int first = tiled ? win.y : l.y0, last = tiled ? win.y + win.height : l.y1;
    for (int r0 = first; r0 < last; r0 += strip) {
        const int r1 = std::min(last, r0 + strip);
        const OIIO::TypeDesc type = exact8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::FLOAT;
        void* data = nullptr;
        if (exact8) {
            bytes.resize(row_values * static_cast<std::size_t>(r1 - r0));
            data = bytes.data();
        } else {
            floats.resize(row_values * static_cast<std::size_t>(r1 - r0));
            data = floats.data();
        }
        const bool ok = tiled ? in.read_tiles(0, 0, win.x, win.x + win.width, r0, r1, header.z, header.z + 1, 0,
                                              l.channels, type, data)
                              : in.read_scanlines(0, 0, r0, r1, 0, 0, l.channels, type, data);
        if (!ok) fail_file("read", path, read_failure(in, path, open_as));
        // A reader that decodes only part of a damaged file may say so and
        // still succeed: the image is used, with a warning naming the damage.
        if (in.has_error()) {
            const std::string e = said(in.geterror(), path, open_as);
            if (!e.empty() && damage.find(e) == std::string::npos) damage += (damage.empty() ? "" : "; ") + e;
        }
        for (int y = std::max(r0, l.y0); y < std::min(r1, l.y1); ++y) {
            const std::size_t at = row_values * static_cast<std::size_t>(y - r0);
            if (exact8) {
                store_bytes(l, y, bytes.data() + at, image.world);
            } else {
                unpremultiply(l, floats.data() + at);
                inks_to_rgb(l, floats.data() + at);
                floats_to_pixels(floats.data() + at + static_cast<std::size_t>(l.x0 - win.x) * l.channels,
                                 l.x1 - l.x0, l.channels, l.alpha, false, to_srgb,
                                 &image.world.at(l.x0 - win.full_x, y - win.full_y), image.encoding.clamped, scratch);
            }
        }
    }
    return damage;
}

Image read_oiio(const std::string& path, const std::string& open_as, const std::string& format,
                const ReadOptions& options)
{
    std::unique_ptr<OIIO::ImageInput> in = open_reader(path, open_as, format);
    const OIIO::ImageSpec header = in->spec();
    const std::string format_name = in->format_name();
    const Layout l = layout_of(header, format_name, path, open_as, options.max_pixels);
    Image image = new_image(l, header, options, path);
    image.encoding = source_encoding(header, format_name, options.colour);
    ColourTransform to_srgb;
    try {
        if (image.encoding.converted) to_srgb = colour_transform(image.encoding.space, "sRGB");
    } catch (const std::runtime_error& e) {
        fail_file("read", path, e.what());
    }
    const bool exact8 = header.format == OIIO::TypeDesc::UINT8 && header.channelformats.empty() && !l.associated &&
                        !l.separated && to_srgb.identity();
    const std::string damage = read_rows(*in, header, l, exact8, to_srgb, image, path, open_as);
    in->close();
    if (!damage.empty())
        options.warn(path, "only part of the image could be decoded, the rest is as the decoder filled it in: " + damage);
    return image;
}

}  // namespace

}  // namespace velto::imageio

namespace velto::imageio {
namespace {

// The attribute list, then the data windows as six numbers when there are.
std::string save_extra(const ExtraAttributes& extra)
{
    std::string out = save_attributes(extra.list);
    std::string size = std::to_string(out.size()) + "\n";
    if (extra.windows) {
        const DataWindows& w = *extra.windows;
        for (int v : {w.x, w.y, w.width, w.height, w.full_x, w.full_y}) out += " " + std::to_string(v);
    }
    return size + out;
}

std::shared_ptr<const ExtraAttributes> load_extra(const std::string& bytes)
{
    auto extra = std::make_shared<ExtraAttributes>();
    const std::size_t line = bytes.find('\n');
    if (line == std::string::npos || line > 20) throw FileError("the image's attributes were passed on malformed");
    const std::size_t size = std::strtoull(bytes.c_str(), nullptr, 10);
    if (size > bytes.size() - line - 1) throw FileError("the image's attributes were passed on malformed");
    extra->list = load_attributes(bytes.substr(line + 1, size));
    const std::string rest = bytes.substr(line + 1 + size);
    if (!rest.empty()) {
        DataWindows w{};
        if (std::sscanf(rest.c_str(), "%d %d %d %d %d %d", &w.x, &w.y, &w.width, &w.height, &w.full_x, &w.full_y) != 6)
            throw FileError("the image's attributes were passed on malformed");
        extra->windows = w;
    }
    return extra;
}

}  // namespace
}  // namespace velto::imageio

extern "C" __attribute__((visibility("default"))) const velto::imageio::OiioModule* velto_oiio_module()
{
    static const velto::imageio::OiioModule module{velto::imageio::kOiioModuleVersion, velto::imageio::read_oiio,
                                               velto::imageio::write_oiio, velto::imageio::claims, velto::imageio::extensions,
                                               velto::imageio::read_oiio_header,
                                               velto::imageio::save_extra, velto::imageio::load_extra,
                                               velto::imageio::depths, velto::imageio::colour_space_problem};
    return &module;
}

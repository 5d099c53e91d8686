// Colour conversions through OpenImageIO's ColorConfig (OpenColorIO when
// $OCIO names a config, else OpenImageIO's own built-in spaces).
#include "convert_oiio.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace velto::imageio {

namespace {

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The configuration is read once; its errors (no $OCIO is one) are kept
// apart from OpenImageIO's per-thread error, which would otherwise show in
// the next file's message.
struct Config {
    std::mutex mutex;
    OIIO::ColorConfig config;
    std::string load_error;
    std::map<std::pair<std::string, std::string>, ColourTransform> transforms;
    Config()
    {
        if (const char* ocio = std::getenv("OCIO"); ocio && *ocio && config.has_error())
            load_error = config.geterror();
        else
            config.geterror();
    }
};

Config& config()
{
    static Config c;
    return c;
}

A_u_char to8(float v, bool& clamped)
{
    if (!(v > 0.0f)) {  // NaN too
        clamped |= !(v == 0.0f);
        return 0;
    }
    if (v >= 1.0f) {
        clamped |= v > 1.0f;
        return 255;
    }
    return static_cast<A_u_char>(std::lround(v * 255.0f));
}

}  // namespace

void ColourTransform::apply(float* rgba, std::size_t count) const
{
    // Rows of at most a world's width, so the sizes fit the int OpenImageIO takes.
    constexpr std::size_t kRun = 32767;
    for (const OIIO::ColorProcessorHandle& p : steps_)
        for (std::size_t at = 0; at < count; at += kRun) {
            const int n = static_cast<int>(std::min(kRun, count - at));
            p->apply(rgba + 4 * at, n, 1, 4, sizeof(float), 4 * sizeof(float),
                     static_cast<OIIO::stride_t>(4 * sizeof(float)) * n);
        }
}

ColourTransform colour_transform(const std::string& from, const std::string& to)
{
    ColourTransform t;
    if (lower(from) == lower(to)) return t;
    Config& c = config();
    std::lock_guard lock(c.mutex);
    const auto key = std::make_pair(from, to);
    if (auto found = c.transforms.find(key); found != c.transforms.end()) return found->second;
    auto make = [&c](const std::string& a, const std::string& b) {
        OIIO::ColorProcessorHandle p = c.config.createColorProcessor(a, b);
        c.config.geterror();
        OIIO::geterror();
        return p;
    };
    if (OIIO::ColorProcessorHandle direct = make(from, to)) {
        t.steps_.push_back(direct);
    } else {
        // OpenImageIO's built-in spaces convert to and from linear only.
        const bool from_linear = lower(from) == "linear", to_linear = lower(to) == "linear";
        OIIO::ColorProcessorHandle first = from_linear ? nullptr : make(from, "linear");
        OIIO::ColorProcessorHandle second = to_linear ? nullptr : make("linear", to);
        if ((!from_linear && !first) || (!to_linear && !second))
            throw std::runtime_error("no conversion from colour space '" + from + "' to '" + to + "' is known");
        if (first) t.steps_.push_back(first);
        if (second) t.steps_.push_back(second);
    }
    c.transforms.emplace(key, t);
    return t;
}

std::string colour_space_problem(const std::string& name)
{
    auto converts = [](const std::string& n) {
        try {
            colour_transform(n, "sRGB");
            colour_transform("sRGB", n);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    };
    if (!name.empty() && converts(name)) return {};
    Config& c = config();
    std::vector<std::string> names;
    {
        std::lock_guard lock(c.mutex);
        names = c.config.getColorSpaceNames();
        c.config.geterror();
    }
    std::string valid = "auto, none";
    for (const std::string& n : names)
        if (converts(n)) valid += ", " + n;
    const char* ocio = std::getenv("OCIO");
    std::string source;
    if (!ocio || !*ocio)
        source = "OpenImageIO's built-in spaces; $OCIO may name an OpenColorIO config for more";
    else if (!c.load_error.empty())
        source = "OpenImageIO's built-in spaces, since the OpenColorIO config $OCIO names ('" + std::string(ocio) +
                 "') did not load: " + c.load_error;
    else
        source = "the OpenColorIO config '" + std::string(ocio) + "'";
    return "--colorspace '" + name + "': no colour space of that name converts to and from sRGB; valid: " + valid +
           " (" + source + ")";
}

bool colour_space_linear(const std::string& name)
{
    const std::string n = lower(name);
    if (n == "linear" || n == "scene_linear" || n == "scene-linear") return true;
    // A space is linear when its conversion to linear is: it scales every
    // value by the same factor (a matrix, as between linear primaries)
    // and keeps 0. OpenImageIO's own answer looks at the name only.
    try {
        const ColourTransform t = colour_transform(name, "linear");
        float v[4][4] = {{0, 0, 0, 1}, {0.05f, 0.1f, 0.02f, 1}, {0.2f, 0.4f, 0.08f, 1}, {0.8f, 1.6f, 0.32f, 1}};
        t.apply(&v[0][0], 4);
        auto near = [](float a, float b) { return std::fabs(a - b) <= 1e-3f * std::max(1.0f, std::fabs(b)); };
        for (int c = 0; c < 3; ++c) {
            if (!near(v[0][c], 0.0f)) return false;
            if (!near(v[2][c], 4 * v[1][c]) || !near(v[3][c], 16 * v[1][c])) return false;
        }
        return true;
    } catch (const std::runtime_error&) {
    }
    Config& c = config();
    std::lock_guard lock(c.mutex);
    const bool linear = c.config.isColorSpaceLinear(name);
    c.config.geterror();
    return linear;
}

bool colour_space_srgb(const std::string& name) { return lower(name) == "srgb"; }

Encoding source_encoding(const OIIO::ImageSpec& header, const std::string& format, const ColourChoice& choice)
{
    Encoding e;
    OIIO::TypeDesc deepest = header.format;
    for (const OIIO::TypeDesc& t : header.channelformats)
        if (t.size() > deepest.size()) deepest = t;
    switch (deepest.basetype) {
    case OIIO::TypeDesc::UINT8:
    case OIIO::TypeDesc::INT8: e.depth = Depth::u8; break;
    case OIIO::TypeDesc::HALF: e.depth = Depth::half; break;
    case OIIO::TypeDesc::FLOAT:
    case OIIO::TypeDesc::DOUBLE: e.depth = Depth::f32; break;
    default: e.depth = Depth::u16; break;
    }
    e.managed = choice.mode != ColourChoice::Mode::none;
    if (choice.mode == ColourChoice::Mode::named) {
        e.space = choice.name;
        e.linear = colour_space_linear(choice.name);
        e.converted = !colour_space_srgb(choice.name);
        return e;
    }
    const std::string said = header.get_string_attribute("oiio:ColorSpace");
    if (!said.empty()) {
        e.space = said;
        e.linear = colour_space_linear(said);
    } else if (linear_format(format)) {
        e.space = "linear";
        e.linear = true;
    }
    // Only scene-linear values are converted: other labels (a PNM's Rec709,
    // a DPX's log) are display values the effects take as they are.
    e.converted = e.managed && e.linear;
    return e;
}

void floats_to_pixels(const float* row, int width, int channels, int alpha, bool associated,
                      const ColourTransform& transform, PF_Pixel* out, std::uint64_t& clamped,
                      RowScratch& scratch)
{
    const std::size_t w = static_cast<std::size_t>(width);
    scratch.rgba.resize(4 * w);
    scratch.flags.resize(w);
    const int colours = std::min(alpha >= 0 && alpha < 3 ? alpha : channels, 3);
    for (std::size_t x = 0; x < w; ++x) {
        const float* s = row + x * static_cast<std::size_t>(channels);
        float* d = scratch.rgba.data() + 4 * x;
        // Not a number reads as 0 (and counts as clamped) before any
        // conversion, which could make anything of it.
        bool nan = false;
        auto number = [&nan](float v) {
            nan |= std::isnan(v);
            return std::isnan(v) ? 0.0f : v;
        };
        const float a = alpha >= 0 ? number(s[alpha]) : 1.0f;
        for (int c = 0; c < 3; ++c) {
            const float v = number(s[colours >= 3 ? c : 0]);
            d[c] = !associated ? v : a > 0.0f ? v / a : 0.0f;
        }
        d[3] = a;
        scratch.flags[x] = nan ? 1 : 0;
    }
    transform.apply(scratch.rgba.data(), w);
    for (std::size_t x = 0; x < w; ++x) {
        const float* d = scratch.rgba.data() + 4 * x;
        bool out_of_range = scratch.flags[x] != 0;
        PF_Pixel& p = out[x];
        p.red = to8(d[0], out_of_range);
        p.green = to8(d[1], out_of_range);
        p.blue = to8(d[2], out_of_range);
        p.alpha = to8(d[3], out_of_range);
        clamped += out_of_range ? 1 : 0;
    }
}

void pixels_to_floats(const PF_Pixel* row, int width, int channels, bool associated,
                      const ColourTransform& transform, float* out, RowScratch& scratch)
{
    const std::size_t w = static_cast<std::size_t>(width);
    scratch.rgba.resize(4 * w);
    for (std::size_t x = 0; x < w; ++x) {
        float* d = scratch.rgba.data() + 4 * x;
        d[0] = row[x].red / 255.0f;
        d[1] = row[x].green / 255.0f;
        d[2] = row[x].blue / 255.0f;
        d[3] = row[x].alpha / 255.0f;
    }
    transform.apply(scratch.rgba.data(), w);
    for (std::size_t x = 0; x < w; ++x) {
        const float* s = scratch.rgba.data() + 4 * x;
        float* d = out + x * static_cast<std::size_t>(channels);
        const float a = associated ? s[3] : 1.0f;
        for (int c = 0; c < 3; ++c) d[c] = s[c] * a;
        if (channels > 3) d[3] = s[3];
    }
}

OIIO::TypeDesc depth_type(Depth d)
{
    switch (d) {
    case Depth::u8: return OIIO::TypeDesc::UINT8;
    case Depth::u16: return OIIO::TypeDesc::UINT16;
    case Depth::half: return OIIO::TypeDesc::HALF;
    case Depth::f32: return OIIO::TypeDesc::FLOAT;
    }
    return OIIO::TypeDesc::UINT8;
}

}  // namespace velto::imageio

#include "frei0r_strings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errors.h"

namespace velto::cli {

namespace {

using frei0r::value_count;

// Compares just the components the type uses, and exactly, with no tolerance: any difference in
// the doubles counts as a change.
bool same(const frei0r::Value& a, const frei0r::Value& b, frei0r::Type type)
{
    for (int i = 0; i < value_count(type); ++i)
        if (a.v[i] != b.v[i]) return false;
    return true;
}

// The shortest text of V (from 6 significant digits up) that gives the
// parameter exactly its current value when a tool hands it back, so that
// 128 of 255 reads 0.501961 and a fine float slider keeps every digit.
std::vector<std::string> texts(const host::Param& param, frei0r::Type type, const frei0r::Value& v, int width,
                               int height)
{
    std::vector<std::string> best;
    // Seventeen significant digits reproduce any double, so the search ends there; if no text
    // gives the same bytes, the 17-digit one is returned.
    for (int digits = 6; digits <= 17; ++digits) {
        std::vector<std::string> t;
        frei0r::Value back;
        for (int i = 0; i < value_count(type); ++i) {
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.*g", digits, v.v[i]);
            t.emplace_back(buf);
            back.v[i] = std::strtod(buf, nullptr);
        }
        // The trial starts as a copy of the parameter, so bytes of the union that set_value leaves
        // alone compare equal in the memcmp below.
        host::Param copy = param;
        frei0r::set_value(copy, back, width > 0 ? width : 1, height > 0 ? height : 1);
        best = t;
        if (std::memcmp(&copy.def.u, &param.def.u, sizeof param.def.u) == 0) break;
    }
    return best;
}

// GStreamer's frei0r element names a property after the parameter: letters
// in lower case, every other character '-'.
std::string gst_name(const std::string& name)
{
    // Works byte by byte: "Blur Size" gives "blur-size", and a UTF-8 character of two bytes
    // normally gives two dashes. The unsigned char matters because isalnum is undefined for
    // negative values.
    std::string out;
    for (unsigned char c : name) out += std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '-';
    return out;
}

// A place in pixels as --set takes it: "-5", "2.5".
std::string pixels(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

std::string hex_colour(const host::Param& p)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", p.def.u.cd.value.red, p.def.u.cd.value.green,
                  p.def.u.cd.value.blue);
    return buf;
}

// One changed frei0r parameter as melt's and gst-launch's command lines set
// it, a row for each frei0r type.
struct ToolSetting {
    std::size_t index;                    // its place among the frei0r parameters
    const std::string& gst;               // its GStreamer property name
    const std::vector<std::string>& t;    // its values' shortest exact texts
    const frei0r::Value& value;
    const host::Param& param;
    const std::string& name;              // its registered name
};

void bool_setting(const ToolSetting& s, std::string& melt, std::string& gst, std::string&)
{
    melt += " " + std::to_string(s.index) + "=" + (s.value.v[0] >= 0.5 ? "1" : "0");
    gst += " " + s.gst + "=" + (s.value.v[0] >= 0.5 ? "true" : "false");
}

void double_setting(const ToolSetting& s, std::string& melt, std::string& gst, std::string&)
{
    melt += " " + std::to_string(s.index) + "=" + s.t[0];
    gst += " " + s.gst + "=" + s.t[0];
}

void color_setting(const ToolSetting& s, std::string& melt, std::string& gst, std::string&)
{
    melt += " " + std::to_string(s.index) + "=" + hex_colour(s.param);
    gst += " " + s.gst + "-r=" + s.t[0] + " " + s.gst + "-g=" + s.t[1] + " " + s.gst + "-b=" + s.t[2];
}

// MLT never sets a frei0r position.
void position_setting(const ToolSetting& s, std::string&, std::string& gst, std::string& melt_cannot)
{
    if (melt_cannot.empty()) melt_cannot = s.name;
    gst += " " + s.gst + "-x=" + s.t[0] + " " + s.gst + "-Y=" + s.t[1];
}

struct ToolSyntax {
    frei0r::Type type;
    void (*add)(const ToolSetting& s, std::string& melt, std::string& gst, std::string& melt_cannot);
};

const ToolSyntax kToolSyntax[] = {
    {frei0r::Type::Bool, bool_setting},
    {frei0r::Type::Double, double_setting},
    {frei0r::Type::Color, color_setting},
    {frei0r::Type::Position, position_setting},
};

const ToolSyntax& tool_syntax(frei0r::Type type)
{
    for (const ToolSyntax& t : kToolSyntax)
        if (t.type == type) return t;
    return kToolSyntax[1];
}

}  // namespace

// Entry k belongs to entry k of frei0r_params, whose index field leads to the host's own
// parameter. An unknown size counts as 1x1, which still lets two snapshots be compared.
std::vector<frei0r::Value> frei0r_values(host::Host& host, int width, int height)
{
    std::vector<frei0r::Value> values;
    for (const frei0r::Frei0rParam& f : frei0r::frei0r_params(host.params()))
        values.push_back(frei0r::get_value(host.params()[f.index], width > 0 ? width : 1, height > 0 ? height : 1));
    return values;
}

std::string frei0r_strings(host::Host& host, const std::string& effect_name,
                           const std::vector<frei0r::Value>& before, int width, int height)
{
    const std::vector<frei0r::Frei0rParam> list = frei0r::frei0r_params(host.params());
    const std::vector<frei0r::Value> now = frei0r_values(host, width, height);
    const std::string plugin = frei0r::plugin_file_name(effect_name);
    std::string element = plugin;
    for (char& c : element)
        if (c == '_') c = '-';

    // ffmpeg takes values by position: every one up to the last that changed.
    std::size_t last = 0;
    for (std::size_t k = 0; k < list.size(); ++k)
        if (!same(before[k], now[k], list[k].type)) last = k + 1;
    std::string ffmpeg, melt, gst, melt_cannot;
    for (std::size_t k = 0; k < list.size(); ++k) {
        const frei0r::Frei0rParam& f = list[k];
        const host::Param& p = host.params()[f.index];
        const bool changed = !same(before[k], now[k], f.type);
        if (f.type == frei0r::Type::Position && width <= 0 && (k < last))
            throw UsageError("--frei0r: the point '" + f.name +
                             "' is written as fractions of the frame: give --size WxH of the frames it is for");
        // frei0r points are fractions from 0 to 1 of the frame's size, and
        // the filter clamps any other: a point outside the frame has no
        // frei0r form, and the clamped one would put the stamp elsewhere
        // than render does. Every point is written once the size is known.
        if (f.type == frei0r::Type::Position && width > 0) {
            const double x = p.def.u.td.x_value / 65536.0, y = p.def.u.td.y_value / 65536.0;
            if (x < 0 || x > width || y < 0 || y > height) {
                const bool dephault = p.def.u.td.x_value == p.def.u.td.x_dephault &&
                                      p.def.u.td.y_value == p.def.u.td.y_dephault;
                throw UsageError("--frei0r: the point '" + f.name + "' at " + pixels(x) + "," + pixels(y) +
                                 (dephault ? " (its default)" : "") + " lies outside the " + std::to_string(width) +
                                 "x" + std::to_string(height) + " frame; frei0r points run from 0,0 to " +
                                 std::to_string(width) + "," + std::to_string(height) +
                                 " on it (fractions 0 to 1): set it inside with --set '" + f.name + "=X,Y'");
            }
        }
        const std::vector<std::string> t = texts(p, f.type, now[k], width, height);
        std::string joined;
        for (std::size_t i = 0; i < t.size(); ++i) joined += (i ? "/" : "") + t[i];
        if (k < last) {
            ffmpeg += (k ? "|" : "") + (f.type == frei0r::Type::Bool ? std::string(now[k].v[0] >= 0.5 ? "y" : "n")
                                                                      : joined);
        }
        const std::string name = gst_name(f.name);
        // GStreamer starts a point it is not told at a fraction of a frame
        // size of its own, not at the parameter's place in pixels: with the
        // frame's size known, every point is written.
        if (f.type == frei0r::Type::Position && width > 0 && !changed)
            gst += " " + name + "-x=" + t[0] + " " + name + "-Y=" + t[1];
        if (!changed) continue;
        const ToolSetting setting{k, name, t, now[k], p, f.name};
        tool_syntax(f.type).add(setting, melt, gst, melt_cannot);
    }

    std::string text = "\nThese settings as frei0r parameters";
    bool any_point = false;
    for (const frei0r::Frei0rParam& f : list) any_point = any_point || f.type == frei0r::Type::Position;
    if (width > 0 && any_point)
        text += " (points as fractions of a " + std::to_string(width) + "x" + std::to_string(height) +
                " frame; melt cannot set them)";
    else if (any_point)
        text += " (points unset: GStreamer starts them at its own fractions; give --size WxH to write them)";
    text += ", in commands that filter in.png into out.png:\n";
    text += "  ffmpeg -v error -i in.png -vf \"frei0r=" + plugin + (ffmpeg.empty() ? "" : ":" + ffmpeg) +
            "\" -pix_fmt rgba -y out.png\n";
    if (melt_cannot.empty())
        text += "  melt -silent avformat:in.png in=0 out=0 -filter frei0r." + plugin + melt +
                " -consumer avformat:out.png vcodec=png pix_fmt=rgba update=1\n";
    else
        text += "  (no melt command: MLT never sets a frei0r point, such as '" + melt_cannot + "')\n";
    text += "  gst-launch-1.0 -q filesrc location=in.png ! pngdec ! videoconvert ! frei0r-filter-" + element + gst +
            " ! videoconvert ! video/x-raw,format=RGBA ! pngenc ! filesink location=out.png\n";
    return text;
}

}  // namespace velto::cli

#include "frei0r_params.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "velto_ae_effect_framework.h"

namespace velto::frei0r {
namespace {

double clamp01(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

// Nearest integer of a value already known to lie within the 32-bit range
// (the callers interpolate between two 32-bit ends, or scale a fraction by a
// frame size); saturating anyway, so no conversion is ever undefined.
std::int32_t round_to_int32(double x) {
    if (!(x > -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    if (!(x < 2147483647.0)) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::lround(x));
}

// A 32-bit value placed between two 32-bit ends, as a fraction 0..1.
double fraction_between(double value, double lo, double hi) {
    if (hi == lo) return 0.0;
    return clamp01((value - lo) / (hi - lo));
}

std::int32_t between(double fraction, double lo, double hi) {
    return round_to_int32(lo + fraction * (hi - lo));
}

std::string number(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", x);
    return text;
}

constexpr double kFixedOne = 65536.0;

bool shown(PF_ParamType type) {
    switch (type) {
    case PF_Param_LAYER:
    case PF_Param_PATH:
    case PF_Param_GROUP_START:
    case PF_Param_GROUP_END:
        return false;
    default:
        return true;
    }
}

Type type_of(PF_ParamType type) {
    switch (type) {
    case PF_Param_CHECKBOX: return Type::Bool;
    case PF_Param_COLOR: return Type::Color;
    case PF_Param_POINT: return Type::Position;
    default: return Type::Double;
    }
}

std::string popup_bins(const host::Param& p) {
    const int n = p.def.u.pd.num_choices;
    if (n < 1) return "a pop-up without choices";
    std::string text;
    for (int k = 0; k < n; ++k) {
        std::string choice = k < static_cast<int>(p.choices.size())
                                 ? p.choices[k]
                                 : "choice " + std::to_string(k + 1);
        if (k) text += ", ";
        if (n == 1)
            text += choice + " always";
        else if (k == n - 1)
            text += choice + " from " + number(static_cast<double>(k) / n);
        else
            text += choice + " below " + number(static_cast<double>(k + 1) / n);
    }
    return text;
}

std::string explain(const host::Param& p) {
    const PF_ParamDef& d = p.def;
    switch (d.param_type) {
    case PF_Param_CHECKBOX: {
        std::string text = "off below 0.5, on from 0.5";
        if (!p.name_right.empty()) text += " (" + p.name_right + ")";
        return text;
    }
    case PF_Param_COLOR:
        return "red/green/blue, each 0 to 1 for 0 to 255";
    case PF_Param_POINT:
        return "x/y as fractions of the frame's width and height";
    case PF_Param_POPUP:
        return popup_bins(p);
    case PF_Param_FLOAT_SLIDER:
        return "0 is " + number(d.u.fs_d.valid_min) + ", 1 is " + number(d.u.fs_d.valid_max);
    case PF_Param_FIX_SLIDER:
        return "0 is " + number(d.u.fd.valid_min / kFixedOne) + ", 1 is " +
               number(d.u.fd.valid_max / kFixedOne);
    case PF_Param_ANGLE:
        return "0 is 0 degrees, 1 is 360 degrees";
    default:
        return "integer, 0 is " + std::to_string(d.u.sd.valid_min) + ", 1 is " +
               std::to_string(d.u.sd.valid_max) + ", rounded to the nearest";
    }
}

}  // namespace

std::vector<Frei0rParam> frei0r_params(const std::vector<host::Param>& params) {
    std::vector<Frei0rParam> out;
    for (std::size_t i = 1; i < params.size(); ++i) {
        const host::Param& p = params[i];
        if (!shown(p.def.param_type)) continue;
        out.push_back({static_cast<PF_ParamIndex>(i), type_of(p.def.param_type), p.name,
                       explain(p)});
    }
    return out;
}

void set_value(host::Param& param, const Value& value, int width, int height) {
    PF_ParamDef& d = param.def;
    const int count = d.param_type == PF_Param_COLOR ? 3 : d.param_type == PF_Param_POINT ? 2 : 1;
    for (int k = 0; k < count; ++k)
        if (std::isnan(value.v[k])) return;
    const double v = clamp01(value.v[0]);
    switch (d.param_type) {
    case PF_Param_CHECKBOX:
        d.u.bd.value = v >= 0.5 ? 1 : 0;
        break;
    case PF_Param_COLOR: {
        auto channel = [&](int k) {
            return static_cast<A_u_char>(std::lround(clamp01(value.v[k]) * 255.0));
        };
        d.u.cd.value.red = channel(0);
        d.u.cd.value.green = channel(1);
        d.u.cd.value.blue = channel(2);
        break;
    }
    case PF_Param_POINT:
        d.u.td.x_value = round_to_int32(v * width * kFixedOne);
        d.u.td.y_value = round_to_int32(clamp01(value.v[1]) * height * kFixedOne);
        break;
    case PF_Param_POPUP: {
        const int n = d.u.pd.num_choices;
        if (n < 1) break;
        d.u.pd.value = std::min(n, 1 + static_cast<int>(std::floor(v * n)));
        break;
    }
    case PF_Param_FLOAT_SLIDER:
        d.u.fs_d.value = d.u.fs_d.valid_min +
                         v * (static_cast<double>(d.u.fs_d.valid_max) - d.u.fs_d.valid_min);
        break;
    case PF_Param_FIX_SLIDER:
        d.u.fd.value = between(v, d.u.fd.valid_min, d.u.fd.valid_max);
        break;
    case PF_Param_ANGLE:
        d.u.ad.value = round_to_int32(v * 360.0 * kFixedOne);
        break;
    case PF_Param_LAYER:
    case PF_Param_PATH:
    case PF_Param_GROUP_START:
    case PF_Param_GROUP_END:
        break;
    default:
        d.u.sd.value = between(v, d.u.sd.valid_min, d.u.sd.valid_max);
        break;
    }
}

Value get_value(const host::Param& param, int width, int height) {
    const PF_ParamDef& d = param.def;
    Value out;
    switch (d.param_type) {
    case PF_Param_CHECKBOX:
        out.v[0] = d.u.bd.value ? 1.0 : 0.0;
        break;
    case PF_Param_COLOR:
        out.v[0] = d.u.cd.value.red / 255.0;
        out.v[1] = d.u.cd.value.green / 255.0;
        out.v[2] = d.u.cd.value.blue / 255.0;
        break;
    case PF_Param_POINT:
        out.v[0] = width > 0 ? clamp01(d.u.td.x_value / kFixedOne / width) : 0.0;
        out.v[1] = height > 0 ? clamp01(d.u.td.y_value / kFixedOne / height) : 0.0;
        break;
    case PF_Param_POPUP: {
        const int n = d.u.pd.num_choices;
        // The middle of the choice's bin, so that setting it back picks it again.
        if (n >= 1) out.v[0] = clamp01((d.u.pd.value - 0.5) / n);
        break;
    }
    case PF_Param_FLOAT_SLIDER:
        out.v[0] = fraction_between(d.u.fs_d.value, d.u.fs_d.valid_min, d.u.fs_d.valid_max);
        break;
    case PF_Param_FIX_SLIDER:
        out.v[0] = fraction_between(d.u.fd.value, d.u.fd.valid_min, d.u.fd.valid_max);
        break;
    case PF_Param_ANGLE:
        out.v[0] = clamp01(d.u.ad.value / kFixedOne / 360.0);
        break;
    case PF_Param_LAYER:
    case PF_Param_PATH:
    case PF_Param_GROUP_START:
    case PF_Param_GROUP_END:
        break;
    default:
        out.v[0] = fraction_between(d.u.sd.value, d.u.sd.valid_min, d.u.sd.valid_max);
        break;
    }
    return out;
}

const char* type_name(Type type) {
    switch (type) {
    case Type::Bool: return "bool";
    case Type::Color: return "color";
    case Type::Position: return "position";
    case Type::Double: break;
    }
    return "double";
}

std::string ffmpeg_text(Type type, const Value& value) {
    switch (type) {
    case Type::Bool: return value.v[0] >= 0.5 ? "y" : "n";
    case Type::Color:
        return number(value.v[0]) + "/" + number(value.v[1]) + "/" + number(value.v[2]);
    case Type::Position: return number(value.v[0]) + "/" + number(value.v[1]);
    case Type::Double: break;
    }
    return number(value.v[0]);
}

std::string plugin_file_name(const std::string& effect_name) {
    std::string name;
    for (unsigned char ch : effect_name)
        name += std::isalnum(ch) ? static_cast<char>(std::tolower(ch)) : '_';
    return name;
}

std::string describe(const std::string& effect_name, const std::vector<host::Param>& params) {
    const std::vector<Frei0rParam> list = frei0r_params(params);
    const std::string plugin_name = plugin_file_name(effect_name);
    std::string element = plugin_name;
    std::replace(element.begin(), element.end(), '_', '-');

    // Defaults as ffmpeg takes them; a point's default is a place in pixels,
    // which is a different fraction on every frame size.
    std::vector<std::string> defaults;
    for (const Frei0rParam& f : list) {
        const PF_ParamDef& d = params[f.index].def;
        defaults.push_back(f.type == Type::Position
                               ? number(d.u.td.x_value / kFixedOne) + "," +
                                     number(d.u.td.y_value / kFixedOne) + " px"
                               : ffmpeg_text(f.type, get_value(params[f.index], 1, 1)));
    }
    std::size_t name_width = 4, type_width = 4, default_width = 7;
    for (std::size_t k = 0; k < list.size(); ++k) {
        name_width = std::max(name_width, list[k].name.size());
        type_width = std::max(type_width, std::string(type_name(list[k].type)).size());
        default_width = std::max(default_width, defaults[k].size());
    }
    auto pad = [](std::string s, std::size_t n) { return s.append(n > s.size() ? n - s.size() : 0, ' '); };

    std::string text = effect_name + " as a frei0r filter: " + plugin_name + ".so (ffmpeg -vf frei0r=" +
                       plugin_name + ", melt -filter frei0r." + plugin_name + ", GStreamer frei0r-filter-" +
                       element + ")\n";
    text += "Parameters in order: ffmpeg takes them by position separated by '|', melt by number (2=0.5),\n"
            "GStreamer by name with '-' for spaces (colours as NAME-r/-g/-b, points as NAME-x/-Y).\n"
            "Doubles run from 0 to 1; booleans are y/n in ffmpeg; colours r/g/b; points x/y.\n";
    text += pad(" #", 4) + pad("name", name_width) + "  " + pad("type", type_width) + "  " +
            pad("default", default_width) + "  0 to 1\n";
    // The example stops before the first point, whose default ffmpeg could
    // only be given as a fraction of one frame size.
    std::string example;
    bool example_open = true;
    for (std::size_t k = 0; k < list.size(); ++k) {
        const Frei0rParam& f = list[k];
        std::string index = std::to_string(k);
        text += pad(std::string(3 - std::min<std::size_t>(3, index.size()), ' ') + index, 4) +
                pad(f.name, name_width) + "  " + pad(type_name(f.type), type_width) + "  " +
                pad(defaults[k], default_width) + "  " + f.explanation + "\n";
        example_open = example_open && f.type != Type::Position &&
                       params[f.index].def.uu.id <= NS_AE_LAST_EFFECT_ID;
        if (example_open) example += (k ? "|" : "") + defaults[k];
    }
    if (!example.empty())
        text += "The effect's own parameters at their defaults (those left off at the end keep theirs):\n"
                "  ffmpeg -i in.mp4 -vf \"frei0r=" + plugin_name + ":" + example + "\" out.mp4\n";
    return text;
}

}  // namespace velto::frei0r

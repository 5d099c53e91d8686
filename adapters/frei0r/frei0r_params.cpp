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

std::string number(double x)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", x);
    return text;
}

constexpr double kFixedOne = 65536.0;

int value_count(Type type)
{
    return type == Type::Color ? 3 : type == Type::Position ? 2 : 1;
}

}  // namespace

std::vector<Frei0rParam> frei0r_params(const std::vector<host::Param>& params)
{
    std::vector<Frei0rParam> out;
    for (std::size_t i = 1; i < params.size(); ++i) {
        const host::Param& p = params[i];
        const KindMapping& f = kind_mapping(p.def.param_type);
        if (!f.shown) continue;
        out.push_back({static_cast<PF_ParamIndex>(i), f.type, p.name, f.explain(p)});
    }
    return out;
}

void set_value(host::Param& param, const Value& value, int width, int height)
{
    const KindMapping& f = kind_mapping(param.def.param_type);
    for (int k = 0; k < value_count(f.type); ++k)
        if (std::isnan(value.v[k])) return;
    f.set_value(param, value.v, width, height);
}

Value get_value(const host::Param& param, int width, int height)
{
    Value out;
    kind_mapping(param.def.param_type).get_value(param, out.v, width, height);
    return out;
}

Value read_record(Type type, const void* record)
{
    Value v;
    switch (type) {
    case Type::Color: {
        const auto* c = static_cast<const ColorRecord*>(record);
        v.v[0] = c->r;
        v.v[1] = c->g;
        v.v[2] = c->b;
        break;
    }
    case Type::Position: {
        const auto* pos = static_cast<const PositionRecord*>(record);
        v.v[0] = pos->x;
        v.v[1] = pos->y;
        break;
    }
    case Type::Bool:
    case Type::Double: v.v[0] = *static_cast<const double*>(record); break;
    }
    return v;
}

void write_record(Type type, const Value& value, void* record)
{
    switch (type) {
    case Type::Color: {
        auto* c = static_cast<ColorRecord*>(record);
        c->r = static_cast<float>(value.v[0]);
        c->g = static_cast<float>(value.v[1]);
        c->b = static_cast<float>(value.v[2]);
        break;
    }
    case Type::Position: {
        auto* pos = static_cast<PositionRecord*>(record);
        pos->x = value.v[0];
        pos->y = value.v[1];
        break;
    }
    case Type::Bool:
    case Type::Double: *static_cast<double*>(record) = value.v[0]; break;
    }
}

const char* type_name(Type type)
{
    switch (type) {
    case Type::Bool: return "bool";
    case Type::Color: return "color";
    case Type::Position: return "position";
    case Type::Double: break;
    }
    return "double";
}

std::string ffmpeg_text(Type type, const Value& value)
{
    switch (type) {
    case Type::Bool: return value.v[0] >= 0.5 ? "y" : "n";
    case Type::Color: return number(value.v[0]) + "/" + number(value.v[1]) + "/" + number(value.v[2]);
    case Type::Position: return number(value.v[0]) + "/" + number(value.v[1]);
    case Type::Double: break;
    }
    return number(value.v[0]);
}

std::string plugin_file_name(const std::string& effect_name)
{
    std::string name;
    for (unsigned char ch : effect_name) name += std::isalnum(ch) ? static_cast<char>(std::tolower(ch)) : '_';
    return name;
}

std::string effect_name_from_about(const std::string& about)
{
    const std::string line = about.substr(0, about.find_first_of("\r\n"));
    for (std::size_t at = line.size(); at-- > 1;)
        if (line.compare(at, 3, ", v") == 0 && at + 3 < line.size() &&
            std::isdigit(static_cast<unsigned char>(line[at + 3])))
            return line.substr(0, at);
    return "";
}

std::string describe(const std::string& effect_name, const std::vector<host::Param>& params, bool settings_given)
{
    const std::vector<Frei0rParam> list = frei0r_params(params);
    const std::string plugin_name = plugin_file_name(effect_name);
    std::string element = plugin_name;
    std::replace(element.begin(), element.end(), '_', '-');

    // Values as ffmpeg takes them; a point's value is a place in pixels,
    // which is a different fraction on every frame size.
    const std::string column = settings_given ? "value" : "default";
    std::vector<std::string> defaults;
    for (const Frei0rParam& f : list) {
        const PF_ParamDef& d = params[f.index].def;
        defaults.push_back(f.type == Type::Position
                               ? number(d.u.td.x_value / kFixedOne) + "," + number(d.u.td.y_value / kFixedOne) + " px"
                               : ffmpeg_text(f.type, get_value(params[f.index], 1, 1)));
    }
    std::size_t name_width = 4, type_width = 4, default_width = column.size();
    for (std::size_t k = 0; k < list.size(); ++k) {
        name_width = std::max(name_width, list[k].name.size());
        type_width = std::max(type_width, std::string(type_name(list[k].type)).size());
        default_width = std::max(default_width, defaults[k].size());
    }
    auto pad = [](std::string s, std::size_t n) { return s.append(n > s.size() ? n - s.size() : 0, ' '); };

    std::string text = effect_name + " as a frei0r filter: " + plugin_name + ".so (ffmpeg -vf frei0r=" + plugin_name +
                       ", melt -filter frei0r." + plugin_name + ", GStreamer frei0r-filter-" + element + ")\n";
    text +=
        "Parameters in order: ffmpeg takes them by position separated by '|', melt by number (2=0.5),\n"
        "GStreamer by name with '-' for spaces (colours as NAME-r/-g/-b, points as NAME-x/-Y).\n"
        "Doubles run from 0 to 1; booleans are y/n in ffmpeg; colours r/g/b; points x/y.\n";
    text += pad(" #", 4) + pad("name", name_width) + "  " + pad("type", type_width) + "  " +
            pad(column, default_width) + "  0 to 1\n";
    // The example stops before the first point, whose default ffmpeg could
    // only be given as a fraction of one frame size.
    std::string example;
    bool example_open = true;
    for (std::size_t k = 0; k < list.size(); ++k) {
        const Frei0rParam& f = list[k];
        std::string index = std::to_string(k);
        text += pad(std::string(3 - std::min<std::size_t>(3, index.size()), ' ') + index, 4) + pad(f.name, name_width) +
                "  " + pad(type_name(f.type), type_width) + "  " + pad(defaults[k], default_width) + "  " +
                f.explanation + "\n";
        example_open = example_open && f.type != Type::Position && params[f.index].def.uu.id <= NS_AE_LAST_EFFECT_ID;
        if (example_open) example += (k ? "|" : "") + defaults[k];
    }
    if (!example.empty())
        text += std::string(settings_given ? "The effect's own parameters at these settings (those left off at the end "
                                             "keep their defaults):\n"
                                           : "The effect's own parameters at their defaults (those left off at the end "
                                             "keep theirs):\n") +
                "  ffmpeg -i in.mp4 -vf \"frei0r=" + plugin_name + ":" + example + "\" out.mp4\n";
    return text;
}

}  // namespace velto::frei0r

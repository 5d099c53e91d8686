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

namespace {

// frei0r's four value types, a row each: its name as tools show it, how many
// doubles its value takes, how its record is read and written, and how
// ffmpeg's filter_params spells it.
struct TypeFacts {
    Type type;
    const char* name;
    int count;
    void (*read)(const void* record, Value& v);
    void (*write)(const Value& v, void* record);
    std::string (*ffmpeg)(const Value& v);
};

void read_double(const void* record, Value& v) { v.v[0] = *static_cast<const double*>(record); }
void write_double(const Value& v, void* record) { *static_cast<double*>(record) = v.v[0]; }

void read_color(const void* record, Value& v)
{
    const auto* c = static_cast<const ColorRecord*>(record);
    v.v[0] = c->r;
    v.v[1] = c->g;
    v.v[2] = c->b;
}

void write_color(const Value& v, void* record)
{
    auto* c = static_cast<ColorRecord*>(record);
    c->r = static_cast<float>(v.v[0]);
    c->g = static_cast<float>(v.v[1]);
    c->b = static_cast<float>(v.v[2]);
}

void read_position(const void* record, Value& v)
{
    const auto* pos = static_cast<const PositionRecord*>(record);
    v.v[0] = pos->x;
    v.v[1] = pos->y;
}

void write_position(const Value& v, void* record)
{
    auto* pos = static_cast<PositionRecord*>(record);
    pos->x = v.v[0];
    pos->y = v.v[1];
}

std::string ffmpeg_bool(const Value& v) { return v.v[0] >= 0.5 ? "y" : "n"; }
std::string ffmpeg_double(const Value& v) { return number(v.v[0]); }
std::string ffmpeg_color(const Value& v) { return number(v.v[0]) + "/" + number(v.v[1]) + "/" + number(v.v[2]); }
std::string ffmpeg_position(const Value& v) { return number(v.v[0]) + "/" + number(v.v[1]); }

// clang-format off
const TypeFacts kTypes[] = {
    // type           name        count  read           write           ffmpeg
    {Type::Bool,      "bool",     1,     read_double,   write_double,   ffmpeg_bool},
    {Type::Double,    "double",   1,     read_double,   write_double,   ffmpeg_double},
    {Type::Color,     "color",    3,     read_color,    write_color,    ffmpeg_color},
    {Type::Position,  "position", 2,     read_position, write_position, ffmpeg_position},
};
// clang-format on

const TypeFacts& facts(Type type)
{
    for (const TypeFacts& t : kTypes)
        if (t.type == type) return t;
    return kTypes[1];  // a number outside the enumeration reads as a double
}

}  // namespace

int value_count(Type type) { return facts(type).count; }

Value read_record(Type type, const void* record)
{
    Value v;
    facts(type).read(record, v);
    return v;
}

void write_record(Type type, const Value& value, void* record) { facts(type).write(value, record); }

const char* type_name(Type type) { return facts(type).name; }

std::string ffmpeg_text(Type type, const Value& value) { return facts(type).ffmpeg(value); }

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

#include "param_kinds.h"

#include "param_kinds_values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace velto::host {
namespace {

constexpr double kFixedOne = 65536.0;

// ---- reading typed text ------------------------------------------------------------------------

// True when WORD is one of the runs of letters and digits in TEXT.
bool has_word(const std::string& text, const std::string& word)
{
    if (word.empty()) return false;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !std::isalnum(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t j = i;
        while (j < text.size() && std::isalnum(static_cast<unsigned char>(text[j]))) ++j;
        if (j > i && text.compare(i, j - i, word) == 0) return true;
        i = j;
    }
    return false;
}

std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = s.find(sep, start);
        out.push_back(trim(s.substr(start, at == std::string::npos ? std::string::npos : at - start)));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return out;
}

bool parse_real(const std::string& text, double& out)
{
    std::string s = text;
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::fixed);
    if (ec != std::errc() || end != s.data() + s.size()) {
        auto [end2, ec2] = std::from_chars(s.data(), s.data() + s.size(), out);
        if (ec2 != std::errc() || end2 != s.data() + s.size()) return false;
    }
    return std::isfinite(out);
}

// A real number as 16.16 fixed point, or false when it does not fit.
bool to_fixed(double v, PF_Fixed& out)
{
    double raw = std::round(v * 65536.0);
    if (!(raw >= std::numeric_limits<PF_Fixed>::min() && raw <= std::numeric_limits<PF_Fixed>::max()))
        return false;
    out = static_cast<PF_Fixed>(raw);
    return true;
}

std::string colour_text(const PF_Pixel& p)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d,%d,%d,%d (#%02x%02x%02x%02x)", p.red, p.green, p.blue, p.alpha, p.red, p.green,
                  p.blue, p.alpha);
    return buf;
}

// ---- the kinds ---------------------------------------------------------------------------------

void no_cells(const Param&, bool, KindCells&) {}
void no_json(const Param&, bool, std::string&) {}

// Layer -----------------------------------------------------------------------------------------

A_long layer_code(const PF_ParamDef& d) { return d.u.ld.dephault; }

void layer_cells(const Param& p, bool input, KindCells& c)
{
    if (!input) c.dflt = "code " + std::to_string(layer_code(p.def));
}

void layer_json(const Param& p, bool input, std::string& o)
{
    if (!input) o += ", \"default\": " + std::to_string(layer_code(p.def));
}

// Integer slider --------------------------------------------------------------------------------

void slider_cells(const Param& p, bool, KindCells& c)
{
    const auto& sd = p.def.u.sd;
    c.dflt = std::to_string(sd.dephault);
    c.range = std::to_string(sd.valid_min) + " to " + std::to_string(sd.valid_max);
}

void slider_json(const Param& p, bool, std::string& o)
{
    const auto& sd = p.def.u.sd;
    o += ", \"default\": " + std::to_string(sd.dephault) + ", \"min\": " + std::to_string(sd.valid_min) +
         ", \"max\": " + std::to_string(sd.valid_max);
}

std::string slider_parse(Param& p, const std::string& text)
{
    auto& sd = p.def.u.sd;
    long long v = 0;
    if (!parse_integer(text, v) || v < sd.valid_min || v > sd.valid_max)
        return "an integer from " + std::to_string(sd.valid_min) + " to " + std::to_string(sd.valid_max);
    sd.value = static_cast<PF_ParamValue>(v);
    return "";
}

// Fixed-point slider ----------------------------------------------------------------------------

void fixed_cells(const Param& p, bool, KindCells& c)
{
    const auto& fd = p.def.u.fd;
    c.dflt = fixed_text(fd.dephault) + " (raw " + std::to_string(fd.dephault) + ")";
    c.range = fixed_text(fd.valid_min) + " to " + fixed_text(fd.valid_max) + " (raw " + std::to_string(fd.valid_min) +
              " to " + std::to_string(fd.valid_max) + ")";
}

void fixed_json(const Param& p, bool, std::string& o)
{
    const auto& fd = p.def.u.fd;
    o += ", \"default\": " + json_real(fd.dephault / kFixedOne) + ", \"min\": " + json_real(fd.valid_min / kFixedOne) +
         ", \"max\": " + json_real(fd.valid_max / kFixedOne) + ", \"default_raw\": " + std::to_string(fd.dephault) +
         ", \"min_raw\": " + std::to_string(fd.valid_min) + ", \"max_raw\": " + std::to_string(fd.valid_max);
}

std::string fixed_parse(Param& p, const std::string& text)
{
    auto& fd = p.def.u.fd;
    double v = 0;
    PF_Fixed raw = 0;
    if (!parse_real(text, v) || !to_fixed(v, raw) || raw < fd.valid_min || raw > fd.valid_max)
        return "a number from " + fixed_text(fd.valid_min) + " to " + fixed_text(fd.valid_max);
    fd.value = raw;
    return "";
}

// Floating-point slider -------------------------------------------------------------------------

void float_cells(const Param& p, bool, KindCells& c)
{
    const auto& fs = p.def.u.fs_d;
    c.dflt = real_text(fs.dephault);
    c.range = real_text(fs.valid_min) + " to " + real_text(fs.valid_max);
}

void float_json(const Param& p, bool, std::string& o)
{
    const auto& fs = p.def.u.fs_d;
    o += ", \"default\": " + json_real(fs.dephault) + ", \"min\": " + json_real(fs.valid_min) +
         ", \"max\": " + json_real(fs.valid_max);
}

std::string float_parse(Param& p, const std::string& text)
{
    auto& fs = p.def.u.fs_d;
    double v = 0;
    if (!parse_real(text, v) || v < fs.valid_min || v > fs.valid_max)
        return "a number from " + real_text(fs.valid_min) + " to " + real_text(fs.valid_max);
    fs.value = v;
    return "";
}

// Angle -----------------------------------------------------------------------------------------

// An angle without a range of its own takes any value 16.16 holds.
bool angle_ranged(const PF_ParamDef& d) { return d.u.ad.valid_min < d.u.ad.valid_max; }

void angle_cells(const Param& p, bool, KindCells& c)
{
    const auto& ad = p.def.u.ad;
    c.dflt = fixed_text(ad.dephault) + " degrees";
    c.range = angle_ranged(p.def) ? fixed_text(ad.valid_min) + " to " + fixed_text(ad.valid_max) + " degrees" : "any";
}

void angle_json(const Param& p, bool, std::string& o)
{
    const auto& ad = p.def.u.ad;
    o += ", \"default\": " + json_real(ad.dephault / kFixedOne) + ", \"default_raw\": " + std::to_string(ad.dephault);
    if (angle_ranged(p.def))
        o += ", \"min\": " + json_real(ad.valid_min / kFixedOne) + ", \"max\": " + json_real(ad.valid_max / kFixedOne);
}

std::string angle_parse(Param& p, const std::string& text)
{
    auto& ad = p.def.u.ad;
    const bool ranged = angle_ranged(p.def);
    double v = 0;
    PF_Fixed raw = 0;
    if (!parse_real(text, v) || !to_fixed(v, raw) || (ranged && (raw < ad.valid_min || raw > ad.valid_max)))
        return ranged ? "an angle in degrees from " + fixed_text(ad.valid_min) + " to " + fixed_text(ad.valid_max)
                      : std::string("an angle in degrees from -32768 to 32767");
    ad.value = raw;
    return "";
}

// Check box -------------------------------------------------------------------------------------

void checkbox_cells(const Param& p, bool, KindCells& c)
{
    c.dflt = p.def.u.bd.dephault ? "on" : "off";
    c.range = "on/off";
    if (!p.name_right.empty()) c.choices = "\"" + p.name_right + "\"";
}

void checkbox_json(const Param& p, bool, std::string& o)
{
    o += std::string(", \"default\": ") + (p.def.u.bd.dephault ? "true" : "false") +
         ", \"text\": " + json_string(p.name_right);
}

std::string checkbox_parse(Param& p, const std::string& text)
{
    const std::string v = ascii_lower(text);
    if (v == "on" || v == "true" || v == "1") p.def.u.bd.value = 1;
    else if (v == "off" || v == "false" || v == "0") p.def.u.bd.value = 0;
    else return "on, off, true, false, 1 or 0";
    return "";
}

// Colour ----------------------------------------------------------------------------------------

void colour_cells(const Param& p, bool, KindCells& c)
{
    c.dflt = colour_text(p.def.u.cd.dephault);
    c.range = "0 to 255 each";
}

void colour_json(const Param& p, bool, std::string& o)
{
    const PF_Pixel& c = p.def.u.cd.dephault;
    o += ", \"default\": {\"r\": " + std::to_string(int(c.red)) + ", \"g\": " + std::to_string(int(c.green)) +
         ", \"b\": " + std::to_string(int(c.blue)) + ", \"a\": " + std::to_string(int(c.alpha)) + "}";
}

std::string colour_parse(Param& p, const std::string& text)
{
    std::uint8_t c[4] = {0, 0, 0, 255};  // red, green, blue, alpha
    if (!parse_colour(text, c)) {
        std::string valid = "a colour as #rrggbb, #rrggbbaa, 0xrrggbb, 0xrrggbbaa, r,g,b or r,g,b,a with channels 0 "
                            "to 255, or a CSS colour name (red, cornflowerblue)";
        const std::string near = text.find_first_of("#,") == std::string::npos ? closest(text, colour_names()) : "";
        if (!near.empty()) valid += "; did you mean '" + near + "'?";
        return valid;
    }
    p.def.u.cd.value = PF_Pixel{c[3], c[0], c[1], c[2]};
    return "";
}

// Point -----------------------------------------------------------------------------------------

void point_cells(const Param& p, bool, KindCells& c)
{
    const auto& td = p.def.u.td;
    c.dflt = fixed_text(td.x_dephault) + "," + fixed_text(td.y_dephault) + " px (raw " +
             std::to_string(td.x_dephault) + "," + std::to_string(td.y_dephault) + ")";
    c.range = "pixels";
}

void point_json(const Param& p, bool, std::string& o)
{
    const auto& td = p.def.u.td;
    o += ", \"default\": {\"x\": " + json_real(td.x_dephault / kFixedOne) + ", \"y\": " +
         json_real(td.y_dephault / kFixedOne) + ", \"x_raw\": " + std::to_string(td.x_dephault) +
         ", \"y_raw\": " + std::to_string(td.y_dephault) + "}";
}

std::string point_parse(Param& p, const std::string& text)
{
    auto parts = split(text, ',');
    double x = 0, y = 0;
    PF_Fixed rx = 0, ry = 0;
    if (parts.size() != 2 || !parse_real(parts[0], x) || !parse_real(parts[1], y) || !to_fixed(x, rx) ||
        !to_fixed(y, ry))
        return "a point x,y in pixels, each from -32768 to 32767";
    p.def.u.td.x_value = rx;
    p.def.u.td.y_value = ry;
    return "";
}

// Pop-up ----------------------------------------------------------------------------------------

void popup_cells(const Param& p, bool, KindCells& c)
{
    const auto& pd = p.def.u.pd;
    const std::size_t n = p.choices.size();
    const std::size_t at = static_cast<std::size_t>(std::max<A_short>(pd.dephault, 0));
    c.dflt = std::to_string(pd.dephault) + (at >= 1 && at <= n ? " (" + p.choices[at - 1] + ")" : "");
    c.range = "1 to " + std::to_string(pd.num_choices);
    c.choices = p.name_right;
}

void popup_json(const Param& p, bool, std::string& o)
{
    const auto& pd = p.def.u.pd;
    o += ", \"default\": " + std::to_string(pd.dephault) + ", \"min\": 1, \"max\": " + std::to_string(pd.num_choices) +
         ", \"choices\": [";
    for (std::size_t i = 0; i < p.choices.size(); ++i) o += (i ? ", " : "") + json_string(p.choices[i]);
    o += "]";
}

std::string popup_parse(Param& p, const std::string& text)
{
    auto& pd = p.def.u.pd;
    const auto& choices = p.choices;
    const long long n = std::min<long long>(pd.num_choices, static_cast<long long>(choices.size()));
    std::string list;
    for (long long i = 0; i < n; ++i) list += (i ? ", '" : "'") + choices[static_cast<std::size_t>(i)] + "'";
    const std::string valid = "one of " + list + " (or its number, 1 to " + std::to_string(n) + ")";
    long long number = 0;
    if (parse_integer(text, number)) {
        if (number < 1 || number > n) return valid;
        pd.value = static_cast<PF_ParamValue>(number);
        return "";
    }
    const std::string wanted = ascii_lower(text);
    std::vector<long long> prefixed;
    for (long long i = 0; i < n; ++i) {
        const std::string choice = ascii_lower(choices[static_cast<std::size_t>(i)]);
        if (choice == wanted) {
            pd.value = static_cast<PF_ParamValue>(i + 1);
            return "";
        }
        if (!wanted.empty() && choice.rfind(wanted, 0) == 0) prefixed.push_back(i);
    }
    // A word of the choice serves too, so "ink" picks "subtractive (ink)".
    if (prefixed.empty()) {
        for (long long i = 0; i < n; ++i)
            if (has_word(ascii_lower(choices[static_cast<std::size_t>(i)]), wanted)) prefixed.push_back(i);
    }
    if (prefixed.size() == 1) {
        pd.value = static_cast<PF_ParamValue>(prefixed[0] + 1);
        return "";
    }
    if (!prefixed.empty()) return "ambiguous, " + valid;
    const std::string near = closest(text, std::vector<std::string>(choices.begin(), choices.begin() + n));
    return near.empty() ? valid : valid + "; did you mean '" + near + "'?";
}

// One equal bin per choice.

// The middle of the choice's bin, so that setting it back picks it again.

// ---- the table ---------------------------------------------------------------------------------

using namespace kind_values;

constexpr const char* kWhole = "an integer within the valid range";
constexpr const char* kDecimal = "a decimal number within the valid range";

// clang-format off
const KindFacts kKinds[] = {
    // type                 name            cells           json           parse
    //                      --set syntax
    //                      row checks        value check       pick           shown
    {PF_Param_LAYER,        "layer",        layer_cells,    layer_json,    nullptr,
                            nullptr,
                            no_row_problems,  no_value_problem, nullptr,       no_shown},
    {PF_Param_SLIDER,       "slider",       slider_cells,   slider_json,   slider_parse,
                            kWhole,
                            slider_rows,      slider_value,     slider_pick,   slider_shown},
    {PF_Param_FIX_SLIDER,   "fixed slider", fixed_cells,    fixed_json,    fixed_parse,
                            kDecimal,
                            fixed_rows,       fixed_value,      fixed_pick,    fixed_shown},
    {PF_Param_ANGLE,        "angle",        angle_cells,    angle_json,    angle_parse,
                            "degrees",
                            angle_rows,       no_value_problem, angle_pick,    angle_shown},
    {PF_Param_CHECKBOX,     "check box",    checkbox_cells, checkbox_json, checkbox_parse,
                            "on, off, true, false, 1 or 0",
                            checkbox_rows,    checkbox_value,   checkbox_pick, checkbox_shown},
    {PF_Param_COLOR,        "colour",       colour_cells,   colour_json,   colour_parse,
                            "#rrggbb, #rrggbbaa, 0xrrggbb, r,g,b or r,g,b,a (0 to 255; alpha 255 if not given), or a CSS name",
                            no_row_problems,  no_value_problem, colour_pick,   colour_shown},
    {PF_Param_POINT,        "point",        point_cells,    point_json,    point_parse,
                            "x,y in pixels",
                            no_row_problems,  no_value_problem, point_pick,    point_shown},
    {PF_Param_POPUP,        "popup",        popup_cells,    popup_json,    popup_parse,
                            "a choice's text, a unique beginning or word of it (ink), or its number from 1",
                            popup_rows,       popup_value,      popup_pick,    popup_shown},
    {PF_Param_FLOAT_SLIDER, "float slider", float_cells,    float_json,    float_parse,
                            kDecimal,
                            float_rows,       float_value,      float_pick,    float_shown},
    {PF_Param_PATH,         "path",         no_cells,       no_json,       nullptr,
                            nullptr,
                            no_row_problems,  no_value_problem, nullptr,       no_shown},
    {PF_Param_GROUP_START,  "group start",  no_cells,       no_json,       nullptr,
                            nullptr,
                            no_row_problems,  no_value_problem, nullptr,       no_shown},
    {PF_Param_GROUP_END,    "group end",    no_cells,       no_json,       nullptr,
                            nullptr,
                            no_row_problems,  no_value_problem, nullptr,       no_shown},
};
const KindFacts kFallback{-1,               nullptr,        no_cells,       no_json,       nullptr,
                            nullptr,
                            unknown_row_problems, no_value_problem, nullptr,   no_shown};
// clang-format on

}  // namespace

const KindFacts& kind_facts(PF_ParamType type)
{
    for (const KindFacts& k : kKinds)
        if (k.type == type) return k;
    return kFallback;
}

std::string fixed_text(PF_Fixed raw) { return real_text(raw / 65536.0); }

std::string kind_syntax_help(int indent, int align)
{
    // Kinds that read the same text share a line ("fixed/float slider").
    std::vector<std::pair<std::string, const char*>> lines;
    for (const KindFacts& k : kKinds) {
        if (!k.syntax) continue;
        auto same = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.second == k.syntax; });
        if (same == lines.end()) {
            lines.emplace_back(k.name, k.syntax);
        } else {
            const std::string name = k.name;
            same->first = same->first.substr(0, same->first.rfind(' ')) + "/" + name;
        }
    }
    std::string out;
    for (const auto& [name, syntax] : lines) {
        std::string line = std::string(static_cast<std::size_t>(indent), ' ') + name;
        line.resize(std::max<std::size_t>(line.size() + 1, static_cast<std::size_t>(align)), ' ');
        out += line + syntax + "\n";
    }
    return out;
}

std::vector<PF_ParamType> known_kinds()
{
    std::vector<PF_ParamType> out;
    for (const KindFacts& k : kKinds) out.push_back(k.type);
    return out;
}

std::string kind_name(PF_ParamType type)
{
    const KindFacts& k = kind_facts(type);
    return k.name ? k.name : "type " + std::to_string(type);
}

}  // namespace velto::host

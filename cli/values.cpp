// --set NAME=VALUE: finding the parameter and reading its value by kind,
// checked against the parameter's valid range and choices.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "cli.h"

namespace velto::cli {

using host::Host;
using host::Param;

std::string kind_name(PF_ParamType type)
{
    switch (type) {
    case PF_Param_LAYER: return "layer";
    case PF_Param_SLIDER: return "slider";
    case PF_Param_FIX_SLIDER: return "fixed slider";
    case PF_Param_ANGLE: return "angle";
    case PF_Param_CHECKBOX: return "check box";
    case PF_Param_COLOR: return "colour";
    case PF_Param_POINT: return "point";
    case PF_Param_POPUP: return "popup";
    case PF_Param_FLOAT_SLIDER: return "float slider";
    case PF_Param_PATH: return "path";
    case PF_Param_GROUP_START: return "group start";
    case PF_Param_GROUP_END: return "group end";
    default: return "type " + std::to_string(type);
    }
}

std::string real_text(double v)
{
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    if (v == 0) return "0";  // no "-0"
    // The shortest of 6 to 17 significant digits that reads back the same.
    char buf[64];
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

namespace {

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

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

std::string trim(const std::string& s)
{
    std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    std::size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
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

bool parse_integer(const std::string& text, long long& out)
{
    std::string s = text;
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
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

std::string display_name(const Param& p, std::size_t index)
{
    return p.name.empty() ? "#" + std::to_string(p.def.uu.id) + " (index " + std::to_string(index) + ")" : p.name;
}

[[noreturn]] void bad_value(const std::string& value, const std::string& name, const std::string& valid)
{
    throw UsageError("bad value '" + value + "' for '" + name + "': " + valid);
}

Param& find(Host& host, const std::string& name)
{
    auto& params = host.params();
    if (!name.empty() && name[0] == '#') {
        long long id = 0;
        if (parse_integer(name.substr(1), id) && id >= 0 && id <= std::numeric_limits<A_long>::max())
            if (Param* p = host.param_by_id(static_cast<A_long>(id))) return *p;
        std::string ids;
        for (std::size_t i = 1; i < params.size(); ++i)
            ids += (ids.empty() ? "" : ", ") + std::to_string(params[i].def.uu.id);
        throw UsageError("unknown parameter id '" + name + "'; valid ids: " + ids);
    }
    if (Param* p = host.param_by_name(name)) return *p;
    std::string names;
    for (std::size_t i = 1; i < params.size(); ++i)
        if (!params[i].name.empty()) names += (names.empty() ? "'" : ", '") + params[i].name + "'";
    throw UsageError("unknown parameter '" + name + "'; valid names: " + names +
                     " (case-insensitive, '_' for ' '), or #ID");
}

PF_Pixel parse_colour(const std::string& value, const std::string& name)
{
    const std::string valid = "a colour as #rrggbb, #rrggbbaa, r,g,b or r,g,b,a with channels 0 to 255";
    std::uint8_t c[4] = {0, 0, 0, 255};  // red, green, blue, alpha
    if (!value.empty() && value[0] == '#') {
        std::string hex = value.substr(1);
        if (hex.size() != 6 && hex.size() != 8) bad_value(value, name, valid);
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            unsigned v = 0;
            auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
            if (ec != std::errc() || end != hex.data() + i + 2) bad_value(value, name, valid);
            c[i / 2] = static_cast<std::uint8_t>(v);
        }
    } else {
        auto parts = split(value, ',');
        if (parts.size() != 3 && parts.size() != 4) bad_value(value, name, valid);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            long long v = 0;
            if (!parse_integer(parts[i], v) || v < 0 || v > 255) bad_value(value, name, valid);
            c[i] = static_cast<std::uint8_t>(v);
        }
    }
    return PF_Pixel{c[3], c[0], c[1], c[2]};
}

}  // namespace

void apply_setting(Host& host, const std::string& assignment)
{
    std::size_t eq = assignment.find('=');
    if (eq == std::string::npos)
        throw UsageError("--set '" + assignment + "': expected NAME=VALUE");
    const std::string name = trim(assignment.substr(0, eq));
    const std::string value = trim(assignment.substr(eq + 1));
    Param& p = find(host, name);
    const std::size_t index = static_cast<std::size_t>(&p - host.params().data());
    const std::string label = display_name(p, index);
    PF_ParamDef& d = p.def;

    switch (d.param_type) {
    case PF_Param_SLIDER: {
        long long v = 0;
        const std::string valid = "an integer from " + std::to_string(d.u.sd.valid_min) + " to " +
                                  std::to_string(d.u.sd.valid_max);
        if (!parse_integer(value, v) || v < d.u.sd.valid_min || v > d.u.sd.valid_max) bad_value(value, label, valid);
        d.u.sd.value = static_cast<PF_ParamValue>(v);
        return;
    }
    case PF_Param_FIX_SLIDER: {
        double v = 0;
        PF_Fixed raw = 0;
        const std::string valid = "a number from " + real_text(d.u.fd.valid_min / 65536.0) + " to " +
                                  real_text(d.u.fd.valid_max / 65536.0);
        if (!parse_real(value, v) || !to_fixed(v, raw) || raw < d.u.fd.valid_min || raw > d.u.fd.valid_max)
            bad_value(value, label, valid);
        d.u.fd.value = raw;
        return;
    }
    case PF_Param_FLOAT_SLIDER: {
        double v = 0;
        const std::string valid = "a number from " + real_text(d.u.fs_d.valid_min) + " to " +
                                  real_text(d.u.fs_d.valid_max);
        if (!parse_real(value, v) || v < d.u.fs_d.valid_min || v > d.u.fs_d.valid_max) bad_value(value, label, valid);
        d.u.fs_d.value = v;
        return;
    }
    case PF_Param_ANGLE: {
        double v = 0;
        PF_Fixed raw = 0;
        // An angle without a range of its own takes any value 16.16 holds.
        const bool ranged = d.u.ad.valid_min < d.u.ad.valid_max;
        const std::string valid = ranged ? "an angle in degrees from " + real_text(d.u.ad.valid_min / 65536.0) +
                                               " to " + real_text(d.u.ad.valid_max / 65536.0)
                                         : std::string("an angle in degrees from -32768 to 32767");
        if (!parse_real(value, v) || !to_fixed(v, raw) ||
            (ranged && (raw < d.u.ad.valid_min || raw > d.u.ad.valid_max)))
            bad_value(value, label, valid);
        d.u.ad.value = raw;
        return;
    }
    case PF_Param_CHECKBOX: {
        const std::string v = lower(value);
        if (v == "on" || v == "true" || v == "1") d.u.bd.value = 1;
        else if (v == "off" || v == "false" || v == "0") d.u.bd.value = 0;
        else bad_value(value, label, "on, off, true, false, 1 or 0");
        return;
    }
    case PF_Param_COLOR:
        d.u.cd.value = parse_colour(value, label);
        return;
    case PF_Param_POINT: {
        auto parts = split(value, ',');
        double x = 0, y = 0;
        PF_Fixed rx = 0, ry = 0;
        if (parts.size() != 2 || !parse_real(parts[0], x) || !parse_real(parts[1], y) || !to_fixed(x, rx) ||
            !to_fixed(y, ry))
            bad_value(value, label, "a point x,y in pixels, each from -32768 to 32767");
        d.u.td.x_value = rx;
        d.u.td.y_value = ry;
        return;
    }
    case PF_Param_POPUP: {
        const auto& choices = p.choices;
        const long long n = std::min<long long>(d.u.pd.num_choices, static_cast<long long>(choices.size()));
        std::string list;
        for (long long i = 0; i < n; ++i) list += (i ? ", '" : "'") + choices[static_cast<std::size_t>(i)] + "'";
        const std::string valid = "one of " + list + " (or its number, 1 to " + std::to_string(n) + ")";
        long long number = 0;
        if (parse_integer(value, number)) {
            if (number < 1 || number > n) bad_value(value, label, valid);
            d.u.pd.value = static_cast<PF_ParamValue>(number);
            return;
        }
        const std::string wanted = lower(value);
        std::vector<long long> prefixed;
        for (long long i = 0; i < n; ++i) {
            const std::string choice = lower(choices[static_cast<std::size_t>(i)]);
            if (choice == wanted) {
                d.u.pd.value = static_cast<PF_ParamValue>(i + 1);
                return;
            }
            if (!wanted.empty() && choice.rfind(wanted, 0) == 0) prefixed.push_back(i);
        }
        // A word of the choice serves too, so "ink" picks "subtractive (ink)".
        if (prefixed.empty()) {
            for (long long i = 0; i < n; ++i)
                if (has_word(lower(choices[static_cast<std::size_t>(i)]), wanted)) prefixed.push_back(i);
        }
        if (prefixed.size() == 1) {
            d.u.pd.value = static_cast<PF_ParamValue>(prefixed[0] + 1);
            return;
        }
        bad_value(value, label, prefixed.empty() ? valid : "ambiguous, " + valid);
    }
    default:
        throw UsageError("parameter '" + label + "' is a " + kind_name(d.param_type) + " and takes no value");
    }
}

}  // namespace velto::cli

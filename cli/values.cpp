// --set NAME=VALUE: finding the parameter; its kind reads the value,
// checked against the parameter's valid range and choices.
#include <algorithm>
#include <limits>
#include <vector>

#include "errors.h"
#include "settings.h"
#include "param_kinds.h"
#include "text.h"

namespace velto::cli {

using host::Host;
using host::Param;
using host::parse_integer;
using host::trim;

// Control bytes are written as escapes (\n, \t, \x1b), so a message that
// quotes what was typed stays one line and sends the terminal nothing.
std::string printable(const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c < 0x20 || c == 0x7f) out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        else out += static_cast<char>(c);
    }
    return out;
}

namespace {

std::string display_name(const Param& p, std::size_t index)
{
    return p.name.empty() ? "#" + std::to_string(p.def.uu.id) + " (index " + std::to_string(index) + ")" : p.name;
}

[[noreturn]] void bad_value(const std::string& value, const std::string& name, const std::string& valid)
{
    throw UsageError("bad value '" + printable(value) + "' for '" + printable(name) + "': " + valid);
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
        throw UsageError("unknown parameter id '" + printable(name) + "'; valid ids: " + ids);
    }
    if (Param* p = host.param_by_name(name)) return *p;
    std::string names;
    std::vector<std::string> candidates;
    for (std::size_t i = 1; i < params.size(); ++i)
        if (!params[i].name.empty()) {
            names += (names.empty() ? "'" : ", '") + params[i].name + "'";
            candidates.push_back(params[i].name);
        }
    // Underscores stand for spaces here as they do when a name is looked up.
    std::string spaced = name;
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    const std::string near = host::closest(spaced, candidates);
    throw UsageError("unknown parameter '" + printable(name) + "'; valid names: " + names +
                     " (case-insensitive, '_' for ' '), or #ID" +
                     (near.empty() ? "" : "; did you mean '" + near + "'?"));
}

}  // namespace

void apply_setting(Host& host, const std::string& assignment)
{
    std::size_t eq = assignment.find('=');
    if (eq == std::string::npos)
        throw UsageError("--set '" + printable(assignment) + "': expected NAME=VALUE");
    const std::string name = trim(assignment.substr(0, eq));
    const std::string value = trim(assignment.substr(eq + 1));
    Param& p = find(host, name);
    const std::size_t index = static_cast<std::size_t>(&p - host.params().data());
    const std::string label = display_name(p, index);
    const host::KindFacts& kind = host::kind_facts(p.def.param_type);
    if (!kind.parse)
        throw UsageError("parameter '" + printable(label) + "' is a " + host::kind_name(p.def.param_type) + " and takes no value");
    const std::string valid = kind.parse(p, value);
    if (!valid.empty()) bad_value(value, label, valid);
}

}  // namespace velto::cli

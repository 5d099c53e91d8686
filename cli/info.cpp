// velto-host info: the about text, the version word, the flags and a table
// of the parameters with their help lines, as text or as one JSON object.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "info.h"
#include "param_kinds.h"

namespace velto::cli {

using host::Host;
using host::Param;
using host::json_string;
using host::kind_name;

namespace {

const char* stage_name(unsigned stage)
{
    static const char* const names[] = {"develop", "alpha", "beta", "release"};
    return names[stage & 3u];
}

struct Version {
    unsigned word, major, minor, bug, stage, build;
};

Version version_of(A_u_long word)
{
    return Version{word, (word >> 19) & 7u, (word >> 15) & 15u, (word >> 11) & 15u, (word >> 9) & 3u, word & 511u};
}

std::string hex8(A_long v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(v));
    return buf;
}

struct Row {
    std::string index, id, name, kind, dflt, range, choices, help;
};

Row row_of(const Param& p, std::size_t index)
{
    host::KindCells c;
    host::kind_facts(p.def.param_type).cells(p, index == 0, c);
    return Row{std::to_string(index), std::to_string(p.def.uu.id), index == 0 ? "input" : p.name,
               kind_name(p.def.param_type), c.dflt, c.range, c.choices, p.help};
}

std::string json_param(const Param& p, std::size_t index)
{
    const PF_ParamDef& d = p.def;
    std::string o = "{\"index\": " + std::to_string(index) + ", \"id\": " + std::to_string(d.uu.id) +
                    ", \"name\": " + json_string(index == 0 ? "input" : p.name) +
                    ", \"kind\": " + json_string(kind_name(d.param_type)) +
                    ", \"type\": " + std::to_string(d.param_type);
    host::kind_facts(d.param_type).json(p, index == 0, o);
    // Every parameter has the member, null where the bundle told no line,
    // so a reader can tell "no help" from a report that has none to give.
    return o + ", \"help\": " + (p.help.empty() ? std::string("null") : json_string(p.help)) + "}";
}

std::string about_lines(const std::string& about)
{
    std::string out = about;
    std::replace(out.begin(), out.end(), '\r', '\n');
    return out;
}

}  // namespace

std::string info_text(Host& host, const std::string& about, const std::string& path)
{
    const PF_OutData& out = host.out();
    const Version v = version_of(out.my_version);
    std::ostringstream o;
    o << "plug-in:    " << path << "\n";
    std::string text = about_lines(about);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    o << text << "\n\n";
    o << "version:    " << v.word << " (" << hex8(static_cast<A_long>(v.word)) << "): " << v.major << "." << v.minor
      << ", bug " << v.bug << ", stage " << v.stage << " (" << stage_name(v.stage) << "), build " << v.build << "\n";
    o << "out_flags:  " << hex8(host.setup_out_flags()) << "\n";
    o << "out_flags2: " << hex8(host.setup_out_flags2()) << "\n";
    o << "num_params: " << out.num_params << "\n\n";

    std::vector<Row> rows{{"index", "id", "name", "kind", "default", "range", "choices", ""}};
    for (std::size_t i = 0; i < host.params().size(); ++i) rows.push_back(row_of(host.params()[i], i));
    std::size_t w[6] = {};
    for (const Row& r : rows) {
        const std::string* cells[6] = {&r.index, &r.id, &r.name, &r.kind, &r.dflt, &r.range};
        for (int c = 0; c < 6; ++c) w[c] = std::max(w[c], cells[c]->size());
    }
    for (const Row& r : rows) {
        const std::string* cells[6] = {&r.index, &r.id, &r.name, &r.kind, &r.dflt, &r.range};
        for (int c = 0; c < 6; ++c) {
            // Numbers right-aligned, texts left-aligned.
            std::string cell = *cells[c];
            std::string pad(w[c] - cell.size(), ' ');
            o << (c < 2 ? pad + cell : cell + pad) << "  ";
        }
        o << r.choices << "\n";
        // A parameter's help line goes below its row, under its name; a
        // parameter without one has its row alone.
        if (!r.help.empty()) o << std::string(w[0] + w[1] + 4, ' ') << r.help << "\n";
    }
    return o.str();
}

std::string info_json(Host& host, const std::string& about, const std::string& path)
{
    const PF_OutData& out = host.out();
    const Version v = version_of(out.my_version);
    std::ostringstream o;
    o << "{\"schema\": 1,\n \"plugin\": " << json_string(path) << ",\n \"about\": " << json_string(about_lines(about))
      << ",\n \"version\": {\"word\": " << v.word << ", \"major\": " << v.major << ", \"minor\": " << v.minor
      << ", \"bug\": " << v.bug << ", \"stage\": " << v.stage << ", \"stage_name\": "
      << json_string(stage_name(v.stage)) << ", \"build\": " << v.build << "},\n \"out_flags\": "
      << static_cast<unsigned>(host.setup_out_flags()) << ",\n \"out_flags2\": "
      << static_cast<unsigned>(host.setup_out_flags2())
      << ",\n \"num_params\": " << out.num_params << ",\n \"params\": [";
    for (std::size_t i = 0; i < host.params().size(); ++i)
        o << (i ? ",\n  " : "\n  ") << json_param(host.params()[i], i);
    o << "\n ]}\n";
    return o.str();
}

}  // namespace velto::cli

// velto-host info: the about text, the version word, the flags and a table
// of the parameters, as text or as one JSON object.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "cli.h"

namespace velto::cli {

using host::Host;
using host::Param;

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

std::string fixed_text(PF_Fixed raw) { return real_text(raw / 65536.0); }

std::string json_string(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                // Control characters and bytes beyond ASCII as escapes, so
                // the object is valid JSON whatever the plug-in's text holds.
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string json_real(double v)
{
    std::string t = real_text(v);
    return (t == "nan" || t == "inf" || t == "-inf") ? "null" : t;
}

std::string colour_text(const PF_Pixel& p)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d,%d,%d,%d (#%02x%02x%02x%02x)", p.red, p.green, p.blue, p.alpha, p.red, p.green,
                  p.blue, p.alpha);
    return buf;
}

A_long layer_code(const PF_ParamDef& d) { return d.u.ld.dephault; }

struct Row {
    std::string index, id, name, kind, dflt, range, choices;
};

Row row_of(const Param& p, std::size_t index)
{
    const PF_ParamDef& d = p.def;
    Row r{std::to_string(index), std::to_string(d.uu.id), index == 0 ? "input" : p.name, kind_name(d.param_type),
          "-", "-", "-"};
    switch (d.param_type) {
    case PF_Param_LAYER:
        if (index > 0) r.dflt = "code " + std::to_string(layer_code(d));
        break;
    case PF_Param_SLIDER:
        r.dflt = std::to_string(d.u.sd.dephault);
        r.range = std::to_string(d.u.sd.valid_min) + " to " + std::to_string(d.u.sd.valid_max);
        break;
    case PF_Param_FIX_SLIDER:
        r.dflt = fixed_text(d.u.fd.dephault) + " (raw " + std::to_string(d.u.fd.dephault) + ")";
        r.range = fixed_text(d.u.fd.valid_min) + " to " + fixed_text(d.u.fd.valid_max) + " (raw " +
                  std::to_string(d.u.fd.valid_min) + " to " + std::to_string(d.u.fd.valid_max) + ")";
        break;
    case PF_Param_FLOAT_SLIDER:
        r.dflt = real_text(d.u.fs_d.dephault);
        r.range = real_text(d.u.fs_d.valid_min) + " to " + real_text(d.u.fs_d.valid_max);
        break;
    case PF_Param_ANGLE:
        r.dflt = fixed_text(d.u.ad.dephault) + " degrees";
        r.range = d.u.ad.valid_min < d.u.ad.valid_max
                      ? fixed_text(d.u.ad.valid_min) + " to " + fixed_text(d.u.ad.valid_max) + " degrees"
                      : "any";
        break;
    case PF_Param_CHECKBOX:
        r.dflt = d.u.bd.dephault ? "on" : "off";
        r.range = "on/off";
        if (!p.name_right.empty()) r.choices = "\"" + p.name_right + "\"";
        break;
    case PF_Param_COLOR:
        r.dflt = colour_text(d.u.cd.dephault);
        r.range = "0 to 255 each";
        break;
    case PF_Param_POINT:
        r.dflt = fixed_text(d.u.td.x_dephault) + "," + fixed_text(d.u.td.y_dephault) + " px (raw " +
                 std::to_string(d.u.td.x_dephault) + "," + std::to_string(d.u.td.y_dephault) + ")";
        r.range = "pixels";
        break;
    case PF_Param_POPUP: {
        const std::size_t n = p.choices.size();
        const std::size_t at = static_cast<std::size_t>(std::max<A_short>(d.u.pd.dephault, 0));
        r.dflt = std::to_string(d.u.pd.dephault) + (at >= 1 && at <= n ? " (" + p.choices[at - 1] + ")" : "");
        r.range = "1 to " + std::to_string(d.u.pd.num_choices);
        r.choices = p.name_right;
        break;
    }
    default:
        break;
    }
    return r;
}

std::string json_param(const Param& p, std::size_t index)
{
    const PF_ParamDef& d = p.def;
    std::ostringstream o;
    o << "{\"index\": " << index << ", \"id\": " << d.uu.id << ", \"name\": "
      << json_string(index == 0 ? "input" : p.name) << ", \"kind\": " << json_string(kind_name(d.param_type))
      << ", \"type\": " << d.param_type;
    switch (d.param_type) {
    case PF_Param_LAYER:
        if (index > 0) o << ", \"default\": " << layer_code(d);
        break;
    case PF_Param_SLIDER:
        o << ", \"default\": " << d.u.sd.dephault << ", \"min\": " << d.u.sd.valid_min << ", \"max\": "
          << d.u.sd.valid_max;
        break;
    case PF_Param_FIX_SLIDER:
        o << ", \"default\": " << json_real(d.u.fd.dephault / 65536.0) << ", \"min\": "
          << json_real(d.u.fd.valid_min / 65536.0) << ", \"max\": " << json_real(d.u.fd.valid_max / 65536.0)
          << ", \"default_raw\": " << d.u.fd.dephault << ", \"min_raw\": " << d.u.fd.valid_min
          << ", \"max_raw\": " << d.u.fd.valid_max;
        break;
    case PF_Param_FLOAT_SLIDER:
        o << ", \"default\": " << json_real(d.u.fs_d.dephault) << ", \"min\": " << json_real(d.u.fs_d.valid_min)
          << ", \"max\": " << json_real(d.u.fs_d.valid_max);
        break;
    case PF_Param_ANGLE:
        o << ", \"default\": " << json_real(d.u.ad.dephault / 65536.0) << ", \"default_raw\": " << d.u.ad.dephault;
        if (d.u.ad.valid_min < d.u.ad.valid_max)
            o << ", \"min\": " << json_real(d.u.ad.valid_min / 65536.0) << ", \"max\": "
              << json_real(d.u.ad.valid_max / 65536.0);
        break;
    case PF_Param_CHECKBOX:
        o << ", \"default\": " << (d.u.bd.dephault ? "true" : "false") << ", \"text\": " << json_string(p.name_right);
        break;
    case PF_Param_COLOR: {
        const PF_Pixel& c = d.u.cd.dephault;
        o << ", \"default\": {\"r\": " << int(c.red) << ", \"g\": " << int(c.green) << ", \"b\": " << int(c.blue)
          << ", \"a\": " << int(c.alpha) << "}";
        break;
    }
    case PF_Param_POINT:
        o << ", \"default\": {\"x\": " << json_real(d.u.td.x_dephault / 65536.0)
          << ", \"y\": " << json_real(d.u.td.y_dephault / 65536.0) << ", \"x_raw\": " << d.u.td.x_dephault
          << ", \"y_raw\": " << d.u.td.y_dephault << "}";
        break;
    case PF_Param_POPUP: {
        o << ", \"default\": " << d.u.pd.dephault << ", \"min\": 1, \"max\": " << d.u.pd.num_choices
          << ", \"choices\": [";
        for (std::size_t i = 0; i < p.choices.size(); ++i) o << (i ? ", " : "") << json_string(p.choices[i]);
        o << "]";
        break;
    }
    default:
        break;
    }
    o << "}";
    return o.str();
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
    o << "out_flags:  " << hex8(out.out_flags) << "\n";
    o << "out_flags2: " << hex8(out.out_flags2) << "\n";
    o << "num_params: " << out.num_params << "\n\n";

    std::vector<Row> rows{{"index", "id", "name", "kind", "default", "range", "choices"}};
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
    }
    return o.str();
}

std::string info_json(Host& host, const std::string& about, const std::string& path)
{
    const PF_OutData& out = host.out();
    const Version v = version_of(out.my_version);
    std::ostringstream o;
    o << "{\"plugin\": " << json_string(path) << ",\n \"about\": " << json_string(about_lines(about))
      << ",\n \"version\": {\"word\": " << v.word << ", \"major\": " << v.major << ", \"minor\": " << v.minor
      << ", \"bug\": " << v.bug << ", \"stage\": " << v.stage << ", \"stage_name\": "
      << json_string(stage_name(v.stage)) << ", \"build\": " << v.build << "},\n \"out_flags\": "
      << static_cast<unsigned>(out.out_flags) << ",\n \"out_flags2\": " << static_cast<unsigned>(out.out_flags2)
      << ",\n \"num_params\": " << out.num_params << ",\n \"params\": [";
    for (std::size_t i = 0; i < host.params().size(); ++i)
        o << (i ? ",\n  " : "\n  ") << json_param(host.params()[i], i);
    o << "\n ]}\n";
    return o.str();
}

}  // namespace velto::cli

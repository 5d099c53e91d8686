#include "editor_controls.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "frei0r_kinds.h"
#include "frei0r_params.h"
#include "velto_ae_effect_framework.h"

namespace velto::editors {
namespace {

using frei0r::Type;

constexpr double kFixedOne = 65536.0;

// The frei0r value the mapping gives PARAM with its value set by SET, after
// checking the mapping reads that value back as the same setting.
template <class Set, class Same>
double frei0r_value_of(const host::Param& param, Set set, Same same)
{
    host::Param p = param;
    set(p);
    const frei0r::Value v = frei0r::get_value(p, 1, 1);
    host::Param back = param;
    frei0r::set_value(back, v, 1, 1);
    if (!same(back, p))
        throw std::runtime_error("the frei0r value " + exact(v.v[0]) + " of '" + param.name +
                                 "' does not read back as the setting it came from");
    return v.v[0];
}

std::string hex_colour(const PF_Pixel& c)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.red, c.green, c.blue);
    return text;
}

Control list_of_popup(const host::Param& param, Control c)
{
    c.kind = Control::Kind::List;
    const int n = param.def.u.pd.num_choices;
    for (int k = 1; k <= n; ++k) {
        c.labels.push_back(k <= static_cast<int>(param.choices.size()) ? param.choices[static_cast<std::size_t>(k - 1)]
                                                                       : "choice " + std::to_string(k));
        c.values.push_back(frei0r_value_of(
            param, [k](host::Param& p) { p.def.u.pd.value = k; },
            [](const host::Param& a, const host::Param& b) { return a.def.u.pd.value == b.def.u.pd.value; }));
        if (param.def.u.pd.value == k) c.default_choice = k - 1;
    }
    return c;
}

Control integer_control(const host::Param& param, Control c)
{
    const auto& sd = param.def.u.sd;
    auto same = [](const host::Param& a, const host::Param& b) { return a.def.u.sd.value == b.def.u.sd.value; };
    if (sd.valid_min == 0) {
        c.kind = Control::Kind::Slider;
        c.lo = 0;
        c.hi = sd.valid_max;
        c.factor = sd.valid_max;
        c.decimals = 0;
        c.default_value = frei0r_value_of(param, [](host::Param&) {}, same);
        return c;
    }
    // Kdenlive cannot offset a slider, so a range from n > 0 is a list; a
    // range too long for a list stays a slider that Kdenlive shows as 0..1.
    const long count = static_cast<long>(sd.valid_max) - sd.valid_min + 1;
    if (count > 256) {
        c.kind = Control::Kind::Slider;
        c.lo = sd.valid_min;
        c.hi = sd.valid_max;
        c.factor = c.hi - c.lo;
        c.default_value = frei0r_value_of(param, [](host::Param&) {}, same);
        return c;
    }
    c.kind = Control::Kind::List;
    for (long i = sd.valid_min; i <= sd.valid_max; ++i) {
        c.labels.push_back(std::to_string(i));
        c.values.push_back(frei0r_value_of(
            param, [i](host::Param& p) { p.def.u.sd.value = static_cast<PF_ParamValue>(i); }, same));
        if (sd.value == i) c.default_choice = static_cast<int>(i - sd.valid_min);
    }
    return c;
}

Control slider(const host::Param& param, Control c, double lo, double hi, int decimals)
{
    c.kind = Control::Kind::Slider;
    c.lo = lo;
    c.hi = hi;
    c.factor = hi - lo;
    c.decimals = decimals;
    c.default_value = frei0r::get_value(param, 1, 1).v[0];
    return c;
}

Control colour_control(const host::Param& param, Control c)
{
    c.kind = Control::Kind::Color;
    c.default_color = hex_colour(param.def.u.cd.value);
    return c;
}

Control check_box_control(const host::Param& param, Control c)
{
    c.kind = Control::Kind::Bool;
    c.default_on = param.def.u.bd.value != 0;
    return c;
}

Control float_slider_control(const host::Param& param, Control c)
{
    const auto& fs = param.def.u.fs_d;
    return slider(param, c, fs.valid_min, fs.valid_max, fs.precision);
}

Control fixed_slider_control(const host::Param& param, Control c)
{
    const auto& fd = param.def.u.fd;
    return slider(param, c, fd.valid_min / kFixedOne, fd.valid_max / kFixedOne, fd.precision);
}

Control angle_control(const host::Param& param, Control c)
{
    return slider(param, c, 0, 360, 1);
}

// The control each kind of parameter becomes; a kind not listed is an
// integer slider (and what the framework registers as one); a point has
// none (MLT never passes frei0r positions).
using MakeControl = Control (*)(const host::Param&, Control);
struct KindControl {
    PF_ParamType kind;
    MakeControl make;
};
constexpr KindControl kKindControls[] = {
    {PF_Param_POINT, nullptr},
    {PF_Param_COLOR, colour_control},
    {PF_Param_CHECKBOX, check_box_control},
    {PF_Param_POPUP, list_of_popup},
    {PF_Param_FLOAT_SLIDER, float_slider_control},
    {PF_Param_FIX_SLIDER, fixed_slider_control},
    {PF_Param_ANGLE, angle_control},
};

// The maker of KIND's control; HAS_CONTROL false for a kind with none.
MakeControl control_for(PF_ParamType kind, bool& has_control)
{
    has_control = true;
    for (const KindControl& k : kKindControls)
        if (k.kind == kind) {
            has_control = k.make != nullptr;
            return k.make;
        }
    return integer_control;
}

}  // namespace

std::string exact(double x)
{
    char text[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, x);
        if (std::strtod(text, nullptr) == x) break;
    }
    return text;
}

Description describe_effect(const std::string& effect_name, const std::string& frei0r_name,
                            const std::string& about, const std::vector<host::Param>& params, HelpLookup help)
{
    Description d{effect_name, frei0r_name, about, {}, {}};
    // Which host indices lie inside the debug group.
    std::vector<bool> in_debug(params.size(), false);
    int depth = 0;
    bool debug = false;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const PF_ParamType kind = params[i].def.param_type;
        if (kind == PF_Param_GROUP_START) {
            if (depth++ == 0) debug = params[i].def.uu.id == NS_AE_ID_DEBUG_START;
        } else if (kind == PF_Param_GROUP_END) {
            if (depth > 0 && --depth == 0) debug = false;
        }
        in_debug[i] = debug;
    }
    const auto rows = frei0r::frei0r_params(params);
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const auto& param = params.at(static_cast<std::size_t>(rows[n].index));
        Control c;
        c.index = static_cast<int>(n);
        c.name = param.name;
        c.help = help ? help(param.def.uu.id) : "";
        c.in_debug = in_debug.at(static_cast<std::size_t>(rows[n].index));
        bool has_control = true;
        const auto make = control_for(param.def.param_type, has_control);
        if (!has_control) {
            d.left_out.push_back(c.index);
            continue;
        }
        c = make(param, c);
        if (c.kind == Control::Kind::Slider && c.decimals < 0) c.decimals = 0;
        d.controls.push_back(std::move(c));
    }
    return d;
}

}  // namespace velto::editors

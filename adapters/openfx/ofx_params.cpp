#include "ofx_params.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

namespace velto::ofx {
namespace {

using host::Param;

constexpr double kFixedOne = 65536.0;

double clamp(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Nearest 32-bit integer, saturating, so no conversion is ever undefined.
std::int32_t round_to_int32(double x)
{
    if (!(x > -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    if (!(x < 2147483647.0)) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::lround(x));
}

// ---- the kinds ---------------------------------------------------------------------------------

void no_shape(const Param&, ParamShape&) {}
void no_set(Param&, const double*, const Frame&) {}

void slider_shape(const Param& p, ParamShape& s)
{
    const auto& sd = p.def.u.sd;
    s.dflt[0] = sd.value;
    s.min = sd.valid_min;
    s.max = sd.valid_max;
    s.ranged = true;
}

void slider_set(Param& p, const double* v, const Frame&)
{
    auto& sd = p.def.u.sd;
    sd.value = round_to_int32(clamp(v[0], sd.valid_min, sd.valid_max));
}

void fixed_shape(const Param& p, ParamShape& s)
{
    const auto& fd = p.def.u.fd;
    s.dflt[0] = fd.value / kFixedOne;
    s.min = fd.valid_min / kFixedOne;
    s.max = fd.valid_max / kFixedOne;
    s.ranged = true;
    s.digits = std::clamp<int>(fd.precision, 0, 6);
}

void fixed_set(Param& p, const double* v, const Frame&)
{
    auto& fd = p.def.u.fd;
    fd.value = round_to_int32(clamp(v[0] * kFixedOne, fd.valid_min, fd.valid_max));
}

void float_shape(const Param& p, ParamShape& s)
{
    const auto& fs = p.def.u.fs_d;
    s.dflt[0] = fs.value;
    s.min = fs.valid_min;
    s.max = fs.valid_max;
    s.ranged = true;
    s.digits = std::clamp<int>(fs.precision, 0, 6);
}

void float_set(Param& p, const double* v, const Frame&)
{
    auto& fs = p.def.u.fs_d;
    fs.value = clamp(v[0], fs.valid_min, fs.valid_max);
}

// An angle with an empty range (both ends 0) is unbounded, as the framework
// registers one.
void angle_shape(const Param& p, ParamShape& s)
{
    const auto& ad = p.def.u.ad;
    s.dflt[0] = ad.value / kFixedOne;
    s.ranged = ad.valid_min < ad.valid_max;
    s.min = ad.valid_min / kFixedOne;
    s.max = ad.valid_max / kFixedOne;
    s.digits = 2;
}

void angle_set(Param& p, const double* v, const Frame&)
{
    auto& ad = p.def.u.ad;
    double raw = v[0] * kFixedOne;
    if (ad.valid_min < ad.valid_max) raw = clamp(raw, ad.valid_min, ad.valid_max);
    ad.value = round_to_int32(raw);
}

void checkbox_shape(const Param& p, ParamShape& s)
{
    s.dflt[0] = p.def.u.bd.value ? 1 : 0;
    if (!p.name_right.empty()) s.hint = s.hint.empty() ? p.name_right : s.hint + " (" + p.name_right + ")";
}

void checkbox_set(Param& p, const double* v, const Frame&) { p.def.u.bd.value = v[0] != 0 ? 1 : 0; }

void colour_shape(const Param& p, ParamShape& s)
{
    const PF_Pixel& c = p.def.u.cd.value;
    s.dflt[0] = c.red / 255.0;
    s.dflt[1] = c.green / 255.0;
    s.dflt[2] = c.blue / 255.0;
}

void colour_set(Param& p, const double* v, const Frame&)
{
    auto channel = [&](int k) { return static_cast<A_u_char>(std::lround(clamp(v[k], 0.0, 1.0) * 255.0)); };
    p.def.u.cd.value.red = channel(0);
    p.def.u.cd.value.green = channel(1);
    p.def.u.cd.value.blue = channel(2);
}

void point_shape(const Param& p, ParamShape& s)
{
    s.dflt[0] = p.def.u.td.x_value / kFixedOne;
    s.dflt[1] = p.def.u.td.y_value / kFixedOne;
}

void point_set(Param& p, const double* v, const Frame& f)
{
    const double par = f.par > 0 ? f.par : 1.0;
    p.def.u.td.x_value = round_to_int32((v[0] * f.scale_x / par - f.left) * kFixedOne);
    p.def.u.td.y_value = round_to_int32((f.top - v[1] * f.scale_y) * kFixedOne);
}

void popup_shape(const Param& p, ParamShape& s)
{
    const int n = std::max<int>(0, p.def.u.pd.num_choices);
    for (int k = 0; k < n; ++k)
        s.choices.push_back(k < static_cast<int>(p.choices.size()) ? p.choices[static_cast<std::size_t>(k)]
                                                                    : "choice " + std::to_string(k + 1));
    s.dflt[0] = std::clamp<int>(p.def.u.pd.value - 1, 0, std::max(0, n - 1));
}

void popup_set(Param& p, const double* v, const Frame&)
{
    const int n = p.def.u.pd.num_choices;
    if (n < 1) return;
    p.def.u.pd.value = 1 + static_cast<PF_ParamValue>(std::lround(clamp(v[0], 0, n - 1)));
}

// ---- the table ---------------------------------------------------------------------------------

struct KindRow {
    PF_ParamType type;
    bool shown;
    Kind kind;
    void (*shape)(const Param& p, ParamShape& s);
    // From OpenFX's values; the caller has refused NaNs.
    void (*set)(Param& p, const double* v, const Frame& f);
};

// clang-format off
const KindRow kRows[] = {
    // kind                 shown  OpenFX kind      shape          set
    {PF_Param_LAYER,        false, Kind::Integer,  no_shape,       no_set},
    {PF_Param_SLIDER,       true,  Kind::Integer,  slider_shape,   slider_set},
    {PF_Param_FIX_SLIDER,   true,  Kind::Double,   fixed_shape,    fixed_set},
    {PF_Param_ANGLE,        true,  Kind::Angle,    angle_shape,    angle_set},
    {PF_Param_CHECKBOX,     true,  Kind::Boolean,  checkbox_shape, checkbox_set},
    {PF_Param_COLOR,        true,  Kind::Rgb,      colour_shape,   colour_set},
    {PF_Param_POINT,        true,  Kind::Position, point_shape,    point_set},
    {PF_Param_POPUP,        true,  Kind::Choice,   popup_shape,    popup_set},
    {PF_Param_FLOAT_SLIDER, true,  Kind::Double,   float_shape,    float_set},
    {PF_Param_PATH,         false, Kind::Integer,  no_shape,       no_set},
    {PF_Param_GROUP_START,  true,  Kind::Group,    no_shape,       no_set},
    {PF_Param_GROUP_END,    false, Kind::Group,    no_shape,       no_set},
};
// A kind the table lacks is registered by the framework as an integer
// slider, so OpenFX sees one.
const KindRow kFallback{-1,     true,  Kind::Integer,  slider_shape,   slider_set};
// clang-format on

const KindRow& row_of(PF_ParamType type)
{
    for (const KindRow& k : kRows)
        if (k.type == type) return k;
    return kFallback;
}

}  // namespace

std::string ofx_name(const std::string& registered)
{
    std::string out = registered;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '_' && c != '-') c = '_';
    }
    if (out.empty()) out = "_";
    return out;
}

std::vector<ParamShape> ofx_params(const std::vector<host::Param>& params, HelpLookup help)
{
    std::vector<ParamShape> out;
    std::vector<std::string> groups;  // the OpenFX names of the open groups
    std::set<std::string> taken;
    for (std::size_t i = 1; i < params.size(); ++i) {
        const Param& p = params[i];
        if (p.def.param_type == PF_Param_GROUP_END) {
            if (!groups.empty()) groups.pop_back();
            continue;
        }
        const KindRow& row = row_of(p.def.param_type);
        if (!row.shown) continue;
        ParamShape s;
        s.index = static_cast<PF_ParamIndex>(i);
        s.kind = row.kind;
        s.label = p.name;
        // Two registered names may differ only where OpenFX names cannot;
        // the later one gets a number.
        const std::string base = ofx_name(p.name);
        s.name = base;
        for (int n = 2; taken.count(s.name); ++n) s.name = base + "_" + std::to_string(n);
        taken.insert(s.name);
        if (help) s.hint = help(p.def.uu.id);
        if (!groups.empty()) s.parent = groups.back();
        row.shape(p, s);
        if (row.kind == Kind::Group) groups.push_back(s.name);
        out.push_back(std::move(s));
    }
    return out;
}

int value_count(Kind kind)
{
    switch (kind) {
    case Kind::Rgb: return 3;
    case Kind::Position: return 2;
    case Kind::Group: return 0;
    default: return 1;
    }
}

void set_value(host::Param& param, const ParamShape& shape, const Value& value, const Frame& frame)
{
    for (int k = 0; k < value_count(shape.kind); ++k)
        if (std::isnan(value.v[k])) return;
    row_of(param.def.param_type).set(param, value.v, frame);
}

}  // namespace velto::ofx

#include "frei0r_kinds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace velto::frei0r {
namespace {

using host::Param;

constexpr double kFixedOne = 65536.0;

double clamp01(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

// Nearest integer of a value already known to lie within the 32-bit range
// (the callers interpolate between two 32-bit ends, or scale a fraction by a
// frame size); saturating anyway, so no conversion is ever undefined.
std::int32_t round_to_int32(double x)
{
    if (!(x > -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    if (!(x < 2147483647.0)) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::lround(x));
}

// A 32-bit value placed between two 32-bit ends, as a fraction 0..1.
double fraction_between(double value, double lo, double hi)
{
    if (hi == lo) return 0.0;
    return clamp01((value - lo) / (hi - lo));
}

std::int32_t between(double fraction, double lo, double hi) { return round_to_int32(lo + fraction * (hi - lo)); }

std::string number6(double x)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", x);
    return text;
}

// ---- the kinds ---------------------------------------------------------------------------------

std::string no_explain(const Param&) { return ""; }
void no_set(Param&, const double*, int, int) {}
void no_get(const Param&, double*, int, int) {}

std::string slider_explain(const Param& p)
{
    const auto& sd = p.def.u.sd;
    return "integer, 0 is " + std::to_string(sd.valid_min) + ", 1 is " + std::to_string(sd.valid_max) +
           ", rounded to the nearest";
}

void slider_set(Param& p, const double* v, int, int)
{
    auto& sd = p.def.u.sd;
    sd.value = between(clamp01(v[0]), sd.valid_min, sd.valid_max);
}

void slider_get(const Param& p, double* v, int, int)
{
    const auto& sd = p.def.u.sd;
    v[0] = fraction_between(sd.value, sd.valid_min, sd.valid_max);
}

std::string fixed_explain(const Param& p)
{
    const auto& fd = p.def.u.fd;
    return "0 is " + number6(fd.valid_min / kFixedOne) + ", 1 is " + number6(fd.valid_max / kFixedOne);
}

void fixed_set(Param& p, const double* v, int, int)
{
    auto& fd = p.def.u.fd;
    fd.value = between(clamp01(v[0]), fd.valid_min, fd.valid_max);
}

void fixed_get(const Param& p, double* v, int, int)
{
    const auto& fd = p.def.u.fd;
    v[0] = fraction_between(fd.value, fd.valid_min, fd.valid_max);
}

std::string float_explain(const Param& p)
{
    const auto& fs = p.def.u.fs_d;
    return "0 is " + number6(fs.valid_min) + ", 1 is " + number6(fs.valid_max);
}

void float_set(Param& p, const double* v, int, int)
{
    auto& fs = p.def.u.fs_d;
    fs.value = fs.valid_min + clamp01(v[0]) * (static_cast<double>(fs.valid_max) - fs.valid_min);
}

void float_get(const Param& p, double* v, int, int)
{
    const auto& fs = p.def.u.fs_d;
    v[0] = fraction_between(fs.value, fs.valid_min, fs.valid_max);
}

std::string angle_explain(const Param&) { return "0 is 0 degrees, 1 is 360 degrees"; }

void angle_set(Param& p, const double* v, int, int)
{
    p.def.u.ad.value = round_to_int32(clamp01(v[0]) * 360.0 * kFixedOne);
}

void angle_get(const Param& p, double* v, int, int) { v[0] = clamp01(p.def.u.ad.value / kFixedOne / 360.0); }

std::string checkbox_explain(const Param& p)
{
    std::string text = "off below 0.5, on from 0.5";
    if (!p.name_right.empty()) text += " (" + p.name_right + ")";
    return text;
}

void checkbox_set(Param& p, const double* v, int, int) { p.def.u.bd.value = clamp01(v[0]) >= 0.5 ? 1 : 0; }

void checkbox_get(const Param& p, double* v, int, int) { v[0] = p.def.u.bd.value ? 1.0 : 0.0; }

std::string colour_explain(const Param&) { return "red/green/blue, each 0 to 1 for 0 to 255"; }

// Alpha stays as it is (255 from registration): frei0r colours have none.
void colour_set(Param& p, const double* v, int, int)
{
    auto channel = [&](int k) { return static_cast<A_u_char>(std::lround(clamp01(v[k]) * 255.0)); };
    p.def.u.cd.value.red = channel(0);
    p.def.u.cd.value.green = channel(1);
    p.def.u.cd.value.blue = channel(2);
}

void colour_get(const Param& p, double* v, int, int)
{
    v[0] = p.def.u.cd.value.red / 255.0;
    v[1] = p.def.u.cd.value.green / 255.0;
    v[2] = p.def.u.cd.value.blue / 255.0;
}

std::string point_explain(const Param&) { return "x/y as fractions of the frame's width and height"; }

void point_set(Param& p, const double* v, int width, int height)
{
    p.def.u.td.x_value = round_to_int32(clamp01(v[0]) * width * kFixedOne);
    p.def.u.td.y_value = round_to_int32(clamp01(v[1]) * height * kFixedOne);
}

void point_get(const Param& p, double* v, int width, int height)
{
    v[0] = width > 0 ? clamp01(p.def.u.td.x_value / kFixedOne / width) : 0.0;
    v[1] = height > 0 ? clamp01(p.def.u.td.y_value / kFixedOne / height) : 0.0;
}

std::string popup_explain(const Param& p)
{
    const int n = p.def.u.pd.num_choices;
    if (n < 1) return "a pop-up without choices";
    std::string text;
    for (int k = 0; k < n; ++k) {
        std::string choice = k < static_cast<int>(p.choices.size()) ? p.choices[static_cast<std::size_t>(k)]
                                                                    : "choice " + std::to_string(k + 1);
        if (k) text += ", ";
        if (n == 1)
            text += choice + " always";
        else if (k == n - 1)
            text += choice + " from " + number6(static_cast<double>(k) / n);
        else
            text += choice + " below " + number6(static_cast<double>(k + 1) / n);
    }
    return text;
}

// One equal bin per choice.
void popup_set(Param& p, const double* v, int, int)
{
    const int n = p.def.u.pd.num_choices;
    if (n < 1) return;
    p.def.u.pd.value = static_cast<PF_ParamValue>(std::min(n, 1 + static_cast<int>(std::floor(clamp01(v[0]) * n))));
}

// The middle of the choice's bin, so that setting it back picks it again.
void popup_get(const Param& p, double* v, int, int)
{
    const int n = p.def.u.pd.num_choices;
    if (n >= 1) v[0] = clamp01((p.def.u.pd.value - 0.5) / n);
}

// ---- the table ---------------------------------------------------------------------------------

// clang-format off
const KindMapping kMappings[] = {
    // kind                 shown  frei0r type     explain           set           get
    {PF_Param_LAYER,        false, Type::Double,   no_explain,       no_set,       no_get},
    {PF_Param_SLIDER,       true,  Type::Double,   slider_explain,   slider_set,   slider_get},
    {PF_Param_FIX_SLIDER,   true,  Type::Double,   fixed_explain,    fixed_set,    fixed_get},
    {PF_Param_ANGLE,        true,  Type::Double,   angle_explain,    angle_set,    angle_get},
    {PF_Param_CHECKBOX,     true,  Type::Bool,     checkbox_explain, checkbox_set, checkbox_get},
    {PF_Param_COLOR,        true,  Type::Color,    colour_explain,   colour_set,   colour_get},
    {PF_Param_POINT,        true,  Type::Position, point_explain,    point_set,    point_get},
    {PF_Param_POPUP,        true,  Type::Double,   popup_explain,    popup_set,    popup_get},
    {PF_Param_FLOAT_SLIDER, true,  Type::Double,   float_explain,    float_set,    float_get},
    {PF_Param_PATH,         false, Type::Double,   no_explain,       no_set,       no_get},
    {PF_Param_GROUP_START,  false, Type::Double,   no_explain,       no_set,       no_get},
    {PF_Param_GROUP_END,    false, Type::Double,   no_explain,       no_set,       no_get},
};
// A kind the table lacks is registered by the framework as an integer
// slider, so frei0r sees one.
const KindMapping kFallback{-1,     true,  Type::Double,   slider_explain,   slider_set,   slider_get};
// clang-format on

}  // namespace

const KindMapping& kind_mapping(PF_ParamType type)
{
    for (const KindMapping& k : kMappings)
        if (k.kind == type) return k;
    return kFallback;
}

}  // namespace velto::frei0r

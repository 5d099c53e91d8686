// The values the cases give parameters, kind by kind.
#include "values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "param_kinds.h"

namespace velto::cli::validate {

using host::Host;
using host::Param;
using host::real_text;

std::string fixed_text(PF_Fixed raw)
{
    return real_text(raw / 65536.0);
}

std::uint64_t seed_for(const ValidateEnv& env, std::uint64_t salt)
{
    return env.seed * 1000003u + salt;
}

const char* pick_name(Pick p)
{
    switch (p) {
    case Pick::minimum: return "minimum";
    case Pick::maximum: return "maximum";
    case Pick::dflt: return "default";
    case Pick::random: return "random";
    }
    return "";
}

namespace {

bool has_value(const Param& p, std::size_t index)
{
    // The kinds a user can set a value of are those --set reads.
    return index != 0 && host::kind_facts(p.def.param_type).parse != nullptr;
}

PF_Fixed to_fixed(double v)
{
    return static_cast<PF_Fixed>(std::clamp(v * 65536.0, -2147483648.0, 2147483647.0));
}

// Each kind's pick sets the record's value and returns it as --set writes it.

std::string slider_value(PF_SliderDef& s, Pick pick, Rng& rng)
{
    A_long lo = std::min(s.valid_min, s.valid_max), hi = std::max(s.valid_min, s.valid_max);
    s.value = pick == Pick::minimum   ? lo
              : pick == Pick::maximum ? hi
              : pick == Pick::dflt    ? s.dephault
                                      : static_cast<A_long>(rng.between(lo, hi));
    return std::to_string(s.value);
}

std::string fix_slider_value(PF_FixedSliderDef& s, Pick pick, Rng& rng)
{
    PF_Fixed lo = std::min(s.valid_min, s.valid_max), hi = std::max(s.valid_min, s.valid_max);
    s.value = pick == Pick::minimum   ? lo
              : pick == Pick::maximum ? hi
              : pick == Pick::dflt    ? s.dephault
                                      : static_cast<PF_Fixed>(rng.between(lo, hi));
    return fixed_text(s.value);
}

std::string float_slider_value(PF_FloatSliderDef& s, Pick pick, Rng& rng)
{
    double lo = std::min(s.valid_min, s.valid_max), hi = std::max(s.valid_min, s.valid_max);
    if (!std::isfinite(lo) || !std::isfinite(hi)) lo = hi = s.dephault;
    s.value = pick == Pick::minimum   ? lo
              : pick == Pick::maximum ? hi
              : pick == Pick::dflt    ? static_cast<double>(s.dephault)
                                      : static_cast<double>(static_cast<float>(lo + (hi - lo) * rng.unit()));
    return real_text(s.value);
}

std::string angle_value(PF_AngleDef& a, Pick pick, Rng& rng)
{
    // No range given: any angle; a few turns either way.
    PF_Fixed lo = a.valid_min < a.valid_max ? a.valid_min : to_fixed(-720);
    PF_Fixed hi = a.valid_min < a.valid_max ? a.valid_max : to_fixed(720);
    a.value = pick == Pick::minimum   ? lo
              : pick == Pick::maximum ? hi
              : pick == Pick::dflt    ? a.dephault
                                      : static_cast<PF_Fixed>(rng.between(lo, hi));
    return fixed_text(a.value);
}

std::string checkbox_value(PF_CheckBoxDef& b, Pick pick, Rng& rng)
{
    b.value = pick == Pick::minimum   ? 0
              : pick == Pick::maximum ? 1
              : pick == Pick::dflt    ? (b.dephault ? 1 : 0)
                                      : static_cast<A_long>(rng.between(0, 1));
    return b.value ? "on" : "off";
}

std::string color_value(PF_ColorDef& c, Pick pick, Rng& rng)
{
    if (pick == Pick::minimum)
        c.value = PF_Pixel{0, 0, 0, 0};
    else if (pick == Pick::maximum)
        c.value = PF_Pixel{255, 255, 255, 255};
    else if (pick == Pick::dflt)
        c.value = c.dephault;
    else {
        std::uint64_t r = rng.next();
        c.value = PF_Pixel{static_cast<A_u_char>(r), static_cast<A_u_char>(r >> 8), static_cast<A_u_char>(r >> 16),
                           static_cast<A_u_char>(r >> 24)};
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", c.value.red, c.value.green, c.value.blue, c.value.alpha);
    return buf;
}

std::string point_value(PF_PointDef& t, Pick pick, Rng& rng, Size frame)
{
    const double w = std::max(frame.width, 1), h = std::max(frame.height, 1);
    if (pick == Pick::minimum) {
        t.x_value = to_fixed(-w);
        t.y_value = to_fixed(-h);
    } else if (pick == Pick::maximum) {
        t.x_value = to_fixed(2 * w);
        t.y_value = to_fixed(2 * h);
    } else if (pick == Pick::dflt) {
        t.x_value = t.x_dephault;
        t.y_value = t.y_dephault;
    } else {
        // Whole pixels, so the settings read back as written.
        t.x_value = to_fixed(
            static_cast<double>(rng.between(static_cast<std::int64_t>(-w), static_cast<std::int64_t>(2 * w))));
        t.y_value = to_fixed(
            static_cast<double>(rng.between(static_cast<std::int64_t>(-h), static_cast<std::int64_t>(2 * h))));
    }
    return fixed_text(t.x_value) + "," + fixed_text(t.y_value);
}

std::string popup_value(PF_PopupDef& m, const Param& p, Pick pick, Rng& rng)
{
    const A_long n = std::max<A_long>(m.num_choices, 1);
    m.value = pick == Pick::minimum   ? 1
              : pick == Pick::maximum ? n
              : pick == Pick::dflt    ? m.dephault
                                      : static_cast<A_long>(rng.between(1, n));
    std::string shown = std::to_string(m.value);
    if (m.value >= 1 && static_cast<std::size_t>(m.value) <= p.choices.size())
        shown += " (" + p.choices[static_cast<std::size_t>(m.value) - 1] + ")";
    return shown;
}

// A parameter that draws the wall-clock time of the render (the
// framework's "stamp time") changes the bytes by design; the determinism
// cases leave it as registered.
bool shows_the_clock(const Param& p)
{
    return host::ascii_lower(p.name) == "stamp time";
}

}  // namespace

std::optional<Value> value_of(const Param& p, std::size_t index, Pick pick, Rng& rng, Size frame)
{
    if (!has_value(p, index)) return std::nullopt;
    Value v;
    v.index = index;
    v.def = p.def;
    PF_ParamDef& d = v.def;
    std::string shown;
    switch (d.param_type) {
    case PF_Param_SLIDER: shown = slider_value(d.u.sd, pick, rng); break;
    case PF_Param_FIX_SLIDER: shown = fix_slider_value(d.u.fd, pick, rng); break;
    case PF_Param_FLOAT_SLIDER: shown = float_slider_value(d.u.fs_d, pick, rng); break;
    case PF_Param_ANGLE: shown = angle_value(d.u.ad, pick, rng); break;
    case PF_Param_CHECKBOX: shown = checkbox_value(d.u.bd, pick, rng); break;
    case PF_Param_COLOR: shown = color_value(d.u.cd, pick, rng); break;
    case PF_Param_POINT: shown = point_value(d.u.td, pick, rng, frame); break;
    case PF_Param_POPUP: shown = popup_value(d.u.pd, p, pick, rng); break;
    default: return std::nullopt;
    }
    std::string name = p.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    v.text = name + "=" + shown;
    return v;
}

std::vector<Value> values_alone(Host& h, Pick pick, std::uint64_t seed, Size frame)
{
    Rng rng(seed);
    std::vector<Value> out;
    for (std::size_t i = 1; i < h.params().size(); ++i)
        if (auto v = value_of(h.params()[i], i, pick, rng, frame)) out.push_back(*v);
    return out;
}

std::vector<Value> values_combined(Host& h, std::uint64_t seed, Size frame)
{
    return values_alone(h, Pick::random, seed, frame);
}

std::vector<std::vector<Value>> determinism_settings(Host& h, const ValidateEnv& env)
{
    std::vector<Value> combined;
    for (Value& v : values_combined(h, seed_for(env, 77), env.work))
        if (!shows_the_clock(h.params()[v.index])) combined.push_back(std::move(v));
    return {{}, combined};
}

}  // namespace velto::cli::validate

// Kind by kind: what a sane registration is, when a value lies in range, how
// a test picks a value, and how a report shows it.
#include "param_kinds_values.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace velto::host::kind_values {

namespace {

constexpr double kFixedOne = 65536.0;

// An angle without a range of its own takes any value 16.16 holds.
bool angle_ranged(const PF_ParamDef& d) { return d.u.ad.valid_min < d.u.ad.valid_max; }

}  // namespace

// A whole number in [lo, hi] from one random number; a range of one value
// draws none.
std::int64_t between(const Random& random, std::int64_t lo, std::int64_t hi)
{
    if (hi <= lo) return lo;
    const std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
    return lo + static_cast<std::int64_t>(random() % span);
}

// A fraction in [0, 1) from one random number.
double unit(const Random& random) { return static_cast<double>(random() >> 11) / 9007199254740992.0; }

PF_Fixed fixed_of(double v) { return static_cast<PF_Fixed>(std::clamp(v * 65536.0, -2147483648.0, 2147483647.0)); }

// Ends, default, or a whole number between the ends.
template <class T>
T picked(Pick pick, T lo, T hi, T dflt, const Random& random)
{
    return pick == Pick::minimum   ? lo
           : pick == Pick::maximum ? hi
           : pick == Pick::dflt    ? dflt
                                   : static_cast<T>(between(random, lo, hi));
}

// The checks of a numeric row: an empty range, a default or a starting value
// outside it.
void range_problems(std::vector<std::string>& out, double lo, double hi, double dflt, double value, const char* unit)
{
    if (!(lo <= hi))
        out.push_back(": its range " + real_text(lo) + " to " + real_text(hi) + unit + " is empty");
    else if (!(dflt >= lo && dflt <= hi))
        out.push_back(": its default " + real_text(dflt) + unit + " is outside its range " + real_text(lo) + " to " +
                      real_text(hi));
    else if (!(value >= lo && value <= hi))
        out.push_back(": its starting value " + real_text(value) + unit + " is outside its range " + real_text(lo) +
                      " to " + real_text(hi));
}

std::vector<std::string> no_row_problems(const Param&) { return {}; }
std::vector<std::string> unknown_row_problems(const Param& p)
{
    return {" has type " + std::to_string(p.def.param_type) + ", which no host knows"};
}
std::string no_value_problem(const Param&) { return ""; }
std::string no_shown(const Param&) { return ""; }

std::vector<std::string> slider_rows(const Param& p)
{
    const auto& sd = p.def.u.sd;
    std::vector<std::string> out;
    range_problems(out, sd.valid_min, sd.valid_max, sd.dephault, sd.value, "");
    if (!(sd.slider_min >= sd.valid_min && sd.slider_max <= sd.valid_max))
        out.push_back(": its slider range " + std::to_string(sd.slider_min) + " to " + std::to_string(sd.slider_max) +
                      " reaches outside its valid range");
    return out;
}

std::string slider_value(const Param& p)
{
    const auto& sd = p.def.u.sd;
    return sd.value < sd.valid_min || sd.value > sd.valid_max ? "slider value " + std::to_string(sd.value) : "";
}

void slider_pick(Param& p, Pick pick, const Random& random, int, int)
{
    auto& s = p.def.u.sd;
    s.value = picked<A_long>(pick, std::min(s.valid_min, s.valid_max), std::max(s.valid_min, s.valid_max), s.dephault,
                             random);
}

std::string slider_shown(const Param& p) { return std::to_string(p.def.u.sd.value); }

std::vector<std::string> fixed_rows(const Param& p)
{
    const auto& fd = p.def.u.fd;
    std::vector<std::string> out;
    range_problems(out, fd.valid_min / kFixedOne, fd.valid_max / kFixedOne, fd.dephault / kFixedOne,
                   fd.value / kFixedOne, "");
    return out;
}

std::string fixed_value(const Param& p)
{
    const auto& fd = p.def.u.fd;
    return fd.value < fd.valid_min || fd.value > fd.valid_max ? "fixed slider value " + std::to_string(fd.value) : "";
}

void fixed_pick(Param& p, Pick pick, const Random& random, int, int)
{
    auto& s = p.def.u.fd;
    s.value = picked<PF_Fixed>(pick, std::min(s.valid_min, s.valid_max), std::max(s.valid_min, s.valid_max),
                               s.dephault, random);
}

std::string fixed_shown(const Param& p) { return fixed_text(p.def.u.fd.value); }

std::vector<std::string> float_rows(const Param& p)
{
    const auto& fs = p.def.u.fs_d;
    std::vector<std::string> out;
    range_problems(out, fs.valid_min, fs.valid_max, fs.dephault, fs.value, "");
    return out;
}

std::string float_value(const Param& p)
{
    const auto& fs = p.def.u.fs_d;
    return !(fs.value >= fs.valid_min && fs.value <= fs.valid_max) ? "float slider value " + std::to_string(fs.value)
                                                                    : "";
}

void float_pick(Param& p, Pick pick, const Random& random, int, int)
{
    auto& s = p.def.u.fs_d;
    double lo = std::min(s.valid_min, s.valid_max), hi = std::max(s.valid_min, s.valid_max);
    if (!std::isfinite(lo) || !std::isfinite(hi)) lo = hi = s.dephault;
    if (pick == Pick::any) {
        // The ends exactly now and then, else a point between them.
        const std::uint32_t v = static_cast<std::uint32_t>(random() & 0xFFFF);
        const double t = v < 2048 ? 0.0 : v > 63487 ? 1.0 : v / 65535.0;
        s.value = lo + t * (hi - lo);
        return;
    }
    s.value = pick == Pick::minimum   ? lo
              : pick == Pick::maximum ? hi
              : pick == Pick::dflt    ? static_cast<double>(s.dephault)
                                      : static_cast<double>(static_cast<float>(lo + (hi - lo) * unit(random)));
}

std::string float_shown(const Param& p) { return real_text(p.def.u.fs_d.value); }

std::vector<std::string> angle_rows(const Param& p)
{
    const auto& ad = p.def.u.ad;
    std::vector<std::string> out;
    if (angle_ranged(p.def))
        range_problems(out, ad.valid_min / kFixedOne, ad.valid_max / kFixedOne, ad.dephault / kFixedOne,
                       ad.value / kFixedOne, " degrees");
    return out;
}

void angle_pick(Param& p, Pick pick, const Random& random, int, int)
{
    auto& a = p.def.u.ad;
    const bool ranged = angle_ranged(p.def);
    if (pick == Pick::any && !ranged) {
        a.value = static_cast<PF_Fixed>(static_cast<std::uint32_t>(random()));
        return;
    }
    // No range given: any angle; a few turns either way.
    const PF_Fixed lo = ranged ? a.valid_min : fixed_of(-720);
    const PF_Fixed hi = ranged ? a.valid_max : fixed_of(720);
    a.value = picked<PF_Fixed>(pick, lo, hi, a.dephault, random);
}

std::string angle_shown(const Param& p) { return fixed_text(p.def.u.ad.value); }

std::vector<std::string> checkbox_rows(const Param& p)
{
    const A_long v = p.def.u.bd.value;
    if (v != 0 && v != 1) return {": a check box starts at " + std::to_string(v) + "; on is 1 and off 0"};
    return {};
}

std::string checkbox_value(const Param& p)
{
    const A_long v = p.def.u.bd.value;
    return v != 0 && v != 1 ? "check box value " + std::to_string(v) : "";
}

void checkbox_pick(Param& p, Pick pick, const Random& random, int, int)
{
    auto& b = p.def.u.bd;
    b.value = picked<A_long>(pick, 0, 1, b.dephault ? 1 : 0, random);
}

std::string checkbox_shown(const Param& p) { return p.def.u.bd.value ? "on" : "off"; }

void colour_pick(Param& p, Pick pick, const Random& random, int, int)
{
    auto& c = p.def.u.cd;
    if (pick == Pick::minimum) {
        c.value = PF_Pixel{0, 0, 0, 0};
    } else if (pick == Pick::maximum) {
        c.value = PF_Pixel{255, 255, 255, 255};
    } else if (pick == Pick::dflt) {
        c.value = c.dephault;
    } else {
        const std::uint64_t r = random();
        c.value = PF_Pixel{static_cast<A_u_char>(r), static_cast<A_u_char>(r >> 8), static_cast<A_u_char>(r >> 16),
                           static_cast<A_u_char>(r >> 24)};
    }
}

std::string colour_shown(const Param& p)
{
    const PF_Pixel& c = p.def.u.cd.value;
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", c.red, c.green, c.blue, c.alpha);
    return buf;
}

void point_pick(Param& p, Pick pick, const Random& random, int width, int height)
{
    auto& t = p.def.u.td;
    const double w = std::max(width, 1), h = std::max(height, 1);
    if (pick == Pick::minimum) {
        t.x_value = fixed_of(-w);
        t.y_value = fixed_of(-h);
    } else if (pick == Pick::maximum) {
        t.x_value = fixed_of(2 * w);
        t.y_value = fixed_of(2 * h);
    } else if (pick == Pick::dflt) {
        t.x_value = t.x_dephault;
        t.y_value = t.y_dephault;
    } else if (pick == Pick::any) {
        t.x_value = static_cast<PF_Fixed>(static_cast<std::uint32_t>(random()));
        t.y_value = static_cast<PF_Fixed>(static_cast<std::uint32_t>(random()));
    } else {
        // Whole pixels, so the settings read back as written.
        t.x_value = fixed_of(static_cast<double>(
            between(random, static_cast<std::int64_t>(-w), static_cast<std::int64_t>(2 * w))));
        t.y_value = fixed_of(static_cast<double>(
            between(random, static_cast<std::int64_t>(-h), static_cast<std::int64_t>(2 * h))));
    }
}

std::string point_shown(const Param& p) { return fixed_text(p.def.u.td.x_value) + "," + fixed_text(p.def.u.td.y_value); }

std::vector<std::string> popup_rows(const Param& p)
{
    const auto& pd = p.def.u.pd;
    const A_long n = pd.num_choices;
    std::vector<std::string> out;
    if (n < 1)
        out.push_back(": a pop-up with " + std::to_string(n) + " choices");
    else if (static_cast<std::size_t>(n) != p.choices.size())
        out.push_back(": num_choices is " + std::to_string(n) + " but its list \"" + p.name_right + "\" has " +
                      std::to_string(p.choices.size()));
    if (pd.dephault < 1 || pd.dephault > n)
        out.push_back(": its default choice " + std::to_string(pd.dephault) + " is outside 1 to " + std::to_string(n));
    for (std::size_t c = 0; c < p.choices.size(); ++c)
        if (p.choices[c].empty())
            out.push_back(": choice " + std::to_string(c + 1) + " of \"" + p.name_right + "\" is empty");
    return out;
}

std::string popup_value(const Param& p)
{
    const auto& pd = p.def.u.pd;
    return pd.value < 1 || pd.value > pd.num_choices ? "popup choice " + std::to_string(pd.value) : "";
}

void popup_pick(Param& p, Pick pick, const Random& random, int, int)
{
    auto& m = p.def.u.pd;
    m.value = picked<A_long>(pick, 1, std::max<A_long>(m.num_choices, 1), m.dephault, random);
}

std::string popup_shown(const Param& p)
{
    const A_long v = p.def.u.pd.value;
    std::string shown = std::to_string(v);
    if (v >= 1 && static_cast<std::size_t>(v) <= p.choices.size())
        shown += " (" + p.choices[static_cast<std::size_t>(v) - 1] + ")";
    return shown;
}

}  // namespace velto::host::kind_values

// The values the cases give parameters, kind by kind.
#include "values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "param_kinds.h"

namespace velto::cli::validate {

using host::Host;
using host::Param;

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
    case Pick::any: return "any";
    }
    return "";
}

namespace {

bool has_value(const Param& p, std::size_t index)
{
    // The kinds a user can set a value of are those --set reads.
    return index != 0 && host::kind_facts(p.def.param_type).parse != nullptr;
}

bool shows_the_clock(const Param& p)
{
    return host::ascii_lower(p.name) == "stamp time";
}

}  // namespace

std::optional<Value> value_of(const Param& p, std::size_t index, Pick pick, Rng& rng, Size frame)
{
    if (!has_value(p, index)) return std::nullopt;
    const host::KindFacts& kind = host::kind_facts(p.def.param_type);
    if (!kind.pick) return std::nullopt;
    Param picked = p;
    kind.pick(picked, pick, [&rng] { return rng.next(); }, frame.width, frame.height);
    Value v;
    v.index = index;
    v.def = picked.def;
    const std::string shown = kind.shown(picked);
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

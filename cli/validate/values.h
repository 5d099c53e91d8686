// The values the cases give parameters: seeded, so a failure repeats with
// the same --seed, and written as --set writes them ("count=6"), so
// 'velto-host render' can repeat it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "case.h"
#include "param_kinds.h"
#include "velto_host.h"

namespace velto::cli::validate {

// A small generator whose sequence is the same with every standard library.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A whole number in [lo, hi].
    std::int64_t between(std::int64_t lo, std::int64_t hi)
    {
        if (hi <= lo) return lo;
        const std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
        return lo + static_cast<std::int64_t>(next() % span);
    }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

private:
    std::uint64_t state_;
};

// The seed of one purpose within a run, so cases do not share sequences.
std::uint64_t seed_for(const ValidateEnv& env, std::uint64_t salt);

// One parameter set to one value: the whole record the host keeps for it.
struct Value {
    std::size_t index = 0;
    std::string text;  // as --set writes it: "count=6"
    PF_ParamDef def{};
};

// The ends of a parameter's range, its default or a seeded random value
// (the kinds' own table says what each is, kind by kind).
using host::Pick;

const char* pick_name(Pick p);

// A value of the parameter, with frame-dependent extremes for points (far
// outside both corners of the frame); nothing for kinds without a value.
std::optional<Value> value_of(const host::Param& p, std::size_t index, Pick pick, Rng& rng, Size frame);

// Values of every parameter for one pick, each alone.
std::vector<Value> values_alone(host::Host& h, Pick pick, std::uint64_t seed, Size frame);

// One random value for every parameter at once.
std::vector<Value> values_combined(host::Host& h, std::uint64_t seed, Size frame);

// The seeded settings the determinism cases use besides the defaults.
std::vector<std::vector<Value>> determinism_settings(host::Host& h, const ValidateEnv& env);

}  // namespace velto::cli::validate

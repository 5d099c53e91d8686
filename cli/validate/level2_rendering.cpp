// Level 2, rendering: every size and every parameter value renders, writes
// every output pixel and nothing outside, and leaves the input alone.
#include "levels.h"

#include <algorithm>

namespace velto::cli::validate {

using host::Effect;
using host::Host;
using host::HostOptions;
using host::Param;
using host::World;

namespace {

// Renders at one size with two different starting outputs: pixels that
// keep the starting value in both were never written.
void render_checked(Session& s, Probe& p, Size size, std::uint64_t seed)
{
    World input = random_world(size, seed);
    World a = filled(size, PF_Pixel{1, 2, 3, 4});
    World b = filled(size, PF_Pixel{254, 253, 252, 251});
    if (!s.render(input, a) || !s.render(input, b)) return;
    int unwritten = 0;
    std::string first;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const PF_Pixel &pa = a.at(x, y), &pb = b.at(x, y);
            if (pa.alpha == 1 && pa.red == 2 && pa.green == 3 && pa.blue == 4 && pb.alpha == 254 && pb.red == 253 &&
                pb.green == 252 && pb.blue == 251 && unwritten++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    if (unwritten)
        p.fail("the render left " + std::to_string(unwritten) + " of " + std::to_string(size.width * size.height) +
                   " output pixels unwritten, first at " + first + " [" + size_text(size) + ", " + s.settings() + "]",
               false);
}

}  // namespace

void case_sizes(const ValidateEnv& env, Probe& p)
{
    std::string done;
    for (bool extensions : {true, false}) {
        HostOptions o;
        o.offer_extensions = extensions;
        Session s(env, p, o);
        if (!s.start()) return;
        for (Size size : env.sizes) {
            render_checked(s, p, size, seed_for(env, 1));
            if (extensions) done += (done.empty() ? "" : " ") + size_text(size);
        }
        s.finish();
    }
    p.note(done + ", with and without our row suite");
}

namespace {

void values_case(const ValidateEnv& env, Probe& p, Pick pick)
{
    Session s(env, p);
    if (!s.start()) return;
    const auto values = values_alone(s.host(), pick, seed_for(env, 10 + static_cast<int>(pick)), env.work);
    const auto defaults = values_alone(s.host(), Pick::dflt, 0, env.work);
    for (const Value& v : values) {
        s.apply({v});
        render_checked(s, p, env.work, seed_for(env, 2));
    }
    s.apply(defaults);
    s.finish();
    p.note(std::to_string(values.size()) + " parameters at " +
           (pick == Pick::random ? std::string("seeded random values") : std::string("their ") + pick_name(pick)) +
           ", one at a time, " + size_text(env.work));
}

}  // namespace

void case_minimum(const ValidateEnv& env, Probe& p)
{
    values_case(env, p, Pick::minimum);
}

void case_maximum(const ValidateEnv& env, Probe& p)
{
    values_case(env, p, Pick::maximum);
}

void case_default(const ValidateEnv& env, Probe& p)
{
    values_case(env, p, Pick::dflt);
}

void case_random(const ValidateEnv& env, Probe& p)
{
    values_case(env, p, Pick::random);
}

namespace {

constexpr int kCombinations = 8;

}  // namespace

void case_combined(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.start()) return;
    Rng extremes(seed_for(env, 20));
    for (int k = 0; k < kCombinations; ++k) {
        // Half the combinations mix extremes, half random values.
        std::vector<Value> values;
        Rng rng(seed_for(env, 100 + static_cast<std::uint64_t>(k)));
        for (std::size_t i = 1; i < s->params().size(); ++i) {
            Pick pick = k % 2 ? Pick::random : (extremes.next() & 1 ? Pick::maximum : Pick::minimum);
            if (auto v = value_of(s->params()[i], i, pick, rng, env.work)) values.push_back(*v);
        }
        s.apply(values);
        render_checked(s, p, env.work, seed_for(env, 3 + static_cast<std::uint64_t>(k)));
    }
    s.finish();
    p.note(std::to_string(kCombinations) + " combinations of every parameter, " + size_text(env.work));
}

}  // namespace velto::cli::validate

// Level 3, determinism: the same bytes however the host drives the bundle
// (threads, our row suite, repeats, in place, padding, instances, a second
// bundle).
#include "levels.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace velto::cli::validate {

using host::Effect;
using host::Host;
using host::HostOptions;
using host::Param;
using host::World;

namespace {

// Renders the work frame under every seeded setting with the given options
// (and padding); the results in order, or nothing after a failure.
// Each call loads the bundle afresh, so state a bundle keeps between frames
// shows in the twice-in-a-row case only.
std::optional<std::vector<World>> renders(const ValidateEnv& env, Probe& p, HostOptions o, int pad = 3,
                                          bool in_place = false)
{
    Session s(env, p, o);
    if (!s.start()) return std::nullopt;
    std::vector<World> out;
    const World input = random_world(env.work, seed_for(env, 4), pad);
    for (const auto& values : determinism_settings(s.host(), env)) {
        s.apply(values);
        if (in_place) {
            World world = input;
            if (!s.render(world, world)) return std::nullopt;
            out.push_back(std::move(world));
            continue;
        }
        auto w = render_once(s, input, pad);
        if (!w) return std::nullopt;
        out.push_back(std::move(*w));
    }
    s.finish();
    return out;
}

std::vector<std::string> settings_names(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    std::vector<std::string> names;
    if (!s.start()) return names;
    for (const auto& values : determinism_settings(s.host(), env)) {
        std::string t;
        for (const Value& v : values) t += (t.empty() ? "" : ", ") + v.text;
        names.push_back(t.empty() ? "defaults" : t);
    }
    s.finish();
    return names;
}

// Compares runs against the first; names the run and the setting that differ.
void compare(Probe& p, const std::vector<std::string>& names, const std::vector<World>& reference,
             const std::vector<World>& other, const std::string& reference_label, const std::string& other_label)
{
    for (std::size_t i = 0; i < reference.size() && i < other.size(); ++i)
        if (std::string diff = first_difference(reference[i], other[i]); !diff.empty())
            p.fail(other_label + " gives other bytes than " + reference_label + ": " + diff + " [" +
                       size_text(Size{reference[i].width(), reference[i].height()}) + ", " +
                       (i < names.size() ? names[i] : std::string("setting ") + std::to_string(i)) + "]",
                   false);
}

// A host that offers only the host application's suites, sequential: the
// plainest way to drive a bundle, and the reference of the other ways.
HostOptions plain_host(int threads = 1)
{
    HostOptions o;
    o.threads = threads;
    o.offer_extensions = false;
    return o;
}

std::string host_label(const HostOptions& o)
{
    return std::to_string(o.threads) + (o.threads == 1 ? " thread" : " threads") +
           (o.offer_extensions ? " with our row suite" : " without our row suite");
}

}  // namespace

void case_threads(const ValidateEnv& env, Probe& p)
{
    const auto names = settings_names(env, p);
    const HostOptions reference_host = plain_host(1);
    const auto reference = renders(env, p, reference_host);
    if (!reference) return;
    for (bool extensions : {false, true}) {
        for (int threads : {1, 2, 3, 16}) {
            HostOptions o = plain_host(threads);
            o.offer_extensions = extensions;
            if (!extensions && threads == 1) continue;
            const auto other = renders(env, p, o);
            if (!other) return;
            compare(p, names, *reference, *other, host_label(reference_host), host_label(o));
        }
    }
    p.note("1, 2, 3 and 16 threads, with and without our row suite, agree, " + size_text(env.work));
}

void case_twice(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.start()) return;
    const World input = random_world(env.work, seed_for(env, 5));
    const World other_input = random_world(env.work, seed_for(env, 6));
    for (const auto& values : determinism_settings(s.host(), env)) {
        s.apply(values);
        auto first = render_once(s, input);
        auto second = render_once(s, input);
        if (!first || !second) return;
        if (std::string diff = first_difference(*first, *second); !diff.empty()) {
            p.fail(
                "the same frame rendered twice in a row gives other bytes the second time (state carried from "
                "one frame to the next): " +
                    diff + " [" + size_text(env.work) + ", " + s.settings() + "]",
                false);
            continue;
        }
        // Another frame between two renders of the same frame.
        if (!render_once(s, other_input)) return;
        auto third = render_once(s, input);
        if (!third) return;
        if (std::string diff = first_difference(*first, *third); !diff.empty())
            p.fail(
                "a frame rendered again after another frame gives other bytes (state carried from one frame to "
                "the next): " +
                    diff + " [" + size_text(env.work) + ", " + s.settings() + "]",
                false);
    }
    s.finish();
    p.note("same bytes twice in a row and after another frame, " + size_text(env.work));
}

void case_in_place(const ValidateEnv& env, Probe& p)
{
    const auto names = settings_names(env, p);
    const auto apart = renders(env, p, HostOptions{});
    if (!apart) return;
    const auto in_place = renders(env, p, HostOptions{}, 3, true);
    if (!in_place) return;
    compare(p, names, *apart, *in_place, "out of place", "rendering in place (input and output one world)");
    p.note("in place and out of place agree, " + size_text(env.work));
}

void case_padding(const ValidateEnv& env, Probe& p)
{
    const auto names = settings_names(env, p);
    const auto packed = renders(env, p, HostOptions{}, 0);
    if (!packed) return;
    for (int pad : {3, 17}) {
        const auto padded = renders(env, p, HostOptions{}, pad);
        if (!padded) return;
        compare(p, names, *packed, *padded, "packed rows",
                "rows padded by " + std::to_string(pad) + " pixels (rowbytes " +
                    std::to_string(4 * (env.work.width + pad)) + ")");
    }
    p.note("packed rows and rows padded by 3 and 17 pixels agree, " + size_text(env.work));
}

void case_instances(const ValidateEnv& env, Probe& p)
{
    const auto names = settings_names(env, p);
    const auto alone = renders(env, p, HostOptions{});
    if (!alone) return;
    // Two hosts on one loaded bundle, set up and rendering in turn.
    p.step("loading " + env.path);
    const Effect effect = Effect::load(env.path);
    Session a(env, p, HostOptions{}, effect), b(env, p, HostOptions{}, effect);
    if (!a.start() || !b.start()) return;
    const World input = random_world(env.work, seed_for(env, 4));
    const auto sa = determinism_settings(a.host(), env);
    for (std::size_t i = 0; i < sa.size(); ++i) {
        a.apply(sa[i]);
        b.apply(sa[sa.size() - 1 - i]);
        auto ra = render_once(a, input);
        auto rb = render_once(b, input);
        if (!ra || !rb) return;
        compare(p, names, {(*alone)[i]}, {*ra}, "one instance alone", "an instance beside another");
        compare(p, {names[sa.size() - 1 - i]}, {(*alone)[sa.size() - 1 - i]}, {*rb}, "one instance alone",
                "a second instance of the bundle");
    }
    a.finish();
    b.finish();
    p.note("two instances of one loaded bundle agree with one alone, " + size_text(env.work));
}

void case_second_bundle(const ValidateEnv& env, Probe& p)
{
    namespace fs = std::filesystem;
    const auto names = settings_names(env, p);
    const auto alone = renders(env, p, HostOptions{});
    if (!alone) return;
    // A copy of the bundle under another name is a second bundle to the
    // loader, with its own symbols of the same names. It is loaded first,
    // with RTLD_GLOBAL, so a bundle that does not bind its own symbols to
    // itself would use the copy's.
    const fs::path copy = fs::path(env.scratch) / ("second-" + std::to_string(::getpid()) + ".so");
    p.step("copying " + env.path + " to " + copy.string());
    fs::copy_file(env.path, copy, fs::copy_options::overwrite_existing);
    p.step("loading " + copy.string() + " with RTLD_GLOBAL");
    const Effect other = Effect::load(copy.string(), RTLD_NOW | RTLD_GLOBAL);
    p.step("loading " + env.path);
    const Effect mine = Effect::load(env.path);
    Session first(env, p, HostOptions{}, other), second(env, p, HostOptions{}, mine);
    if (!first.start() || !second.start()) return;
    const World input = random_world(env.work, seed_for(env, 4));
    const auto settings = determinism_settings(second.host(), env);
    // Both render the frames in the order the bundle alone did, in turn.
    for (std::size_t i = 0; i < settings.size(); ++i) {
        first.apply(settings[i]);
        second.apply(settings[i]);
        auto r1 = render_once(first, input);
        auto r2 = render_once(second, input);
        if (!r1 || !r2) return;
        compare(p, {names[i]}, {(*alone)[i]}, {*r2}, "the bundle alone", "the bundle beside a second bundle");
        compare(p, {names[i]}, {(*alone)[i]}, {*r1}, "the bundle alone", "a second bundle loaded with RTLD_GLOBAL");
    }
    first.finish();
    second.finish();
    std::error_code ec;
    fs::remove(copy, ec);
    p.note("renders agree with a second bundle loaded in the process, " + size_text(env.work));
}

}  // namespace velto::cli::validate

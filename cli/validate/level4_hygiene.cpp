// Level 4, hygiene: what the host's bookkeeping finds (suites not released,
// handles not disposed of, checkouts not checked in, text run past its
// buffer) after setup, rendering and set-down, and the blocks the bundle
// allocates itself (malloc, new) and does not free across a render or
// across setup and set-down.
#include "allocations.h"
#include "levels.h"

#include <map>

namespace velto::cli::validate {

using host::Effect;
using host::Host;
using host::HostOptions;
using host::Param;
using host::World;

namespace {

// Fails every problem the host has seen, each text once, with where it
// was first seen.
class ProblemLog {
public:
    void collect(Host& h, const std::string& during)
    {
        for (const std::string& problem : h.problems()) add(problem, during);
        h.clear_problems();
    }
    // What the bundle allocated since the watch's window began and did not
    // free, then a new window.
    void collect(AllocationWatch& w, const std::string& during, const char* by)
    {
        for (const std::string& block : w.outstanding()) add(block + ", not freed by " + by, during);
        w.begin();
    }
    void add(const std::string& problem, const std::string& during)
    {
        auto [it, fresh] = seen_.emplace(problem, Seen{during, 0});
        ++it->second.count;
        if (fresh) order_.push_back(problem);
    }
    void report(Probe& p) const
    {
        for (const std::string& problem : order_) {
            const Seen& s = seen_.at(problem);
            p.fail(problem + " [" + s.during + "]" +
                       (s.count > 1 ? " (" + std::to_string(s.count) + " times)" : std::string()),
                   false);
        }
    }

private:
    struct Seen {
        std::string during;
        int count;
    };
    std::map<std::string, Seen> seen_;
    std::vector<std::string> order_;
};

void report_problems(Probe& p, Host& h, const std::string& during)
{
    ProblemLog log;
    log.collect(h, during);
    log.report(p);
}

// Says on the pass line when the bundle's own allocations cannot be followed.
void note_unwatched(Probe& p, const AllocationWatch& w)
{
    if (!w.watching()) p.note("blocks allocated through malloc and new not followed: " + w.why());
}

}  // namespace

void case_setup_setdown(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    AllocationWatch watch(env.path);
    for (int round = 1; round <= 2; ++round) {
        watch.begin();
        if (!s.command("about", [&] { return s->about(); })) return;
        if (!s.start()) return;
        if (!s.command("dynamic flags", [&] { return s->query_dynamic_flags(); })) return;
        if (!s.finish()) return;
        ProblemLog log;
        const std::string during = round == 1 ? "setup and set-down" : "setup and set-down, second time";
        log.collect(s.host(), during);
        log.collect(watch, during, "global set-down");
        log.report(p);
    }
    note_unwatched(p, watch);
    if (!p.failures()) p.note("two rounds of setup and set-down leave nothing behind");
}

void case_render_hygiene(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    AllocationWatch watch(env.path);
    if (!s.start()) return;
    ProblemLog log;
    log.collect(s.host(), "setup");
    watch.begin();
    for (Size size : env.sizes) {
        World in = random_world(size, seed_for(env, 8));
        World out(size.width, size.height);
        s.render(in, out);
        log.collect(s.host(), "render " + size_text(size) + ", defaults");
        log.collect(watch, "render " + size_text(size) + ", defaults", "the render's end");
        s.render(in, in);
        log.collect(s.host(), "render in place " + size_text(size) + ", defaults");
        log.collect(watch, "render in place " + size_text(size) + ", defaults", "the render's end");
    }
    for (Pick pick : {Pick::minimum, Pick::maximum, Pick::random}) {
        for (const Value& v : values_alone(s.host(), pick, seed_for(env, 30), env.work)) {
            s.apply({v});
            World in = random_world(env.work, seed_for(env, 9));
            World out(env.work.width, env.work.height);
            s.render(in, out);
            log.collect(s.host(), "render " + size_text(env.work) + ", " + v.text);
            log.collect(watch, "render " + size_text(env.work) + ", " + v.text, "the render's end");
        }
    }
    s.apply({});
    s.finish();
    log.collect(s.host(), "global set-down after rendering");
    log.report(p);
    note_unwatched(p, watch);
    if (!p.failures())
        p.note("every suite released, every handle and block freed, every checkout checked in, no buffer overrun");
}

void case_repeated_setup(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.start()) return;
    std::vector<Param> first = s->params();
    if (!s.command("parameter setup (again)", [&] { return s->params_setup(); })) return;
    if (s->params().size() != first.size())
        p.fail("a second parameter setup registered " + std::to_string(s->params().size() - 1) +
               " parameters, the first " + std::to_string(first.size() - 1));
    else
        for (std::size_t i = 1; i < first.size(); ++i)
            if (first[i].name != s->params()[i].name || first[i].def.uu.id != s->params()[i].def.uu.id ||
                first[i].def.param_type != s->params()[i].def.param_type) {
                p.fail("a second parameter setup registered parameter " + std::to_string(i) + " as \"" +
                       s->params()[i].name + "\", the first as \"" + first[i].name + "\"");
                break;
            }
    s.finish();
    report_problems(p, s.host(), "repeated parameter setup");
    if (!p.failures()) p.note("the same " + std::to_string(first.size() - 1) + " parameters");
}

// A whole session on the bundle, as a host runs one: what is still running,
// open or written outside the scratch folder when it is over is the
// bundle's. The child runner finds it, after this case and after every
// case before it, and this case reports it all.
void case_leftovers(const ValidateEnv& env, Probe& p)
{
    {
        Session s(env, p);
        if (!s.start()) return;
        for (Size size : env.sizes) {
            World in = random_world(size, seed_for(env, 12));
            World out(size.width, size.height);
            s.render(in, out);
        }
        s.finish();
        p.step("unloading " + env.path);
    }
    p.note("nothing left running, open or written outside the scratch folder by this case or the ones before it");
}

}  // namespace velto::cli::validate

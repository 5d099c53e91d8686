// Level 1, describing: the bundle loads and answers the commands a host sends
// before any frame, and registers parameter rows a host can show.
#include "levels.h"

#include <map>

#include "param_kinds.h"

namespace velto::cli::validate {

using host::Effect;
using host::Host;
using host::HostOptions;
using host::Param;
using host::real_text;
using host::World;

void case_load(const ValidateEnv& env, Probe& p)
{
    p.step("loading " + env.path);
    Effect e = Effect::load(env.path);
    p.note("EntryPointFunc found");
}

void case_about(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.command("about", [&] { return s->about(); })) return;
    const std::string text = s->return_msg();
    if (text.empty())
        p.fail("about left return_msg empty: a host shows an empty about box");
    else
        p.note(std::to_string(text.size()) + " characters");
}

void case_global_setup(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.command("global setup", [&] { return s->global_setup(); })) return;
    const PF_OutData& out = s->out();
    const std::uint32_t v = out.my_version;
    p.note("version " + std::to_string((v >> 19) & 7u) + "." + std::to_string((v >> 15) & 15u) + " bug " +
           std::to_string((v >> 11) & 15u) + " stage " + std::to_string((v >> 9) & 3u) + " build " +
           std::to_string(v & 511u) + " (" + hex8(v) + "), out_flags " +
           hex8(static_cast<std::uint32_t>(out.out_flags)) + ", out_flags2 " +
           hex8(static_cast<std::uint32_t>(out.out_flags2)));
    s.finish();
}

void case_params_setup(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.command("global setup", [&] { return s->global_setup(); })) return;
    if (!s.command("parameter setup", [&] { return s->params_setup(); })) return;
    const std::size_t registered = s->params().size();
    if (s->out().num_params != static_cast<A_long>(registered))
        p.fail("parameter setup reported num_params " + std::to_string(s->out().num_params) + " but registered " +
               std::to_string(registered) + " parameters (the input layer included)");
    else
        p.note(std::to_string(registered - 1) + " parameters besides the input layer");
    s.finish();
}

// Every registered row as a host shows it: names that fit, defaults inside
// their ranges, pop-up counts that match their choices, unique ids and
// balanced groups.
void case_rows(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.start()) return;
    p.step("checking the registered parameters");
    for (const std::string& problem : s->problems())
        if (problem.find("name") != std::string::npos) p.fail(problem);
    std::map<A_long, std::size_t> ids;
    int depth = 0;
    const auto& params = s->params();
    for (std::size_t i = 1; i < params.size(); ++i) {
        const Param& q = params[i];
        const PF_ParamDef& d = q.def;
        const std::string who =
            "parameter " + std::to_string(i) + " (\"" + q.name + "\", id " + std::to_string(d.uu.id) + ")";
        auto [at, fresh] = ids.emplace(d.uu.id, i);
        if (!fresh) p.fail(who + " has the id of parameter " + std::to_string(at->second) + ": ids must be unique");
        if (d.uu.id == 0) p.fail(who + " uses id 0, the input layer's");
        if (q.name.empty() && d.param_type != PF_Param_GROUP_END) p.fail(who + " has an empty name");
        for (const std::string& problem : host::kind_facts(d.param_type).row_problems(q)) p.fail(who + problem);
        // Groups nest across rows: the one check the kinds cannot make alone.
        if (d.param_type == PF_Param_GROUP_START) ++depth;
        if (d.param_type == PF_Param_GROUP_END && --depth < 0) {
            p.fail(who + " ends a group that was never started");
            depth = 0;
        }
    }
    if (depth > 0) p.fail(std::to_string(depth) + " parameter group(s) are started but never ended");
    if (!p.failures()) p.note(std::to_string(params.size() - 1) + " rows sane");
    s.finish();
}

void case_ui_update(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.start()) return;
    for (const std::string& problem : s->problems())
        if (problem.find("PF_UpdateParamUI") != std::string::npos) p.fail(problem);
    s.finish();
}

void case_dynamic_flags(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.start()) return;
    if (!s.command("dynamic flags", [&] { return s->query_dynamic_flags(); })) return;
    p.note("out_flags " + hex8(static_cast<std::uint32_t>(s->out().out_flags)) + ", out_flags2 " +
           hex8(static_cast<std::uint32_t>(s->out().out_flags2)));
    s.finish();
}

void case_setdown(const ValidateEnv& env, Probe& p)
{
    Session s(env, p);
    if (!s.start()) return;
    s.finish();
}

}  // namespace velto::cli::validate

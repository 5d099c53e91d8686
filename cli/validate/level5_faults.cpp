// Level 5, faults: under a host that fails it, the bundle answers with an
// error or renders as without the fault; it never crashes, writes out of
// bounds or leaks.
#include "levels.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

namespace velto::cli::validate {

using host::Effect;
using host::Host;
using host::HostOptions;
using host::Param;
using host::World;

namespace {

HostOptions document_host()
{
    HostOptions o;
    o.offer_extensions = false;
    return o;
}

// What a plug-in must do when the host fails it: answer with an error, or
// go on as if nothing happened; in neither case crash, write out of bounds
// or leak; and where it asks the host to show a message, give one.
// The faults are the host application's, so the host offers its suites
// only, as the host application does.
struct FaultSpec {
    std::string name;  // for the messages: "with add_param call 3 refused"
    HostOptions options = document_host();
    bool smaller_output = false;
};

// Something found in one run, and the step that showed it.
struct Finding {
    std::string text, step;
};

struct FaultRun {
    bool failed_somewhere = false;  // a command answered with an error
    std::string first_error;        // "render: error 4 (...)"
    std::optional<World> output;    // the frame, when the render succeeded
    std::vector<Finding> findings;
    int allocations = 0, add_param_calls = 0;
};

// Runs the whole command sequence once under a fault, as a host would: it
// stops after a failed global or parameter setup, sends global set-down
// when global setup succeeded, and checks every command's answer. AFTER
// sees each command's result.
FaultRun fault_lifecycle(const ValidateEnv& env, Probe& p, const FaultSpec& f,
                         const std::function<void(const char*, PF_Err, Host&)>& after = {})
{
    FaultRun run;
    HostOptions o = f.options;
    o.record_calls = false;
    p.step("loading " + env.path);
    const Effect effect = Effect::load(env.path);
    Host h(effect, o);
    auto found = [&](std::string text) { run.findings.push_back(Finding{std::move(text), p.current()}); };
    auto send = [&](const char* what, const std::function<PF_Err()>& cmd) {
        p.step(std::string(what) + ", " + f.name);
        h.out().out_flags &= ~static_cast<A_long>(PF_OutFlag_DISPLAY_ERROR_MESSAGE);
        const PF_Err err = cmd();
        if (err && !run.failed_somewhere) run.first_error = std::string(what) + ": " + error_text(h, err);
        if (err) run.failed_somewhere = true;
        if ((h.out().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) && h.return_msg().empty())
            found(std::string(what) +
                  " asked the host to show an error message (out_flags bit 0x100) but left "
                  "return_msg empty");
        if (after) after(what, err, h);
        return err;
    };
    const bool set_up = send("global setup", [&] { return h.global_setup(); }) == PF_Err_NONE;
    if (set_up && send("parameter setup", [&] { return h.params_setup(); }) == PF_Err_NONE) {
        run.add_param_calls = h.add_param_calls();
        send("parameter-UI update", [&] { return h.update_params_ui(); });
        World input = random_world(env.work, seed_for(env, 11));
        const World original = input;
        const Size out_size =
            f.smaller_output ? Size{std::max(env.work.width / 2, 1), std::max(env.work.height / 2, 1)} : env.work;
        World output = filled(out_size, PF_Pixel{1, 2, 3, 4});
        const auto tails = row_tails(output);
        const auto in_tails = row_tails(input);
        send("frame setup", [&] { return h.frame_setup(); });
        const PF_Err err = send("render", [&] { return h.render(input, output); });
        if (std::string where = outside_writes(output, tails); !where.empty())
            found("the render " + where + " of the " + size_text(out_size) + " output world");
        if (std::string where = outside_writes(input, in_tails); !where.empty())
            found("the render " + where + " of the input world");
        else if (std::string diff = first_difference(original, input); !diff.empty())
            found("the render changed its input: " + diff);
        if (!err) run.output = output;
        send("frame set-down", [&] { return h.command(PF_Cmd_FRAME_SETDOWN); });
    }
    if (set_up) send("global set-down", [&] { return h.global_setdown(); });
    run.allocations = h.handle_allocations();
    for (const std::string& problem : h.problems()) found(problem);
    return run;
}

// The same sequence without a fault: what the plug-in does anyway is the
// business of the other levels, not of a fault case.
FaultRun baseline(const ValidateEnv& env, Probe& p, bool extensions = false)
{
    FaultSpec none{"without a fault", document_host(), false};
    none.options.offer_extensions = extensions;
    return fault_lifecycle(env, p, none);
}

// Fails what the fault brought about: findings the baseline does not have,
// and a frame rendered without an error that differs from the baseline's.
void judge(Probe& p, const FaultRun& run, const FaultRun& base, const FaultSpec& f)
{
    std::set<std::string> known;
    for (const Finding& b : base.findings) known.insert(b.text);
    for (const Finding& x : run.findings)
        if (!known.count(x.text)) p.fail(x.text + " [" + x.step + "]", false);
    if (run.failed_somewhere || !base.output || !run.output) return;
    if (std::string diff = first_difference(*base.output, *run.output); !diff.empty())
        p.fail("rendered without an error " + f.name + " but gave other bytes than without the fault: " + diff, false);
}

void missing_suite_case(const ValidateEnv& env, Probe& p, const char* suite)
{
    const FaultRun base = baseline(env, p);
    FaultSpec f{std::string("without the suite \"") + suite + "\"", document_host(), false};
    f.options.faults.missing_suites.insert(suite);
    int seen = 0;
    const FaultRun run = fault_lifecycle(env, p, f, [&](const char* what, PF_Err err, Host& h) {
        const int now = h.withheld_suite_requests();
        if (now > seen && !err && !(h.out().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE))
            p.fail(std::string(what) + " asked for the suite \"" + suite +
                   "\", which this host lacks, and answered success without telling the host (no error, no "
                   "message)");
        seen = now;
    });
    judge(p, run, base, f);
    p.note(seen ? std::string("asked for it ") + std::to_string(seen) + " time(s) and reported its absence"
                : "never asked for it");
}

}  // namespace

// Our own suite is an extra: without it a bundle must render the same
// bytes and say nothing, as on a host application that never heard of it.
void case_missing_row_suite(const ValidateEnv& env, Probe& p)
{
    const FaultRun base = baseline(env, p, true);
    FaultSpec f{"without our row suite", document_host(), false};
    const FaultRun run = fault_lifecycle(env, p, f, [&](const char* what, PF_Err err, Host& h) {
        if (err || (h.out().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE))
            p.fail(std::string(what) + " answered " + error_text(h, err) + (err ? "" : " with the display-error flag") +
                   " on a host without our row suite; a bundle must get by with the host application's suites");
    });
    judge(p, run, base, f);
    p.note("same answers and bytes without our row suite");
}

void case_missing_iterate(const ValidateEnv& env, Probe& p)
{
    missing_suite_case(env, p, kPFIterate8Suite);
}

void case_missing_param_utils(const ValidateEnv& env, Probe& p)
{
    missing_suite_case(env, p, kPFParamUtilsSuite);
}

namespace {

void simple_fault_case(const ValidateEnv& env, Probe& p, const FaultSpec& f)
{
    const FaultRun base = baseline(env, p);
    const FaultRun run = fault_lifecycle(env, p, f);
    judge(p, run, base, f);
    p.note(run.failed_somewhere ? "answered " + run.first_error : std::string("rendered as without the fault"));
}

}  // namespace

void case_no_basic_suite(const ValidateEnv& env, Probe& p)
{
    FaultSpec f{"without a basic suite (pica_basicP null)", document_host(), false};
    f.options.faults.no_basic_suite = true;
    simple_fault_case(env, p, f);
}

void case_basic_withdrawn(const ValidateEnv& env, Probe& p)
{
    FaultSpec f{"with pica_basicP withdrawn once a suite is out", document_host(), false};
    f.options.faults.basic_suite_gone_after_acquire = true;
    simple_fault_case(env, p, f);
}

void case_no_handle_callbacks(const ValidateEnv& env, Probe& p)
{
    FaultSpec f{"without handle callbacks (host_new_handle, host_lock_handle, host_dispose_handle null)",
                document_host(), false};
    f.options.faults.null_handle_callbacks = true;
    simple_fault_case(env, p, f);
}

void case_refused_params(const ValidateEnv& env, Probe& p)
{
    const FaultRun base = baseline(env, p);
    const int calls = base.add_param_calls;
    for (int n = 1; n <= calls; ++n) {
        FaultSpec f{"with add_param call " + std::to_string(n) + " of " + std::to_string(calls) + " refused (error " +
                        std::to_string(PF_Err_OUT_OF_MEMORY) + ")",
                    document_host(), false};
        f.options.faults.refuse_add_param = n;
        const FaultRun run = fault_lifecycle(env, p, f, [&](const char* what, PF_Err err, Host&) {
            if (std::strcmp(what, "parameter setup") == 0 && !err)
                p.fail("parameter setup answered success though the host refused a parameter");
        });
        judge(p, run, base, f);
    }
    p.note("each of " + std::to_string(calls) + " parameters refused in turn");
}

void case_allocation_failures(const ValidateEnv& env, Probe& p)
{
    const FaultRun base = baseline(env, p);
    for (int n = 1; n <= base.allocations; ++n) {
        FaultSpec f{
            "with handle allocation " + std::to_string(n) + " of " + std::to_string(base.allocations) + " failing",
            document_host(), false};
        f.options.faults.fail_handle_alloc = n;
        judge(p, fault_lifecycle(env, p, f), base, f);
    }
    p.note("each of " + std::to_string(base.allocations) + " handle allocations failed in turn");
}

void case_lock_failures(const ValidateEnv& env, Probe& p)
{
    FaultSpec f{"with every host_lock_handle failing", document_host(), false};
    f.options.faults.fail_handle_lock = true;
    simple_fault_case(env, p, f);
}

void case_smaller_output(const ValidateEnv& env, Probe& p)
{
    const Size smaller{std::max(env.work.width / 2, 1), std::max(env.work.height / 2, 1)};
    FaultSpec f{"with an output world of " + size_text(smaller) + " for a " + size_text(env.work) + " input",
                document_host(), true};
    f.options.faults.allow_smaller_output = true;
    const FaultRun base = baseline(env, p);
    FaultRun run = fault_lifecycle(env, p, f);
    run.output.reset();  // not comparable with a full frame
    judge(p, run, base, f);
    p.note(run.failed_somewhere ? "answered " + run.first_error : std::string("rendered within the smaller world"));
}

}  // namespace velto::cli::validate

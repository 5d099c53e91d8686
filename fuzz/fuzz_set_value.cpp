// Fuzz target: one "--set NAME=VALUE" as velto-host reads it, against the
// test effect's parameters (one of every kind) and both effects'. The input
// is the text of the assignment, up to its first NUL as in an argument.
//
// Every case must hold: the assignment is either refused with one line that
// quotes the name or the value, leaving every parameter as it was, or it
// changes that one parameter to a value within its valid range and choices;
// a render with the new value then succeeds with nothing the host finds
// wrong.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "settings.h"
#include "param_kinds.h"
#include "velto_ae_effect_framework.h"
#include "velto_host.h"

using velto::host::Effect;
using velto::host::Host;
using velto::host::HostOptions;
using velto::host::Param;
using velto::host::World;

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "fuzz_set_value: %s\n", what.c_str());
    std::abort();
}

bool same_def(const PF_ParamDef& a, const PF_ParamDef& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Within what the host's control allows; the text is empty when it is.
std::string out_of_range(const Param& p) { return velto::host::kind_facts(p.def.param_type).value_problem(p); }

struct Target {
    std::string bundle;
    std::unique_ptr<Host> host;
    std::vector<PF_ParamDef> defaults;

    explicit Target(const std::string& name) : bundle(name)
    {
        HostOptions o;
        o.threads = 1;
        o.record_calls = false;
        host = std::make_unique<Host>(Effect::load(VELTO_PLUGIN_DIR "/" + name + ".so"), o);
        host->start();
        for (const Param& p : host->params()) defaults.push_back(p.def);
    }

    void run(const std::string& assignment)
    {
        Host& h = *host;
        for (std::size_t i = 0; i < defaults.size(); ++i) h.params()[i].def = defaults[i];
        try {
            velto::cli::apply_setting(h, assignment);
        } catch (const velto::cli::UsageError& e) {
            const std::string why = e.what();
            bool control = false;
            for (unsigned char c : why) control = control || c < 0x20 || c == 0x7f;
            if (why.empty() || control)
                fail(bundle + ": refusal of '" + velto::cli::printable(assignment) + "' is not one printable line: " +
                     velto::cli::printable(why));
            // The name as typed or as the parameter is called, or the value.
            const std::size_t eq = assignment.find('=');
            std::vector<std::string> quoted = {velto::cli::printable(velto::host::trim(assignment.substr(0, eq)))};
            if (eq != std::string::npos)
                quoted.push_back(velto::cli::printable(velto::host::trim(assignment.substr(eq + 1))));
            for (const Param& p : h.params()) {
                if (!p.name.empty()) quoted.push_back("'" + p.name + "'");
                quoted.push_back("#" + std::to_string(p.def.uu.id));
            }
            bool names = false;
            for (const std::string& q : quoted) names = names || why.find(q) != std::string::npos;
            if (!names)
                fail(bundle + ": refusal of '" + velto::cli::printable(assignment) +
                     "' quotes neither name nor value: " + why);
            for (std::size_t i = 0; i < defaults.size(); ++i)
                if (!same_def(h.params()[i].def, defaults[i]))
                    fail(bundle + ": refused '" + velto::cli::printable(assignment) + "' but changed parameter " + std::to_string(i));
            return;
        }
        int changed = 0;
        for (std::size_t i = 0; i < defaults.size(); ++i) {
            if (same_def(h.params()[i].def, defaults[i])) continue;
            ++changed;
            const std::string bad = out_of_range(h.params()[i]);
            if (!bad.empty()) fail(bundle + ": '" + velto::cli::printable(assignment) + "' set " + h.params()[i].name + " to " + bad);
            if (std::memcmp(&h.params()[i].def, &defaults[i], offsetof(PF_ParamDef, u)) != 0)
                fail(bundle + ": '" + velto::cli::printable(assignment) + "' changed more than the value of " + h.params()[i].name);
        }
        if (changed > 1) fail(bundle + ": '" + velto::cli::printable(assignment) + "' changed " + std::to_string(changed) + " parameters");
        // Nothing but the stamp's elapsed time varies; it is not drawn here.
        if (Param* time = h.param_by_id(NS_AE_ID_STAMP_TIME)) time->def.u.bd.value = 0;
        World in(7, 5), out(7, 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                in.at(x, y) = PF_Pixel{static_cast<A_u_char>(40 * x), static_cast<A_u_char>(50 * y),
                                       static_cast<A_u_char>(x * y), 200};
        const PF_Err err = h.render(in, out);
        if (err && bundle != "velto_test_effect")
            fail(bundle + ": render after '" + velto::cli::printable(assignment) + "' failed with error " + std::to_string(err) + ": " +
                 h.return_msg());
        const auto problems = h.problems();
        if (!problems.empty()) fail(bundle + ": after '" + velto::cli::printable(assignment) + "': " + problems.front());
    }
};

std::vector<Target>* g_targets;

}  // namespace

// The bundles are loaded before fuzzing starts, so their coverage counts
// from the first input on. The test effect's error sliders make its render
// fail on purpose, so only the two effects must render cleanly.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_targets = new std::vector<Target>;
    for (const char* name : {"velto_test_effect", "velto_color_extract", "velto_diffusion"}) g_targets->emplace_back(name);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A command-line argument ends at its first NUL.
    const std::string assignment(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    for (Target& t : *g_targets) t.run(assignment);
    return 0;
}

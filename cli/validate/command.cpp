// velto-host validate: its options; the cases are in this folder.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "catalogue.h"
#include "commands.h"
#include "errors.h"
#include "validate.h"

namespace velto::cli {

Command validate_command(CLI::App& app)
{
    auto a = std::make_shared<ValidateArgs>();
    CLI::App* validate =
        app.add_subcommand("validate", "Check that a bundle behaves as a host expects (levels 1 to 5)");
    // Required unless --list is given: checked when the command runs.
    validate->add_option("PLUGIN", a->plugin, "Bundle path or name (not with --list)");
    validate->add_flag("--list", a->list, "Print every case, one a line: level, group, name and what it checks");
    validate->add_option("--level", a->level, "Run the cases of levels 1 to LEVEL (default 5)")->check(CLI::Range(1, 5));
    validate->add_option("--seed", a->seed, "Seed of the random inputs and parameter values (default 1)");
    validate->add_option("--timeout", a->timeout,
                         "Seconds one step of a case may take before it counts as hung (default 20)");
    validate->add_option("--time-limit", a->time_limit, "Seconds one whole case may take (default 600)");
    validate->add_option("--cpu-limit", a->cpu_limit, "CPU seconds each process of a case may use (default 600)");
    validate
        ->add_option("--max-memory", a->max_memory,
                     "Memory a case's processes may hold together, in bytes (or 512MB, 4GB);\n"
                     "default: 1 GB plus 32 bytes for each pixel of the largest --size")
        ->type_name("BYTES")
        ->transform(CLI::AsSizeValue(false))
        ->check(CLI::Range(kLeastCaseMemory, kMostCaseMemory));
    validate->add_option("--case", a->cases, "Run only the case NAME, whatever its level (repeatable)")
        ->allow_extra_args(false);
    validate->add_flag("--json", a->json, "Print the same report as one JSON object");
    validate
        ->add_option("--size", a->sizes,
                     "A frame size WxH for the rendering cases, at most 8192x8192 pixels (repeatable; replaces the "
                     "default sizes)")
        ->allow_extra_args(false);
    validate->footer(validate_help());

    return {validate, [a] {
                if (a->list) {
                    if (!a->plugin.empty()) throw UsageError("validate --list takes no PLUGIN");
                    return list_validate_cases(std::cout);
                }
                if (a->plugin.empty()) throw UsageError("PLUGIN is required (see velto-host validate --help)");
                return run_validate(*a, resolve_plugin(a->plugin));
            }};
}

}  // namespace velto::cli

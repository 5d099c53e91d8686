// The table of velto-host validate's cases, in the order they run. Each
// level is one group of cases; its name is said here once, and the levels'
// group names for the report and --help come from this table.
#include "case.h"
#include "levels.h"
#include "velto_ext_suite.h"

namespace velto::cli {

namespace {

using namespace validate;

struct CaseRow {
    const char* name;
    const char* what;  // one line for --help and the README
    void (*run)(const ValidateEnv&, Probe&);
    bool gathers_leftovers = false;
};

struct LevelRows {
    const char* group;
    std::vector<CaseRow> cases;
};

const std::vector<LevelRows>& levels()
{
    static const std::vector<LevelRows> table = {
        {"describing",
         {
             {"load", "the bundle opens and exports EntryPointFunc", case_load},
             {"about", "the about command succeeds with a text", case_about},
             {"global setup", "succeeds; version word and out flags read", case_global_setup},
             {"parameter setup", "succeeds; num_params counts what was registered", case_params_setup},
             {"parameter rows",
              "names fit, defaults in range, pop-up counts match choices, ids unique, groups balanced", case_rows},
             {"parameter-UI update", "succeeds and addresses only registered parameters", case_ui_update},
             {"dynamic flags", "the dynamic-flags query succeeds", case_dynamic_flags},
             {"global set-down", "succeeds after setup", case_setdown},
         }},
        {"rendering",
         {
             {"sizes",
              "every --size renders, writes every output pixel and nothing outside, leaves the input alone",
              case_sizes},
             {"parameter minimum", "each parameter at its minimum, alone", case_minimum},
             {"parameter maximum", "each parameter at its maximum, alone", case_maximum},
             {"parameter default", "each parameter at its default, alone", case_default},
             {"parameter random", "each parameter at a seeded random value, alone", case_random},
             {"parameters combined", "every parameter at once: extremes and seeded random values", case_combined},
         }},
        {"determinism",
         {
             {"thread counts", "same bytes with 1, 2, 3 and 16 threads, with and without our row suite",
              case_threads},
             {"twice in a row", "same bytes rendering a frame again, also after another frame", case_twice},
             {"in place", "same bytes in place and out of place", case_in_place},
             {"row padding", "same bytes on packed and padded rows", case_padding},
             {"another instance", "same bytes with two instances of one loaded bundle", case_instances},
             {"second bundle", "same bytes with a second bundle loaded in the process", case_second_bundle},
         }},
        {"hygiene",
         {
             {"setup and set-down",
              "global set-down frees what setup took (handles, and blocks of malloc and new), twice over",
              case_setup_setdown},
             {"render bookkeeping",
              "suites released, handles and blocks of malloc and new freed by each render's end, checkouts "
              "checked in, no overrun of return_msg or names",
              case_render_hygiene},
             {"repeated parameter setup", "a second parameter setup registers the same parameters",
              case_repeated_setup},
             {"nothing left behind",
              "no process left running, descriptor left open or file written outside the scratch folder, by "
              "this case or one before it",
              case_leftovers, true},
         }},
        {"faults",
         {
             {"missing row suite", "a host without our row suite (\"" kVeltoRowSuite "\"): same bytes, no message",
              case_missing_row_suite},
             {"missing iterate suite", "the host lacks \"PF Iterate8 Suite\"", case_missing_iterate},
             {"missing param utils suite", "the host lacks \"PF Param Utils Suite\"", case_missing_param_utils},
             {"no basic suite", "pica_basicP is null", case_no_basic_suite},
             {"basic suite withdrawn", "pica_basicP goes null once a suite is out", case_basic_withdrawn},
             {"refused parameters", "the host refuses each add_param in turn", case_refused_params},
             {"allocation failures", "each handle allocation fails in turn", case_allocation_failures},
             {"lock failures", "host_lock_handle fails", case_lock_failures},
             {"no handle callbacks", "the host leaves its handle callbacks null", case_no_handle_callbacks},
             {"smaller output world", "the output world is smaller than the input", case_smaller_output},
         }},
    };
    return table;
}

}  // namespace

const char* level_group(int level)
{
    const auto& table = levels();
    return level >= 1 && static_cast<std::size_t>(level) <= table.size() ? table[level - 1].group : "";
}

const std::vector<ValidateCase>& validate_cases()
{
    static const std::vector<ValidateCase> cases = [] {
        std::vector<ValidateCase> all;
        int level = 0;
        for (const LevelRows& l : levels()) {
            ++level;
            for (const CaseRow& c : l.cases)
                all.push_back(ValidateCase{level, l.group, c.name, c.what, c.run, c.gathers_leftovers});
        }
        return all;
    }();
    return cases;
}

}  // namespace velto::cli

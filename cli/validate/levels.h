// The bodies of the cases, one file per level; cases.cpp puts them in
// order in the table. Each runs inside a child process of its own, loads the
// bundle afresh and drives a reference host through it; whatever it finds
// goes to the parent through the Probe.
#pragma once

#include "case.h"
#include "session.h"
#include "values.h"

namespace velto::cli::validate {

// level1_describing.cpp
void case_load(const ValidateEnv& env, Probe& p);
void case_about(const ValidateEnv& env, Probe& p);
void case_global_setup(const ValidateEnv& env, Probe& p);
void case_params_setup(const ValidateEnv& env, Probe& p);
void case_rows(const ValidateEnv& env, Probe& p);
void case_ui_update(const ValidateEnv& env, Probe& p);
void case_dynamic_flags(const ValidateEnv& env, Probe& p);
void case_setdown(const ValidateEnv& env, Probe& p);

// level2_rendering.cpp
void case_sizes(const ValidateEnv& env, Probe& p);
void case_minimum(const ValidateEnv& env, Probe& p);
void case_maximum(const ValidateEnv& env, Probe& p);
void case_default(const ValidateEnv& env, Probe& p);
void case_random(const ValidateEnv& env, Probe& p);
void case_combined(const ValidateEnv& env, Probe& p);

// level3_determinism.cpp
void case_threads(const ValidateEnv& env, Probe& p);
void case_twice(const ValidateEnv& env, Probe& p);
void case_in_place(const ValidateEnv& env, Probe& p);
void case_padding(const ValidateEnv& env, Probe& p);
void case_instances(const ValidateEnv& env, Probe& p);
void case_second_bundle(const ValidateEnv& env, Probe& p);

// level4_hygiene.cpp
void case_setup_setdown(const ValidateEnv& env, Probe& p);
void case_render_hygiene(const ValidateEnv& env, Probe& p);
void case_repeated_setup(const ValidateEnv& env, Probe& p);
void case_leftovers(const ValidateEnv& env, Probe& p);

// level5_faults.cpp
void case_missing_row_suite(const ValidateEnv& env, Probe& p);
void case_missing_iterate(const ValidateEnv& env, Probe& p);
void case_missing_param_utils(const ValidateEnv& env, Probe& p);
void case_no_basic_suite(const ValidateEnv& env, Probe& p);
void case_basic_withdrawn(const ValidateEnv& env, Probe& p);
void case_no_handle_callbacks(const ValidateEnv& env, Probe& p);
void case_refused_params(const ValidateEnv& env, Probe& p);
void case_allocation_failures(const ValidateEnv& env, Probe& p);
void case_lock_failures(const ValidateEnv& env, Probe& p);
void case_smaller_output(const ValidateEnv& env, Probe& p);

}  // namespace velto::cli::validate

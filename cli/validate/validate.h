// velto-host validate: a conformance checker for any bundle of this host
// API. The cases (case.h, one file per level) run in child processes of
// their own (child.cpp); this is the command's entry.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace velto::cli {

struct ValidateArgs {
    std::string plugin;
    int level = 5;
    std::uint64_t seed = 1;
    double timeout = 20;      // seconds a step may take
    double time_limit = 600;  // seconds a case may take
    double cpu_limit = 600;   // CPU seconds each process of a case may use
    std::uint64_t max_memory = 0;  // bytes a case's processes may hold; 0: from the sizes
    bool json = false;
    std::vector<std::string> sizes;
    std::vector<std::string> cases;  // run only these
    bool list = false;               // print the cases instead
};

// Prints every case, one a line: "LEVEL GROUP: NAME: what it checks";
// returns 0.
int list_validate_cases(std::ostream& out);

// The range of --max-memory, as render's.
constexpr std::uint64_t kLeastCaseMemory = 16ull << 20, kMostCaseMemory = 1ull << 50;

// Parses the sizes and the limits (UsageError on a bad one), runs the cases
// up to args.level (or those named) and prints the report; returns the
// exit status.
int run_validate(const ValidateArgs& args, const std::string& path);

// The levels and what each case checks, for --help.
std::string validate_help();

}  // namespace velto::cli

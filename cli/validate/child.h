// The child runner of velto-host validate: each case in a child process of
// its own, in a session and process group of its own, within limits of
// memory, CPU time and wall time, so a crash, an abort, a hang or a bundle
// that turns on the validator costs that case only; whatever the case
// started is killed when it ends.
//
// The parent never loads the bundle nor runs a host: it only forks, reads
// the children's channels and waits for them. So no thread of the host's
// (the iterate's workers) or of the bundle exists when it forks.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "case.h"

namespace velto::cli::validate {

struct Limits {
    double step_seconds = 20;        // a step without progress is a hang (--timeout)
    double case_seconds = 600;       // wall time of one case (--time-limit)
    double cpu_seconds = 600;        // CPU time of each of its processes (--cpu-limit)
    std::uint64_t memory_bytes = 0;  // what its processes hold together (--max-memory)
};

struct Outcome {
    bool passed = false;
    std::string detail;                 // the first failure, or the pass note
    std::vector<std::string> failures;  // every failure
    std::vector<std::string> notes;
    std::vector<std::string> leftovers;  // what the case left behind
    std::string unwatched;               // why files written were not watched, if they were not
};

// Runs one case in a child. Throws Stopped when the run is stopped
// meanwhile, once the case's processes are gone.
Outcome run_in_child(const ValidateCase& c, const ValidateEnv& env, const Limits& limits);

// The first failure and how many more, or the notes: the report's text.
void summarise(Outcome& o);

// Thrown when a signal from outside (SIGINT, SIGTERM, SIGHUP or another
// whose default would end the process) stops the run.
struct Stopped {
    int signo;
};

// The signal that stopped the run, or 0.
int stop_signal();

// Makes the validator the reaper of every orphan below it, so nothing a
// case starts escapes the sweep after the case; and installs the handler
// of the signals that stop the run (an ignored signal stays ignored),
// which ignores them when a case's process sends them. Puts back what was
// there.
class RunGuard {
public:
    RunGuard();
    ~RunGuard();
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

private:
    static constexpr int kCount = 13;
    struct sigaction old_[kCount]{};
    bool installed_[kCount] = {};
    bool reaper_ = false;
};

}  // namespace velto::cli::validate

// The child runner of velto-host validate: each case in a child process of
// its own, so a crash, an abort or a hang costs that case only.
//
// The parent never loads the bundle nor runs a host: it only forks, reads
// the children's pipes and waits for them. So no thread of the host's (the
// iterate's workers) or of the bundle exists when it forks.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "case.h"

namespace velto::cli::validate {

struct Outcome {
    bool passed = false;
    std::string detail;                 // the first failure, or the pass note
    std::vector<std::string> failures;  // every failure
    std::vector<std::string> notes;
};

// Runs one case in a child; a step without progress for TIMEOUT seconds is
// a hang. Throws Stopped when the run is stopped meanwhile.
Outcome run_in_child(const ValidateCase& c, const ValidateEnv& env, double timeout);

// Thrown when SIGINT, SIGTERM or SIGHUP stops the run; its child is gone.
struct Stopped {
    int signo;
};

// The signal that stopped the run, or 0.
int stop_signal();

// Installs the handler of the signals that stop the run (an ignored signal
// stays ignored) for its lifetime, and puts back what was there.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    static constexpr int kCount = 3;
    struct sigaction old_[kCount]{};
    bool installed_[kCount] = {};
};

}  // namespace velto::cli::validate

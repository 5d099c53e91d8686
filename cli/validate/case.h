// What a case of velto-host validate is, and what every case may use: the
// run's settings and the Probe, its one way to tell the validator what it
// does and what went wrong. The cases run in child processes of their own
// (child.cpp); the bodies drive a reference host inside the child.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velto::cli {

namespace wire {
class Sender;
}

struct Size {
    int width = 0, height = 0;
};

// What every case knows about the run.
struct ValidateEnv {
    std::string path;         // the bundle's file
    std::vector<Size> sizes;  // frames the rendering cases use
    Size work;                // the frame most other cases use
    std::uint64_t seed = 1;   // seeds the random inputs and values
    std::string scratch;      // a folder of this run the cases may write into
};

// The case's side of the channel (wire.h); the parent keeps the last step
// so a crash or a hang can say what was running.
class Probe {
public:
    explicit Probe(const wire::Sender& sender) : sender_(sender) {}
    // What the case does now ("rendering 7x5, count=6 (maximum)").
    void step(const std::string& what);
    // Something went wrong; the current step is added as the settings
    // unless the text names its own.
    void fail(const std::string& what, bool add_step = true);
    // A note for the pass line ("12 parameters").
    void note(const std::string& what);
    // Something the case left behind (a descriptor open); level 4 reports it.
    void left(const std::string& what);
    void done();
    int failures() const { return failures_; }
    const std::string& current() const { return step_; }

private:
    const wire::Sender& sender_;
    int failures_ = 0;
    std::string step_;
};

struct ValidateCase {
    int level;
    const char* group;  // "describing", "rendering", ...
    const char* name;
    const char* what;  // one line for --help and the README
    void (*run)(const ValidateEnv&, Probe&);
    // Reports what the cases before it and itself left behind.
    bool gathers_leftovers = false;
};

// Every case in level order (cases.cpp).
const std::vector<ValidateCase>& validate_cases();

// The group names of levels 1 to 5, from the same table.
const char* level_group(int level);

}  // namespace velto::cli

// Describing bundles without running their code in this process: each one
// is loaded in a child process of its own (this program, started again), which tells its name, version
// and frei0r name through a pipe. A library that aborts, crashes, hangs or
// ends its process while it is loaded (in a constructor, in its about text
// or its global setup) costs that child only; the child is killed with
// everything it started once its answer is in or its time is up.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace velto::cli {

struct BundleProbe {
    enum class Kind {
        effect,      // an effect bundle: the fields below are filled
        not_effect,  // a library, but not an effect bundle (no entry point or descriptor)
        broken,      // cannot be described: see why
    };
    Kind kind = Kind::broken;
    std::string path;     // as given
    std::string name;     // as its about text gives it ("velto colorizer"); the file's stem when it gives none
    std::string version;  // "0.15"
    std::string frei0r;   // the frei0r module's name ("velto_colorizer")
    std::string why;      // broken: "it was killed by signal 6 (Aborted) while it was loaded"
};

// How long one bundle may take to load and describe itself.
constexpr std::chrono::milliseconds kProbeTimeLimit{10000};

// The first argument that makes velto-host the child that describes one
// bundle (the second), answering on descriptor 3.
inline constexpr const char* kDescribeFlag = "--describe-bundle-in-child";
[[noreturn]] void describe_bundle(const std::string& path);

// Describes each of PATHS, in order, a few children at a time. Files that
// are not ELF files are told apart without a child.
std::vector<BundleProbe> probe_bundles(const std::vector<std::string>& paths,
                                       std::chrono::milliseconds limit = kProbeTimeLimit);

}  // namespace velto::cli

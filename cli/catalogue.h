// The effects velto-host can find: `velto-host list`, an effect named by its
// frei0r name, and "did you mean" for a mistyped word.
#pragma once

#include <string>
#include <vector>

#include "velto_host.h"

namespace velto::cli {

struct ListedEffect {
    std::string name;     // as its about text gives it ("velto colorizer")
    std::string version;  // "0.15"
    std::string path;     // the bundle
    std::string bundle;   // the bundle's own name ("velto_color_extract")
    std::string frei0r;   // the frei0r module's name ("velto_colorizer")
};

// Every bundle on the search path, the first of each file name only (as a
// bare name finds it), each described by a child process of its own; a
// library that cannot describe itself (it does not load, aborts, crashes or
// hangs) is left out with one warning naming it on standard error, and
// libraries that are not effect bundles are left out without a word.
std::vector<ListedEffect> list_effects();

// A library on the search path that could not describe itself.
struct FailedBundle {
    std::string path;  // absolute
    std::string why;   // "it was killed by signal 6 (Aborted) while it was loaded"
};
// As list_effects, and the libraries left out with a warning into FAILED.
std::vector<ListedEffect> list_effects(std::vector<FailedBundle>& failed);

// velto-host list [--json]; the JSON has the libraries that failed to
// describe themselves in a field of their own ("failed").
int run_list(bool json);

// The bundle for PLUGIN: a path, a bundle's name, or an effect's frei0r
// module name; throws UsageError (a name found nowhere, with a suggestion
// when one is close) or RunError (a path that is not a file).
std::string resolve_plugin(const std::string& plugin);

// The bundle at PATH loaded, as host::Effect::load loads it; a frei0r
// filter given in its place fails with the name of the effect bundle to
// give instead (found by the filter's name in the search path).
host::Effect load_bundle(const std::string& path);

// The candidate closest to WORD by edit distance, when it is close enough
// to be a slip (at most a third of its letters off); empty otherwise.
std::string closest(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace velto::cli

namespace CLI {
class App;
}

namespace velto::cli {

// "; did you mean 'render'?" for the word of ARGV that a parse error of
// APP is about, when a subcommand or an option is close to it; else "".
std::string did_you_mean(CLI::App& app, int argc, char** argv, const std::string& error);

// STATUS, or 1 with a message when standard output could not take what was
// written to it (a full disk, a closed descriptor).
int finish_stdout(int status);

}  // namespace velto::cli

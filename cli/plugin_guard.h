// A render that the plug-in it runs cannot fool.
//
// A plug-in runs inside velto-host and can do anything the process can: print
// on standard output, where an image may be going, or end the process with
// exit(0) halfway through a sequence. While a PluginGuard lives:
//
// - Standard output (descriptor 1, and the C and C++ streams on it) goes to
//   standard error, so whatever the plug-in prints lands there. velto-host's
//   own output for standard output (an image written to "-", progress to
//   "-") goes to the real one, kept aside: see program_stdout_fd().
// - exit() and quick_exit() from the plug-in reach a handler that lets the
//   run write the frames it has already rendered (on_plugin_exit), removes
//   temporary files and exits 1 with "the plug-in ended the process during
//   frame N".
// - _exit(), which runs no handler, is seen by a supervising parent: the
//   process that was started splits in two at supervise_run(), the parent
//   waits for the child that does the work, and ends as it ends,
//   except that a child which ends while the plug-in could still run, and
//   has not said so itself, makes the parent report it, remove the child's
//   temporary files and exit 1. A child killed by a signal makes the parent
//   end by the same signal; an interrupt sent to the parent is passed on,
//   so the child removes its temporaries and the exit status stays 130 or
//   143.
//
// A process has one guard at a time; it is made before the plug-in is
// loaded, since a library's constructors are its code too, and outlives
// the plug-in's unloading.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace velto::cli {

// Splits off the supervising parent, which waits in here and ends as the
// run ends; the run goes on in the child. Called before any thread starts
// (a copy of a process with threads is not made: the run then has no
// parent, and only that part of the guard is missing).
void supervise_run();

class PluginGuard {
public:
    PluginGuard();
    ~PluginGuard();
    PluginGuard(const PluginGuard&) = delete;
    PluginGuard& operator=(const PluginGuard&) = delete;

private:
    int saved_stdout_ = -1;  // the real standard output, while it is set aside
    bool stdout_was_open_ = false;
};

// What the plug-in is doing, as the message's end: "during frame 60".
void plugin_during(const std::string& what);

// FINISH runs, on the thread that ends the process, when the plug-in calls
// exit() or quick_exit(): the run waits there for the frames it has
// rendered to be written. Its registration ends with the returned object.
[[nodiscard]] std::shared_ptr<void> on_plugin_exit(std::function<void()> finish);

// The descriptor velto-host writes what is meant for standard output to:
// the real one, kept aside while a guard lives, or STDOUT_FILENO.
int program_stdout_fd();

}  // namespace velto::cli

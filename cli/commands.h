// The commands of velto-host: each file of a command adds its subcommand,
// with its options, and gives what runs it once the command line is parsed;
// main() keeps them in one table.
#pragma once

#include <functional>

#include "render.h"

namespace CLI {
class App;
}

namespace velto::cli {

struct Command {
    CLI::App* app;             // the subcommand, its options bound
    std::function<int()> run;  // its exit status; throws UsageError or RunError
};

Command info_command(CLI::App& app);      // info_command.cpp
Command render_command(CLI::App& app);    // render_options.cpp
Command validate_command(CLI::App& app);  // validate/command.cpp
Command list_command(CLI::App& app);      // list_command.cpp
Command editors_command(CLI::App& app);   // editors.cpp
Command frames_command(CLI::App& app);    // frames_command.cpp
Command manifest_command(CLI::App& app);  // manifest_command.cpp
Command help_command(CLI::App& app);      // help_command.cpp
Command version_command(CLI::App& app);   // help_command.cpp

// The environment variables velto reads, one paragraph each, as
// 'velto-host help environment' and the man page give them.
const char* environment_text();

}  // namespace velto::cli

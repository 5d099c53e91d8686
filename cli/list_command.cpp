// velto-host list: every effect on the search path.
#include <CLI/CLI.hpp>

#include <memory>

#include "catalogue.h"
#include "commands.h"

namespace velto::cli {

Command list_command(CLI::App& app)
{
    auto json = std::make_shared<bool>(false);
    CLI::App* list = app.add_subcommand("list", "List every effect on the search path: name, version, frei0r name, bundle");
    list->add_flag("--json", *json, "Print the same as one JSON object");
    list->footer("Each .so file in the search path (the first of each name) describes itself in a\n"
                 "child process, with 10 seconds to do it: nothing of a library runs in velto-host\n"
                 "itself. A file that cannot (no library, or one that aborts, crashes, hangs or ends\n"
                 "its process as it loads) is left out with one warning on stderr naming it and\n"
                 "the reason, and with --json is in the field \"failed\" (path and reason);\n"
                 "libraries that are not effect bundles are left out silently. Exit status: 0, or 1\n"
                 "when standard output cannot be written.");
    return {list, [json] { return run_list(*json); }};
}

}  // namespace velto::cli

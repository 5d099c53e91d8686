// velto-host: loads an effect bundle and shows what it registers, or renders
// images and sequences through it, playing a host's command sequence.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bundle_probe.h"
#include "catalogue.h"
#include "errors.h"
#include "commands.h"
#include "progress.h"

using namespace velto;

namespace {

// The commands, in the order --help lists them; each adds its subcommand
// with its options and says how it runs once the line is parsed.
using AddCommand = cli::Command (*)(CLI::App& app);
constexpr AddCommand kCommands[] = {cli::info_command, cli::render_command, cli::validate_command,
                                    cli::list_command, cli::frames_command, cli::editors_command,
                                    cli::manifest_command, cli::help_command, cli::version_command};

}  // namespace

int main(int argc, char** argv)
{
    // A reader that goes away (as 'head' does) makes writes to the pipe fail
    // with EPIPE, reported as any failed write is, rather than ending the
    // program without a word.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && std::string(argv[1]) == cli::kDescribeFlag) cli::describe_bundle(argv[2]);
    CLI::App app{"velto-host: a reference host for velto effect bundles. Shows what a bundle registers, "
                 "renders images and sequences through it, and checks that it behaves as a host expects.", "velto-host"};
    app.require_subcommand(1);
    app.footer("PLUGIN is a path to a bundle (anything with a '/', as ./my_fx.so), or a bundle's\n"
               "name (velto_diffusion) searched only in VELTO_PLUGIN_PATH (colon-separated), then\n"
               "in ../plugins and ../lib/velto beside this program's folder; a bare name is never\n"
               "looked up in the working directory. An effect's frei0r name (velto_colorizer) finds\n"
               "its bundle too; 'velto-host list' shows every effect found. To read those names, each\n"
               "bundle is loaded in a child process of its own, for at most 10 seconds, so a broken\n"
               "library in the path (one that crashes or hangs as it loads, or is no library) is one\n"
               "warning naming it, and the rest works; a bundle's own name loads that file only.\n\n"
               "See 'velto-host help COMMAND' (or 'velto-host COMMAND --help') for a command, and\n"
               "'velto-host help environment' for the variables velto-host reads.");

    std::vector<cli::Command> commands;
    for (AddCommand add : kCommands) commands.push_back(add(app));
    app.set_version_flag("-V,--version", "velto-host " VELTO_VERSION, "Print the version and exit");

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return cli::finish_stdout(app.exit(e));
    } catch (const CLI::ParseError& e) {
        std::string what = e.what() + cli::did_you_mean(app, argc, argv, e.what());
        for (char& c : what)
            if (c == '\n') c = ' ';
        std::cerr << "velto-host: " << what << " (see velto-host --help)\n";
        return 2;
    }

    try {
        for (const cli::Command& c : commands)
            if (*c.app) return cli::finish_stdout(c.run());
        return 2;  // CLI11 has required one of them
    } catch (const cli::UsageError& e) {
        cli::break_progress_line();
        std::cerr << "velto-host: " << e.what() << "\n";
        return 2;
    } catch (const std::bad_alloc&) {
        std::cerr << "velto-host: out of memory\n";
        return 1;
    } catch (const std::exception& e) {
        cli::break_progress_line();
        std::cerr << "velto-host: " << e.what() << "\n";
        return 1;
    }
}

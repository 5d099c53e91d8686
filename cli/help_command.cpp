// velto-host help [COMMAND] and velto-host version: the help of the program
// or of one command, the variables of the environment it reads, and the
// version, each as a command as well as an option.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "catalogue.h"
#include "commands.h"
#include "errors.h"
#include "settings.h"

namespace velto::cli {

namespace {

// Every variable velto-host, the bundles and the frei0r filters read, and
// the ones velto's filters are found by; the man page's ENVIRONMENT section
// is this text.
constexpr const char* kEnvironment =
    "VELTO_PLUGIN_PATH\n"
    "    Folders (colon-separated) searched first for a bundle named without a '/'\n"
    "    (velto_diffusion), and listed by 'velto-host list'.\n"
    "VELTO_THREADS\n"
    "    Threads of velto's frei0r filters in ffmpeg, melt and GStreamer: a whole\n"
    "    number from 1 to 1024. Unset or empty: one for each core; any other value is\n"
    "    said once on stderr and one for each core used. velto-host takes --threads.\n"
    "FREI0R_PATH\n"
    "    Read by ffmpeg, melt and GStreamer, not by velto-host: the folders where they\n"
    "    look for frei0r filters, as velto's frei0r-1 folder.\n"
    "OCIO\n"
    "    An OpenColorIO configuration whose colour spaces render's --colorspace also\n"
    "    takes; unset, OpenImageIO's built-in spaces only.\n"
    "TMPDIR\n"
    "    Where render keeps standard input (INPUT '-') while it reads it, and names\n"
    "    the scratch file of an output written straight through; /tmp when unset.\n"
    "HOME, XDG_DATA_HOME, XDG_DATA_DIRS, PATH\n"
    "    Where 'velto-host editors' puts Kdenlive's descriptions (XDG_DATA_HOME, else\n"
    "    HOME/.local/share; with --system the first folder of XDG_DATA_DIRS, else\n"
    "    /usr/local/share), and where it finds the editors' programs (PATH).\n"
    "ASAN_OPTIONS\n"
    "    Passed on to the processes that read and write images other than PNG.\n"
    "VELTO_TEST_PARK_WORKER\n"
    "    For velto's own tests only: holds one worker thread of the diffusion effect\n"
    "    back. Leave it unset.\n"
    "VELTO_TEST_PLAIN_LINES\n"
    "    For velto's own tests only: has the diffusion effect run its lines one after\n"
    "    another, not eight at a time in vector lanes. Leave it unset.\n";

std::vector<std::string> command_names(CLI::App& app)
{
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(sub->get_name());
    return names;
}

int run_help(CLI::App& app, const std::string& topic)
{
    // App::help() would give the help of the command now running (help
    // itself), so the pages are made by the formatter, as --help makes them.
    if (topic.empty()) {
        std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
        return 0;
    }
    if (topic == "environment") {
        std::cout << "The environment velto-host, its bundles and its frei0r filters read:\n\n" << kEnvironment;
        return 0;
    }
    for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        if (sub->get_name() == topic) {
            std::cout << sub->get_formatter()->make_help(sub, app.get_name() + " " + sub->get_name(),
                                                         CLI::AppFormatMode::Normal);
            return 0;
        }
    std::vector<std::string> topics = command_names(app);
    topics.push_back("environment");
    std::string list;
    for (const std::string& t : topics) list += (list.empty() ? "" : ", ") + t;
    std::string text = "help: unknown command '" + printable(topic) + "'; valid: " + list;
    const std::string near = closest(topic, topics);
    if (!near.empty()) text += "; did you mean '" + near + "'?";
    throw UsageError(text);
}

}  // namespace

const char* environment_text() { return kEnvironment; }

Command help_command(CLI::App& app)
{
    auto topic = std::make_shared<std::string>();
    CLI::App* help = app.add_subcommand("help", "Show the help of velto-host, of one command, or of its environment");
    help->add_option("COMMAND", *topic, "A command (render), or 'environment' for the variables velto-host reads");
    help->footer("'velto-host help COMMAND' prints what 'velto-host COMMAND --help' prints; 'velto-host\n"
                 "help' what 'velto-host --help' prints. Exit status: 0, or 2 for an unknown COMMAND.");
    return {help, [&app, topic] { return run_help(app, *topic); }};
}

Command version_command(CLI::App& app)
{
    CLI::App* version = app.add_subcommand("version", "Print the version, as --version does");
    return {version, [] {
                std::cout << "velto-host " VELTO_VERSION "\n";
                return 0;
            }};
}

}  // namespace velto::cli

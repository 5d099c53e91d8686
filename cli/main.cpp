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
#include "cli.h"
#include "commands.h"
#include "frei0r_strings.h"
#include "progress.h"
#include "plugin_search.h"
#include "text.h"
#include "validate/validate.h"
#include "velto_host.h"

namespace fs = std::filesystem;
using namespace velto;
using velto::cli::RunError;
using velto::cli::check;
using velto::cli::check_problems;
using velto::cli::UsageError;

namespace {

// ---- finding the bundle ----------------------------------------------------------------------

std::string find_plugin(const std::string& plugin)
{
    return cli::resolve_plugin(plugin);
}

// ---- numbers and file patterns -------------------------------------------------------------

// ---- the commands ----------------------------------------------------------------------------

int run_info(const std::string& plugin, bool json, bool frei0r, const std::vector<std::string>& sets,
             const std::string& size)
{
    int width = 0, height = 0;
    if (!size.empty() && !host::parse_size(size, width, height))
        throw UsageError("--size '" + size + "': expected WxH from 1x1 to 32767x32767, as 1920x1080");
    const std::string path = find_plugin(plugin);
    const host::Effect effect = host::Effect::load(path);
    host::Host h(effect);
    check(h, h.about(), "about");
    const std::string about = h.return_msg();
    check(h, h.global_setup(), "global setup");
    check(h, h.params_setup(), "parameter setup");
    const auto before = cli::frei0r_values(h, width, height);
    for (const std::string& s : sets) cli::apply_setting(h, s);
    const std::string report = frei0r ? cli::info_frei0r(h, about, path, !sets.empty()) +
                                            (sets.empty() ? std::string()
                                                          : cli::frei0r_strings(h, cli::frei0r_effect_name(about, path),
                                                                                before, width, height))
                               : json ? cli::info_json(h, about, path)
                                      : cli::info_text(h, about, path);
    check(h, h.global_setdown(), "global set-down");
    check_problems(h);
    std::cout << report;
    return 0;
}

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
               "See 'velto-host info --help', 'velto-host render --help' and 'velto-host validate --help'.");

    std::string info_plugin;
    bool json = false;
    CLI::App* info = app.add_subcommand("info", "Show a bundle's about text, version, flags and parameters");
    info->add_option("PLUGIN", info_plugin, "Bundle path or name")->required();
    CLI::Option* json_flag = info->add_flag("--json", json, "Print the same as one JSON object");
    bool frei0r = false;
    info->add_flag("--frei0r", frei0r,
                   "Print the parameters as the effect's frei0r filter offers them to ffmpeg, MLT and\n"
                   "GStreamer: in order, with what 0 and 1 mean, and an ffmpeg filter_params example")
        ->excludes(json_flag);
    std::vector<std::string> info_sets;
    std::string info_size;
    info->add_option("--set", info_sets,
                     "With --frei0r: set a parameter (NAME=VALUE, as render takes it) and print ffmpeg, melt\n"
                     "and gst-launch commands whose frei0r parameters give exactly those settings; the\n"
                     "table then shows the values set")
        ->allow_extra_args(false)
        ->needs("--frei0r");
    info->add_option("--size", info_size,
                     "With --frei0r: the frames' WxH, to write points as frei0r's fractions; a point\n"
                     "outside the frame has no such fraction and is refused")
        ->needs("--frei0r");
    info->footer("The table lists every parameter by index: id, name, kind, default, valid range\n"
                 "and choices. Exit status: 0 success; 2 bad command line; 1 the bundle cannot be\n"
                 "loaded or fails a command.");

    cli::RenderArgs r;
    CLI::App* render = cli::add_render_command(app, r);
    (void)render;

    cli::ValidateArgs v;
    CLI::App* validate =
        app.add_subcommand("validate", "Check that a bundle behaves as a host expects (levels 1 to 5)");
    validate->add_option("PLUGIN", v.plugin, "Bundle path or name")->required();
    validate->add_option("--level", v.level, "Run the cases of levels 1 to LEVEL (default 5)")->check(CLI::Range(1, 5));
    validate->add_option("--seed", v.seed, "Seed of the random inputs and parameter values (default 1)");
    validate->add_option("--timeout", v.timeout,
                         "Seconds one step of a case may take before it counts as hung (default 20)");
    validate->add_option("--time-limit", v.time_limit, "Seconds one whole case may take (default 600)");
    validate->add_option("--cpu-limit", v.cpu_limit, "CPU seconds each process of a case may use (default 600)");
    validate
        ->add_option("--max-memory", v.max_memory,
                     "Memory a case's processes may hold together, in bytes (or 512MB, 4GB);\n"
                     "default: 1 GB plus 32 bytes for each pixel of the largest --size")
        ->type_name("BYTES")
        ->transform(CLI::AsSizeValue(false))
        ->check(CLI::Range(cli::kLeastCaseMemory, cli::kMostCaseMemory));
    validate->add_option("--case", v.cases, "Run only the case NAME, whatever its level (repeatable)")
        ->allow_extra_args(false);
    validate->add_flag("--json", v.json, "Print the same report as one JSON object");
    validate
        ->add_option("--size", v.sizes,
                     "A frame size WxH for the rendering cases, at most 8192x8192 pixels (repeatable; replaces the "
                     "default sizes)")
        ->allow_extra_args(false);
    validate->footer(cli::validate_help());

    bool list_json = false;
    CLI::App* list = app.add_subcommand("list", "List every effect on the search path: name, version, frei0r name, bundle");
    list->add_flag("--json", list_json, "Print the same as one JSON object");
    list->footer("Each .so file in the search path (the first of each name) describes itself in a\n"
                 "child process, with 10 seconds to do it: nothing of a library runs in velto-host\n"
                 "itself. A file that cannot (no library, or one that aborts, crashes, hangs or ends\n"
                 "its process as it loads) is left out with one warning on stderr naming it;\n"
                 "libraries that are not effect bundles are left out silently. Exit status: 0, or 1\n"
                 "when standard output cannot be written.");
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
        if (*info) return cli::finish_stdout(run_info(info_plugin, json, frei0r, info_sets, info_size));
        if (*validate) return cli::finish_stdout(cli::run_validate(v, find_plugin(v.plugin)));
        if (*list) return cli::finish_stdout(cli::run_list(list_json));
        return cli::finish_stdout(cli::run_render(r, find_plugin));
    } catch (const UsageError& e) {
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

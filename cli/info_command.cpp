// velto-host info: what a bundle registers, as a table, as JSON, or as its
// frei0r filter offers it.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "catalogue.h"
#include "errors.h"
#include "host_calls.h"
#include "settings.h"
#include "info.h"
#include "commands.h"
#include "frei0r_strings.h"
#include "text.h"
#include "velto_host.h"

namespace velto::cli {

namespace {

struct InfoArgs {
    std::string plugin;
    bool json = false, frei0r = false;
    std::vector<std::string> sets;
    std::string size;
};

int run_info(const std::string& plugin, bool json, bool frei0r, const std::vector<std::string>& sets,
             const std::string& size)
{
    int width = 0, height = 0;
    if (!size.empty() && !host::parse_size(size, width, height))
        throw UsageError("--size '" + size + "': expected WxH from 1x1 to 32767x32767, as 1920x1080");
    const std::string path = resolve_plugin(plugin);
    const host::Effect effect = load_bundle(path);
    host::Host h(effect);
    check(h, h.about(), "about");
    const std::string about = h.return_msg();
    check(h, h.global_setup(), "global setup");
    check(h, h.params_setup(), "parameter setup");
    const auto before = frei0r_values(h, width, height);
    for (const std::string& s : sets) apply_setting(h, s);
    const std::string report = frei0r ? info_frei0r(h, about, path, !sets.empty()) +
                                            (sets.empty() ? std::string()
                                                          : frei0r_strings(h, frei0r_effect_name(about, path),
                                                                                before, width, height))
                               : json ? info_json(h, about, path)
                                      : info_text(h, about, path);
    check(h, h.global_setdown(), "global set-down");
    check_problems(h);
    std::cout << report;
    return 0;
}

}  // namespace

Command info_command(CLI::App& app)
{
    auto a = std::make_shared<InfoArgs>();
    CLI::App* info = app.add_subcommand("info", "Show a bundle's about text, version, flags and parameters");
    info->add_option("PLUGIN", a->plugin, "Bundle path or name")->required();
    CLI::Option* json_flag = info->add_flag("--json", a->json, "Print the same as one JSON object");
    info->add_flag("--frei0r", a->frei0r,
                   "Print the parameters as the effect's frei0r filter offers them to ffmpeg, MLT and\n"
                   "GStreamer: in order, with what 0 and 1 mean, and an ffmpeg filter_params example")
        ->excludes(json_flag);
    info->add_option("--set", a->sets,
                     "With --frei0r: set a parameter (NAME=VALUE, as render takes it) and print ffmpeg, melt\n"
                     "and gst-launch commands whose frei0r parameters give exactly those settings; the\n"
                     "table then shows the values set")
        ->allow_extra_args(false)
        ->needs("--frei0r");
    info->add_option("--size", a->size,
                     "With --frei0r: the frames' WxH, to write points as frei0r's fractions; a point\n"
                     "outside the frame has no such fraction and is refused")
        ->needs("--frei0r");
    info->footer("The table lists every parameter by index: id, name, kind, default, valid range\n"
                 "and choices, with the parameter's one-line help below its row, under its name,\n"
                 "where the bundle gives one. --json gives each parameter a \"help\" member, null\n"
                 "where there is none. Exit status: 0 success; 2 bad command line; 1 the bundle\n"
                 "cannot be loaded or fails a command.");

    return {info, [a] { return run_info(a->plugin, a->json, a->frei0r, a->sets, a->size); }};
}

}  // namespace velto::cli

// velto-host: loads an effect bundle and shows what it registers, or renders
// PNG images and sequences through it, playing a host's command sequence.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "image_png.h"
#include "plugin_search.h"
#include "validate.h"
#include "velto_host.h"

namespace fs = std::filesystem;
using namespace velto;
using velto::cli::RunError;
using velto::cli::UsageError;

namespace {

// ---- finding the bundle ----------------------------------------------------------------------

std::string find_plugin(const std::string& plugin)
{
    try {
        return host::find_plugin(plugin);
    } catch (const host::PluginNotFound& e) {
        if (e.by_name) throw UsageError(e.what());
        throw RunError(e.what());
    }
}

// ---- numbers and file patterns -------------------------------------------------------------

bool whole(const std::string& s, long long& out)
{
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// A file name with at most one %d, %Nd or %0Nd conversion and %% for a
// percent sign. It is expanded here, never handed to printf.
struct Pattern {
    std::string before, after;
    bool has_number = false;
    bool zero = false;
    int width = 0;

    static Pattern parse(const std::string& text, const char* what)
    {
        Pattern p;
        std::string* part = &p.before;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') {
                *part += text[i];
                continue;
            }
            if (i + 1 < text.size() && text[i + 1] == '%') {
                *part += '%';
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            bool zero = j < text.size() && text[j] == '0';
            if (zero) ++j;
            std::size_t digits = j;
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
            if (j >= text.size() || text[j] != 'd' || p.has_number || j - digits > 2) {
                throw UsageError(std::string(what) + " '" + text +
                                 "': a frame pattern is one %d, %Nd or %0Nd (N up to 99); write %% for a percent sign");
            }
            p.has_number = true;
            p.zero = zero;
            p.width = j > digits ? std::stoi(text.substr(digits, j - digits)) : 0;
            part = &p.after;
            i = j;
        }
        return p;
    }

    std::string name(long long frame) const
    {
        if (!has_number) return before;
        std::string digits = std::to_string(frame);
        if (digits.size() < static_cast<std::size_t>(width))
            digits.insert(0, static_cast<std::size_t>(width) - digits.size(), zero ? '0' : ' ');
        return before + digits + after;
    }
};

// ---- the commands ----------------------------------------------------------------------------

std::string plugin_failure(host::Host& h, const std::string& what, PF_Err err)
{
    std::string msg = h.return_msg();
    for (char& c : msg)
        if (c == '\r' || c == '\n') c = ' ';
    return what + " failed with error " + std::to_string(err) + (msg.empty() ? "" : ": " + msg);
}

void check(host::Host& h, PF_Err err, const std::string& what)
{
    if (err) throw RunError(plugin_failure(h, what, err));
}

// A plug-in that leaks or overruns is broken: its problems end the run.
void check_problems(host::Host& h)
{
    auto problems = h.problems();
    if (problems.empty()) return;
    std::string text = "the plug-in misbehaved: " + problems[0];
    for (std::size_t i = 1; i < problems.size(); ++i) text += "\nvelto-host: the plug-in misbehaved: " + problems[i];
    throw RunError(text);
}

int run_info(const std::string& plugin, bool json, bool frei0r)
{
    const std::string path = find_plugin(plugin);
    const host::Effect effect = host::Effect::load(path);
    host::Host h(effect);
    check(h, h.about(), "about");
    const std::string about = h.return_msg();
    check(h, h.global_setup(), "global setup");
    check(h, h.params_setup(), "parameter setup");
    const std::string report = frei0r ? cli::info_frei0r(h, about, path)
                               : json ? cli::info_json(h, about, path)
                                      : cli::info_text(h, about, path);
    check(h, h.global_setdown(), "global set-down");
    check_problems(h);
    std::cout << report;
    return 0;
}

struct RenderArgs {
    std::string plugin, input, output;
    std::vector<std::string> sets;
    int threads = 0;
    std::string frames, quality = "high", downsample = "1/1";
};

int run_render(const RenderArgs& a)
{
    // Everything the command line says is checked before any file is touched.
    host::HostOptions options;
    options.threads = a.threads;
    options.quality = a.quality == "low" ? PF_Quality_LO : PF_Quality_HI;
    options.record_calls = false;
    {
        std::size_t slash = a.downsample.find('/');
        long long x = 0, y = 0;
        if (slash == std::string::npos || !whole(a.downsample.substr(0, slash), x) ||
            !whole(a.downsample.substr(slash + 1), y) || x < 1 || y < 1 || x > y || y > 65535)
            throw UsageError("--downsample '" + a.downsample + "': expected X/Y with 1 <= X <= Y <= 65535, as 1/2");
        options.downsample_x = options.downsample_y = PF_RationalScale{static_cast<A_long>(x), static_cast<A_u_long>(y)};
    }
    long long first = 0, last = 0;
    const bool sequence = !a.frames.empty();
    if (sequence) {
        std::size_t dash = a.frames.find('-');
        if (dash == std::string::npos || !whole(a.frames.substr(0, dash), first) ||
            !whole(a.frames.substr(dash + 1), last) || first < 0 || last < first || last > 999999999)
            throw UsageError("--frames '" + a.frames + "': expected FIRST-LAST with 0 <= FIRST <= LAST <= 999999999");
    }
    const Pattern in_pattern = Pattern::parse(a.input, "INPUT");
    const Pattern out_pattern = Pattern::parse(a.output, "OUTPUT");
    if (!sequence && (in_pattern.has_number || out_pattern.has_number))
        throw UsageError("'" + (in_pattern.has_number ? a.input : a.output) +
                         "' holds a frame pattern: give --frames FIRST-LAST (or write %% for a percent sign)");
    if (sequence && last > first && !out_pattern.has_number)
        throw UsageError("OUTPUT '" + a.output + "' needs a frame pattern such as %04d to hold frames " + a.frames);

    const std::string path = find_plugin(a.plugin);
    host::Host h(host::Effect::load(path), options);
    check(h, h.global_setup(), "global setup");
    check(h, h.params_setup(), "parameter setup");
    for (const std::string& s : a.sets) cli::apply_setting(h, s);
    check(h, h.update_params_ui(), "parameter-UI update");
    check_problems(h);

    const bool progress = sequence && isatty(STDERR_FILENO);
    const long long count = last - first + 1;
    std::optional<host::World> single;  // a single frame is written after set-down
    for (long long frame = first; frame <= last; ++frame) {
        const std::string in_name = sequence ? in_pattern.name(frame) : a.input;
        const std::string out_name = sequence ? out_pattern.name(frame) : a.output;
        if (progress)
            std::cerr << "\rvelto-host: frame " << frame << " (" << (frame - first + 1) << " of " << count << ")"
                      << std::flush;
        host::World input;
        try {
            input = host::read_png(in_name);
        } catch (const std::runtime_error& e) {
            throw RunError(e.what());
        }
        host::World output(input.width(), input.height());
        const std::string what = sequence ? "render of frame " + std::to_string(frame) : std::string("render");
        check(h, h.frame_setup(), "frame setup");
        check(h, h.render(input, output), what);
        check(h, h.command(PF_Cmd_FRAME_SETDOWN), "frame set-down");
        check_problems(h);
        if (!sequence) {
            single = std::move(output);
            break;
        }
        try {
            host::write_png(out_name, output);
        } catch (const std::runtime_error& e) {
            throw RunError(e.what());
        }
    }
    if (progress) std::cerr << "\n";
    check(h, h.global_setdown(), "global set-down");
    check_problems(h);
    if (single) {
        try {
            host::write_png(a.output, *single);
        } catch (const std::runtime_error& e) {
            throw RunError(e.what());
        }
    }
    return 0;
}

const char* const kValueHelp = R"(
NAME is a parameter's name as 'info' lists it (case-insensitive, '_' for a
space, as color_count) or #ID for its id. VALUE by the parameter's kind:
  slider               an integer within the valid range
  fixed/float slider   a decimal number within the valid range
  angle                degrees
  check box            on, off, true, false, 1 or 0
  colour               #rrggbb, #rrggbbaa, r,g,b or r,g,b,a (0 to 255; alpha 255 if not given)
  popup                a choice's text, a unique beginning or word of it (ink), or its number from 1
  point                x,y in pixels
The debug group is set the same way: --set "stamp params=on".

INPUT is a PNG: 8-bit grey, grey+alpha, RGB, RGBA or palette; 16-bit images
are reduced to 8 bits by keeping each sample's high byte. Alpha is straight,
never premultiplied, and no gamma or colour conversion is applied. OUTPUT is
written as 8-bit RGBA, and only when the render succeeded.

With --frames FIRST-LAST, INPUT and OUTPUT may hold a frame pattern (%d,
%4d or %04d; %% is a percent sign), one file per frame; a progress line goes
to stderr when it is a terminal.

Commands sent: global setup, parameter setup, (values set), parameter-UI
update, then per frame: frame setup, render, frame set-down; global
set-down last. --downsample only tells the plug-in the ratio; images are
not resized.

Exit status: 0 success; 2 bad command line, NAME or VALUE; 1 a file cannot
be read or written, the plug-in returns an error (its message and the error
number are shown), or the plug-in misbehaves (leaks a handle or a suite,
writes past a buffer).)";

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"velto-host: a reference host for velto effect bundles. Shows what a bundle registers, "
                 "and renders PNG images and sequences through it."};
    app.require_subcommand(1);
    app.footer("PLUGIN is a path to a bundle (anything with a '/', as ./my_fx.so), or a bundle's\n"
               "name (velto_diffusion) searched only in VELTO_PLUGIN_PATH (colon-separated), then\n"
               "in ../plugins and ../lib/velto beside this program's folder; a bare name is never\n"
               "looked up in the working directory.\n\nSee 'velto-host info --help' and 'velto-host render --help'.");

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
    info->footer("The table lists every parameter by index: id, name, kind, default, valid range\n"
                 "and choices. Exit status: 0 success; 2 bad command line; 1 the bundle cannot be\n"
                 "loaded or fails a command.");

    RenderArgs r;
    CLI::App* render = app.add_subcommand("render", "Render a PNG image (or a sequence) through a bundle");
    render->add_option("PLUGIN", r.plugin, "Bundle path or name")->required();
    render->add_option("INPUT", r.input, "Input PNG (or pattern with --frames)")->required();
    render->add_option("OUTPUT", r.output, "Output PNG (or pattern with --frames)")->required();
    render->add_option("--set", r.sets, "Set a parameter: NAME=VALUE (repeatable)")->allow_extra_args(false);
    render->add_option("--threads", r.threads, "Threads for the per-pixel pass; 0: all cores, 1: sequential")
        ->check(CLI::Range(0, 1024));
    render->add_option("--frames", r.frames, "Render frames FIRST-LAST of a sequence");
    render->add_option("--quality", r.quality, "Render quality: high or low")
        ->check(CLI::IsMember({"high", "low"}, CLI::ignore_case))
        ->transform([](std::string s) {
            for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s;
        });
    render->add_option("--downsample", r.downsample, "Downsample ratio X/Y told to the plug-in, as 1/2");
    render->footer(kValueHelp);

    cli::ValidateArgs v;
    CLI::App* validate = app.add_subcommand("validate", "Check that a bundle behaves as a host expects (levels 1 to 5)");
    validate->add_option("PLUGIN", v.plugin, "Bundle path or name")->required();
    validate->add_option("--level", v.level, "Run the cases of levels 1 to LEVEL (default 5)")->check(CLI::Range(1, 5));
    validate->add_option("--seed", v.seed, "Seed of the random inputs and parameter values (default 1)");
    validate->add_option("--timeout", v.timeout, "Seconds one step of a case may take before it counts as hung (default 20)");
    validate->add_flag("--json", v.json, "Print the same report as one JSON object");
    validate->add_option("--size", v.sizes, "A frame size WxH for the rendering cases (repeatable)")->allow_extra_args(false);
    validate->footer(cli::validate_help());

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        for (char& c : what)
            if (c == '\n') c = ' ';
        std::cerr << "velto-host: " << what << " (see velto-host --help)\n";
        return 2;
    }

    try {
        if (*info) return run_info(info_plugin, json, frei0r);
        if (*validate) return cli::run_validate(v, find_plugin(v.plugin));
        return run_render(r);
    } catch (const UsageError& e) {
        std::cerr << "velto-host: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "velto-host: " << e.what() << "\n";
        return 1;
    }
}

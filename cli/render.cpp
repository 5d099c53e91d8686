#include "render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <iostream>
#include <new>

#include "catalogue.h"
#include "errors.h"
#include "host_calls.h"
#include "settings.h"
#include "frame_pool.h"
#include "isolate.h"
#include "manifest.h"
#include "output_file.h"
#include "plugin_guard.h"
#include "render_parts.h"
#include "text.h"

namespace velto::cli {

namespace {

// True when PATH names what standard output is.
bool is_standard_output(const std::string& path)
{
    if (path == "-") return true;
    struct stat named {}, out {};
    return ::stat(path.c_str(), &named) == 0 && fstat(STDOUT_FILENO, &out) == 0 && named.st_dev == out.st_dev &&
           named.st_ino == out.st_ino;
}

}  // namespace

void warn_about_file(const std::string& path, const std::string& warning)
{
    break_progress_line();
    std::cerr << ("velto-host: warning: '" + path + "': " + warning + "\n") << std::flush;
}

host::World output_world(const host::World& input, const std::string& in_name, FramePool* pool)
{
    try {
        return pool ? pool->take(input.width(), input.height(), FramePool::Use::render)
                    : host::World(input.width(), input.height());
    } catch (const std::bad_alloc&) {
        throw RunError("cannot render '" + in_name + "': out of memory: the " + std::to_string(input.width()) + "x" +
                       std::to_string(input.height()) + " output needs " +
                       std::to_string(4ull * static_cast<unsigned long long>(input.width()) *
                                      static_cast<unsigned long long>(input.height())) +
                       " bytes");
    }
}

RenderPlan check_render_args(const RenderArgs& a)
{
    RenderPlan plan;
    host::HostOptions& options = plan.options;
    options.threads = a.threads;
    options.quality = a.quality == "low" ? PF_Quality_LO : PF_Quality_HI;
    options.record_calls = false;
    {
        std::size_t slash = a.downsample.find('/');
        long long x = 0, y = 0;
        if (slash == std::string::npos || !host::parse_integer(a.downsample.substr(0, slash), x) ||
            !host::parse_integer(a.downsample.substr(slash + 1), y) || x < 1 || y < 1 || x > y || y > 65535)
            throw UsageError("--downsample '" + a.downsample + "': expected X/Y with 1 <= X <= Y <= 65535, as 1/2");
        options.downsample_x = options.downsample_y = PF_RationalScale{static_cast<A_long>(x), static_cast<A_u_long>(y)};
    }
    plan.sequence = a.frames_given || !a.frames.empty();
    if (a.chunk_given && !plan.sequence)
        throw UsageError("--chunk '" + a.chunk + "' cuts a sequence: give --frames too, as --frames 1-100 --chunk " +
                         a.chunk);
    plan.frames = plan.sequence ? parse_frames(a.frames) : std::vector<long long>{0};
    plan.in = FramePattern::parse(a.input, "INPUT", plan.sequence);
    plan.out = FramePattern::parse(a.output, "OUTPUT", plan.sequence);
    if (!plan.sequence && (plan.in.has_number() || plan.out.has_number()))
        throw UsageError("'" + (plan.in.has_number() ? a.input : a.output) +
                         "' holds a frame pattern: give --frames (as 1-10), or write %%, %# or %@ for a plain %, # or @");
    if (plan.frames.size() > 1 && !plan.out.has_number())
        throw UsageError("OUTPUT '" + a.output + "' needs a frame pattern such as %04d or # to hold frames " + a.frames);
    // Text after an image on one stream would spoil the image for its reader.
    const std::string report = progress_target(a);
    if (!report.empty() && a.output == "-" && is_standard_output(report))
        throw UsageError((a.progress_file.empty() ? "--progress-format openjd writes to standard output without "
                                                    "--progress FILE; "
                                                  : "--progress '" + report + "': ") +
                         "that is standard output, which carries the image (OUTPUT -); give the report a file of its "
                         "own, or the image one");
    if (a.input == "-" && plan.frames.size() > 1)
        throw UsageError("INPUT '-' (standard input) holds one image; frames " + a.frames + " need a frame pattern");
    if (plan.sequence) check_frame_aliases(a.frames, plan.frames, plan.in, plan.out);
    imageio::set_codec_limits({a.max_memory, a.codec_timeout});
    if (!a.depth.empty()) plan.write_options.depth = imageio::parse_depth(a.depth);
    plan.read_options.colour = imageio::parse_colour_choice(a.colorspace);
    try {
        imageio::check_output_format(plan.out.name(plan.frames.front()), a.format, plan.write_options.depth);
        imageio::check_colour_space(plan.read_options.colour);
    } catch (const imageio::FormatError& e) {
        throw UsageError(e.what());
    }
    // Every chunk of one list is checked as the whole list is, so that
    // the chunks of one job are refused or accepted alike.
    plan.listed = plan.frames.size();
    if (a.chunk_given) {
        plan.frames = frames_chunk(plan.frames, parse_chunk(a.chunk));
    }
    plan.write_options.png_compression = a.compression;
    plan.write_options.format = a.format;
    plan.read_options.max_pixels = a.max_pixels;
    plan.read_options.warn = warn_about_file;
    plan.read_options.strict = a.strict;
    return plan;
}

namespace {

void render_one(host::Host& h, const RenderPlan& plan, FrameOutcome& done)
{
    using imageio::Image;
    const auto t = std::chrono::steady_clock::now();
    const auto ms = [](std::chrono::steady_clock::time_point since) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
    };
    Image input = imageio::read_image(plan.in.name(0), plan.read_options);
    done.read_ms = ms(t);
    try {
        imageio::check_output_size(plan.out.name(0), plan.write_options.format, input.world.width(),
                                   input.world.height());
    } catch (const imageio::FormatError& e) {
        throw UsageError(e.what());
    }
    // What the 8-bit effects lose of the input, said once.
    imageio::LossTally loss;
    loss.add(input.encoding);
    if (!loss.empty()) warn_about_file(plan.in.name(0), loss.message());
    Image output{output_world(input.world, plan.in.name(0)), input.metadata, input.extra, input.encoding};
    plugin_during("during the render");
    const auto r = std::chrono::steady_clock::now();
    check(h, h.frame_setup(), "frame setup");
    check(h, h.render(input.world, output.world), "render");
    check(h, h.command(PF_Cmd_FRAME_SETDOWN), "frame set-down");
    done.render_ms = ms(r);
    check_problems(h);
    plugin_during("during its global set-down");
    check(h, h.global_setdown(), "global set-down");
    check_problems(h);
    const auto w = std::chrono::steady_clock::now();
    imageio::write_image(plan.out.name(0), output, plan.write_options);
    done.write_ms = ms(w);
}

}  // namespace

void render_single(host::Host& h, const RenderPlan& plan, const RenderArgs& a)
{
    // A single image is written after global set-down, once the plug-in
    // has had its last word.
    if (a.skip_existing &&
        (plan.manifest ? skip_recorded_output(*plan.manifest, plan.out.name(0), {}, a.quiet)
                       : skip_existing_output(plan.in.name(0), plan.out.name(0), a.format, a.quiet))) {
        if (!a.quiet)
            std::cerr << "velto-host: '" << plan.out.name(0) << "' is left as it is: "
                      << (plan.manifest ? "the manifest's record of it holds (--skip-existing)\n"
                                        : "it reads back whole with the input's size (--skip-existing)\n");
        plugin_during("during its global set-down");
        check(h, h.global_setdown(), "global set-down");
        check_problems(h);
        return;
    }
    FrameOutcome done;
    done.output = plan.out.name(0);
    try {
        render_one(h, plan, done);
    } catch (const UsageError&) {
        throw;
    } catch (const std::exception& e) {
        if (plan.manifest) {
            done.status = "failed";
            done.reason = e.what();
            plan.manifest->add(done);
        }
        throw;
    }
    if (!plan.manifest) return;
    done.status = "rendered";
    done.sum = sum_of_output(done.output, plan.manifest.get());
    plan.manifest->add(done);
    if (!plan.manifest->error().empty()) throw RunError(plan.manifest->error());
}

int run_render(const RenderArgs& a, const std::function<std::string(const std::string&)>& find_plugin)
{
    // Before anything starts a thread (an image library does, once loaded).
    supervise_run();
    // Everything the command line says is checked before any file is touched.
    RenderPlan plan = check_render_args(a);

    const std::string path = find_plugin(a.plugin);
    // An interrupt from here on removes any temporary output and exits
    // 128 + the signal's number.
    imageio::remove_temporaries_on_signals();
    // From here until the plug-in is unloaded, its standard output goes to
    // standard error and its exit() cannot end the run with 0.
    const PluginGuard guard;
    host::Host h(load_bundle(path), plan.options);
    plugin_during("during its setup");
    check(h, h.global_setup(), "global setup");
    check(h, h.params_setup(), "parameter setup");
    for (const std::string& s : a.sets) apply_setting(h, s);
    check(h, h.update_params_ui(), "parameter-UI update");
    check_problems(h);
    // Opened once the values are known, which its records name, and
    // before any frame is looked at.
    if (!a.manifest.empty())
        plan.manifest = std::make_shared<ManifestLog>(
            a.manifest,
            made_by(h, path, a, plan.write_options, plan.out.name(plan.frames.empty() ? 0 : plan.frames.front())));

    if (plan.sequence)
        render_sequence(h, plan, a);
    else
        render_single(h, plan, a);
    return 0;
}

}  // namespace velto::cli

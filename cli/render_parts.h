// The render command's parts: the command line checked into a plan before
// any file is touched, then the single image or the sequence pipeline,
// both on a host whose plug-in is set up and has its values.
#pragma once

#include <string>
#include <vector>

#include "frames.h"
#include "image_io.h"
#include "render.h"
#include "velto_host.h"

namespace velto::cli {

struct RenderPlan {
    host::HostOptions options;
    bool sequence = false;            // --frames given
    std::vector<long long> frames;    // {0} for a single image; with --chunk, the chunk's
    std::size_t listed = 1;           // the frames --frames lists, all chunks together
    FramePattern in, out;
    imageio::WriteOptions write_options;
    imageio::ReadOptions read_options;  // make_world left to the reader
};

// Checks everything the command line says; throws UsageError.
RenderPlan check_render_args(const RenderArgs& args);

// A file's warning, on a line of its own below the progress line.
void warn_about_file(const std::string& path, const std::string& warning);

class FramePool;
// The output world of INPUT's size, from POOL when there is one; running
// out of memory names the input.
host::World output_world(const host::World& input, const std::string& in_name, FramePool* pool = nullptr);

// --skip-existing: true when OUT is a regular file that reads back whole,
// in the format its name (or FORMAT, --format, when given) asks for, with 3
// or 4 channels and IN's size.
// Otherwise a file there is rendered again, with a note on stderr saying
// why unless QUIET; a directory, a FIFO or a device is left to the write.
bool skip_existing_output(const std::string& in, const std::string& out, const std::string& format, bool quiet);
// The frames of PLAN to render: all, or with --skip-existing those whose
// output is not skipped, in order, looked at on several threads.
std::vector<long long> frames_to_render(const RenderPlan& plan, const RenderArgs& args);

// Renders the one image and sends global set-down before writing it.
void render_single(host::Host& host, const RenderPlan& plan, const RenderArgs& args);
// Renders the frames, then sends global set-down; throws RunError when a
// frame failed.
void render_sequence(host::Host& host, const RenderPlan& plan, const RenderArgs& args);

}  // namespace velto::cli

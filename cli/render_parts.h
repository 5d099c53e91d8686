// The render command's parts: the command line checked into a plan before
// any file is touched, then the single image or the sequence pipeline,
// both on a host whose plug-in is set up and has its values.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frames.h"
#include "image_io.h"
#include "render.h"
#include "sha256.h"
#include "velto_host.h"

namespace velto::cli {

class ManifestLog;

struct RenderPlan {
    host::HostOptions options;
    bool sequence = false;            // --frames given
    std::vector<long long> frames;    // {0} for a single image; with --chunk, the chunk's
    std::size_t listed = 1;           // the frames --frames lists, all chunks together
    FramePattern in, out;
    imageio::WriteOptions write_options;
    imageio::ReadOptions read_options;  // make_world left to the reader
    // --manifest, opened once the plug-in has its values; null without it.
    std::shared_ptr<ManifestLog> manifest;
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
// --skip-existing --manifest: true when the manifest's last record for OUT
// says it was rendered (or skipped) with the fingerprint of this run's
// settings and the file still has the recorded size and SHA-256; the
// frame's "skipped" record is then appended. Otherwise false, with a note
// on stderr saying why unless QUIET (none when nothing is there and nothing
// is recorded).
bool skip_recorded_output(ManifestLog& manifest, const std::string& out, std::optional<long long> frame, bool quiet);
// The frames of PLAN to render: all, or with --skip-existing those whose
// output is not skipped (by the manifest's records when there is one), in
// order, looked at on several threads.
std::vector<long long> frames_to_render(const RenderPlan& plan, const RenderArgs& args);

// The size and checksum of the output PATH read back once it is written,
// when there is a MANIFEST to record them; none for a FIFO, a device, -, or
// a file that cannot be read back.
std::optional<FileSum> sum_of_output(const std::string& path, const ManifestLog* manifest);

// Renders the one image and sends global set-down before writing it.
void render_single(host::Host& host, const RenderPlan& plan, const RenderArgs& args);
// Renders the frames, then sends global set-down; throws RunError when a
// frame failed.
void render_sequence(host::Host& host, const RenderPlan& plan, const RenderArgs& args);

}  // namespace velto::cli

// velto-host render: one image, or a sequence whose files are read ahead and
// written behind on worker threads while the plug-in renders one frame at a
// time, in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "progress.h"

namespace velto::cli {

struct RenderArgs {
    std::string plugin, input, output;
    std::vector<std::string> sets;
    int threads = 0;
    std::string frames, quality = "high", downsample = "1/1";
    bool frames_given = false;  // --frames, even empty
    bool skip_existing = false;
    bool keep_going = false;
    int compression = -1;  // PNG zlib level; -1: the fast default
    bool quiet = false, verbose = false;
    std::string progress_file;
    std::string progress_format = "keyvalue";        // keyvalue or openjd
    std::string chunk;                               // --chunk I/N
    bool chunk_given = false;                        // --chunk, even empty; else every frame of --frames
    std::uint64_t max_pixels = 32767ull * 32767ull;  // input images of more pixels are refused
    std::uint64_t max_memory = 0;  // bytes each image-library helper may take; 0: from max_pixels
    unsigned codec_timeout = 120;  // seconds a read or write of a format but PNG may take
    bool strict = false;  // an input read only in part, or reported damaged, is an error
    std::string format;   // the output format of - and of names without an extension
    std::string colorspace = "auto";  // auto, none or a colour space's name
    std::string depth;                // 8, 16, half, float; empty: the input's
    std::string manifest;             // --manifest: the file each frame's record is appended to
};

// Where a sequence's progress report goes: --progress's FILE or - (standard
// output), else standard output for --progress-format openjd, else nowhere
// (empty).
inline std::string progress_target(const RenderArgs& a)
{
    return a.progress_file.empty() && a.progress_format == "openjd" ? "-" : a.progress_file;
}

// FIND_PLUGIN turns PLUGIN into a bundle path; it is called once the
// command line has been checked.
int run_render(const RenderArgs& args, const std::function<std::string(const std::string&)>& find_plugin);

}  // namespace velto::cli

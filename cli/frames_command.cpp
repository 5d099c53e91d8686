// velto-host frames LIST --chunks N: a frame list cut into the parts that
// render --chunk I/N renders, for farm submitters that take explicit ranges.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "errors.h"
#include "frames.h"

namespace velto::cli {

namespace {

struct FramesArgs {
    std::string list;
    std::size_t chunks = 1;
};

int run_frames(const FramesArgs& a)
{
    const std::vector<long long> frames = parse_frames(a.list, "LIST");
    // A part of no frames has no --frames value to print.
    if (a.chunks > frames.size())
        throw UsageError("--chunks " + std::to_string(a.chunks) + ": '" + a.list + "' has " +
                         std::to_string(frames.size()) + " frame" + (frames.size() == 1 ? "" : "s") + ", so at most " +
                         std::to_string(frames.size()) + " parts");
    std::string text;
    for (std::size_t i = 1; i <= a.chunks; ++i) text += frames_text(frames_chunk(frames, Chunk{i, a.chunks})) + "\n";
    std::cout << text;
    return 0;
}

}  // namespace

Command frames_command(CLI::App& app)
{
    auto args = std::make_shared<FramesArgs>();
    CLI::App* frames = app.add_subcommand(
        "frames", "Print a frame list cut into N parts, one --frames value a line, as render --chunk I/N cuts it");
    frames->add_option("LIST", args->list, "Frame list, as --frames takes it")->required();
    frames->add_option("--chunks", args->chunks, "Parts to cut LIST into (default: 1, the list written compactly)")
        ->type_name("N")
        ->check(CLI::Range(std::size_t{1}, std::size_t{10000000}));
    frames->footer(std::string("Frame lists:\n") + kFrameListTable +
                   "\nThe parts are contiguous runs of LIST in its order, as near equal as can be: of\n"
                   "L frames in N parts, the first L % N parts hold one frame more than the others\n"
                   "(10 frames in 4 parts: 3, 3, 2 and 2). Line I is the frames of render's\n"
                   "--frames LIST --chunk I/N, written with ranges and steps (1-10, 1-9x2) that\n"
                   "--frames reads back as the same frames. N greater than LIST's frame count is\n"
                   "refused (exit status 2), since a part of no frames has no --frames value.\n\n"
                   "Examples:\n"
                   "  velto-host frames 1-1000 --chunks 7\n"
                   "  velto-host frames '1001-1100, 1200-1300:2' --chunks 4\n\n"
                   "Exit status: 0; 2 for a bad LIST or N; 1 when standard output cannot be written.");
    return {frames, [args] { return run_frames(*args); }};
}

}  // namespace velto::cli

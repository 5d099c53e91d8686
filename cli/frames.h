// Frame lists and file-name patterns of image sequences, spelt as oiiotool
// spells them.
//
// A frame list is comma-separated items, each a frame (5, -3), a range
// (1-10, -5--1) or a range with a step (1-10x2, or 1-10:2 as Open Job
// Description writes it); spaces and tabs around an item are ignored, as
// farm managers write '3, 5-10'. A file
// name holds at most one frame number: %d, %Nd or %0Nd (printf's forms,
// expanded here and never handed to printf), # (four digits, zero-padded)
// or a run of @ (one digit each); a run of several # and @ adds their widths.
// %%, %# and %@ are a plain %, # and @ in every name, sequence or not, so a
// folder such as take#2 is written take%#2. Errors are
// UsageError naming the text and what is valid.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velto::cli {

// The frame list's forms, as --help and the README show them: one line
// each, the form and what it means.
extern const char* const kFrameListTable;

// The frames of LIST in the order given; throws UsageError naming WHAT
// (the option or argument that gave LIST).
std::vector<long long> parse_frames(const std::string& list, const char* what = "--frames");

// FRAMES written as a frame list that parse_frames reads back the same:
// each run of a rising step is one item (1-10, 1-9x2), other frames one by
// one. Empty for no frames.
std::string frames_text(const std::vector<long long>& frames);

// --chunk I/N: the I-th (from 1) of N parts.
struct Chunk {
    std::size_t index = 1, count = 1;
};
// Throws UsageError naming TEXT unless it is I/N with 1 <= I <= N.
Chunk parse_chunk(const std::string& text);
// The frames of CHUNK: FRAMES in order cut into CHUNK.count contiguous
// parts, the first (size % count) of them one frame longer than the rest,
// so parts differ by one frame at most and together are FRAMES. A part is
// empty when there are fewer frames than parts.
std::vector<long long> frames_chunk(const std::vector<long long>& frames, Chunk chunk);

class FramePattern {
public:
    // HASHES: whether # and @ are frame numbers (with --frames) or
    // ordinary characters (a single image). WHAT names the text in errors.
    static FramePattern parse(const std::string& text, const char* what, bool hashes);

    bool has_number() const { return has_number_; }
    // The file name of FRAME (the name itself when it holds no number).
    std::string name(long long frame) const;

private:
    std::string before_, after_;
    bool has_number_ = false;
    bool zero_ = false;
    int width_ = 0;
};

// Throws UsageError when a file could be both a frame's output and a
// frame's input of one run over FRAMES (LIST as given): a frame named twice
// and rendered in place, or a frame whose output is another frame's input.
// A frame named twice whose output is another file is rendered twice.
void check_frame_aliases(const std::string& list, const std::vector<long long>& frames, const FramePattern& in,
                         const FramePattern& out);

}  // namespace velto::cli

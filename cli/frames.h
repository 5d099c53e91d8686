// Frame lists and file-name patterns of image sequences, spelt as oiiotool
// spells them.
//
// A frame list is comma-separated items, each a frame (5, -3), a range
// (1-10, -5--1) or a range with a step (1-10x2). A file
// name holds at most one frame number: %d, %Nd or %0Nd (printf's forms,
// expanded here and never handed to printf), # (four digits, zero-padded)
// or a run of @ (one digit each); a run of several # and @ adds their widths.
// %%, %# and %@ are a plain %, # and @ in every name, sequence or not, so a
// folder such as take#2 is written take%#2. Errors are
// UsageError naming the text and what is valid.
#pragma once

#include <string>
#include <vector>

namespace velto::cli {

// The frames of LIST in the order given; throws UsageError.
std::vector<long long> parse_frames(const std::string& list);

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

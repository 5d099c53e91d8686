// What a long render tells its user: on a terminal one redrawn line with the
// frame, percentage, rate and time left, then a summary; with -v a line of
// timings per frame; with --progress FILE|- blocks of key=value lines after
// every frame, ending with progress=end, for programs to read; with
// --progress-format openjd, Open Job Description's openjd_progress,
// openjd_status and openjd_fail lines instead.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace velto::cli {

struct ProgressOptions {
    bool terminal = false;  // draw the line and the summary (stderr is a terminal and no -q)
    bool verbose = false;   // -v
    std::string file;       // --progress: a file name or "-" for standard output; empty: none
    bool openjd = false;    // --progress-format openjd
};

struct FrameTimes {
    double read_ms = 0, render_ms = 0, write_ms = 0;
};

class Progress {
public:
    // TOTAL frames, of which SKIPPED are left as they are (--skip-existing)
    // and the rest are rendered. Throws RunError when FILE cannot be opened.
    // A report that cannot be written later is one warning on stderr, and
    // the frames go on.
    Progress(const ProgressOptions& options, long long total, long long skipped);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void frame_done(long long frame, const FrameTimes& times);
    // WHY: the frame's error, one line.
    void frame_failed(long long frame, const std::string& why);
    // The summary and the last block, which lists the frames that failed.
    void finish();

private:
    void draw(long long frame);
    void block(const char* state);
    // openjd_progress: the percentage of the frames rendered, failed or skipped.
    std::string openjd_progress() const;
    // Writes TEXT to the report; the first failure is one warning, and the
    // report stops there.
    void send(const std::string& text);
    ProgressOptions options_;
    long long total_, skipped_, done_ = 0, failed_ = 0;
    std::vector<long long> failed_frames_;
    std::string first_failure_;  // the first failed frame's error
    std::chrono::steady_clock::time_point start_;
    int fd_ = -1;  // the --progress report, -1 for none or after it failed
    bool own_fd_ = false;
};

// Ends a progress line still open on stderr, so that the next message
// starts on a line of its own. Safe to call at any time.
void break_progress_line();

}  // namespace velto::cli

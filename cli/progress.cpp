#include "progress.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli.h"

namespace velto::cli {

namespace {

std::atomic<bool> g_line_open{false};

std::string seconds_text(double s)
{
    char buf[64];
    if (!(s >= 0) || s > 1e9) return "?";
    if (s < 60) {
        std::snprintf(buf, sizeof buf, "%.1f s", s);
    } else {
        const long long whole = std::llround(s);
        if (whole < 3600)
            std::snprintf(buf, sizeof buf, "%lld:%02lld", whole / 60, whole % 60);
        else
            std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    }
    return buf;
}

}  // namespace

void break_progress_line()
{
    if (g_line_open.exchange(false)) std::cerr << "\n" << std::flush;
}

Progress::Progress(const ProgressOptions& options, long long total, long long skipped)
    : options_(options), total_(total), skipped_(skipped), start_(std::chrono::steady_clock::now())
{
    if (options_.file == "-") {
        out_ = &std::cout;
    } else if (!options_.file.empty()) {
        auto f = std::make_unique<std::ofstream>(options_.file, std::ios::trunc);
        if (!*f) throw RunError("cannot write '" + options_.file + "': " + std::strerror(errno));
        file_ = std::move(f);
        out_ = file_.get();
    }
}

Progress::~Progress() { break_progress_line(); }

void Progress::draw(long long frame)
{
    if (!options_.terminal) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const long long finished = done_ + failed_;
    const double fps = elapsed > 0 ? done_ / elapsed : 0;
    const double left = fps > 0 ? (total_ - finished) / (finished / elapsed) : -1;
    char line[200];
    std::snprintf(line, sizeof line, "velto-host: frame %lld (%lld of %lld, %3.0f%%) %.1f frames/s, %s left", frame,
                  finished, total_, total_ > 0 ? 100.0 * finished / total_ : 100.0, fps, seconds_text(left).c_str());
    std::cerr << "\r" << line << "\x1b[K" << std::flush;
    g_line_open = true;
}

void Progress::block(const char* state)
{
    if (!out_) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const long long finished = done_ + failed_;
    const double fps = elapsed > 0 ? done_ / elapsed : 0;
    std::ostringstream b;
    b.setf(std::ios::fixed);
    b.precision(3);
    b << "frames_done=" << done_ << "\nframes_failed=" << failed_ << "\nframes_skipped=" << skipped_
      << "\ntotal_frames=" << total_ << "\nfps=" << fps << "\nelapsed=" << elapsed
      << "\neta=" << (fps > 0 ? (total_ - finished) / fps : 0.0) << "\nprogress=" << state << "\n";
    *out_ << b.str() << std::flush;
    if (!*out_) throw RunError("cannot write the progress to '" + options_.file + "'");
}

void Progress::frame_done(long long frame, const FrameTimes& t)
{
    ++done_;
    if (options_.verbose) {
        break_progress_line();
        char line[200];
        std::snprintf(line, sizeof line, "velto-host: frame %lld: read %.1f ms, render %.1f ms, write %.1f ms\n", frame,
                      t.read_ms, t.render_ms, t.write_ms);
        std::cerr << line << std::flush;
    }
    draw(frame);
    if (out_) {
        *out_ << "frame=" << frame << "\n";
        block("continue");
    }
}

void Progress::frame_failed(long long frame)
{
    ++failed_;
    draw(frame);
}

void Progress::finish(long long failed)
{
    failed_ = failed;
    block("end");
    if (!options_.terminal) return;
    break_progress_line();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char line[200];
    std::snprintf(line, sizeof line, "velto-host: %lld frame%s in %s (%.1f frames/s)", done_, done_ == 1 ? "" : "s",
                  seconds_text(elapsed).c_str(), elapsed > 0 ? done_ / elapsed : 0.0);
    std::cerr << line;
    if (skipped_) std::cerr << ", " << skipped_ << " skipped";
    if (failed) std::cerr << ", " << failed << " failed";
    std::cerr << "\n" << std::flush;
}

}  // namespace velto::cli

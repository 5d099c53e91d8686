#include "progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "errors.h"
#include "frames.h"
#include "plugin_guard.h"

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

// Writes all of TEXT to FD; the errno of a failure, else 0. velto-host
// ignores SIGPIPE, so a reader gone is EPIPE here.
int write_all(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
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
        std::cout.flush();
        fd_ = program_stdout_fd();
    } else if (!options_.file.empty()) {
        // Truncated in place, not replaced: a reader may follow the file
        // while the run writes it.
        fd_ = open(options_.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd_ < 0) throw RunError("cannot write '" + options_.file + "': " + std::strerror(errno));
        own_fd_ = true;
    }
    if (options_.openjd)
        send(openjd_progress() + "openjd_status: " + std::to_string(total_ - skipped_) + " of " +
             std::to_string(total_) + " frames to render" +
             (skipped_ ? ", " + std::to_string(skipped_) + " skipped (--skip-existing)" : std::string()) + "\n");
}

Progress::~Progress()
{
    break_progress_line();
    if (own_fd_ && fd_ >= 0) close(fd_);
}

void Progress::send(const std::string& text)
{
    if (fd_ < 0) return;
    const int err = write_all(fd_, text);
    if (!err) return;
    // The report is for whoever watches; its reader going away or a full
    // disk is no reason to stop the frames, whose own outcome is the run's.
    if (own_fd_) close(fd_);
    fd_ = -1;
    break_progress_line();
    std::cerr << ("velto-host: warning: cannot write the progress to " +
                  (options_.file == "-" ? std::string("standard output") : "'" + options_.file + "'") + ": " +
                  std::strerror(err) + "; the frames go on without it\n")
              << std::flush;
}

void Progress::draw(long long frame)
{
    if (!options_.terminal) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Skipped frames count as finished, but not towards the rate.
    const long long finished = done_ + failed_;
    const double fps = elapsed > 0 ? done_ / elapsed : 0;
    const double left = fps > 0 ? (total_ - skipped_ - finished) / (finished / elapsed) : -1;
    char line[200];
    std::snprintf(line, sizeof line, "velto-host: frame %lld (%lld of %lld, %3.0f%%) %.1f frames/s, %s left", frame,
                  finished + skipped_, total_, total_ > 0 ? 100.0 * (finished + skipped_) / total_ : 100.0, fps,
                  seconds_text(left).c_str());
    std::cerr << "\r" << line << "\x1b[K" << std::flush;
    g_line_open = true;
}

void Progress::block(const char* state)
{
    if (fd_ < 0) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const long long finished = done_ + failed_;
    const double fps = elapsed > 0 ? done_ / elapsed : 0;
    std::ostringstream b;
    b.setf(std::ios::fixed);
    b.precision(3);
    b << "frames_done=" << done_ << "\nframes_failed=" << failed_ << "\nframes_skipped=" << skipped_
      << "\ntotal_frames=" << total_ << "\nfps=" << fps << "\nelapsed=" << elapsed
      << "\neta=" << (fps > 0 ? (total_ - skipped_ - finished) / fps : 0.0) << "\n";
    // The last block names the failed frames as a list --frames takes, for
    // a retry; a run without failures reports as it always has.
    if (std::string(state) == "end" && !failed_frames_.empty())
        b << "failed_frames=" << frames_text(failed_frames_) << "\n";
    b << "progress=" << state << "\n";
    send(b.str());
}

std::string Progress::openjd_progress() const
{
    const long long finished = done_ + failed_ + skipped_;
    char line[64];
    std::snprintf(line, sizeof line, "openjd_progress: %.2f\n", total_ > 0 ? 100.0 * finished / total_ : 100.0);
    return line;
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
    if (fd_ < 0) return;
    if (options_.openjd) {
        send(openjd_progress() + "openjd_status: frame " + std::to_string(frame) + " rendered (" +
             std::to_string(done_ + failed_ + skipped_) + " of " + std::to_string(total_) + ")\n");
        return;
    }
    send("frame=" + std::to_string(frame) + "\n");
    block("continue");
}

void Progress::frame_failed(long long frame, const std::string& why)
{
    ++failed_;
    failed_frames_.push_back(frame);
    if (first_failure_.empty()) first_failure_ = why;
    draw(frame);
    if (fd_ >= 0 && options_.openjd)
        send(openjd_progress() + "openjd_status: frame " + std::to_string(frame) + " failed (" +
             std::to_string(done_ + failed_ + skipped_) + " of " + std::to_string(total_) + ")\n");
}

void Progress::finish()
{
    const long long failed = failed_;
    if (!options_.openjd) {
        block("end");
    } else if (failed) {
        // One line saying why the run fails: the frames, and the first
        // frame's own error.
        std::string why = first_failure_;
        for (char& c : why)
            if (c == '\n' || c == '\r') c = ' ';
        send("openjd_fail: " + std::to_string(failed) + " of " + std::to_string(total_) + " frames failed: " +
             frames_text(failed_frames_) + "; frame " + std::to_string(failed_frames_.front()) + ": " + why + "\n");
    } else {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        send(openjd_progress() + "openjd_status: " + std::to_string(done_) + " rendered, " + std::to_string(skipped_) +
             " skipped, in " + seconds_text(elapsed) + "\n");
    }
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

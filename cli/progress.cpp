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
    if (fd_ < 0) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const long long finished = done_ + failed_;
    const double fps = elapsed > 0 ? done_ / elapsed : 0;
    std::ostringstream b;
    b.setf(std::ios::fixed);
    b.precision(3);
    b << "frames_done=" << done_ << "\nframes_failed=" << failed_ << "\nframes_skipped=" << skipped_
      << "\ntotal_frames=" << total_ << "\nfps=" << fps << "\nelapsed=" << elapsed
      << "\neta=" << (fps > 0 ? (total_ - finished) / fps : 0.0) << "\nprogress=" << state << "\n";
    send(b.str());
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
    if (fd_ >= 0) {
        send("frame=" + std::to_string(frame) + "\n");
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

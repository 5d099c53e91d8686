// The child runner of velto-host validate: forks a child per case, reads
// its channel and its output, and judges how it ended.
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "cli.h"
#include "wire.h"

namespace velto::cli::validate {

namespace {

std::string signal_text(int sig)
{
    const char* abbrev = sigabbrev_np(sig);
    const char* what = sigdescr_np(sig);
    std::string s = "signal " + std::to_string(sig);
    if (abbrev) s += std::string(" (SIG") + abbrev + (what ? std::string(": ") + what : std::string()) + ")";
    return s;
}

// The line of a child's stderr worth quoting after a crash: a sanitizer's
// first error line or summary when there is one, otherwise the last line.
std::string telling_line(const std::string& text)
{
    std::string last, summary;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        last = line;
        if (!summary.empty()) continue;
        if (line.find("ERROR: ") != std::string::npos && line.find("Sanitizer") != std::string::npos)
            summary = line.substr(line.find("ERROR: ") + 7);
        else if (line.find("runtime error: ") != std::string::npos || line.rfind("SUMMARY:", 0) == 0)
            summary = line;
    }
    std::string s = summary.empty() ? last : summary;
    if (s.size() > 200) s = s.substr(0, 200) + "...";
    return s;
}

// Set by SIGINT, SIGTERM or SIGHUP: the run stops its child, removes its
// scratch folder and exits 128 + the signal.
volatile sig_atomic_t g_stop_signal = 0;

extern "C" void on_stop(int signo)
{
    g_stop_signal = signo;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The child: its output and the plug-in's go to the parent, never into the
// report; it leaves with _exit, running none of the parent's exit handlers.
[[noreturn]] void case_child(const ValidateCase& c, const ValidateEnv& env, int msg_fd, int err_fd)
{
    ::dup2(err_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::signal(SIGPIPE, SIG_IGN);
    // A crash ends the child by its signal, also where a sanitizer would
    // catch the signal and exit instead, so the report is the same in every
    // build.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(sig, SIG_DFL);
    for (int sig : kStopSignals)
        if (::signal(sig, SIG_DFL) == SIG_IGN) ::signal(sig, SIG_IGN);
    Probe probe(msg_fd);
    try {
        c.run(env, probe);
    } catch (const std::exception& e) {
        probe.fail(std::string("the case stopped: ") + e.what());
    } catch (...) {
        probe.fail("the case stopped on an unknown exception");
    }
    probe.done();
    ::_exit(0);
}

using Clock = std::chrono::steady_clock;

// What the parent saw of a child until its channel and output closed, or
// until it hung.
struct Watch {
    Outcome o;
    std::string errors, last_step;
    bool finished = false, hung = false;
};

// Reads the channel and the output until both close or a step takes longer
// than PATIENCE. Throws Stopped when the run is stopped meanwhile.
void watch(Watch& w, pid_t pid, int msg_fd, int err_fd, Clock::duration patience)
{
    wire::Reader reader;
    std::vector<wire::Message> messages;
    auto deadline = Clock::now() + patience;
    bool msg_open = true, err_open = true;
    while (msg_open || err_open) {
        if (g_stop_signal) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
            throw Stopped{g_stop_signal};
        }
        pollfd fds[2] = {{msg_open ? msg_fd : -1, POLLIN, 0}, {err_open ? err_fd : -1, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            // Once the case has closed its channel, only its stderr is
            // awaited, and something the plug-in left running may hold that
            // open: the case is over, not hung.
            w.hung = msg_open;
            break;
        }
        int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        char buf[4096];
        if (fds[0].revents) {
            ssize_t got = ::read(msg_fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                msg_open = false;
                deadline = std::min(deadline, Clock::now() + std::chrono::seconds(1));
            } else {
                messages.clear();
                reader.feed(buf, static_cast<std::size_t>(got), messages);
                for (wire::Message& m : messages) {
                    if (m.tag == wire::kStep) {
                        w.last_step = std::move(m.text);
                        deadline = Clock::now() + patience;  // the timeout is per step
                    } else if (m.tag == wire::kFail) {
                        w.o.failures.push_back(std::move(m.text));
                    } else if (m.tag == wire::kNote) {
                        w.o.notes.push_back(std::move(m.text));
                    } else if (m.tag == wire::kDone) {
                        w.finished = true;
                    }
                }
            }
        }
        if (fds[1].revents) {
            ssize_t got = ::read(err_fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0)
                err_open = false;
            else {
                w.errors.append(buf, static_cast<std::size_t>(got));
                if (w.errors.size() > 65536) w.errors.erase(0, w.errors.size() - 32768);
            }
        }
    }
}

// Waits for the child to end; a child that closed its channel but does not
// end is as hung as one that stopped talking. Returns its status.
int reap(Watch& w, pid_t pid, Clock::duration patience)
{
    int status = 0;
    bool reaped = false;
    for (auto until = Clock::now() + patience; !w.hung && !reaped;) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid)
            reaped = true;
        else if (got < 0 && errno != EINTR)
            break;
        else if (g_stop_signal || Clock::now() >= until)
            w.hung = !g_stop_signal;
        else
            ::usleep(10000);
        if (g_stop_signal) break;
    }
    if (!reaped) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (g_stop_signal) throw Stopped{g_stop_signal};
    }
    return status;
}

// The case's outcome from what it said and how it ended.
Outcome verdict(Watch& w, int status, double timeout)
{
    Outcome& o = w.o;
    const std::string at = w.last_step.empty() ? std::string() : " [" + w.last_step + "]";
    if (w.hung) {
        char secs[32];
        std::snprintf(secs, sizeof secs, "%g", timeout);
        o.failures.insert(o.failures.begin(),
                          std::string("hung: no progress within ") + secs + " s (--timeout), stopped" + at);
    } else if (WIFSIGNALED(status)) {
        std::string why = telling_line(w.errors);
        o.failures.insert(o.failures.begin(), "crashed with " + signal_text(WTERMSIG(status)) + at +
                                                  (why.empty() ? std::string() : ": " + why));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        std::string why = telling_line(w.errors);
        o.failures.insert(o.failures.begin(), "the case's process exited with status " +
                                                  std::to_string(WEXITSTATUS(status)) + at +
                                                  (why.empty() ? std::string() : ": " + why));
    } else if (!w.finished) {
        o.failures.insert(o.failures.begin(), "the case's process ended without a result" + at);
    }
    o.passed = o.failures.empty();
    if (!o.passed) {
        o.detail = o.failures.front();
        if (o.failures.size() > 1) o.detail += " (and " + std::to_string(o.failures.size() - 1) + " more)";
    } else {
        for (const std::string& n : o.notes) o.detail += (o.detail.empty() ? "" : "; ") + n;
    }
    return o;
}

}  // namespace

int stop_signal()
{
    return g_stop_signal;
}

StopSignals::StopSignals()
{
    static_assert(std::size(kStopSignals) == kCount);
    for (int i = 0; i < kCount; ++i) {
        struct sigaction sa {};
        sa.sa_handler = on_stop;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: poll returns at once
        installed_[i] = sigaction(kStopSignals[i], nullptr, &old_[i]) == 0 && old_[i].sa_handler != SIG_IGN &&
                        sigaction(kStopSignals[i], &sa, nullptr) == 0;
    }
}

StopSignals::~StopSignals()
{
    for (int i = 0; i < kCount; ++i)
        if (installed_[i]) sigaction(kStopSignals[i], &old_[i], nullptr);
}

Outcome run_in_child(const ValidateCase& c, const ValidateEnv& env, double timeout)
{
    int msg[2], err[2];
    if (::pipe2(msg, O_CLOEXEC) != 0) throw RunError(std::string("cannot make a pipe: ") + std::strerror(errno));
    Fd msg_read(msg[0]), msg_write(msg[1]);
    if (::pipe2(err, O_CLOEXEC) != 0) throw RunError(std::string("cannot make a pipe: ") + std::strerror(errno));
    Fd err_read(err[0]), err_write(err[1]);

    std::cout.flush();
    std::cerr.flush();
    const pid_t pid = ::fork();
    if (pid < 0) throw RunError(std::string("cannot start a child process: ") + std::strerror(errno));
    if (pid == 0) {
        ::close(msg[0]);
        ::close(err[0]);
        case_child(c, env, msg[1], err[1]);
    }
    msg_write.reset();
    err_write.reset();

    const auto patience = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    Watch w;
    watch(w, pid, msg_read.get(), err_read.get(), patience);
    const int status = reap(w, pid, patience);
    return verdict(w, status, timeout);
}

}  // namespace velto::cli::validate

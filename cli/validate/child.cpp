// The child runner of velto-host validate: forks a child per case in a
// session of its own, reads its channel and its output, holds it to its
// limits, judges how it ended and kills whatever it left.
#include "child.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "errors.h"
#include "processes.h"
#include "wire.h"
#include "writes.h"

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

// Set by a stop signal from outside the case: the run stops
// its child, removes its scratch folder and exits 128 + the signal.
volatile sig_atomic_t g_stop_signal = 0;
// The running case's child (the leader of its session), or 0.
volatile sig_atomic_t g_case = 0;
// A stop signal a case's process sent the validator, which ignored it.
volatile sig_atomic_t g_ignored_signal = 0;
// The signal mask outside the moments around a fork, when the stop signals
// are held so that none is judged before g_case names the new child.
sigset_t g_outer_mask;

extern "C" void on_stop(int signo, siginfo_t* info, void*)
{
    const pid_t leader = g_case;
    if (info && (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL) && leader > 0 &&
        (info->si_pid == leader || ::getsid(info->si_pid) == leader)) {
        g_ignored_signal = signo;
        return;
    }
    g_stop_signal = signo;
}

// Every catchable signal whose default would end the validator: from
// outside they stop the run cleanly; from a case's process they are ignored.
constexpr int kStopSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR};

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

using Clock = std::chrono::steady_clock;

Clock::duration seconds(double s)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

std::string seconds_text(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

std::string megabytes(std::uint64_t bytes)
{
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

// ---- the child -------------------------------------------------------------------------------

// The descriptors open in this process, with what each is open on.
std::map<int, std::string> open_descriptors()
{
    std::map<int, std::string> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return fds;
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end || fd == own) continue;
        char target[512];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), target, sizeof target - 1);
        fds[static_cast<int>(fd)] = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("?");
    }
    ::closedir(dir);
    return fds;
}

// Sets up the child's process: a session of its own (so signals the bundle
// sends its group never reach the validator), standard output and error to
// the parent, nothing else inherited but the channel, the CPU limit, no
// core files, and the scratch folder as its temporary folder. Returns the
// channel's descriptor.
int prepare_child(const ValidateEnv& env, const Limits& limits, int channel, int err)
{
    ::setsid();
    // Should the validator die, the case goes with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Above the standard three, whichever of them the validator was
    // started without.
    channel = ::fcntl(channel, F_DUPFD_CLOEXEC, 3);
    err = ::fcntl(err, F_DUPFD_CLOEXEC, 3);
    ::dup2(err, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0 && null != STDIN_FILENO) ::dup2(null, STDIN_FILENO);
    if (channel > 3) ::close_range(3, static_cast<unsigned>(channel) - 1, 0);
    ::close_range(static_cast<unsigned>(channel) + 1, ~0u, 0);
    const rlim_t cpu = static_cast<rlim_t>(std::ceil(limits.cpu_seconds));
    const rlimit cpu_limit{cpu, cpu + 1};  // SIGXCPU, then SIGKILL a second later
    ::setrlimit(RLIMIT_CPU, &cpu_limit);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setenv("TMPDIR", env.scratch.c_str(), 1);
    ::signal(SIGPIPE, SIG_IGN);
    // A crash ends the child by its signal, also where a sanitizer would
    // catch the signal and exit instead, so the report is the same in every
    // build.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(sig, SIG_DFL);
    for (int sig : kStopSignals)
        if (::signal(sig, SIG_DFL) == SIG_IGN) ::signal(sig, SIG_IGN);
    ::sigprocmask(SIG_SETMASK, &g_outer_mask, nullptr);
    return channel;
}

// The child: its output and the plug-in's go to the parent, never into the
// report; it leaves with _exit, running none of the parent's exit handlers.
[[noreturn]] void case_child(const ValidateCase& c, const ValidateEnv& env, const Limits& limits, int channel,
                             int err, const std::string& key)
{
    const wire::Sender sender(prepare_child(env, limits, channel, err), key);
    std::string unwatched;
    if (const int watch = watch_writes(unwatched); watch >= 0) {
        sender.send_descriptor(wire::kWatch, "", watch);
        ::close(watch);
    } else {
        sender.send(wire::kWatch, unwatched);
    }
    Probe probe(sender);
    const std::map<int, std::string> before = open_descriptors();
    try {
        c.run(env, probe);
    } catch (const std::exception& e) {
        probe.fail(std::string("the case stopped: ") + e.what());
    } catch (...) {
        probe.fail("the case stopped on an unknown exception");
    }
    // The case's hosts and bundles are gone by now: what is still open is
    // the bundle's.
    for (const auto& [fd, target] : open_descriptors())
        if (!before.count(fd)) probe.left("left descriptor " + std::to_string(fd) + " open (" + target + ")");
    probe.done();
    ::_exit(0);
}

// ---- the parent ------------------------------------------------------------------------------

// How a case ended, as the parent saw it.
struct Watch {
    explicit Watch(const std::string& scratch) : writes(scratch) {}
    enum class End { exited, hung, stopped, memory, time } end = End::exited;
    Outcome o;
    std::string errors, last_step;
    bool finished = false;
    int status = 0, stop_signo = 0;
    rusage usage{};
    std::uint64_t held = 0;  // memory when the limit was passed
    int forged = 0;
    WriteWatch writes;
};

// One packet of the channel and the descriptor it carries (-1 for none);
// its size, 0 once the channel is closed, or -1 when nothing is waiting.
ssize_t receive(int fd, char* packet, std::size_t size, int& passed)
{
    iovec data{packet, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr msg{};
    msg.msg_iov = &data;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    passed = -1;
    const ssize_t got = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    for (cmsghdr* c = got >= 0 ? CMSG_FIRSTHDR(&msg) : nullptr; c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < n; ++i) {
            int one;
            std::memcpy(&one, CMSG_DATA(c) + i * sizeof(int), sizeof one);
            if (passed < 0)
                passed = one;
            else
                ::close(one);
        }
    }
    return got;
}

// Reads whatever the channel holds without waiting; false once it is closed.
bool read_channel(Watch& w, int fd, const std::string& key, Clock::time_point& step_deadline,
                  Clock::duration patience)
{
    static char packet[wire::kMaxText + 256];
    for (;;) {
        int passed = -1;
        const ssize_t got = receive(fd, packet, sizeof packet, passed);
        if (got < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
        if (got == 0) return false;
        const auto m = wire::decode(key, packet, static_cast<std::size_t>(got));
        if (m && m->tag == wire::kWatch && passed >= 0) {
            w.writes.adopt(passed);
            continue;
        }
        if (passed >= 0) ::close(passed);
        if (!m) {
            ++w.forged;
            continue;
        }
        if (m->tag == wire::kStep) {
            w.last_step = m->text;
            step_deadline = Clock::now() + patience;  // the timeout is per step
        } else if (m->tag == wire::kFail) {
            w.o.failures.push_back(m->text);
        } else if (m->tag == wire::kNote) {
            w.o.notes.push_back(m->text);
        } else if (m->tag == wire::kLeft) {
            w.o.leftovers.push_back(m->text);
        } else if (m->tag == wire::kWatch) {
            w.o.unwatched = m->text;
        } else if (m->tag == wire::kDone) {
            w.finished = true;
            step_deadline = Clock::now() + patience;  // now it must end
        }
    }
}

// Reads whatever the output holds without waiting, keeping its tail; false
// once it is closed.
bool read_output(Watch& w, int fd)
{
    char buf[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
        if (got == 0) return false;
        w.errors.append(buf, static_cast<std::size_t>(got));
        if (w.errors.size() > 65536) w.errors.erase(0, w.errors.size() - 32768);
    }
}

// What the case's processes hold together: the child at every look, those
// below it as last counted (they are counted anew every quarter second).
// What a child still shares with the validator it was forked from is the
// validator's (a sanitizer's runtime makes that much), so past the limit
// only each process's own pages are counted.
class MemoryWatch {
public:
    explicit MemoryWatch(pid_t child) : child_(child) {}
    std::uint64_t held(std::uint64_t limit)
    {
        const auto now = Clock::now();
        if (now >= next_count_) {
            below_.clear();
            for (const Process& p : processes_below(::getpid(), child_))
                if (p.pid != child_) below_.push_back(p.pid);
            next_count_ = now + std::chrono::milliseconds(250);
        }
        std::uint64_t sum = resident_bytes(child_);
        for (pid_t p : below_) sum += resident_bytes(p);
        if (sum <= limit) return sum;
        sum = private_bytes(child_);
        for (pid_t p : below_) sum += private_bytes(p);
        return sum;
    }

private:
    pid_t child_;
    std::vector<pid_t> below_;
    Clock::time_point next_count_{};
};

// Watches the child until it ends or breaks a limit. Throws Stopped when
// the run is stopped meanwhile (the caller's sweep still runs).
void watch(Watch& w, pid_t pid, int channel, int err, const std::string& key, const Limits& limits)
{
    const auto patience = seconds(limits.step_seconds);
    auto step_deadline = Clock::now() + patience;
    const auto case_deadline = Clock::now() + seconds(limits.case_seconds);
    MemoryWatch memory(pid);
    bool channel_open = true, err_open = true;
    for (;;) {
        if (g_stop_signal) throw Stopped{g_stop_signal};
        // A short tick: the memory of a bundle that leaks fast is looked at
        // often enough to stop it near the limit.
        pollfd fds[3] = {{channel_open ? channel : -1, POLLIN, 0}, {err_open ? err : -1, POLLIN, 0},
                         {w.writes.fd(), POLLIN, 0}};
        // With both closed the child is on its way out: look again soon.
        const int tick = channel_open || err_open ? 20 : 1;
        if (::poll(fds, 3, tick) < 0 && errno != EINTR) throw RunError(std::string("poll: ") + std::strerror(errno));
        if (channel_open) channel_open = read_channel(w, channel, key, step_deadline, patience);
        if (err_open) err_open = read_output(w, err);
        if (fds[2].revents & POLLIN) w.writes.serve();
        if (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) w.writes.adopt(-1);
        const pid_t got = ::wait4(pid, &w.status, WNOHANG | WUNTRACED, &w.usage);
        if (got == pid && WIFSTOPPED(w.status)) {
            w.end = Watch::End::stopped;
            w.stop_signo = WSTOPSIG(w.status);
            return;
        }
        if (got == pid) return;  // exited or killed: its messages are all in
        const auto now = Clock::now();
        if (limits.memory_bytes && (w.held = memory.held(limits.memory_bytes)) > limits.memory_bytes) {
            w.end = Watch::End::memory;
            return;
        }
        if (now >= case_deadline) {
            w.end = Watch::End::time;
            return;
        }
        if (now >= step_deadline) {
            w.end = Watch::End::hung;
            return;
        }
    }
}

bool crash_signal(int sig)
{
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT || sig == SIGTRAP ||
           sig == SIGSYS;
}

double cpu_used(const rusage& u)
{
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Why the case ended, when not by running to its end.
std::string ending(const Watch& w, const Limits& limits)
{
    const std::string at = w.last_step.empty() ? std::string() : " [" + w.last_step + "]";
    switch (w.end) {
    case Watch::End::hung:
        return "hung: no progress within " + seconds_text(limits.step_seconds) + " s (--timeout), stopped" + at;
    case Watch::End::stopped: return "hung: stopped by " + signal_text(w.stop_signo) + at;
    case Watch::End::memory:
        return "exceeded the memory limit of " + megabytes(limits.memory_bytes) + " (--max-memory) holding " +
               megabytes(w.held) + ", stopped" + at;
    case Watch::End::time:
        return "exceeded the time limit of " + seconds_text(limits.case_seconds) +
               " s for one case (--time-limit), stopped" + at;
    case Watch::End::exited: break;
    }
    const std::string why = telling_line(w.errors);
    const std::string said = why.empty() ? std::string() : ": " + why;
    if (WIFSIGNALED(w.status)) {
        const int sig = WTERMSIG(w.status);
        const double cpu = std::ceil(limits.cpu_seconds);
        if (sig == SIGXCPU || (sig == SIGKILL && cpu_used(w.usage) >= cpu))
            return "exceeded the CPU-time limit of " + seconds_text(cpu) + " s (--cpu-limit)" + at;
        return (crash_signal(sig) ? "crashed with " : "killed by ") + signal_text(sig) + at + said;
    }
    if (WIFEXITED(w.status) && WEXITSTATUS(w.status) != 0)
        return "the case's process exited with status " + std::to_string(WEXITSTATUS(w.status)) + at + said;
    if (!w.finished) return "the case's process ended without a result" + at;
    return {};
}

// "4 processes running: a, b, c and 1 more"
std::string process_list(const std::vector<std::string>& names, const char* how)
{
    std::string s = std::to_string(names.size()) + (names.size() == 1 ? " process " : " processes ") + how;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) s += (i ? ", " : ": ") + names[i];
    if (names.size() > 3) s += " and " + std::to_string(names.size() - 3) + " more";
    return s;
}

// Ends the case's child (when it still runs) and every process of its
// session or below the validator; what was left running goes into the
// outcome.
void end_case(Watch& w, pid_t pid, bool reaped)
{
    if (!reaped) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::wait4(pid, w.end == Watch::End::exited ? &w.status : nullptr, 0, &w.usage) < 0 && errno == EINTR) {}
    }
    const Sweep s = sweep(::getpid(), pid);
    if (!s.running.empty()) w.o.leftovers.push_back("left " + process_list(s.running, "running") + "; killed");
    if (!s.unkillable.empty())
        w.o.leftovers.push_back("left " + process_list(s.unkillable, "that could not be killed"));
}

}  // namespace

void summarise(Outcome& o)
{
    o.passed = o.failures.empty();
    o.detail.clear();
    if (!o.passed) {
        o.detail = o.failures.front();
        if (o.failures.size() > 1) o.detail += " (and " + std::to_string(o.failures.size() - 1) + " more)";
    } else {
        for (const std::string& n : o.notes) o.detail += (o.detail.empty() ? "" : "; ") + n;
    }
}

int stop_signal()
{
    return g_stop_signal;
}

RunGuard::RunGuard()
{
    static_assert(std::size(kStopSignals) == kCount);
    for (int i = 0; i < kCount; ++i) {
        struct sigaction sa {};
        sa.sa_sigaction = on_stop;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO;  // no SA_RESTART: poll returns at once
        installed_[i] = sigaction(kStopSignals[i], nullptr, &old_[i]) == 0 && old_[i].sa_handler != SIG_IGN &&
                        sigaction(kStopSignals[i], &sa, nullptr) == 0;
    }
    reaper_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

RunGuard::~RunGuard()
{
    if (reaper_) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    for (int i = 0; i < kCount; ++i)
        if (installed_[i]) sigaction(kStopSignals[i], &old_[i], nullptr);
}

Outcome run_in_child(const ValidateCase& c, const ValidateEnv& env, const Limits& limits)
{
    int sv[2], err[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        throw RunError(std::string("cannot make a socket pair: ") + std::strerror(errno));
    Fd channel(sv[0]), child_channel(sv[1]);
    if (::pipe2(err, O_CLOEXEC) != 0) throw RunError(std::string("cannot make a pipe: ") + std::strerror(errno));
    Fd err_read(err[0]), err_write(err[1]);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    const std::string key = wire::new_key();

    std::cout.flush();
    std::cerr.flush();
    g_ignored_signal = 0;
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : kStopSignals) sigaddset(&stops, sig);
    ::sigprocmask(SIG_BLOCK, &stops, &g_outer_mask);
    const pid_t pid = ::fork();
    if (pid == 0) case_child(c, env, limits, sv[1], err[1], key);
    if (pid > 0) g_case = pid;
    ::sigprocmask(SIG_SETMASK, &g_outer_mask, nullptr);
    if (pid < 0) throw RunError(std::string("cannot start a child process: ") + std::strerror(errno));
    child_channel.reset();
    err_write.reset();

    Watch w(env.scratch);
    bool stopped = false;
    try {
        watch(w, pid, channel.get(), err_read.get(), key, limits);
    } catch (const Stopped&) {
        stopped = true;
    }
    const bool reaped = !stopped && w.end == Watch::End::exited;
    end_case(w, pid, reaped);
    g_case = 0;
    if (stopped) throw Stopped{g_stop_signal};
    // Everything the child sent before it ended is in the channel by now.
    Clock::time_point ignored;
    read_channel(w, channel.get(), key, ignored, {});
    read_output(w, err_read.get());
    for (const std::string& file : w.writes.outside())
        w.o.leftovers.push_back("wrote " + file + " outside the scratch folder");

    Outcome& o = w.o;
    if (std::string why = ending(w, limits); !why.empty()) o.failures.insert(o.failures.begin(), why);
    if (w.forged)
        o.failures.insert(o.failures.begin(),
                          "forged its result: wrote " + std::to_string(w.forged) +
                              " message(s) to the result channel without this case's key");
    if (const int sig = g_ignored_signal)
        o.failures.push_back("sent " + signal_text(sig) + " to the validator, which ignored it");
    summarise(o);
    return o;
}

}  // namespace velto::cli::validate

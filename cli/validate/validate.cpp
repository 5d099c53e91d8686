// velto-host validate: runs each case in a child process of its own and
// reports one line per case, then a summary.
//
// The parent never loads the bundle nor runs a host: it only forks, reads
// the children's pipes and waits for them. So no thread of the host's (the
// iterate's workers) or of the bundle exists when it forks, and a child that
// crashes, aborts or hangs costs that case only.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "cli.h"
#include "param_kinds.h"
#include "validate.h"

namespace velto::cli {

namespace {

namespace fs = std::filesystem;

struct Outcome {
    bool passed = false;
    std::string detail;                 // the first failure, or the pass note
    std::vector<std::string> failures;  // every failure
    std::vector<std::string> notes;
};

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

// Installs on_stop for the run (an ignored signal stays ignored) and puts
// back what was there.
class StopSignals {
public:
    StopSignals()
    {
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
            struct sigaction sa {};
            sa.sa_handler = on_stop;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = 0;  // no SA_RESTART: poll returns at once
            installed_[i] = sigaction(kStopSignals[i], nullptr, &old_[i]) == 0 && old_[i].sa_handler != SIG_IGN &&
                            sigaction(kStopSignals[i], &sa, nullptr) == 0;
        }
    }
    ~StopSignals()
    {
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
            if (installed_[i]) sigaction(kStopSignals[i], &old_[i], nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction old_[std::size(kStopSignals)]{};
    bool installed_[std::size(kStopSignals)] = {};
};

struct Stopped {
    int signo;
};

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
        // The child: its output and the plug-in's go to the parent, never
        // into the report; it leaves with _exit, running none of the
        // parent's exit handlers.
        ::dup2(err[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, STDIN_FILENO);
        ::close(msg[0]);
        ::close(err[0]);
        ::signal(SIGPIPE, SIG_IGN);
        // A crash ends the child by its signal, also where a sanitizer
        // would catch the signal and exit instead, so the report is the
        // same in every build.
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(sig, SIG_DFL);
        for (int sig : kStopSignals)
            if (::signal(sig, SIG_DFL) == SIG_IGN) ::signal(sig, SIG_IGN);
        Probe probe(msg[1]);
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
    msg_write.reset();
    err_write.reset();

    Outcome o;
    std::string pending, errors, last_step;
    bool finished = false, hung = false;
    using clock = std::chrono::steady_clock;
    const auto patience = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeout));
    auto deadline = clock::now() + patience;
    bool msg_open = true, err_open = true;
    while (msg_open || err_open) {
        if (g_stop_signal) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
            throw Stopped{g_stop_signal};
        }
        pollfd fds[2] = {{msg_open ? msg_read.get() : -1, POLLIN, 0}, {err_open ? err_read.get() : -1, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) {
            // Once the case has closed its channel, only its stderr is
            // awaited, and something the plug-in left running may hold that
            // open: the case is over, not hung.
            hung = msg_open;
            break;
        }
        int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        char buf[4096];
        if (fds[0].revents) {
            ssize_t got = ::read(msg_read.get(), buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                msg_open = false;
                deadline = std::min(deadline, clock::now() + std::chrono::seconds(1));
            } else {
                pending.append(buf, static_cast<std::size_t>(got));
                for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                    std::string line = pending.substr(0, nl);
                    pending.erase(0, nl + 1);
                    const char tag = line.empty() ? '?' : line[0];
                    std::string text = line.size() > 2 ? line.substr(2) : std::string();
                    if (tag == 'S') {
                        last_step = text;
                        deadline = clock::now() + patience;  // the timeout is per step
                    } else if (tag == 'F') {
                        o.failures.push_back(text);
                    } else if (tag == 'N') {
                        o.notes.push_back(text);
                    } else if (tag == 'D') {
                        finished = true;
                    }
                }
            }
        }
        if (fds[1].revents) {
            ssize_t got = ::read(err_read.get(), buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0)
                err_open = false;
            else {
                errors.append(buf, static_cast<std::size_t>(got));
                if (errors.size() > 65536) errors.erase(0, errors.size() - 32768);
            }
        }
    }
    // A child that closed its channel but does not end is as hung as one
    // that stopped talking.
    int status = 0;
    bool reaped = false;
    for (auto until = clock::now() + patience; !hung && !reaped;) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid)
            reaped = true;
        else if (got < 0 && errno != EINTR)
            break;
        else if (g_stop_signal || clock::now() >= until)
            hung = !g_stop_signal;
        else
            ::usleep(10000);
        if (g_stop_signal) break;
    }
    if (!reaped) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (g_stop_signal) throw Stopped{g_stop_signal};
    }

    const std::string at = last_step.empty() ? std::string() : " [" + last_step + "]";
    if (hung) {
        char secs[32];
        std::snprintf(secs, sizeof secs, "%g", timeout);
        o.failures.insert(o.failures.begin(),
                          std::string("hung: no progress within ") + secs + " s (--timeout), stopped" + at);
    } else if (WIFSIGNALED(status)) {
        std::string why = telling_line(errors);
        o.failures.insert(o.failures.begin(), "crashed with " + signal_text(WTERMSIG(status)) + at +
                                                  (why.empty() ? std::string() : ": " + why));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        std::string why = telling_line(errors);
        o.failures.insert(o.failures.begin(), "the case's process exited with status " +
                                                  std::to_string(WEXITSTATUS(status)) + at +
                                                  (why.empty() ? std::string() : ": " + why));
    } else if (!finished) {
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

std::string json_text(const std::string& s)
{
    return host::json_string(s);
}

constexpr long long kMaxSizePixels = 8192LL * 8192LL;

Size parse_size(const std::string& text)
{
    const std::size_t x = text.find('x');
    auto number = [&](std::string_view part, int& out) {
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
        return !part.empty() && ec == std::errc() && end == part.data() + part.size();
    };
    Size s;
    if (x == std::string::npos || !number(std::string_view(text).substr(0, x), s.width) ||
        !number(std::string_view(text).substr(x + 1), s.height) || s.width < 1 || s.height < 1 || s.width > 32767 ||
        s.height > 32767)
        throw UsageError("--size '" + text + "': expected WxH with W and H from 1 to 32767, as 7x5");
    // A case holds several frames of a size at once.
    if (static_cast<long long>(s.width) * s.height > kMaxSizePixels)
        throw UsageError("--size '" + text + "': " + std::to_string(static_cast<long long>(s.width) * s.height) +
                         " pixels; at most " + std::to_string(kMaxSizePixels) + " (8192x8192)");
    return s;
}

// The frame most cases use: the largest of the sizes within 64x64 pixels,
// or the smallest when none is.
Size work_size(const std::vector<Size>& sizes)
{
    const Size* best = nullptr;
    for (const Size& s : sizes)
        if (static_cast<long long>(s.width) * s.height <= 4096 &&
            (!best || static_cast<long long>(s.width) * s.height > static_cast<long long>(best->width) * best->height))
            best = &s;
    if (best) return *best;
    best = &sizes.front();
    for (const Size& s : sizes)
        if (static_cast<long long>(s.width) * s.height < static_cast<long long>(best->width) * best->height) best = &s;
    return *best;
}

const char* const kDefaultSizes[] = {"1x1", "1x17", "17x1", "7x5", "31x29", "1920x1080"};

}  // namespace

std::string validate_help()
{
    std::ostringstream o;
    o << "Runs a battery of cases against any bundle of this host API, each in a child\n"
         "process of its own: a crash, an abort or a hang (no progress within --timeout\n"
         "seconds) fails that case, names the signal and the settings, and the run goes\n"
         "on. Prints one line per case, then a summary. Each level adds stricter cases\n"
         "to those of the levels below it:\n";
    int level = 0;
    for (const ValidateCase& c : validate_cases()) {
        if (c.level != level) {
            level = c.level;
            o << "\n  level " << level << ", " << c.group << ":\n";
        }
        o << "    " << c.name << ": " << c.what << "\n";
    }
    o << "\nLevels 1 to 3 judge what the bundle answers and renders; what the host's\n"
         "bookkeeping finds (a suite not released, a handle not disposed of, a checkout\n"
         "not checked in, a text run past return_msg or a name) is level 4's. Under a\n"
         "fault the bundle must answer with an error or render as it does without the\n"
         "fault; it must never crash, write outside its worlds or leak; where it sets\n"
         "the display-error flag (0x100) it must say why in return_msg; and a suite it\n"
         "asked for and did not get must not end in a silent success. The render-time\n"
         "stamp (\"stamp time\"), which draws the wall clock, stays off in the\n"
         "determinism cases.\n"
         "\nEvery case loads the bundle afresh. The rendering cases use every --size\n"
         "(default: 1x1 1x17 17x1 7x5 31x29 1920x1080); the other cases use the largest\n"
         "size within 64x64 pixels, or the smallest given. Inputs and random values come\n"
         "from --seed, so a failure repeats with the same seed. A failure names its\n"
         "settings as --set writes them (count=6), so 'velto-host render' can repeat it.\n"
         "\nIn a plug-in's CI: velto-host validate path/to/effect.so --level 5 --size 7x5\n"
         "--size 1x9 --size 9x1; the exit status fails the job.\n"
         "\nExit status: 0 every case passed; 1 a case failed; 2 bad command line.\n";
    return o.str();
}

int run_validate(const ValidateArgs& args, const std::string& path)
{
    if (args.level < 1 || args.level > 5)
        throw UsageError("--level " + std::to_string(args.level) + ": expected 1 to 5");
    if (!(args.timeout > 0) || !std::isfinite(args.timeout) || args.timeout > 86400)
        throw UsageError("--timeout: expected seconds above 0, at most 86400");
    ValidateEnv env;
    env.path = fs::absolute(path).string();
    env.seed = args.seed;
    if (args.sizes.empty())
        for (const char* s : kDefaultSizes) env.sizes.push_back(parse_size(s));
    for (const std::string& s : args.sizes) env.sizes.push_back(parse_size(s));
    env.work = work_size(env.sizes);

    // Installed before the scratch folder exists, so no stop leaves it.
    const StopSignals stop_signals;
    // A folder of this run for what the cases write (a copy of the bundle),
    // removed at the end whatever the children did.
    std::string scratch = (fs::temp_directory_path() / "velto-validate-XXXXXX").string();
    if (!::mkdtemp(scratch.data()))
        throw RunError("cannot make a scratch folder in " + fs::temp_directory_path().string() + ": " +
                       std::strerror(errno));
    env.scratch = scratch;
    struct Cleanup {
        std::string dir;
        ~Cleanup()
        {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{scratch};

    std::string sizes;
    for (const Size& s : env.sizes)
        sizes += (sizes.empty() ? "" : " ") + std::to_string(s.width) + "x" + std::to_string(s.height);

    if (!args.json)
        std::cout << "validating " << env.path << " at level " << args.level << " (seed " << args.seed << ", sizes "
                  << sizes << ")\n";
    std::ostringstream json;
    json << "{\"plugin\": " << json_text(env.path) << ", \"level\": " << args.level << ", \"seed\": " << args.seed
         << ", \"sizes\": [";
    for (std::size_t i = 0; i < env.sizes.size(); ++i)
        json << (i ? ", " : "")
             << json_text(std::to_string(env.sizes[i].width) + "x" + std::to_string(env.sizes[i].height));
    json << "], \"cases\": [";

    int passed = 0, failed = 0, number = 0;
    bool loaded = true;
    try {
        for (const ValidateCase& c : validate_cases()) {
            if (c.level > args.level) break;
            if (g_stop_signal) throw Stopped{g_stop_signal};
            ++number;
            Outcome o;
            if (!loaded) {
                o.failures.push_back("not run: the bundle did not load");
                o.detail = o.failures.front();
            } else {
                o = run_in_child(c, env, args.timeout);
            }
            if (number == 1 && !o.passed) loaded = false;
            (o.passed ? passed : failed)++;
            if (!args.json) {
                std::cout << (o.passed ? "pass" : "FAIL") << "  " << c.level << " " << c.group << ": " << c.name;
                if (!o.detail.empty()) std::cout << ": " << o.detail;
                std::cout << "\n" << std::flush;
            }
            json << (number > 1 ? "," : "") << "\n  {\"number\": " << number << ", \"level\": " << c.level
                 << ", \"group\": " << json_text(c.group) << ", \"name\": " << json_text(c.name)
                 << ", \"passed\": " << (o.passed ? "true" : "false") << ", \"detail\": " << json_text(o.detail)
                 << ", \"failures\": [";
            for (std::size_t i = 0; i < o.failures.size(); ++i) json << (i ? ", " : "") << json_text(o.failures[i]);
            json << "]}";
        }
    } catch (const Stopped& stop) {
        std::cout.flush();
        std::cerr << "velto-host: validate stopped by signal " << stop.signo << " after " << passed + failed
                  << " cases\n";
        return 128 + stop.signo;
    }
    json << "\n ], \"passed\": " << passed << ", \"failed\": " << failed << "}\n";
    if (args.json)
        std::cout << json.str();
    else
        std::cout << number << " cases at level " << args.level << ": " << passed << " passed, " << failed
                  << " failed\n";
    return failed ? 1 : 0;
}

}  // namespace velto::cli

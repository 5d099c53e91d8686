// The child writes lines to its pipe: "stage TEXT" before each step that
// runs the library's code, so that a child that dies or hangs is reported
// with the step it was in, then one answer: "effect\tNAME\tVERSION\tFREI0R",
// "none" (not an effect bundle) or "error\tTEXT". Anything after the answer,
// or past a bound, is not read.
#include "bundle_probe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "frei0r_params.h"
#include "settings.h"
#include "velto_host.h"

extern char** environ;

namespace velto::cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxAnswer = 64 * 1024;
// The child's descriptor for its answers.
constexpr int kAnswerFd = 3;

void write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the parent has gone: nobody to tell
        done += static_cast<std::size_t>(n);
    }
}

// One line of the protocol: no tabs or line breaks inside a field.
std::string field(const std::string& text)
{
    std::string out = printable(text);
    std::replace(out.begin(), out.end(), '\t', ' ');
    return out;
}

std::string stem_of(const std::string& path)
{
    std::string name = std::filesystem::path(path).filename().string();
    if (name.ends_with(".so")) name.resize(name.size() - 3);
    return name;
}

}  // namespace

// In the child: loads PATH and describes it on OUT, then ends without
// running anything more of this program (no exit handlers, no unloading).
[[noreturn]] void describe_bundle(const std::string& path)
{
    auto say = [](const std::string& line) { write_all(kAnswerFd, line + "\n"); };
    try {
        say("stage while it was loaded");
        dlerror();
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            say("error\t" + field(why ? why : "it cannot be loaded"));
            _exit(0);
        }
        if (!dlsym(handle, "EntryPointFunc") || !dlsym(handle, "g_d")) {
            say("none");
            _exit(0);
        }
        const host::Effect effect = host::Effect::load(path);
        host::HostOptions options;
        options.record_calls = false;
        options.threads = 1;
        host::Host h(effect, options);
        say("stage during its about command");
        std::string about;
        if (h.about() == PF_Err_NONE) about = h.return_msg();
        say("stage during its global setup");
        if (const PF_Err err = h.global_setup(); err != PF_Err_NONE) {
            say("error\tits global setup failed with error " + std::to_string(err));
            _exit(0);
        }
        const A_u_long word = h.out().my_version;
        say("stage during its global set-down");
        h.global_setdown();
        std::string name = frei0r::effect_name_from_about(about);
        if (name.empty()) name = stem_of(path);
        const std::string version = std::to_string((word >> 19) & 7u) + "." + std::to_string((word >> 15) & 15u);
        std::string module = frei0r::plugin_file_name(name);
        if (module.ends_with(".so")) module.resize(module.size() - 3);
        say("effect\t" + field(name) + "\t" + field(version) + "\t" + field(module));
    } catch (const std::exception& e) {
        say("error\t" + field(e.what()));
    } catch (...) {
        say("error\tit threw an exception that is not a std::exception");
    }
    _exit(0);
}

namespace {

struct Child {
    std::size_t index = 0;
    pid_t pid = -1;
    int out = -1;  // the read end of the child's pipe; -1 once at its end
    std::string got;
    Clock::time_point deadline;
    bool exited = false;
    siginfo_t info{};
};

// The answer line in GOT, if the child has given one; "" otherwise.
std::string answer_in(const std::string& got, std::string& stage)
{
    std::size_t start = 0;
    for (std::size_t end; (end = got.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = got.substr(start, end - start);
        if (line.rfind("stage ", 0) == 0)
            stage = line.substr(6);
        else
            return line;
    }
    return "";
}

std::vector<std::string> split_tabs(const std::string& line)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return parts;
        start = tab + 1;
    }
}

std::string seconds_text(std::chrono::milliseconds limit)
{
    const long long ms = limit.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Files that cannot be a shared library are told apart here, without a
// child: "" when PATH starts as an ELF file does.
std::string not_elf(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::string("it cannot be read: ") + std::strerror(errno);
    unsigned char head[4] = {};
    ssize_t n;
    do n = read(fd, head, sizeof head);
    while (n < 0 && errno == EINTR);
    const int e = errno;
    close(fd);
    if (n < 0) return std::string("it cannot be read: ") + std::strerror(e);
    if (n < 4 || head[0] != 0x7f || head[1] != 'E' || head[2] != 'L' || head[3] != 'F')
        return "it is not a shared library (no ELF header)";
    return "";
}

void drain(Child& c)
{
    fcntl(c.out, F_SETFL, fcntl(c.out, F_GETFL) | O_NONBLOCK);
    char buf[4096];
    for (;;) {
        const ssize_t n = read(c.out, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c.got.size() < kMaxAnswer) c.got.append(buf, static_cast<std::size_t>(n));
    }
}

bool single_threaded()
{
    std::error_code ec;
    std::size_t threads = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
        ++threads;
    return !ec && threads == 1;
}

bool start(Child& c, const std::string& path, std::chrono::milliseconds limit, bool single_threaded)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    if (fds[1] == kAnswerFd) {
        // dup2() onto itself would leave it closed on exec.
        const int moved = fcntl(fds[1], F_DUPFD_CLOEXEC, kAnswerFd + 1);
        close(fds[1]);
        if (moved < 0) {
            close(fds[0]);
            return false;
        }
        fds[1] = moved;
    }
    if (single_threaded) {
        // A copy of this process is quicker to start than the program.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);  // nothing buffered is written twice
        const pid_t pid = fork();
        if (pid == 0) {
            // As the program started afresh below would begin.
            setpgid(0, 0);
            for (int signo = 1; signo < NSIG; ++signo) signal(signo, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const int null = open("/dev/null", O_RDWR);
            if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 ||
                dup2(null, STDERR_FILENO) < 0 || dup2(fds[1], kAnswerFd) < 0)
                _exit(127);
            describe_bundle(path);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return false;
        }
        setpgid(pid, pid);  // as the child does, whichever runs first
        c.pid = pid;
        c.out = fds[0];
        c.deadline = Clock::now() + limit;
        return true;
    }
    // With threads, the child is this program started afresh, not a copy of
    // this process: a copy may inherit a lock one of the threads (an image
    // library's) held.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Whatever the library prints is not part of the listing; the parent
    // says what went wrong in one line of its own.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], kAnswerFd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so that whatever it starts ends with it.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::string exe = "/proc/self/exe", flag = kDescribeFlag, file = path;
    char* argv[] = {exe.data(), flag.data(), file.data(), nullptr};
    pid_t pid = -1;
    const int e = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (e != 0) {
        close(fds[0]);
        errno = e;
        return false;
    }
    c.pid = pid;
    c.out = fds[0];
    c.deadline = Clock::now() + limit;
    return true;
}

// Ends C's process group (whatever its library started) and reaps C; its
// result goes into PROBE.
void finish(Child& c, BundleProbe& probe, std::chrono::milliseconds limit, bool timed_out)
{
    // While C is unreaped its number cannot be taken by another process,
    // so the group killed is its own.
    kill(-c.pid, SIGKILL);
    kill(c.pid, SIGKILL);
    int status = 0;
    pid_t r;
    do r = waitpid(c.pid, &status, 0);
    while (r < 0 && errno == EINTR);
    if (c.out >= 0) close(c.out);
    c.out = -1;

    std::string stage = "while it was loaded";
    const std::string answer = answer_in(c.got, stage);
    const std::vector<std::string> parts = split_tabs(answer);
    if (parts[0] == "effect" && parts.size() == 4) {
        probe.kind = BundleProbe::Kind::effect;
        probe.name = parts[1];
        probe.version = parts[2];
        probe.frei0r = parts[3];
        return;
    }
    if (parts[0] == "none") {
        probe.kind = BundleProbe::Kind::not_effect;
        return;
    }
    probe.kind = BundleProbe::Kind::broken;
    if (parts[0] == "error" && parts.size() == 2) {
        probe.why = parts[1];
    } else if (c.exited && c.info.si_code == CLD_EXITED) {
        probe.why = "it ended the process with status " + std::to_string(c.info.si_status) + " " + stage;
    } else if (c.exited) {
        const char* name = strsignal(c.info.si_status);
        probe.why = "it was killed by signal " + std::to_string(c.info.si_status) + (name ? std::string(" (") + name + ")" : "") +
                    " " + stage;
    } else if (timed_out) {
        probe.why = "it did not answer within " + seconds_text(limit) + " (it hung " + stage + ")";
    } else {
        probe.why = "it gave no answer " + stage;
    }
}

}  // namespace

std::vector<BundleProbe> probe_bundles(const std::vector<std::string>& paths, std::chrono::milliseconds limit)
{
    std::vector<BundleProbe> probes(paths.size());
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        probes[i].path = paths[i];
        probes[i].why = not_elf(paths[i]);
        if (probes[i].why.empty()) todo.push_back(i);
    }
    // A few at once: each child is short, and the machine may be shared.
    const std::size_t parallel = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    const bool alone = single_threaded();
    std::vector<Child> running;
    std::size_t next = 0;
    while (next < todo.size() || !running.empty()) {
        while (next < todo.size() && running.size() < parallel) {
            Child c;
            c.index = todo[next++];
            if (start(c, paths[c.index], limit, alone))
                running.push_back(std::move(c));
            else
                probes[c.index].why = std::string("no process could be started to load it: ") + std::strerror(errno);
        }
        if (running.empty()) continue;

        // Wait for an answer, an end of pipe or the nearest deadline; a
        // child whose pipe has ended but which has not is looked at again
        // shortly.
        std::vector<pollfd> fds;
        Clock::time_point nearest = Clock::time_point::max();
        bool lingering = false;
        for (const Child& c : running) {
            nearest = std::min(nearest, c.deadline);
            if (c.out >= 0)
                fds.push_back(pollfd{c.out, POLLIN, 0});
            else
                lingering = true;
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count() + 1;
        if (lingering) wait = std::min<long long>(wait, 10);
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0)));
        if (ready < 0 && errno != EINTR) {
            // Nothing more can be waited for: the children still out are
            // ended as if their time were up.
            const std::string why = std::string("its answer could not be awaited: ") + std::strerror(errno);
            for (Child& c : running) {
                finish(c, probes[c.index], limit, false);
                if (probes[c.index].kind == BundleProbe::Kind::broken) probes[c.index].why = why;
            }
            running.clear();
            continue;
        }
        std::size_t k = 0;
        for (Child& c : running) {
            if (c.out < 0) continue;
            const short revents = fds[k++].revents;
            if (!(revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = read(c.out, buf, sizeof buf);
            if (n > 0) {
                if (c.got.size() < kMaxAnswer) c.got.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(c.out);
                c.out = -1;
            }
        }
        const Clock::time_point now = Clock::now();
        for (auto it = running.begin(); it != running.end();) {
            Child& c = *it;
            if (!c.exited) {
                siginfo_t info{};
                if (waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid == c.pid) {
                    c.exited = true;
                    c.info = info;
                }
            }
            // A child that has ended wrote all it ever will: what is in its
            // pipe is read now, even while a process it started keeps the
            // pipe open.
            if (c.exited && c.out >= 0) drain(c);
            std::string stage;
            const bool answered = !answer_in(c.got, stage).empty();
            const bool timed_out = now >= c.deadline;
            if (answered || c.exited || timed_out) {
                finish(c, probes[c.index], limit, timed_out && !answered);
                it = running.erase(it);
            } else {
                ++it;
            }
        }
    }
    return probes;
}

}  // namespace velto::cli

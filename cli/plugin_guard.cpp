// The child and its supervising parent share one page: the state of the
// run and what the plug-in is doing. The child writes it; the parent reads
// it only once the child has ended.
#include "plugin_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <new>

#include "output_file.h"
#include "progress.h"

namespace velto::cli {

namespace {

enum State : int {
    kIdle = 0,      // no guard
    kArmed = 1,     // the plug-in may run
    kReported = 2,  // the child has said the plug-in ended it
    kFinished = 3,  // the run is past the plug-in; its exit status is its own
};

struct Shared {
    std::atomic<int> state{kIdle};
    // Two texts, so that one is always whole while the other is written.
    std::atomic<int> current{0};
    char during[2][200] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "shared between processes");

Shared g_unshared;  // when no page can be shared: exit() is still caught
Shared* g_shared = &g_unshared;
std::atomic<std::function<void()>*> g_finish{nullptr};
volatile sig_atomic_t g_child = 0;

std::string now_during()
{
    const int i = g_shared->current.load();
    return std::string(g_shared->during[i], strnlen(g_shared->during[i], sizeof g_shared->during[i]));
}

void write_err(const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// exit() or quick_exit() while the plug-in may run: called by nothing but
// the plug-in (velto-host returns from main), so the run is cut short.
extern "C" void plugin_ended_process()
{
    if (g_shared->state.load() != kArmed) return;
    static std::atomic<bool> entered{false};
    if (entered.exchange(true)) return;
    if (std::function<void()>* finish = g_finish.load()) {
        try {
            (*finish)();
        } catch (...) {
            // The message below is what matters now.
        }
    }
    imageio::remove_temporaries_now();
    std::fflush(stdout);  // the plug-in's text, to standard error
    break_progress_line();
    write_err("velto-host: the plug-in ended the process " + now_during() + "\n");
    g_shared->state.store(kReported);
    _exit(1);
}

extern "C" void forward_signal(int signo)
{
    const int saved = errno;
    if (g_child > 0) kill(static_cast<pid_t>(g_child), signo);
    errno = saved;
}

// The exit statuses velto-host gives itself when a signal meant to end it
// arrives (its temporaries removed first): 128 + the signal's number.
bool interrupted(int code)
{
    for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF,
                      SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGSTKFLT})
        if (code == 128 + signo) return true;
    return false;
}

// The parent: waits for CHILD and ends as it ends.
[[noreturn]] void supervise(pid_t child)
{
    g_child = child;
    // Every signal meant to end velto-host is the run's to handle (SIGPIPE
    // is ignored: the parent writes nothing).
    for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU,
                      SIGXFSZ, SIGIO, SIGPWR, SIGSTKFLT}) {
        struct sigaction old {};
        if (sigaction(signo, nullptr, &old) != 0 || (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN))
            continue;  // ignored here, ignored by the child too (nohup)
        struct sigaction sa {};
        sa.sa_handler = forward_signal;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(signo, &sa, nullptr);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) _exit(1);
    }
    if (WIFSIGNALED(status)) {
        // Ended by the same signal, so the caller sees what it would have
        // seen without a parent; the child has already left any core dump.
        // Its half-written temporaries are of no use to anyone.
        imageio::remove_temporaries_now();
        const int signo = WTERMSIG(status);
        const rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        signal(signo, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signo);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        raise(signo);
        _exit(128 + signo);
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (g_shared->state.load() == kArmed && !interrupted(code)) {
        // The child ended without a word while the plug-in could run:
        // _exit() or the like. What it had rendered but not yet written is
        // gone; its temporary files go too.
        imageio::remove_temporaries_now();
        if (isatty(STDERR_FILENO)) write_err("\r\x1b[K");  // over a progress line left open
        write_err("velto-host: the plug-in ended the process " + now_during() + "\n");
        _exit(1);
    }
    _exit(code);
}

int g_program_stdout = STDOUT_FILENO;

bool single_threaded()
{
    std::error_code ec;
    std::size_t threads = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
        ++threads;
    return !ec && threads == 1;
}

}  // namespace

int program_stdout_fd() { return g_program_stdout; }

void supervise_run()
{
    static bool once = false;
    if (once) return;
    once = true;
    // A copy of a process with threads may hold a lock one of them held;
    // without a parent, the rest of the guard still holds.
    if (!single_threaded()) return;
    // Nothing buffered may be written twice, by the parent and the child.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // The parent removes what a child that died left behind.
    imageio::share_temporaries_with_children();
    void* page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return;
    // Never unmapped: both processes read it until they end.
    g_shared = new (page) Shared;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child > 0) supervise(child);
    if (child == 0) {
        // A parent killed outright takes the run with it, as a stop does:
        // temporaries removed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) raise(SIGTERM);
    }
    // No process could be made: no parent sees an _exit().
}

PluginGuard::PluginGuard()
{
    plugin_during("while it was loaded");
    g_shared->state.store(kArmed);
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(plugin_ended_process);
        std::at_quick_exit(plugin_ended_process);
    });

    saved_stdout_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    stdout_was_open_ = saved_stdout_ >= 0;
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    imageio::set_standard_output(saved_stdout_);
    g_program_stdout = saved_stdout_;
}

PluginGuard::~PluginGuard()
{
    // What the plug-in left in the streams' buffers goes where it wrote it.
    std::cout.flush();
    std::fflush(stdout);
    g_program_stdout = STDOUT_FILENO;
    if (stdout_was_open_) {
        dup2(saved_stdout_, STDOUT_FILENO);
        close(saved_stdout_);
    } else {
        close(STDOUT_FILENO);
    }
    imageio::set_standard_output(STDOUT_FILENO);
    g_shared->state.store(kFinished);
}

void plugin_during(const std::string& what)
{
    const int next = 1 - g_shared->current.load();
    std::snprintf(g_shared->during[next], sizeof g_shared->during[next], "%s", what.c_str());
    g_shared->current.store(next);
}

std::shared_ptr<void> on_plugin_exit(std::function<void()> finish)
{
    // The handler only looks at the function; the registration owns it.
    auto owned = std::make_unique<std::function<void()>>(std::move(finish));
    g_finish.store(owned.get());
    return std::shared_ptr<void>(owned.release(), [](void* p) {
        auto* mine = static_cast<std::function<void()>*>(p);
        std::function<void()>* expected = mine;
        g_finish.compare_exchange_strong(expected, nullptr);
        std::unique_ptr<std::function<void()>>{mine};
    });
}

}  // namespace velto::cli

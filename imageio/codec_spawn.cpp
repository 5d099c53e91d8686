#include "codec_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "codec_wire.h"

extern char** environ;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTO_SPAWN_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELTO_SPAWN_ASAN 1
#endif

namespace velto::imageio {

namespace {

constexpr const char* kHelperFile = "velto-codec";
// Loading the image library on a loaded machine, or in a sanitizer build.
constexpr auto kServerStart = std::chrono::seconds(60);
// A server that ends this many times is not started again: helpers are
// started directly from then on.
constexpr int kMostServerFailures = 3;

// The helper's environment: few heaps (each thread's heap would reserve
// 64 MB of the address space the memory limit counts) and, with the
// sanitizer, its allocator bounded to MAX_MEMORY.
std::vector<std::string> helper_environment([[maybe_unused]] std::uint64_t max_memory)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("MALLOC_ARENA_MAX=", 0) == 0 || v.rfind("ASAN_OPTIONS=", 0) == 0) continue;
        env.push_back(v);
    }
    env.push_back("MALLOC_ARENA_MAX=2");
#ifdef VELTO_SPAWN_ASAN
    // The sanitizer reserves terabytes of address space, which no RLIMIT_AS
    // allows: its own allocator is bounded instead.
    const char* old = std::getenv("ASAN_OPTIONS");
    const std::uint64_t mb = std::max<std::uint64_t>(1, max_memory >> 20);
    env.push_back("ASAN_OPTIONS=" + std::string(old && *old ? std::string(old) + ":" : "") +
                  "allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(mb) +
                  ":soft_rss_limit_mb=" + std::to_string(mb + 200) + ":detect_leaks=0" +
                  // A crash in the image library ends the helper by its
                  // signal, as in a plain build, so velto-host reports it as
                  // a crash, not as the sanitizer's exit.
                  ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0");
#else
    if (const char* old = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + old);
#endif
    return env;
}

// velto-codec with THEIRS as its descriptor 3, standard input /dev/null,
// no signal blocked and the signals it relies on at their defaults; as a
// fork server when SERVER. Returns its pid or -errno.
pid_t spawn(int theirs, std::uint64_t max_memory, bool server)
{
    const std::string& exe = helper_path();
    if (exe.empty()) return -ENOENT;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, theirs, wire::kSocketFd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGXCPU, SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> env = helper_environment(max_memory);
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string exe_arg = exe;
    std::string parent = std::to_string(getpid());
    std::string mode = "--fork-server";
    char* argv[] = {exe_arg.data(), parent.data(), server ? mode.data() : nullptr, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return spawned == 0 ? pid : -spawned;
}

// A thread that runs what it is given and never ends (see codec_spawn.h).
class StarterThread {
public:
    StarterThread()
    {
        std::thread([this] {
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock lock(mutex_);
                    wake_.wait(lock, [this] { return !jobs_.empty(); });
                    job = std::move(jobs_.front());
                    jobs_.pop_front();
                }
                job();
            }
        }).detach();
    }
    pid_t run(std::function<pid_t()> f)
    {
        auto task = std::make_shared<std::packaged_task<pid_t()>>(std::move(f));
        std::future<pid_t> done = task->get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.emplace_back([task] { (*task)(); });
        }
        wake_.notify_one();
        return done.get();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
};

// The thread every helper is started from. A helper ends when the thread
// that started it ends (its parent-death signal follows that thread), so
// helpers are never started from a worker thread that may end first.
StarterThread& starter()
{
    // Never destroyed: helpers may be started while exit handlers run. A
    // process forked from this one has no such thread: it makes its own.
    static std::mutex made;
    static StarterThread* t = nullptr;
    static pid_t owner = 0;
    std::lock_guard lock(made);
    if (!t || owner != getpid()) {
        t = new StarterThread;
        owner = getpid();
    }
    return *t;
}

// The fork server: one at a time, asked by one thread at a time.
class ForkServer {
public:
    // A copy of the server serving THEIRS, or 0 when there is no server to
    // ask (the caller starts the helper itself).
    pid_t fork_helper(int theirs)
    {
        std::lock_guard lock(mutex_);
        if (failures_ >= kMostServerFailures) return 0;
        if (pid_ <= 0 && !start()) return 0;
        try {
            wire::send(socket_, wire::Writer('F'), theirs);
            wire::Message m = wire::receive(socket_, std::chrono::steady_clock::now() + kServerStart);
            if (m.fd >= 0) close(m.fd);
            if (m.body.kind() == 'K') {
                const auto pid = static_cast<pid_t>(m.body.u64());
                if (pid > 0) return pid;
            }
            // The server's own refusal (it has threads, or cannot fork):
            // helpers are started directly from now on.
            failures_ = kMostServerFailures;
        } catch (const wire::WireError&) {
            ++failures_;
        }
        stop();
        return 0;
    }
    bool usable()
    {
        std::lock_guard lock(mutex_);
        return failures_ < kMostServerFailures;
    }

private:
    bool start()
    {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail_start();
        socket_ = pair[0];
        // Far from 3, so that the server's copy on 3 is a true duplicate.
        const int theirs = fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
        close(pair[1]);
        if (theirs < 0) return fail_start();
        pid_ = starter().run([theirs] { return spawn(theirs, 0, true); });
        close(theirs);
        if (pid_ <= 0) return fail_start();
        try {
            wire::Message hello = wire::receive(socket_, std::chrono::steady_clock::now() + kServerStart);
            if (hello.fd >= 0) close(hello.fd);
            if (hello.body.kind() == 'H') return true;
        } catch (const wire::WireError&) {
        }
        return fail_start();
    }
    bool fail_start()
    {
        failures_ = kMostServerFailures;
        stop();
        return false;
    }
    void stop()
    {
        if (socket_ >= 0) close(socket_);
        socket_ = -1;
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = 0;
    }

    std::mutex mutex_;
    pid_t pid_ = 0;
    int socket_ = -1;
    int failures_ = 0;
};

[[maybe_unused]] ForkServer& server()  // unused where every helper is started directly
{
    // Never destroyed: helpers may be started while exit handlers run.
    static ForkServer& s = *new ForkServer;
    return s;
}

}  // namespace

const std::string& helper_path()
{
    static const std::string& path = *new std::string([] {
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::string();
        return (exe.parent_path().parent_path() / "lib" / "velto-host" / kHelperFile).string();
    }());
    return path;
}

pid_t start_helper(int theirs, std::uint64_t max_memory)
{
#ifndef VELTO_SPAWN_ASAN
    if (const pid_t pid = server().fork_helper(theirs); pid > 0) return pid;
#endif
    return starter().run([theirs, max_memory] { return spawn(theirs, max_memory, false); });
}

bool helpers_are_copies()
{
#ifdef VELTO_SPAWN_ASAN
    return false;
#else
    return server().usable();
#endif
}

}  // namespace velto::imageio

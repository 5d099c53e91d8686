// The process's one worker pool under the hosts that share it: hosts of
// several bundles rendering at once on several callers' threads give the
// bytes of a serial render, the threads of the process do not grow with the
// number of hosts, runs nested inside runs complete, and a child forked
// after the workers started gets workers of its own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "thread_pool.h"
#include "velto_host.h"

using velto::host::Effect;
using velto::host::Host;
using velto::host::HostOptions;
using velto::host::ThreadPool;
using velto::host::World;

namespace {

const std::string kColorizer = VELTO_PLUGIN_DIR "/velto_color_extract.so";
const std::string kDiffusion = VELTO_PLUGIN_DIR "/velto_diffusion.so";
constexpr A_long kErrorAside = 17;  // the diffusion's "error aside"

// Threads of this process, from the kernel's own list.
int threads_in_process()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

World random_frame(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    World world(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            world.at(x, y) = PF_Pixel{static_cast<A_u_char>(byte(rng)), static_cast<A_u_char>((x + byte(rng) / 8) & 255),
                                      static_cast<A_u_char>((y * 2 + byte(rng) / 8) & 255), static_cast<A_u_char>(byte(rng))};
    return world;
}

// One bundle's host, set up, on THREADS threads; aside >= 0 sets the
// diffusion's error aside.
std::unique_ptr<Host> started(const std::string& bundle, int threads, double aside = -1)
{
    HostOptions o;
    o.threads = threads;
    o.record_calls = false;
    auto h = std::make_unique<Host>(Effect::load(bundle), o);
    h->start();
    if (aside >= 0) h->param_by_id(kErrorAside)->def.u.fs_d.value = aside;
    return h;
}

World rendered(Host& h, const World& in)
{
    World src = in, out(in.width(), in.height());
    EXPECT_EQ(h.render(src, out), PF_Err_NONE) << h.return_msg();
    return out;
}

// A bundle copied under another name is another module, with the
// framework's state of its own, as a second plug-in of a tool would be.
std::string copy_of(const std::string& bundle, const std::string& name)
{
    const auto dir = std::filesystem::path(testing::TempDir()) / ("process_pool_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto to = dir / name;
    std::filesystem::copy_file(bundle, to, std::filesystem::copy_options::overwrite_existing);
    return to.string();
}

// ---- hosts on one pool --------------------------------------------------------------------------

// Four modules (the colorizer and the diffusion with aside 0.5 and 0, one
// of them a copy) render frame after frame at once, each on its own
// caller's thread and on all the pool's threads, while a fifth caller runs
// runs of its own on the pool: every frame is the serial render's.
TEST(ProcessPool, HostsRenderingAtOnceOnSeveralThreadsGiveTheSerialBytes)
{
    struct Job {
        std::string bundle;
        double aside;
        std::vector<World> frames, serial;
        std::atomic<int> wrong{0};
    };
    std::vector<std::unique_ptr<Job>> jobs;
    auto add = [&jobs](std::string bundle, double aside) {
        jobs.push_back(std::make_unique<Job>());
        jobs.back()->bundle = std::move(bundle);
        jobs.back()->aside = aside;
    };
    add(kColorizer, -1);
    add(copy_of(kColorizer, "second_colorizer.so"), -1);
    add(kDiffusion, 0.5);
    add(copy_of(kDiffusion, "second_diffusion.so"), 0.0);
    unsigned seed = 1;
    for (auto& j : jobs) {
        std::unique_ptr<Host> serial = started(j->bundle, 1, j->aside);
        for (int k = 0; k < 3; ++k) {
            j->frames.push_back(random_frame(211 + 17 * k, 157, seed++));
            j->serial.push_back(rendered(*serial, j->frames.back()));
        }
    }

    std::atomic<bool> rendering{true};
    std::atomic<long> own_runs_wrong{0};
    std::thread other([&] {
        ThreadPool* pool = ThreadPool::process_pool();
        ASSERT_NE(pool, nullptr);
        while (rendering.load()) {
            std::atomic<long> sum{0};
            pool->run(500, 7, 8, [&](std::int64_t b, std::int64_t e) {
                for (std::int64_t i = b; i < e; ++i) sum += i;
            });
            if (sum.load() != 499L * 500 / 2) ++own_runs_wrong;
        }
    });
    std::vector<std::thread> callers;
    for (auto& j : jobs)
        callers.emplace_back([&j] {
            for (int threads : {16, 3, 0}) {
                std::unique_ptr<Host> h = started(j->bundle, threads, j->aside);
                for (int round = 0; round < 8; ++round)
                    for (std::size_t k = 0; k < j->frames.size(); ++k)
                        if (!rendered(*h, j->frames[k]).same_pixels(j->serial[k])) ++j->wrong;
            }
        });
    for (std::thread& t : callers) t.join();
    rendering = false;
    other.join();
    for (auto& j : jobs) EXPECT_EQ(j->wrong.load(), 0) << j->bundle << ", aside " << j->aside;
    EXPECT_EQ(own_runs_wrong.load(), 0);
}

// Hosts made, used and destroyed, several alive at once: the process keeps
// one set of workers, as many as the largest thread count less one.
TEST(ProcessPool, TheProcessThreadsDoNotGrowWithTheNumberOfHosts)
{
    ThreadPool* pool = ThreadPool::process_pool();
    ASSERT_NE(pool, nullptr);
    // Run alone, the process starts with no workers; after other tests, with theirs.
    const int had = pool->workers(), before = threads_in_process() - had;
    const World frame = random_frame(64, 2048, 5);
    auto host = [](int k, int threads) { return k % 2 ? started(kColorizer, threads) : started(kDiffusion, threads, 0.5); };
    std::vector<std::unique_ptr<Host>> alive;
    for (int k = 0; k < 8; ++k) {
        alive.push_back(host(k, 6));
        rendered(*alive.back(), frame);
    }
    const int workers = pool->workers();
    EXPECT_GE(workers, 1);
    EXPECT_LE(workers, std::max(had, 5)) << "six threads a host, the caller one of them";
    EXPECT_EQ(threads_in_process(), before + workers);
    alive.clear();
    for (int k = 0; k < 8; ++k) rendered(*host(k, 4), frame);
    EXPECT_EQ(pool->workers(), workers) << "hosts made later start no threads";
    EXPECT_EQ(threads_in_process(), before + workers);
}

// A chunk of one run that makes a run of its own, from several callers at
// once, with fewer workers than callers and runs: every run completes, as
// each caller works on its own run.
TEST(ProcessPool, RunsNestedInRunsFromSeveralCallersComplete)
{
    ThreadPool* pool = ThreadPool::process_pool();
    ASSERT_NE(pool, nullptr);
    std::atomic<long> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 6; ++c)
        callers.emplace_back([&] {
            for (int run = 0; run < 20; ++run)
                pool->run(12, 1, 3, [&](std::int64_t b, std::int64_t e) {
                    for (std::int64_t i = b; i < e; ++i)
                        pool->run(40, 3, 4, [&](std::int64_t ib, std::int64_t ie) {
                            for (std::int64_t k = ib; k < ie; ++k) total += k;
                        });
                });
        });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(total.load(), 6L * 20 * 12 * (39 * 40 / 2));
}

// ---- fork -----------------------------------------------------------------------------------------

// velto-host forks (codec helpers, guarded probes of a bundle) after the
// workers started. The child has none of them: it gets a pool of its own,
// renders the parent's bytes on it, and exits through its exit handlers,
// which join its workers only.
TEST(ProcessPool, AChildForkedAfterTheWorkersStartedRendersOnWorkersOfItsOwn)
{
    const World frame = random_frame(96, 700, 9);
    std::unique_ptr<Host> h = started(kDiffusion, 6, 0.5);
    const World want = rendered(*h, frame);
    ASSERT_GE(ThreadPool::process_pool()->workers(), 1);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int status = 0;
        ThreadPool* pool = ThreadPool::process_pool();
        if (!pool || pool->workers() != 0) status |= 1;  // not the parent's
        World src = frame, out(frame.width(), frame.height());
        if (h->render(src, out) != PF_Err_NONE || !out.same_pixels(want)) status |= 2;
        if (!pool || pool->workers() < 1 || threads_in_process() != 1 + pool->workers()) status |= 4;
        h.reset();
        std::exit(status);
    }
    int status = -1;
    // Generous: a child that hangs fails the test instead of the run.
    for (int waited = 0; waited < 6000; ++waited) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        status = -1;
    }
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the forked child did not finish";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the parent's pool, 2: wrong bytes, 4: its own workers missing";
    EXPECT_TRUE(rendered(*h, frame).same_pixels(want)) << "the parent renders on as before";
}

}  // namespace

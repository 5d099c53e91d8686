// A pool of worker threads that stay for the pool's lifetime, so no thread
// is started per render. Every host in a process runs on the process's one
// pool (process_pool()): a tool that makes a host per filter instance (ffmpeg,
// MLT, GStreamer, an OpenFX host) or several at once has one set of workers,
// not one a host, and their idle watching never competes with itself.
//
// Contract for all functions here: work is a range of items [0, count)
// handed out in chunks of `grain` items, claimed in increasing order; the
// calling thread always takes part, so a run never waits for a worker that
// is busy elsewhere and nested or concurrent runs cannot deadlock. Each
// claimed chunk is run to its end by the thread that claimed it, so an item
// may wait for a lower-numbered item to make progress. Workers are started
// on first need, up to the thread count a run asks for; a worker that
// cannot be started leaves the work to the threads there are.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velto::host {

// Rows a chunk of row work takes: about kChunkWork units (pixels, or what a
// row's work costs in pixels), so the threads balance on large frames and a
// frame smaller than one chunk runs on the calling thread. Every walk over
// rows on the pool (the host's iterate, the frei0r filters' conversions, the
// padding checks) chunks its rows here.
constexpr std::int64_t kChunkWork = 16384;
inline std::int64_t rows_per_chunk(std::int64_t work_per_row)
{
    const std::int64_t w = work_per_row > 1 ? work_per_row : 1;
    return (kChunkWork + w - 1) / w;
}

class ThreadPool {
public:
    // fn(begin, end) for one chunk of items; it must not throw.
    using ChunkFn = std::function<void(std::int64_t begin, std::int64_t end)>;

    // start_limit caps how many worker threads the pool will ever try to
    // start (-1: no cap); a test uses it to stand for threads that cannot
    // be created.
    explicit ThreadPool(int start_limit = -1);
    ~ThreadPool();  // stops and joins every worker
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Runs fn over [0, count) on at most `threads` threads, this one
    // included (threads <= 0: the machine's hardware concurrency), and
    // returns when every chunk has run. grain < 1 counts as 1.
    void run(std::int64_t count, std::int64_t grain, int threads, const ChunkFn& fn);

    // Worker threads started so far (the calling thread not counted).
    int workers() const;

    // Ends and joins every worker: the work of runs still going on is done
    // first, runs meanwhile work on their callers' threads, and later runs
    // start workers again as they need them. A frei0r or OpenFX module
    // calls it when its last instance goes or the host unloads it, so that
    // no thread of a plug-in the tool has let go of stays behind.
    void retire_workers();

    // The machine's hardware concurrency, at least 1.
    static int hardware_threads();

    // The pool every host of this process shares, made on first use. It
    // starts workers as runs ask for them, so it holds as many as the
    // largest thread count asked for less one (the machine's, unless a host
    // asks for another), however many hosts there are. Its workers are
    // joined when the process exits or the module this library is linked
    // into is unloaded (a frei0r or OpenFX module: no thread may outlive
    // its code); from then on this is null and callers run their work
    // themselves. A process forked from this one gets a pool of its own on
    // first use: the parent's workers are not in it. Null also when no pool
    // can be made.
    static ThreadPool* process_pool();

private:
    // The pool's lock: every section it guards is a few instructions, and
    // when a run is posted, every watching worker takes it at once. A lock
    // that sleeps at the first contention turns that into a chain of
    // wake-ups (a quarter of a millisecond for a run of nothing on 16
    // threads); this one spins, then yields the core, never sleeps.
    class SpinLock {
    public:
        void lock();
        bool try_lock() { return !held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire); }
        void unlock() { held_.store(false, std::memory_order_release); }

    private:
        std::atomic<bool> held_{false};
    };

    struct Job;
    void ensure_workers(int wanted);  // with mutex_ held
    void worker_loop();
    static void work_on(Job& job);

    int start_limit_;
    mutable SpinLock mutex_;
    std::condition_variable_any work_ready_;
    std::condition_variable_any job_left_;  // a job's last worker has left it
    std::deque<Job*> queue_;
    std::atomic<bool> queued_{false};  // queue_ is not empty; read without the mutex
    std::vector<std::thread> threads_;
    std::atomic<int> runs_{0};  // this pool's runs that asked for helpers
    bool start_failed_ = false;
    bool stopping_ = false;
    // A process pool left behind in a forked child, whose workers are not
    // there to join: kept, never touched again, and chained here so that
    // it stays reachable.
    ThreadPool* forked_over_ = nullptr;
    static void forget_in_child();  // the process pool's fork handler
};

// item(i) for every i in [0, count), in chunks of `grain`, on the pool with
// at most `threads` threads, or here in order when pool is null or threads
// is 1. The result is the first non-zero result by item number, whatever
// the thread count: once an item fails, items above it that have not
// started are skipped, and every item below it has started already.
std::int32_t first_error_of(ThreadPool* pool, int threads, std::int64_t count, std::int64_t grain,
                            const std::function<std::int32_t(std::int64_t item)>& item);

}  // namespace velto::host

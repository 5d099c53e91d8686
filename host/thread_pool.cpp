// The worker pool: one queue of runs; a run on the queue still wants
// helpers, and each worker that takes it claims chunks from the run's
// counter until none are left. The caller claims chunks too, then waits only
// for the workers still inside its run.
#include "thread_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

namespace velto::host {

struct ThreadPool::Job {
    const ChunkFn* fn = nullptr;
    std::int64_t count = 0;
    std::int64_t grain = 1;
    std::atomic<std::int64_t> next{0};
    int helpers_left = 0;  // workers still wanted; guarded by the pool's mutex
    // Workers that took this job and have not left it; raised under the
    // pool's mutex, so none joins once the caller has taken it off the queue.
    std::atomic<int> inside{0};
};

namespace {

void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A worker that has just finished a run watches for the next this long
// before it sleeps, so runs that follow each other closely (frame after
// frame) need no wake-up, which costs more than a small frame's work.
// Only while no other pool of the process runs: hosts in one process (one
// per filter in MLT, one per instance in ffmpeg) each have a pool, and the
// workers of one watching while another pool's run wants the cores would
// take them from it.
constexpr std::chrono::microseconds kIdleWatch{200};

// Runs in progress that have asked for helpers, in every pool of the process.
std::atomic<int> g_runs{0};

// The process pool: made on first use, joined by g_closer's destructor,
// which runs at exit or, in a module loaded with dlopen, when the module is
// unloaded; closed from then on.
std::atomic<ThreadPool*> g_pool{nullptr};
std::atomic<bool> g_closed{false};
ThreadPool* g_forked_over = nullptr;  // pools left behind by fork, newest first

struct Closer {
    Closer() = default;
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;
    ~Closer()
    {
        g_closed.store(true, std::memory_order_release);
        delete g_pool.exchange(nullptr, std::memory_order_acq_rel);
    }
} g_closer;

}  // namespace

void ThreadPool::forget_in_child()
{
    // Only the forking thread is here: the workers, and any run of another
    // thread, stayed in the parent, and the pool's lock may be held by one
    // of them. The child starts afresh.
    ThreadPool* old = g_pool.exchange(nullptr, std::memory_order_relaxed);
    if (old) {
        old->forked_over_ = g_forked_over;
        g_forked_over = old;
    }
    g_runs.store(0, std::memory_order_relaxed);
}

ThreadPool* ThreadPool::process_pool()
{
    ThreadPool* pool = g_pool.load(std::memory_order_acquire);
    if (pool || g_closed.load(std::memory_order_acquire)) return pool;
    // Unregistered with the module at unload, as the closer runs.
    static const bool handled = pthread_atfork(nullptr, nullptr, forget_in_child) == 0;
    (void)handled;
    try {
        auto made = std::make_unique<ThreadPool>();
        if (g_pool.compare_exchange_strong(pool, made.get(), std::memory_order_acq_rel)) return made.release();
        return pool;  // another thread made it first
    } catch (...) {
        return nullptr;  // no pool to be had: the caller works alone
    }
}

void ThreadPool::SpinLock::lock()
{
    for (int tries = 0; !try_lock(); ++tries) {
        // A holder that was preempted gets the core back after a while.
        if (tries < 2000) relax();
        else std::this_thread::yield();
    }
}

ThreadPool::ThreadPool(int start_limit) : start_limit_(start_limit) {}

ThreadPool::~ThreadPool() { retire_workers(); }

void ThreadPool::retire_workers()
{
    std::vector<std::thread> leaving;
    {
        std::lock_guard lock(mutex_);
        // While stopping_ holds, no worker is started and no run is posted.
        stopping_ = true;
        leaving.swap(threads_);
    }
    work_ready_.notify_all();
    for (std::thread& t : leaving) {
        // A worker that ends the process (exit() in a chunk) cannot join itself.
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else t.join();
    }
    std::lock_guard lock(mutex_);
    stopping_ = false;
    start_failed_ = false;
}

int ThreadPool::hardware_threads()
{
    return static_cast<int>(std::max<unsigned>(std::thread::hardware_concurrency(), 1u));
}

int ThreadPool::workers() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(threads_.size());
}

void ThreadPool::ensure_workers(int wanted)
{
    if (stopping_) return;
    while (static_cast<int>(threads_.size()) < wanted && !start_failed_ &&
           (start_limit_ < 0 || static_cast<int>(threads_.size()) < start_limit_)) {
        try {
            threads_.emplace_back([this] { worker_loop(); });
        } catch (...) {
            // No more threads to be had: the work runs on those there are.
            start_failed_ = true;
        }
    }
}

void ThreadPool::work_on(Job& job)
{
    for (;;) {
        const std::int64_t begin = job.next.fetch_add(job.grain, std::memory_order_relaxed);
        if (begin >= job.count) return;
        (*job.fn)(begin, std::min(begin + job.grain, job.count));
    }
}

void ThreadPool::worker_loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty() && !stopping_) {
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + kIdleWatch;
            for (int i = 0; !queued_.load(std::memory_order_acquire); ++i) {
                relax();
                if (i % 64 != 63) continue;
                if (std::chrono::steady_clock::now() >= until) break;
                if (g_runs.load(std::memory_order_relaxed) > runs_.load(std::memory_order_relaxed)) break;
            }
            lock.lock();
            work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        }
        if (queue_.empty()) {
            if (stopping_) return;  // nothing is waiting for help
            continue;
        }
        Job* job = queue_.front();
        job->inside.fetch_add(1, std::memory_order_relaxed);
        if (--job->helpers_left == 0) queue_.pop_front();
        queued_.store(!queue_.empty(), std::memory_order_relaxed);
        lock.unlock();
        work_on(*job);
        lock.lock();
        // Left under the mutex, so a caller asleep in run() cannot miss it;
        // the job may be gone once this is seen: nothing touches it after.
        if (job->inside.fetch_sub(1, std::memory_order_release) == 1) job_left_.notify_all();
    }
}

void ThreadPool::run(std::int64_t count, std::int64_t grain, int threads, const ChunkFn& fn)
{
    if (count <= 0) return;
    if (grain < 1) grain = 1;
    if (threads <= 0) threads = hardware_threads();
    const std::int64_t chunks = (count + grain - 1) / grain;
    const std::int64_t helpers = std::min<std::int64_t>(threads - 1, chunks - 1);

    Job job;
    job.fn = &fn;
    job.count = count;
    job.grain = grain;
    int wake = 0;
    if (helpers > 0) {
        std::unique_lock lock(mutex_);
        ensure_workers(static_cast<int>(helpers));
        wake = static_cast<int>(std::min<std::int64_t>(helpers, static_cast<std::int64_t>(threads_.size())));
        job.helpers_left = wake;
        if (wake > 0) {
            queue_.push_back(&job);
            queued_.store(true, std::memory_order_release);
        }
    }
    // One wake-up call for many workers costs the caller less than one each.
    if (wake == 1) work_ready_.notify_one();
    if (wake > 1) work_ready_.notify_all();

    // Counted while its helpers work, so idle workers of other pools sleep.
    struct Counted {
        std::atomic<int>& own;
        bool on;
        Counted(std::atomic<int>& o, bool b) : own(o), on(b)
        {
            if (on) own.fetch_add(1, std::memory_order_relaxed), g_runs.fetch_add(1, std::memory_order_relaxed);
        }
        ~Counted()
        {
            if (on) g_runs.fetch_sub(1, std::memory_order_relaxed), own.fetch_sub(1, std::memory_order_relaxed);
        }
    } counted(runs_, wake > 0);

    work_on(job);

    if (wake > 0) {
        {
            std::lock_guard lock(mutex_);
            // Workers that have not taken the job yet never will: every
            // chunk is claimed.
            auto it = std::find(queue_.begin(), queue_.end(), &job);
            if (it != queue_.end()) queue_.erase(it);
            queued_.store(!queue_.empty(), std::memory_order_relaxed);
        }
        // Those inside are running their last chunks: watch a little
        // without sleeping, which would cost a wake-up longer than a chunk,
        // then sleep, so that a worker preempted or waiting mid-chunk (a
        // wavefront's item waits for the item before it) gets this core.
        for (int spins = 0; spins < 4000 && job.inside.load(std::memory_order_acquire) > 0; ++spins) relax();
        if (job.inside.load(std::memory_order_acquire) > 0) {
            std::unique_lock lock(mutex_);
            job_left_.wait(lock, [&job] { return job.inside.load(std::memory_order_acquire) == 0; });
        }
    }
}

std::int32_t first_error_of(ThreadPool* pool, int threads, std::int64_t count, std::int64_t grain,
                            const std::function<std::int32_t(std::int64_t item)>& item)
{
    if (threads <= 0) threads = ThreadPool::hardware_threads();
    if (!pool || threads == 1 || count <= 1) {
        for (std::int64_t i = 0; i < count; ++i)
            if (std::int32_t err = item(i)) return err;
        return 0;
    }
    std::atomic<std::int64_t> failed_at{count};  // lowest failed item so far
    std::mutex mutex;
    std::int32_t result = 0;
    pool->run(count, grain, threads, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
            if (i > failed_at.load(std::memory_order_relaxed)) return;
            if (std::int32_t err = item(i)) {
                std::lock_guard lock(mutex);
                if (i < failed_at.load(std::memory_order_relaxed)) {
                    failed_at.store(i, std::memory_order_relaxed);
                    result = err;
                }
                return;
            }
        }
    });
    return result;
}

}  // namespace velto::host

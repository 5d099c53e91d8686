// The sequence pipeline: frames read ahead and written behind on worker
// threads while the plug-in renders one frame at a time, in order.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>

#include "errors.h"
#include "host_calls.h"
#include "frame_pool.h"
#include "manifest.h"
#include "plugin_guard.h"
#include "render_parts.h"

namespace velto::cli {

namespace {

using Clock = std::chrono::steady_clock;

using imageio::Image;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Threads for file work. Tasks still queued when it is destroyed are
// dropped; running ones are finished.
class Workers {
public:
    explicit Workers(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
    }
    ~Workers()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            while (!tasks_.empty()) tasks_.pop();
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    template <class F>
    auto submit(F f) -> std::future<decltype(f())>
    {
        auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
        auto future = task->get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.push([task] { (*task)(); });
        }
        wake_.notify_one();
        return future;
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop();
            }
            task();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::queue<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

struct ReadResult {
    Image image;
    double ms = 0;
};

struct Written {
    double ms = 0;               // the write's time
    std::optional<FileSum> sum;  // with --manifest, of a regular file
};

struct Pending {
    long long frame;
    FrameTimes times;
    std::future<Written> written;  // not valid when the frame failed before
    std::string error;
};

}  // namespace

std::optional<FileSum> sum_of_output(const std::string& path, const ManifestLog* manifest)
{
    struct stat st {};
    if (!manifest || path == "-" || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    try {
        return sum_file(path);
    } catch (const std::exception&) {
        return std::nullopt;  // written, but not to be read back: recorded without a checksum
    }
}

namespace {

// Frames in flight are bounded whatever the sequence's length: while one
// frame renders, at most kAhead more are read or decoded, and rendered
// frames wait to be encoded up to a budget of kWriteBytes (at least
// kMinBehind frames, at most one per core), so small frames are still
// encoded on many cores at once while large ones hold a few frames' worth
// of memory.
class Budget {
public:
    static constexpr std::size_t kAhead = 2;
    static constexpr std::size_t kMinBehind = 2;
    static constexpr std::uint64_t kWriteBytes = 64ull << 20;

    const unsigned cores = std::max(2u, std::min(16u, std::thread::hardware_concurrency()));

    // Frames of a size that fit the budget, from LEAST to MOST.
    std::size_t fitting(int width, int height, std::size_t least, std::size_t most) const
    {
        const std::uint64_t bytes = 4ull * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
        return static_cast<std::size_t>(
            std::clamp<std::uint64_t>(kWriteBytes / std::max<std::uint64_t>(bytes, 1), least, most));
    }
    // Reads submitted, the rendering frame's own included: kAhead more
    // until the first frame shows the size, then as many as the budget
    // holds.
    std::size_t reads_for(int width, int height) const
    {
        return fitting(width, height, kAhead, std::min<std::size_t>(cores, 8)) + 1;
    }
    // Rendered frames that may await their write.
    std::size_t behind(const host::World& w) const { return fitting(w.width(), w.height(), kMinBehind, cores); }
    // The worlds a pool keeps: the reads in flight, or the rendering
    // frame's output and those awaiting their write.
    std::size_t pooled(int width, int height, FramePool::Use use) const
    {
        return use == FramePool::Use::decode ? reads_for(width, height)
                                             : fitting(width, height, kMinBehind, cores) + 1;
    }
};

// One run over the frames to do. Members are destroyed in reverse: the
// queued reads and writes are dropped, then the workers finish the tasks
// they are running, which use the pool, so the pool outlives them.
class Pipeline {
public:
    Pipeline(host::Host& h, const RenderPlan& plan, const RenderArgs& a, const std::vector<long long>& todo,
             Progress& progress)
        : h_(h), plan_(plan), a_(a), todo_(todo), progress_(progress),
          pool_([this](int width, int height, FramePool::Use use) { return budget_.pooled(width, height, use); }),
          workers_(2 * budget_.cores + 1)
    {
    }

    void run()
    {
        for (std::size_t i = 0; i < todo_.size() && !stop_ && !first_error_; ++i) {
            read_ahead(i);
            const long long frame = todo_[i];
            ReadResult input;
            try {
                input = reads_.front().get();
            } catch (const std::exception& e) {
                reads_.pop_front();
                failed_frame(frame, e.what());
                continue;
            }
            reads_.pop_front();
            loss_.add(input.image.encoding);
            ahead_ = budget_.reads_for(input.image.world.width(), input.image.world.height());
            // A size the output's format cannot hold: a mistake in the
            // command for the first frame, a failed frame for a later one.
            try {
                imageio::check_output_size(plan_.out.name(frame), plan_.write_options.format,
                                           input.image.world.width(), input.image.world.height());
            } catch (const imageio::FormatError& e) {
                if (i == 0) throw UsageError(e.what());
                failed_frame(frame, e.what());
                continue;
            }
            render_frame(frame, input, FrameTimes{input.ms, 0, 0});
        }
        collect(0);
    }

    const std::vector<std::pair<long long, std::string>>& failed() const { return failed_; }
    const std::optional<RunError>& first_error() const { return first_error_; }
    const imageio::LossTally& loss() const { return loss_; }

private:
    // Submits the reads up to AHEAD_ frames past frame I.
    void read_ahead(std::size_t i)
    {
        while (next_read_ < todo_.size() && next_read_ < i + ahead_) {
            const std::string name = plan_.in.name(todo_[next_read_++]);
            reads_.push_back(workers_.submit([name, options = plan_.read_options, &pool = pool_]() mutable {
                const Clock::time_point t = Clock::now();
                options.make_world = [&pool](int width, int height) {
                    return pool.take(width, height, FramePool::Use::decode);
                };
                ReadResult r{imageio::read_image(name, options), 0};
                r.ms = ms_since(t);
                return r;
            }));
        }
    }

    // TIMES holds the read's time, taken before the input is given back.
    void render_frame(long long frame, ReadResult& input, FrameTimes times)
    {
        const Clock::time_point t = Clock::now();
        plugin_during("during frame " + std::to_string(frame));
        Image output{output_world(input.image.world, plan_.in.name(frame), &pool_), input.image.metadata,
                     input.image.extra, input.image.encoding};
        PF_Err err = h_.frame_setup();
        std::string what = "frame setup of frame " + std::to_string(frame);
        if (!err) {
            err = h_.render(input.image.world, output.world);
            what = "render of frame " + std::to_string(frame);
            const PF_Err down = h_.command(PF_Cmd_FRAME_SETDOWN);
            if (!err && down) {
                err = down;
                what = "frame set-down of frame " + std::to_string(frame);
            }
        }
        check_problems(h_);
        pool_.give(std::move(input.image.world), FramePool::Use::decode);
        input = ReadResult{};  // the input is free for a read ahead while the oldest write is awaited
        if (err) {
            pool_.give(std::move(output.world), FramePool::Use::render);
            failed_frame(frame, plugin_failure(h_, what, err));
            return;
        }
        times.render_ms = ms_since(t);
        const std::size_t keep = budget_.behind(output.world);
        write_behind(frame, times, std::move(output));
        collect(keep);
    }

    void write_behind(long long frame, const FrameTimes& times, Image output)
    {
        const std::string name = plan_.out.name(frame);
        writes_.push_back(Pending{frame,
                                  times,
                                  workers_.submit([name, out = std::move(output), write_options = plan_.write_options,
                                                   &pool = pool_, manifest = plan_.manifest.get()]() mutable {
                                      const Clock::time_point w = Clock::now();
                                      try {
                                          imageio::write_image(name, out, write_options);
                                      } catch (...) {
                                          pool.give(std::move(out.world), FramePool::Use::render);
                                          throw;
                                      }
                                      Written done{ms_since(w), {}};
                                      pool.give(std::move(out.world), FramePool::Use::render);
                                      done.sum = sum_of_output(name, manifest);
                                      return done;
                                  }),
                                  {}});
    }

    void record(long long frame, const char* status, const std::string& why, const FrameTimes& times = {},
                const std::optional<FileSum>& sum = {})
    {
        if (!plan_.manifest) return;
        FrameOutcome o{frame, plan_.out.name(frame), status, why, sum, times.read_ms, times.render_ms, times.write_ms};
        plan_.manifest->add(o);
    }

    void note_failure(long long frame, const std::string& why)
    {
        record(frame, "failed", why);
        progress_.frame_failed(frame, why);
        if (!a_.keep_going) {
            if (!first_error_) first_error_.emplace(why);
            return;
        }
        break_progress_line();
        std::cerr << "velto-host: " << why << "\n";
        failed_.emplace_back(frame, why);
    }

    // Frames are reported in order, failed ones included: all but KEEP of
    // those awaiting their write, and any more whose write is done.
    void collect(std::size_t keep)
    {
        while (writes_.size() > keep ||
               (!writes_.empty() &&
                (!writes_.front().written.valid() ||
                 writes_.front().written.wait_for(std::chrono::seconds(0)) == std::future_status::ready))) {
            Pending p = std::move(writes_.front());
            writes_.pop_front();
            if (!p.written.valid()) {
                note_failure(p.frame, p.error);
                continue;
            }
            Written w;
            try {
                w = p.written.get();
            } catch (const std::exception& e) {
                note_failure(p.frame, e.what());
                continue;
            }
            p.times.write_ms = w.ms;
            record(p.frame, "rendered", "", p.times, w.sum);
            progress_.frame_done(p.frame, p.times);
        }
    }

    void failed_frame(long long frame, const std::string& why)
    {
        writes_.push_back(Pending{frame, {}, {}, why});
        if (!a_.keep_going) stop_ = true;
    }

    host::Host& h_;
    const RenderPlan& plan_;
    const RenderArgs& a_;
    const std::vector<long long>& todo_;
    Progress& progress_;
    Budget budget_;
    // A frame's worlds, once it is done, serve the frames after it (see
    // frame_pool.h), up to as many as may be in flight at once, so a
    // sequence of one size allocates nothing for its frames once it runs.
    FramePool pool_;
    std::vector<std::pair<long long, std::string>> failed_;
    std::optional<RunError> first_error_;  // without --keep-going the run ends here
    imageio::LossTally loss_;              // what 8 bits lost of the frames read, said once at the end
    Workers workers_;
    std::deque<std::future<ReadResult>> reads_;
    std::size_t next_read_ = 0;
    std::size_t ahead_ = Budget::kAhead + 1;
    std::deque<Pending> writes_;
    bool stop_ = false;
    // Frames rendered before a plug-in's exit() are still written, and
    // recorded.
    const std::shared_ptr<void> finishing_ = on_plugin_exit([this] {
        for (Pending& p : writes_) {
            if (!p.written.valid()) continue;
            try {
                const Written w = p.written.get();
                p.times.write_ms = w.ms;
                record(p.frame, "rendered", "", p.times, w.sum);
            } catch (const std::exception& e) {
                std::cerr << ("velto-host: " + std::string(e.what()) + "\n") << std::flush;
                record(p.frame, "failed", e.what());
            }
        }
    });
};

}  // namespace

void render_sequence(host::Host& h, const RenderPlan& plan, const RenderArgs& a)
{
    // A job array of more tasks than frames: the tasks past the frames
    // have nothing to do, which is no failure.
    if (plan.frames.empty() && !a.quiet)
        std::cerr << ("velto-host: --chunk " + a.chunk + " holds no frame: --frames '" + a.frames + "' lists " +
                      std::to_string(plan.listed) + " frame" + (plan.listed == 1 ? "" : "s") +
                      ", fewer than the parts; nothing to render\n");
    const std::vector<long long> todo = frames_to_render(plan, a);
    ProgressOptions po;
    po.terminal = !a.quiet && isatty(STDERR_FILENO);
    po.verbose = a.verbose;
    po.file = progress_target(a);
    po.openjd = a.progress_format == "openjd";
    // The total is every frame of the run (the chunk's, with --chunk),
    // skipped ones included.
    Progress progress(po, static_cast<long long>(plan.frames.size()),
                      static_cast<long long>(plan.frames.size() - todo.size()));

    // Memory freed still goes back to the system: worlds dropped when the
    // size changes, and the buffers of formats read through OpenImageIO.
    // Without a fixed threshold the C library raises it after the first
    // large free and keeps such memory in each thread's own heap, so memory
    // would grow with the number of threads rather than of frames in flight.
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    std::vector<std::pair<long long, std::string>> failed;
    std::optional<RunError> first_error;
    {
        // The workers finish with the pipeline, before global set-down.
        Pipeline pipeline(h, plan, a, todo, progress);
        pipeline.run();
        failed = pipeline.failed();
        first_error = pipeline.first_error();
        if (!pipeline.loss().empty()) warn_about_file(a.input, pipeline.loss().message());
    }
    plugin_during("during its global set-down");
    check(h, h.global_setdown(), "global set-down");
    check_problems(h);
    progress.finish();
    if (first_error) throw *first_error;
    if (!failed.empty()) {
        std::string list;
        for (const auto& f : failed) list += (list.empty() ? "" : ", ") + std::to_string(f.first);
        throw RunError(std::to_string(failed.size()) + " of " + std::to_string(todo.size()) +
                       " frames failed: " + list);
    }
    // Every frame rendered, but the manifest does not say so.
    if (plan.manifest && !plan.manifest->error().empty()) throw RunError(plan.manifest->error());
}

}  // namespace velto::cli

#include "render.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <new>
#include <optional>
#include <queue>
#include <thread>

#include "cli.h"
#include "frame_pool.h"
#include "frames.h"
#include "image_io.h"
#include "output_file.h"

namespace velto::cli {

namespace {

using Clock = std::chrono::steady_clock;

using imageio::Image;
using imageio::WriteOptions;

// A file's warning, on a line of its own below the progress line.
void warn_about_file(const std::string& path, const std::string& warning)
{
    break_progress_line();
    std::cerr << ("velto-host: warning: '" + path + "': " + warning + "\n") << std::flush;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

bool whole(const std::string& s, long long& out)
{
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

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

// The output world of INPUT's size, from POOL when there is one; running
// out of memory names the input.
host::World output_world(const host::World& input, const std::string& in_name, FramePool* pool = nullptr)
{
    try {
        return pool ? pool->take(input.width(), input.height(), FramePool::Use::render)
                    : host::World(input.width(), input.height());
    } catch (const std::bad_alloc&) {
        throw RunError("cannot render '" + in_name + "': out of memory: the " + std::to_string(input.width()) + "x" +
                       std::to_string(input.height()) + " output needs " +
                       std::to_string(4ull * static_cast<unsigned long long>(input.width()) *
                                      static_cast<unsigned long long>(input.height())) +
                       " bytes");
    }
}

struct ReadResult {
    Image image;
    double ms = 0;
};

struct Pending {
    long long frame;
    FrameTimes times;
    std::future<double> written;  // the write's time in ms; not valid when the frame failed before
    std::string error;
};

}  // namespace

int run_render(const RenderArgs& a, const std::function<std::string(const std::string&)>& find_plugin)
{
    // Everything the command line says is checked before any file is touched.
    host::HostOptions options;
    options.threads = a.threads;
    options.quality = a.quality == "low" ? PF_Quality_LO : PF_Quality_HI;
    options.record_calls = false;
    {
        std::size_t slash = a.downsample.find('/');
        long long x = 0, y = 0;
        if (slash == std::string::npos || !whole(a.downsample.substr(0, slash), x) ||
            !whole(a.downsample.substr(slash + 1), y) || x < 1 || y < 1 || x > y || y > 65535)
            throw UsageError("--downsample '" + a.downsample + "': expected X/Y with 1 <= X <= Y <= 65535, as 1/2");
        options.downsample_x = options.downsample_y = PF_RationalScale{static_cast<A_long>(x), static_cast<A_u_long>(y)};
    }
    const bool sequence = a.frames_given || !a.frames.empty();
    const std::vector<long long> frames = sequence ? parse_frames(a.frames) : std::vector<long long>{0};
    const FramePattern in_pattern = FramePattern::parse(a.input, "INPUT", sequence);
    const FramePattern out_pattern = FramePattern::parse(a.output, "OUTPUT", sequence);
    if (!sequence && (in_pattern.has_number() || out_pattern.has_number()))
        throw UsageError("'" + (in_pattern.has_number() ? a.input : a.output) +
                         "' holds a frame pattern: give --frames (as 1-10), or write %% for a percent sign");
    if (frames.size() > 1 && !out_pattern.has_number())
        throw UsageError("OUTPUT '" + a.output + "' needs a frame pattern such as %04d or # to hold frames " + a.frames);
    try {
        imageio::check_output_format(out_pattern.name(frames.front()));
    } catch (const imageio::FormatError& e) {
        throw UsageError(e.what());
    }
    WriteOptions write_options;
    write_options.png_compression = a.compression;

    const std::string path = find_plugin(a.plugin);
    // An interrupt from here on removes any temporary output and exits
    // 128 + the signal's number.
    imageio::remove_temporaries_on_signals();
    host::Host h(host::Effect::load(path), options);
    check(h, h.global_setup(), "global setup");
    check(h, h.params_setup(), "parameter setup");
    for (const std::string& s : a.sets) apply_setting(h, s);
    check(h, h.update_params_ui(), "parameter-UI update");
    check_problems(h);

    if (!sequence) {
        // A single image is written after global set-down, once the plug-in
        // has had its last word.
        Image input = imageio::read_image(in_pattern.name(0), a.max_pixels, {}, warn_about_file);
        Image output{output_world(input.world, in_pattern.name(0)), input.metadata, input.extra};
        check(h, h.frame_setup(), "frame setup");
        check(h, h.render(input.world, output.world), "render");
        check(h, h.command(PF_Cmd_FRAME_SETDOWN), "frame set-down");
        check_problems(h);
        check(h, h.global_setdown(), "global set-down");
        check_problems(h);
        imageio::write_image(out_pattern.name(0), output, write_options);
        return 0;
    }

    std::vector<long long> todo;
    for (long long f : frames) {
        std::error_code ec;
        if (a.skip_existing && std::filesystem::exists(out_pattern.name(f), ec)) continue;
        todo.push_back(f);
    }
    ProgressOptions po;
    po.terminal = !a.quiet && isatty(STDERR_FILENO);
    po.verbose = a.verbose;
    po.file = a.progress_file;
    Progress progress(po, static_cast<long long>(todo.size()), static_cast<long long>(frames.size() - todo.size()));

    // Frames in flight are bounded whatever the sequence's length: while
    // one frame renders, at most kAhead more are read or decoded, and
    // rendered frames wait to be encoded up to a budget of kWriteBytes (at
    // least kMinBehind frames, at most one per core), so small frames are
    // still encoded on many cores at once while large ones hold a few
    // frames' worth of memory.
    // A frame's worlds, once it is done, serve the frames after it (see
    // frame_pool.h), up to as many as may be in flight at once, so a
    // sequence of one size allocates nothing for its frames once it runs.
    // Memory freed still goes back to the system: worlds dropped when the
    // size changes, and the buffers of formats read through OpenImageIO.
    // Without a fixed threshold the C library raises it after the first
    // large free and keeps such memory in each thread's own heap, so memory
    // would grow with the number of threads rather than of frames in flight.
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    constexpr std::size_t kAhead = 2;
    constexpr std::size_t kMinBehind = 2;
    constexpr std::uint64_t kWriteBytes = 64ull << 20;
    const unsigned cores = std::max(2u, std::min(16u, std::thread::hardware_concurrency()));
    // Frames of a size that fit the budget, from LEAST to MOST.
    const auto fitting = [&](int width, int height, std::size_t least, std::size_t most) {
        const std::uint64_t bytes = 4ull * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
        return static_cast<std::size_t>(
            std::clamp<std::uint64_t>(kWriteBytes / std::max<std::uint64_t>(bytes, 1), least, most));
    };
    // Reads submitted, the rendering frame's own included: kAhead more until
    // the first frame shows the size, then as many as the budget holds.
    const auto reads_for = [&](int width, int height) {
        return fitting(width, height, kAhead, std::min<std::size_t>(cores, 8)) + 1;
    };
    std::size_t ahead = kAhead + 1;
    const auto behind = [&](const host::World& w) { return fitting(w.width(), w.height(), kMinBehind, cores); };
    // The rendering frame's output and those awaiting their write.
    FramePool pool([&](int width, int height, FramePool::Use use) {
        return use == FramePool::Use::decode ? reads_for(width, height)
                                             : fitting(width, height, kMinBehind, cores) + 1;
    });
    std::vector<std::pair<long long, std::string>> failed;
    std::optional<RunError> first_error;  // without --keep-going the run ends here
    {
        Workers workers(2 * cores + 1);
        std::deque<std::future<ReadResult>> reads;
        std::size_t next_read = 0;
        std::deque<Pending> writes;
        bool stop = false;

        auto note_failure = [&](long long frame, const std::string& why) {
            progress.frame_failed(frame);
            if (!a.keep_going) {
                if (!first_error) first_error.emplace(why);
                return;
            }
            break_progress_line();
            std::cerr << "velto-host: " << why << "\n";
            failed.emplace_back(frame, why);
        };
        // Frames are reported in order, failed ones included.
        auto collect = [&](std::size_t keep) {
            while (writes.size() > keep ||
                   (!writes.empty() && (!writes.front().written.valid() ||
                                        writes.front().written.wait_for(std::chrono::seconds(0)) ==
                                            std::future_status::ready))) {
                Pending p = std::move(writes.front());
                writes.pop_front();
                if (!p.written.valid()) {
                    note_failure(p.frame, p.error);
                    continue;
                }
                try {
                    p.times.write_ms = p.written.get();
                    progress.frame_done(p.frame, p.times);
                } catch (const std::exception& e) {
                    note_failure(p.frame, e.what());
                }
            }
        };
        auto failed_frame = [&](long long frame, const std::string& why) {
            writes.push_back(Pending{frame, {}, {}, why});
            if (!a.keep_going) stop = true;
        };

        for (std::size_t i = 0; i < todo.size() && !stop && !first_error; ++i) {
            while (next_read < todo.size() && next_read < i + ahead) {
                const std::string name = in_pattern.name(todo[next_read++]);
                reads.push_back(workers.submit([name, max_pixels = a.max_pixels, &pool] {
                    const Clock::time_point t = Clock::now();
                    ReadResult r{imageio::read_image(name, max_pixels,
                                                     [&pool](int width, int height) {
                                                         return pool.take(width, height, FramePool::Use::decode);
                                                     },
                                                     warn_about_file),
                                 0};
                    r.ms = ms_since(t);
                    return r;
                }));
            }
            const long long frame = todo[i];
            ReadResult input;
            try {
                input = reads.front().get();
            } catch (const std::exception& e) {
                reads.pop_front();
                failed_frame(frame, e.what());
                continue;
            }
            reads.pop_front();
            // Taken now: the input is given back before the frame is written.
            FrameTimes times{input.ms, 0, 0};
            ahead = reads_for(input.image.world.width(), input.image.world.height());

            const Clock::time_point t = Clock::now();
            Image output{output_world(input.image.world, in_pattern.name(frame), &pool), input.image.metadata,
                         input.image.extra};
            PF_Err err = h.frame_setup();
            std::string what = "frame setup of frame " + std::to_string(frame);
            if (!err) {
                err = h.render(input.image.world, output.world);
                what = "render of frame " + std::to_string(frame);
                const PF_Err down = h.command(PF_Cmd_FRAME_SETDOWN);
                if (!err && down) {
                    err = down;
                    what = "frame set-down of frame " + std::to_string(frame);
                }
            }
            check_problems(h);
            pool.give(std::move(input.image.world), FramePool::Use::decode);
            input = ReadResult{};  // the input is free for a read ahead while the oldest write is awaited
            if (err) {
                pool.give(std::move(output.world), FramePool::Use::render);
                failed_frame(frame, plugin_failure(h, what, err));
                continue;
            }
            times.render_ms = ms_since(t);
            const std::size_t keep = behind(output.world);
            const std::string name = out_pattern.name(frame);
            writes.push_back(Pending{frame, times,
                                     workers.submit([name, out = std::move(output), write_options, &pool]() mutable {
                                         const Clock::time_point w = Clock::now();
                                         try {
                                             imageio::write_image(name, out, write_options);
                                         } catch (...) {
                                             pool.give(std::move(out.world), FramePool::Use::render);
                                             throw;
                                         }
                                         const double ms = ms_since(w);
                                         pool.give(std::move(out.world), FramePool::Use::render);
                                         return ms;
                                     }),
                                     {}});
            collect(keep);
        }
        collect(0);
    }
    check(h, h.global_setdown(), "global set-down");
    check_problems(h);
    progress.finish(static_cast<long long>(failed.size()));
    if (first_error) throw *first_error;
    if (!failed.empty()) {
        std::string list;
        for (const auto& f : failed) list += (list.empty() ? "" : ", ") + std::to_string(f.first);
        throw RunError(std::to_string(failed.size()) + " of " + std::to_string(todo.size()) +
                       " frames failed: " + list);
    }
    return 0;
}

}  // namespace velto::cli

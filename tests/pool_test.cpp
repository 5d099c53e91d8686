// The host's worker pool and our own row suite: every item once, the first
// error by position whatever the thread count, threads that stay, and the
// suite offered only when the host is asked to offer it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "thread_pool.h"
#include "velto_ext_suite.h"
#include "velto_host.h"

using velto::host::Effect;
using velto::host::first_error_of;
using velto::host::Host;
using velto::host::HostOptions;
using velto::host::ThreadPool;
using velto::host::World;

namespace {

std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& p : v) s += p + "\n";
    return s;
}

// ---- the pool -------------------------------------------------------------------------------

TEST(ThreadPool, RunsEveryItemExactlyOnce)
{
    struct Case {
        std::int64_t count, grain;
        int threads;
    };
    const Case cases[] = {{0, 1, 8}, {1, 1, 8}, {7, 3, 2}, {100, 1, 16}, {1000, 7, 5}, {33, 64, 4}, {500, 0, 0}};
    ThreadPool pool;
    for (const Case& k : cases) {
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(k.count));
        pool.run(k.count, k.grain, k.threads, [&](std::int64_t b, std::int64_t e) {
            EXPECT_LT(b, e);
            EXPECT_LE(e - b, std::max<std::int64_t>(k.grain, 1));
            for (std::int64_t i = b; i < e; ++i) seen[static_cast<std::size_t>(i)]++;
        });
        for (std::int64_t i = 0; i < k.count; ++i)
            ASSERT_EQ(seen[static_cast<std::size_t>(i)].load(), 1) << "item " << i << " of " << k.count;
    }
}

TEST(ThreadPool, ThreadsAreStartedOnceAndKept)
{
    ThreadPool pool;
    EXPECT_EQ(pool.workers(), 0) << "nothing is started before the first run";
    std::atomic<int> sum{0};
    pool.run(64, 1, 6, [&](std::int64_t b, std::int64_t e) { sum += static_cast<int>(e - b); });
    const int after_first = pool.workers();
    EXPECT_GE(after_first, 1);
    EXPECT_LE(after_first, 5) << "the caller is one of the six threads";
    std::vector<std::thread::id> ids;
    std::mutex m;
    for (int run = 0; run < 200; ++run) {
        pool.run(64, 1, 6, [&](std::int64_t b, std::int64_t e) {
            sum += static_cast<int>(e - b);
            std::lock_guard lock(m);
            if (std::find(ids.begin(), ids.end(), std::this_thread::get_id()) == ids.end())
                ids.push_back(std::this_thread::get_id());
        });
    }
    EXPECT_EQ(pool.workers(), after_first) << "no thread is started per run";
    EXPECT_LE(ids.size(), static_cast<std::size_t>(after_first + 1));
    EXPECT_EQ(sum.load(), 64 * 201);
}

TEST(ThreadPool, WorkRunsOnTheThreadsThereAreWhenNoneCanBeStarted)
{
    for (int limit : {0, 2}) {
        ThreadPool pool(limit);
        std::vector<std::atomic<int>> seen(300);
        pool.run(300, 4, 16, [&](std::int64_t b, std::int64_t e) {
            for (std::int64_t i = b; i < e; ++i) seen[static_cast<std::size_t>(i)]++;
        });
        EXPECT_EQ(pool.workers(), limit);
        for (auto& s : seen) ASSERT_EQ(s.load(), 1) << "limit " << limit;
    }
}

// Retiring joins every worker, even while another caller's runs go on
// (they finish on the threads there are), and later runs start them again.
TEST(ThreadPool, RetiredWorkersAreJoinedAndStartedAgainWhenWanted)
{
    ThreadPool pool;
    std::atomic<bool> going{true};
    std::atomic<int> wrong{0}, runs{0};
    std::thread caller([&] {
        while (going.load() || runs.load() < 50) {
            std::atomic<long> sum{0};
            pool.run(300, 5, 8, [&](std::int64_t b, std::int64_t e) {
                for (std::int64_t i = b; i < e; ++i) sum += i;
            });
            if (sum.load() != 299L * 300 / 2) ++wrong;
            ++runs;
        }
    });
    for (int k = 0; k < 20; ++k) {
        pool.run(64, 1, 6, [](std::int64_t, std::int64_t) {});
        pool.retire_workers();
    }
    going = false;
    caller.join();
    EXPECT_EQ(wrong.load(), 0);
    pool.retire_workers();
    EXPECT_EQ(pool.workers(), 0);
    std::atomic<int> seen{0};
    pool.run(64, 1, 6, [&](std::int64_t b, std::int64_t e) { seen += static_cast<int>(e - b); });
    EXPECT_EQ(seen.load(), 64);
    EXPECT_GE(pool.workers(), 1) << "a run after retiring starts workers again";
}

// Each item waits until the one below it is done: progress needs items to
// be claimed in order and run to their end, which a wavefront relies on.
TEST(ThreadPool, AnItemMayWaitForALowerOne)
{
    ThreadPool pool;
    for (int threads : {2, 8, 16}) {
        std::vector<std::atomic<int>> done(200);
        pool.run(200, 1, threads, [&](std::int64_t b, std::int64_t e) {
            for (std::int64_t i = b; i < e; ++i) {
                if (i > 0)
                    while (!done[static_cast<std::size_t>(i - 1)].load(std::memory_order_acquire)) std::this_thread::yield();
                done[static_cast<std::size_t>(i)].store(1, std::memory_order_release);
            }
        });
        EXPECT_EQ(done[199].load(), 1) << threads;
    }
}

TEST(ThreadPool, RunsFromSeveralThreadsAtOnceShareThePool)
{
    ThreadPool pool;
    std::vector<std::thread> callers;
    std::atomic<long> total{0};
    for (int t = 0; t < 6; ++t) {
        callers.emplace_back([&] {
            for (int run = 0; run < 50; ++run)
                pool.run(97, 3, 4, [&](std::int64_t b, std::int64_t e) {
                    for (std::int64_t i = b; i < e; ++i) total += i;
                });
        });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(total.load(), 6L * 50 * (96 * 97 / 2));
}

TEST(ThreadPool, FirstErrorIsTheLowestFailingItemForEveryThreadCount)
{
    ThreadPool pool;
    struct Case {
        std::vector<std::int64_t> failing;
        std::int32_t expected;
    };
    const Case cases[] = {{{}, 0}, {{0}, 1}, {{57}, 58}, {{999, 3, 500}, 4}, {{998, 999}, 999}};
    for (const Case& k : cases) {
        for (int threads : {1, 2, 7, 16}) {
            for (std::int64_t grain : {1, 5}) {
                std::atomic<int> ran_past{0};
                const std::int64_t lowest = k.failing.empty() ? 1000 : *std::min_element(k.failing.begin(), k.failing.end());
                std::int32_t err = first_error_of(&pool, threads, 1000, grain, [&](std::int64_t i) -> std::int32_t {
                    if (i > lowest + 64 * 16) ++ran_past;
                    return std::find(k.failing.begin(), k.failing.end(), i) != k.failing.end() ? static_cast<std::int32_t>(i + 1) : 0;
                });
                EXPECT_EQ(err, k.expected) << threads << " threads, grain " << grain;
                if (threads == 1) {
                    EXPECT_EQ(ran_past.load(), 0) << "serially nothing runs after the failure";
                }
            }
        }
    }
}

// ---- the row suite, through a plug-in written here --------------------------------------------

using Script = std::function<PF_Err(PF_InData*, PF_LayerDef*, PF_LayerDef*)>;
Script g_render;

extern "C" PF_Err pool_entry(PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    if (cmd != PF_Cmd_RENDER || !g_render) return PF_Err_NONE;
    return g_render(in, &params[0]->u.ld, output);
}

class RowSuite : public ::testing::Test {
protected:
    void TearDown() override { g_render = nullptr; }
    static Host make(int threads, bool offer = true)
    {
        HostOptions o;
        o.threads = threads;
        o.offer_extensions = offer;
        return Host(Effect::linked(pool_entry, "pool"), o);
    }
};

// Runs body with the row suite acquired and released around it.
Script with_rows(std::function<PF_Err(PF_InData*, const VeltoRowSuite1*, PF_LayerDef*, PF_LayerDef*)> body)
{
    return [body](PF_InData* in, PF_LayerDef* src, PF_LayerDef* dst) -> PF_Err {
        const void* s = nullptr;
        in->pica_basicP->AcquireSuite(kVeltoRowSuite, kVeltoRowSuiteVersion1, &s);
        if (!s) return PF_Err_BAD_CALLBACK_PARAM;
        PF_Err err = body(in, static_cast<const VeltoRowSuite1*>(s), src, dst);
        in->pica_basicP->ReleaseSuite(kVeltoRowSuite, kVeltoRowSuiteVersion1);
        return err;
    };
}

World coordinates(int w, int h)
{
    World world(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            world.at(x, y) = PF_Pixel{static_cast<A_u_char>(x * 3 + y), static_cast<A_u_char>(x), static_cast<A_u_char>(y), 7};
    return world;
}

TEST_F(RowSuite, IsOfferedOnlyWhenAskedAndThenQuietly)
{
    for (bool offer : {true, false}) {
        const void* got = reinterpret_cast<const void*>(1);
        g_render = [&](PF_InData* in, PF_LayerDef*, PF_LayerDef*) {
            in->pica_basicP->AcquireSuite(kVeltoRowSuite, kVeltoRowSuiteVersion1, &got);
            if (got) in->pica_basicP->ReleaseSuite(kVeltoRowSuite, kVeltoRowSuiteVersion1);
            return PF_Err_NONE;
        };
        Host h = make(2, offer);
        World in(3, 2), out(3, 2);
        EXPECT_EQ(h.render(in, out), PF_Err_NONE);
        EXPECT_EQ(got != nullptr, offer);
        EXPECT_TRUE(h.problems().empty()) << joined(h.problems());
    }
}

// A row function that records which pixels it got and writes a mark of its
// input; the same is done through the per-pixel iterate for comparison.
struct Spans {
    std::mutex mutex;
    std::vector<int> count;
    int width = 0;
    std::vector<std::string> wrong;
};

PF_Pixel mark(const PF_Pixel& p, A_long x, A_long y)
{
    return PF_Pixel{static_cast<A_u_char>(p.alpha ^ 0x5A), static_cast<A_u_char>(p.red + x), static_cast<A_u_char>(p.green + y), p.blue};
}

PF_Err span_fn(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out, A_long count)
{
    auto* s = static_cast<Spans*>(refcon);
    {
        std::lock_guard lock(s->mutex);
        if (count < 1) s->wrong.push_back("empty span");
        for (A_long i = 0; i < count; ++i) ++s->count[static_cast<std::size_t>(y * s->width + x + i)];
    }
    for (A_long i = 0; i < count; ++i) out[i] = mark(in[i], x + i, y);
    return PF_Err_NONE;
}

PF_Err pixel_fn(void*, A_long x, A_long y, PF_Pixel* in, PF_Pixel* out)
{
    *out = mark(*in, x, y);
    return PF_Err_NONE;
}

TEST_F(RowSuite, IterateRowsGivesWhatTheIterateGives)
{
    struct Case {
        const char* what;
        int src_w, src_h, dst_w, dst_h;
        bool has_area;
        PF_Rect area;  // top, left, bottom, right
    };
    const Case cases[] = {
        {"whole world", 37, 29, 37, 29, false, {}},
        {"wide rows", 5000, 9, 5000, 9, false, {}},
        {"area clipped to the world", 11, 10, 11, 10, true, {2, -4, 30, 7}},
        {"source narrower and shorter", 6, 3, 13, 8, false, {}},
        {"source wider", 20, 8, 13, 8, false, {}},
    };
    for (const Case& k : cases) {
        for (int threads : {1, 3, 16}) {
            World src = coordinates(k.src_w, k.src_h);
            World by_rows(k.dst_w, k.dst_h), by_pixels(k.dst_w, k.dst_h);
            by_rows.fill(PF_Pixel{1, 2, 3, 4});
            by_pixels.fill(PF_Pixel{1, 2, 3, 4});
            Spans spans;
            spans.width = k.dst_w;
            spans.count.assign(static_cast<std::size_t>(k.dst_w * k.dst_h), 0);
            const PF_Rect* area = k.has_area ? &k.area : nullptr;
            // The host renders same-size worlds; a source of another size
            // is handed to the suites directly.
            g_render = with_rows([&](PF_InData* in, const VeltoRowSuite1* rows, PF_LayerDef*, PF_LayerDef* d) {
                return rows->iterate_rows(in, src.pf(), area, &spans, span_fn, d);
            });
            Host h = make(threads);
            World dummy(k.dst_w, k.dst_h);
            ASSERT_EQ(h.render(dummy, by_rows), PF_Err_NONE) << k.what;
            g_render = [&](PF_InData* in, PF_LayerDef*, PF_LayerDef* d) {
                const void* s = nullptr;
                in->pica_basicP->AcquireSuite(kPFIterate8Suite, 1, &s);
                PF_Err err = static_cast<const PF_Iterate8Suite1*>(s)->iterate(in, 0, 0, src.pf(), area, nullptr, pixel_fn, d);
                in->pica_basicP->ReleaseSuite(kPFIterate8Suite, 1);
                return err;
            };
            ASSERT_EQ(h.render(dummy, by_pixels), PF_Err_NONE) << k.what;
            EXPECT_TRUE(by_rows.same_pixels(by_pixels)) << k.what << ", " << threads << " threads";
            EXPECT_TRUE(by_rows.padding_intact()) << k.what;
            EXPECT_TRUE(spans.wrong.empty()) << k.what;
            for (int y = 0; y < k.dst_h; ++y)
                for (int x = 0; x < k.dst_w; ++x) {
                    const bool inside = !area || (y >= area->top && y < area->bottom && x >= area->left && x < area->right);
                    ASSERT_EQ(spans.count[static_cast<std::size_t>(y * k.dst_w + x)], inside ? 1 : 0)
                        << k.what << " at " << x << "," << y;
                }
            EXPECT_TRUE(h.problems().empty()) << joined(h.problems());
        }
    }
}

TEST_F(RowSuite, IterateRowsWorksInPlace)
{
    World w = coordinates(9, 40);
    const World before = w;
    Spans spans;
    spans.width = 9;
    spans.count.assign(9 * 40, 0);
    g_render = with_rows([&](PF_InData* in, const VeltoRowSuite1* rows, PF_LayerDef* s, PF_LayerDef* d) {
        return rows->iterate_rows(in, s, nullptr, &spans, span_fn, d);
    });
    Host h = make(4);
    ASSERT_EQ(h.render_in_place(w), PF_Err_NONE);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 9; ++x) {
            const PF_Pixel want = mark(before.at(x, y), x, y);
            ASSERT_EQ(std::memcmp(&w.at(x, y), &want, 4), 0) << x << "," << y;
        }
}

PF_Err fail_span(void*, A_long x, A_long y, PF_Pixel*, PF_Pixel*, A_long count)
{
    // Fails at pixel (2, y) of every row from row 5 on.
    return y >= 5 && x <= 2 && x + count > 2 ? static_cast<PF_Err>(100 * y + 3) : PF_Err_NONE;
}

TEST_F(RowSuite, IterateRowsAndParallelForReturnTheFirstErrorByPosition)
{
    for (int threads : {1, 2, 16}) {
        g_render = with_rows([](PF_InData* in, const VeltoRowSuite1* rows, PF_LayerDef* s, PF_LayerDef* d) {
            return rows->iterate_rows(in, s, nullptr, nullptr, fail_span, d);
        });
        Host h = make(threads);
        World src(7, 300), out(7, 300);
        EXPECT_EQ(h.render(src, out), 503) << threads << " threads";

        g_render = with_rows([](PF_InData* in, const VeltoRowSuite1* rows, PF_LayerDef*, PF_LayerDef*) {
            return rows->parallel_for(in, 400, nullptr, [](void*, A_long item) -> PF_Err {
                return item % 97 == 96 ? static_cast<PF_Err>(item) : PF_Err_NONE;
            });
        });
        EXPECT_EQ(h.render(src, out), 96) << threads << " threads";
        EXPECT_TRUE(h.problems().empty()) << joined(h.problems());
    }
}

struct Items {
    std::vector<std::atomic<int>> seen;
    std::atomic<bool> callbacks_reach_host{true};
    PF_InData* in = nullptr;
    explicit Items(std::size_t n) : seen(n) {}
};

TEST_F(RowSuite, ParallelForRunsEveryItemOnceWithTheHostsCallbacksAtHand)
{
    for (int threads : {1, 5, 16}) {
        Items items(1000);
        A_long counted = 0;
        g_render = with_rows([&](PF_InData* in, const VeltoRowSuite1* rows, PF_LayerDef*, PF_LayerDef*) {
            items.in = in;
            counted = rows->thread_count(in);
            return rows->parallel_for(in, 1000, &items, [](void* refcon, A_long item) -> PF_Err {
                auto* it = static_cast<Items*>(refcon);
                it->seen[static_cast<std::size_t>(item)]++;
                // A handle from a worker thread: the host knows whose it is.
                PF_Handle hd = it->in->utils->host_new_handle(16);
                if (!hd) it->callbacks_reach_host = false;
                else it->in->utils->host_dispose_handle(hd);
                return PF_Err_NONE;
            });
        });
        Host h = make(threads);
        World in(2, 2), out(2, 2);
        ASSERT_EQ(h.render(in, out), PF_Err_NONE);
        EXPECT_EQ(counted, threads);
        for (auto& s : items.seen) ASSERT_EQ(s.load(), 1) << threads;
        EXPECT_TRUE(items.callbacks_reach_host.load()) << threads;
        EXPECT_TRUE(h.problems().empty()) << joined(h.problems());
    }
}

// A host asking for fewer threads than the process's pool holds (another
// host grew it) runs on that many, its own thread one of them.
TEST_F(RowSuite, AHostUsesNoMoreThreadsThanItAsksForOfALargerPool)
{
    struct Seen {
        std::mutex m;
        std::vector<std::thread::id> ids;
    };
    auto threads_of = [](Host& h) {
        Seen seen;
        g_render = with_rows([&seen](PF_InData* in, const VeltoRowSuite1* rows, PF_LayerDef*, PF_LayerDef*) {
            return rows->parallel_for(in, 400, &seen, [](void* refcon, A_long) -> PF_Err {
                auto* s = static_cast<Seen*>(refcon);
                // Long enough that every woken worker takes an item.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                std::lock_guard lock(s->m);
                if (std::find(s->ids.begin(), s->ids.end(), std::this_thread::get_id()) == s->ids.end())
                    s->ids.push_back(std::this_thread::get_id());
                return PF_Err_NONE;
            });
        });
        World in(2, 2), out(2, 2);
        EXPECT_EQ(h.render(in, out), PF_Err_NONE);
        return seen.ids;
    };
    Host big = make(8);
    EXPECT_GT(threads_of(big).size(), 1u);
    ASSERT_NE(big.pool(), nullptr);
    EXPECT_GE(big.pool()->workers(), 1);
    for (int threads : {1, 2, 3}) {
        Host h = make(threads);
        const std::vector<std::thread::id> ids = threads_of(h);
        EXPECT_LE(ids.size(), static_cast<std::size_t>(threads)) << threads << " threads";
        if (threads == 1) {
            EXPECT_EQ(ids, std::vector<std::thread::id>{std::this_thread::get_id()});
        }
    }
}

// ---- the iterate on the pool ------------------------------------------------------------------

PF_Err copy_pixel(void*, A_long, A_long, PF_Pixel* in, PF_Pixel* out)
{
    *out = *in;
    return PF_Err_NONE;
}

TEST_F(RowSuite, RendersReuseTheHostsThreads)
{
    g_render = [](PF_InData* in, PF_LayerDef* s, PF_LayerDef* d) {
        const void* suite = nullptr;
        in->pica_basicP->AcquireSuite(kPFIterate8Suite, 1, &suite);
        PF_Err err = static_cast<const PF_Iterate8Suite1*>(suite)->iterate(in, 0, 0, s, nullptr, nullptr, copy_pixel, d);
        in->pica_basicP->ReleaseSuite(kPFIterate8Suite, 1);
        return err;
    };
    Host h = make(6);
    ASSERT_NE(h.pool(), nullptr);
    const int had = h.pool()->workers();  // other tests' in this process
    World in = coordinates(256, 512), out(256, 512);
    ASSERT_EQ(h.render(in, out), PF_Err_NONE);
    const int workers = h.pool()->workers();
    EXPECT_GE(workers, 1);
    EXPECT_LE(workers, std::max(had, 5));
    for (int i = 0; i < 50; ++i) ASSERT_EQ(h.render(in, out), PF_Err_NONE);
    EXPECT_EQ(h.pool()->workers(), workers);
    EXPECT_TRUE(out.same_pixels(in));
}

}  // namespace

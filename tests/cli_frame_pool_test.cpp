// The worlds a sequence reuses from frame to frame: a world taken again is
// as good as a new one (guards intact; zero pixels to render into), and a
// world that must not serve again is dropped.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "frame_pool.h"

using velto::cli::FramePool;
using velto::host::World;
using Use = FramePool::Use;

namespace {

FramePool::Limit most(std::size_t n)
{
    return [n](int, int, Use) { return n; };
}

void scribble(World& w, std::uint8_t v)
{
    for (int y = 0; y < w.height(); ++y)
        for (int x = 0; x < w.width(); ++x) w.at(x, y) = PF_Pixel{v, v, v, v};
}

bool all_zero(const World& w)
{
    for (int y = 0; y < w.height(); ++y)
        for (int x = 0; x < w.width(); ++x) {
            const PF_Pixel& p = w.at(x, y);
            if (p.alpha | p.red | p.green | p.blue) return false;
        }
    return true;
}

const char* name(Use use) { return use == Use::decode ? "decode" : "render"; }

}  // namespace

TEST(FramePool, AWorldGivenBackServesAgainAsANewOne)
{
    for (Use use : {Use::decode, Use::render}) {
        FramePool pool(most(4));
        World w = pool.take(7, 5, use);
        ASSERT_EQ(w.width(), 7);
        ASSERT_EQ(w.height(), 5);
        EXPECT_TRUE(all_zero(w));
        const void* storage = w.pf()->data;
        scribble(w, 0xA7);
        pool.give(std::move(w), use);
        World again = pool.take(7, 5, use);
        EXPECT_EQ(again.pf()->data, storage) << name(use) << ": the same memory serves";
        EXPECT_TRUE(again.padding_intact()) << name(use);
        EXPECT_EQ(again.rowbytes(), World(7, 5).rowbytes()) << name(use);
        // A reader writes every pixel of a world to decode into; a plug-in
        // may leave pixels of its output as it finds them, so those are zero.
        if (use == Use::render) {
            EXPECT_TRUE(all_zero(again));
        }
        const FramePool::Counts c = pool.counts();
        EXPECT_EQ(c.made, 1u) << name(use);
        EXPECT_EQ(c.reused, 1u) << name(use);
        EXPECT_EQ(c.dropped, 0u) << name(use);
    }
}

TEST(FramePool, AWorldThatMustNotServeAgainIsDropped)
{
    struct Case {
        const char* what;
        void (*act)(FramePool& pool);
    };
    const Case cases[] = {
        {"its guard pattern was changed",
         [](FramePool& pool) {
             World w = pool.take(7, 5, Use::render);
             reinterpret_cast<std::uint8_t*>(w.pf()->data)[4 * 7 + 1] ^= 0x10;  // just past row 0's pixels
             pool.give(std::move(w), Use::render);
         }},
        {"its guard pattern after the last row was changed",
         [](FramePool& pool) {
             World w = pool.take(7, 5, Use::render);
             reinterpret_cast<std::uint8_t*>(w.pf()->data)[w.rowbytes() * w.height() + 3] ^= 0x01;
             pool.give(std::move(w), Use::render);
         }},
        {"it is a view over memory its caller owns",
         [](FramePool& pool) {
             static PF_Pixel pixels[7 * 5];
             const World in_use = pool.take(7, 5, Use::render);
             pool.give(World::borrow(pixels, 7, 5, 4 * 7), Use::render);
         }},
        {"a world of another size was taken since",
         [](FramePool& pool) {
             World w = pool.take(7, 5, Use::render);
             World other = pool.take(5, 7, Use::render);
             pool.give(std::move(w), Use::render);
             pool.give(std::move(other), Use::render);
             other = pool.take(5, 7, Use::render);  // takes the one that was kept
         }},
        {"as many are free as the limit allows",
         [](FramePool& pool) {
             World a = pool.take(7, 5, Use::render);
             World b = pool.take(7, 5, Use::render);
             World c = pool.take(7, 5, Use::render);
             pool.give(std::move(a), Use::render);
             pool.give(std::move(b), Use::render);
             pool.give(std::move(c), Use::render);
             a = pool.take(7, 5, Use::render);
             b = pool.take(7, 5, Use::render);  // the two kept are in use again
         }},
    };
    for (const Case& k : cases) {
        FramePool pool(most(2));
        k.act(pool);
        const FramePool::Counts before = pool.counts();
        EXPECT_EQ(before.dropped, 1u) << k.what;
        EXPECT_EQ(before.free, 0u) << k.what;
        World fresh = pool.take(7, 5, Use::render);
        EXPECT_EQ(pool.counts().made, before.made + 1) << k.what << ": a new world is made";
        EXPECT_TRUE(fresh.padding_intact()) << k.what;
        EXPECT_TRUE(all_zero(fresh)) << k.what;
    }
}

TEST(FramePool, TakingAnotherSizeDropsTheFreeWorldsOfTheOldOne)
{
    FramePool pool(most(8));
    std::vector<World> taken;
    for (int i = 0; i < 3; ++i) taken.push_back(pool.take(7, 5, Use::decode));
    for (World& w : taken) pool.give(std::move(w), Use::decode);
    World render = pool.take(7, 5, Use::render);  // the other use has shelves of its own
    pool.give(std::move(render), Use::render);
    EXPECT_EQ(pool.counts().free, 4u);
    World other = pool.take(9, 5, Use::decode);
    EXPECT_EQ(other.width(), 9);
    FramePool::Counts c = pool.counts();
    EXPECT_EQ(c.dropped, 3u);
    EXPECT_EQ(c.free, 1u);
    render = pool.take(7, 5, Use::render);
    EXPECT_EQ(pool.counts().reused, 1u);
}

// Readers and writers take and give on threads of their own: no world is
// handed to two at once, and no more are made than are held at once.
TEST(FramePool, ThreadsTakeAndGiveAtOnce)
{
    constexpr int kThreads = 8;
    FramePool pool(most(kThreads));
    std::vector<std::thread> threads;
    std::vector<int> faults(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&pool, &faults, t] {
            for (int i = 0; i < 300; ++i) {
                World w = pool.take(16, 9, Use::render);
                if (!all_zero(w) || !w.padding_intact()) ++faults[t];
                scribble(w, static_cast<std::uint8_t>(t + 1));
                std::this_thread::yield();
                for (int y = 0; y < w.height(); ++y)
                    for (int x = 0; x < w.width(); ++x)
                        if (w.at(x, y).red != t + 1) ++faults[t];  // another thread wrote into it
                pool.give(std::move(w), Use::render);
            }
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << "thread " << t;
    const FramePool::Counts c = pool.counts();
    EXPECT_LE(c.made, static_cast<std::size_t>(kThreads));
    EXPECT_EQ(c.made + c.reused, static_cast<std::size_t>(kThreads) * 300u);
    EXPECT_EQ(c.dropped, 0u);
}

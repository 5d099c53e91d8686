#include "frame_pool.h"

#include <cstring>
#include <utility>

namespace velto::cli {

host::World FramePool::take(int width, int height, Use use)
{
    std::vector<host::World> stale;  // freed outside the lock
    {
        std::lock_guard lock(mutex_);
        Shelf& s = shelf(use);
        if (s.width != width || s.height != height) {
            counts_.dropped += s.free.size();
            counts_.free -= s.free.size();
            stale.swap(s.free);
            s.width = width;
            s.height = height;
        }
        if (!s.free.empty()) {
            host::World w = std::move(s.free.back());
            s.free.pop_back();
            --counts_.free;
            ++counts_.reused;
            return w;
        }
        ++counts_.made;
    }
    return host::World(width, height);
}

void FramePool::give(host::World world, Use use)
{
    // The checks and the clearing run on the caller's thread, outside the
    // lock: a writer gives its frame back once the file is written. A world
    // over memory its caller owns is never kept.
    if (world.borrowed() || !world.padding_intact()) {
        std::lock_guard lock(mutex_);
        ++counts_.dropped;
        return;
    }
    if (use == Use::render && world.width() > 0)
        for (int y = 0; y < world.height(); ++y)
            std::memset(&world.at(0, y), 0, 4u * static_cast<std::size_t>(world.width()));
    const std::size_t most = most_free_(world.width(), world.height(), use);
    std::lock_guard lock(mutex_);
    Shelf& s = shelf(use);
    if (world.width() != s.width || world.height() != s.height || s.free.size() >= most) {
        ++counts_.dropped;
        return;  // WORLD is freed as it leaves, once the lock is released
    }
    s.free.push_back(std::move(world));
    ++counts_.free;
}

FramePool::Counts FramePool::counts() const
{
    std::lock_guard lock(mutex_);
    return counts_;
}

}  // namespace velto::cli

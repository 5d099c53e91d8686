// Worlds reused from frame to frame of a sequence, so that a long sequence
// makes its frames' memory once, not once a frame (a new world of a few
// megabytes is fresh pages from the system: faulted in and zeroed on every
// frame).
//
// A world taken from the pool is as good as a new one of its size: its
// padding holds the guard pattern untouched, and a world to render into has
// every pixel zero. A world to decode into keeps the pixels it had: the
// readers write every pixel. A world is given back to the pool that made
// it; one whose guard pattern was changed, one over borrowed memory, or
// one whose size is not the one last taken for its use, is dropped,
// never handed out again; so is one given back when as many of its size
// and use are already free as the caller's limit allows. All calls are safe
// from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "velto_host.h"

namespace velto::cli {

class FramePool {
public:
    enum class Use { decode, render };
    // Worlds of a size kept free for one use, at most: the frames of that
    // size and use that may be in flight at once.
    using Limit = std::function<std::size_t(int width, int height, Use use)>;

    explicit FramePool(Limit most_free) : most_free_(std::move(most_free)) {}
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // A free world of this size and use, else a new one (std::bad_alloc
    // when memory runs out). Free worlds of another size are dropped.
    host::World take(int width, int height, Use use);
    void give(host::World world, Use use);

    struct Counts {
        std::size_t made = 0, reused = 0, dropped = 0, free = 0;
    };
    Counts counts() const;

private:
    struct Shelf {
        int width = -1, height = -1;  // the size last taken
        std::vector<host::World> free;
    };
    Shelf& shelf(Use use) { return use == Use::decode ? decode_ : render_; }

    Limit most_free_;
    mutable std::mutex mutex_;
    Shelf decode_, render_;
    Counts counts_;
};

}  // namespace velto::cli

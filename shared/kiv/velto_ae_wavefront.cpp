// The wavefront of blocks the framework header describes. Any running
// thread carries any block on: a thread takes the lowest block that can
// step, steps it while the block before keeps ahead, and gives it back when
// it must wait, so the block's state (its step, its progress) lives in
// shared memory, never in the thread.
#include "velto_ae_effect_framework.h"
#include "velto_platform_handles.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

enum { BLOCK_FREE = 0, BLOCK_HELD = 1, BLOCK_DONE = 2 };

struct Block {
    int progress;  // chunks its last line has finished, published each step
    int state;     // BLOCK_FREE, BLOCK_HELD or BLOCK_DONE
    int step;      // steps done; written by the holder, read by any thread
    int pad[13];   // the three above on a cache line of their own
};

struct Wave {
    Block* blocks;
    int count;        // blocks
    int chunks;       // chunks in a line
    int block_lines;  // lines in a block
    int lines;        // lines in all
    void* refcon;
    ns_ae_step_func step;
    // Threads that find no block to step sleep on idle; a block that steps
    // raises it when the block after it lay free and someone sleeps.
    ns_ae_signal idle;
    int low;      // no block below this one is left to do (a hint)
    int high;     // the highest block ever taken
    int done;     // blocks done
    int entered;  // threads that have joined the frame
    int park;     // the test hook: 1 while one thread may still park
    int pad[11];
};

int load(const int* v)
{
    return __atomic_load_n(v, __ATOMIC_ACQUIRE);
}

void pause_a_little()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

bool can_step(const Wave& w, int b)
{
    const int step = __atomic_load_n(&w.blocks[b].step, __ATOMIC_RELAXED);
    // Past the first line's last chunk, a block needs nothing from above.
    return b == 0 || step >= w.chunks || load(&w.blocks[b - 1].progress) > step;
}

// The lowest free block that can step, taken; -1 when there is none.
int take_block(Wave& w)
{
    int b = load(&w.low);
    while (b < w.count && load(&w.blocks[b].state) == BLOCK_DONE) ++b;
    // A hint only: a thread that raised it less far changes nothing.
    int low = load(&w.low);
    while (low < b && !__atomic_compare_exchange_n(&w.low, &low, b, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
    }
    // Blocks past the one after the highest taken have never stepped and
    // the block before them has not either.
    const int high = load(&w.high);
    const int last = high + 1 < w.count ? high + 1 : w.count - 1;
    for (; b <= last; ++b) {
        int state = BLOCK_FREE;
        if (load(&w.blocks[b].state) != BLOCK_FREE || !can_step(w, b)) continue;
        if (__atomic_compare_exchange_n(&w.blocks[b].state, &state, BLOCK_HELD, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED)) {
            int h = load(&w.high);
            while (h < b && !__atomic_compare_exchange_n(&w.high, &h, b, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
            }
            return b;
        }
    }
    return -1;
}

// A thread the test hook stops: it gives its block back mid-frame and waits,
// without stepping anything, until the others have finished the frame.
void park_until_done(Wave& w)
{
    std::fputs("velto: a worker parked mid-frame (test hook)\n", stderr);
    while (load(&w.done) < w.count) {
        const int seen = nr_ae_signal_enter(&w.idle);
        if (load(&w.done) >= w.count) {
            nr_ae_signal_leave(&w.idle);
            break;
        }
        nr_ae_signal_sleep(&w.idle, seen);
    }
}

// Gives block b back, its steps done kept for whoever takes it next.
void give_back(Block& blk, int step)
{
    __atomic_store_n(&blk.step, step, __ATOMIC_RELAXED);
    __atomic_store_n(&blk.state, BLOCK_FREE, __ATOMIC_SEQ_CST);
}

// Steps block b, held by this thread, while it can; false when the test
// hook has this thread stop.
bool step_block(Wave& w, int b)
{
    Block& blk = w.blocks[b];
    const int first = b * w.block_lines;
    const int n = w.lines - first < w.block_lines ? w.lines - first : w.block_lines;
    const int total = w.chunks + n - 1;
    const int* above = b > 0 ? &w.blocks[b - 1].progress : nullptr;
    int seenAbove = above ? load(above) : w.chunks;
    int step = blk.step;
    for (;;) {
        if (step == total) {
            __atomic_store_n(&blk.state, BLOCK_DONE, __ATOMIC_RELEASE);
            if (__atomic_add_fetch(&w.done, 1, __ATOMIC_ACQ_REL) == w.count) nr_ae_signal_raise(&w.idle, 1);
            return true;
        }
        if (step < w.chunks && seenAbove <= step) {
            // The block above is usually a step away: watch it a little,
            // then give this block back for whoever is running when it moves.
            for (int spins = 0; spins < 256 && (seenAbove = load(above)) <= step; ++spins) pause_a_little();
            if (seenAbove <= step) {
                give_back(blk, step);
                return true;
            }
        }
        w.step(w.refcon, b, step);
        step += 1;
        if (step >= n) {
            __atomic_store_n(&blk.progress, step - n + 1, __ATOMIC_RELEASE);
            // A plain read, no fence: a sleeper this misses costs only a
            // helper, never the frame, since whoever holds a block steps it
            // or gives it back and looks again, so some thread is always
            // carrying the lowest unfinished block on.
            if (b + 1 < w.count && __atomic_load_n(&w.idle.sleepers, __ATOMIC_RELAXED) > 0 &&
                load(&w.blocks[b + 1].state) == BLOCK_FREE)
                nr_ae_signal_raise(&w.idle, 0);
        }
        if (load(&w.park) && step == total / 2 && load(&w.entered) > 1 &&
            __atomic_exchange_n(&w.park, 0, __ATOMIC_ACQ_REL)) {
            give_back(blk, step);
            if (nr_ae_signal_sleepers(&w.idle) > 0) nr_ae_signal_raise(&w.idle, 1);
            return false;
        }
    }
}

// One thread's part of the frame: it steps whatever block can step until
// every block is done. Threads that join after the frame is done leave.
PF_Err wavefront_thread(void* refcon, A_long)
{
    Wave& w = *static_cast<Wave*>(refcon);
    __atomic_add_fetch(&w.entered, 1, __ATOMIC_ACQ_REL);
    while (load(&w.done) < w.count) {
        int b = take_block(w);
        // Nothing to take: watch for a while, since a block frees or can
        // step again within microseconds at full speed, then sleep. The
        // looks are spaced: each reads the progress lines the stepping
        // threads write, and a read of one costs its writer.
        for (int spins = 0; b < 0 && spins < 4096 && load(&w.done) < w.count; ++spins) {
            pause_a_little();
            if (spins % 256 == 255) b = take_block(w);
        }
        if (b < 0) {
            const int seen = nr_ae_signal_enter(&w.idle);
            b = take_block(w);
            if (b < 0) {
                if (load(&w.done) >= w.count) {
                    nr_ae_signal_leave(&w.idle);
                    break;
                }
                nr_ae_signal_sleep(&w.idle, seen);
                continue;
            }
            nr_ae_signal_leave(&w.idle);
        }
        if (!step_block(w, b)) {
            park_until_done(w);
            break;
        }
    }
    return PF_Err_NONE;
}

}  // namespace

extern "C" int nr_ae_wavefront(PF_InData* in_data, A_long lines, A_long chunks, A_long block_lines, void* refcon,
                               ns_ae_step_func step)
{
    const A_long threads = nr_ae_thread_count();
    if (threads <= 1 || lines < 2 || chunks < 1 || block_lines < 1 || !step) return 0;
    const std::int64_t blocks = (static_cast<std::int64_t>(lines) + block_lines - 1) / block_lines;
    if (blocks < 2 || static_cast<std::int64_t>(chunks) + block_lines > INT32_MAX || lines > INT32_MAX) return 0;
    const std::int64_t bytes = static_cast<std::int64_t>(sizeof(Wave)) + blocks * static_cast<std::int64_t>(sizeof(Block));
    if (bytes > static_cast<std::int64_t>(UINT32_MAX)) return 0;
    PF_Handle h = nr_ae_new_handle(in_data, static_cast<A_u_long>(bytes));
    if (!h) return 0;
    void* mem = nr_ae_lock_handle(in_data, h);
    if (!mem) {
        nr_ae_dispose_handle(in_data, h);
        return 0;
    }
    Wave* w = static_cast<Wave*>(mem);
    *w = Wave{};
    w->blocks = reinterpret_cast<Block*>(static_cast<char*>(mem) + sizeof(Wave));
    w->count = static_cast<int>(blocks);
    w->chunks = static_cast<int>(chunks);
    w->block_lines = static_cast<int>(block_lines);
    w->lines = static_cast<int>(lines);
    w->refcon = refcon;
    w->step = step;
    w->high = -1;
    // A test stops one thread mid-frame to show the others finish it.
    const char* park = std::getenv("VELTO_TEST_PARK_WORKER");
    w->park = park && park[0] == '1';
    for (std::int64_t i = 0; i < blocks; ++i) w->blocks[i] = Block{};
    // One item a thread: each takes blocks until none is left.
    const int ran = nr_ae_parallel_for(threads, w, wavefront_thread, nullptr);
    nr_ae_dispose_handle(in_data, h);
    return ran;
}

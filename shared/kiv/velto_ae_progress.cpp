// Ordered items' progress: a count one item publishes and a later item waits
// to see pass a point. A waiter watches before it sleeps, for the reason the
// framework header gives; a publisher wakes a waiter only when one sleeps.
#include "velto_ae_effect_framework.h"

#include <sched.h>
#include <time.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cstdint>

namespace {

std::int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

enum { kWatchNs = 1000000 };

}  // namespace

extern "C" {

void nr_ae_progress_wait_past(ns_ae_progress* p, int count)
{
    std::int64_t until = 0;
    for (int spins = 0;; ++spins) {
        if (__atomic_load_n(&p->count, __ATOMIC_ACQUIRE) > count) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (spins % 64 == 63) {
            const std::int64_t now = now_ns();
            if (until == 0) until = now + kWatchNs;
            else if (now >= until) break;
        }
    }
    // The flag is the waiter's alone to clear: a publisher that cleared it
    // could wipe out a flag set again after its look, and the next count
    // would then wake no one.
    for (;;) {
        __atomic_store_n(&p->sleeping, 1, __ATOMIC_SEQ_CST);
        int seen = __atomic_load_n(&p->count, __ATOMIC_SEQ_CST);
        if (seen > count) {
            __atomic_store_n(&p->sleeping, 0, __ATOMIC_SEQ_CST);
            return;
        }
#if defined(__linux__)
        // Sleeps only while the count is still what was seen.
        syscall(SYS_futex, &p->count, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
#else
        sched_yield();
#endif
    }
}

void nr_ae_progress_publish(ns_ae_progress* p, int count)
{
    __atomic_store_n(&p->count, count, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&p->sleeping, __ATOMIC_SEQ_CST)) {
#if defined(__linux__)
        syscall(SYS_futex, &p->count, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#endif
    }
}

int nr_ae_signal_enter(ns_ae_signal* s)
{
    __atomic_fetch_add(&s->sleepers, 1, __ATOMIC_SEQ_CST);
    return __atomic_load_n(&s->count, __ATOMIC_SEQ_CST);
}

void nr_ae_signal_leave(ns_ae_signal* s)
{
    __atomic_fetch_sub(&s->sleepers, 1, __ATOMIC_SEQ_CST);
}

void nr_ae_signal_sleep(ns_ae_signal* s, int seen)
{
#if defined(__linux__)
    // Sleeps only while the count is still what was seen, so a raise after
    // the waiter entered is never missed.
    while (__atomic_load_n(&s->count, __ATOMIC_SEQ_CST) == seen)
        syscall(SYS_futex, &s->count, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
#else
    while (__atomic_load_n(&s->count, __ATOMIC_SEQ_CST) == seen) sched_yield();
#endif
    nr_ae_signal_leave(s);
}

int nr_ae_signal_sleepers(ns_ae_signal* s)
{
    // A full fence first: the caller's store of its progress is seen before
    // this read, and a waiter that entered after the read sees the progress.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    return __atomic_load_n(&s->sleepers, __ATOMIC_SEQ_CST);
}

void nr_ae_signal_raise(ns_ae_signal* s, int all)
{
    __atomic_fetch_add(&s->count, 1, __ATOMIC_SEQ_CST);
#if defined(__linux__)
    if (all || __atomic_load_n(&s->sleepers, __ATOMIC_SEQ_CST) > 0)
        syscall(SYS_futex, &s->count, FUTEX_WAKE_PRIVATE, all ? INT32_MAX : 1, nullptr, nullptr, 0);
#else
    (void)all;
#endif
}

}  // extern "C"

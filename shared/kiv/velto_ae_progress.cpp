// The signal threads that find no work sleep on: a count of events many
// raise and many wait on, a sleeper woken only when one sleeps.
#include "velto_ae_effect_framework.h"

#include <sched.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cstdint>

extern "C" {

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

// Thread start helper: see pthreadmgr.h.
//
// pthreadmgr_create hands the entry and the record to a small start block
// that the new thread frees; the handle stays in the record for the join.
#include "platform/pthreadmgr.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <new>

#include "core/log.h"

// Start block handed to the new thread; it lives only until the trampoline copies its two fields
// and frees it.
struct pthreadmgr_start {
    pthreadmgr_thread *thread;
    pthreadmgr_entry entry;
};

static void *pthreadmgr_trampoline(void *arg)
{
    pthreadmgr_start *start = static_cast<pthreadmgr_start *>(arg);
    pthreadmgr_thread *thread = start->thread;
    pthreadmgr_entry entry = start->entry;
    delete start;
    if (thread->name[0] != '\0') {
        // Linux thread names hold at most 15 characters plus the NUL, so at most 15 bytes are
        // copied into this zeroed buffer; a 20-character name is cut to its first 15.
        char shortname[16] = {};
        memcpy(shortname, thread->name, strnlen(thread->name, sizeof(shortname) - 1));
        pthread_setname_np(pthread_self(), shortname);
    }
    entry(thread);
    return nullptr;
}

void pthreadmgr_init(pthreadmgr_thread *thread, const char *name)
{
    snprintf(thread->name, sizeof(thread->name), "%s", name ? name : "");
}

int pthreadmgr_create(pthreadmgr_thread *thread, pthreadmgr_entry entry)
{
    if (thread == nullptr || entry == nullptr)
        return -1;
    // Allocates without throwing, so a failed allocation returns -1 instead of raising an
    // exception.
    pthreadmgr_start *start = new (std::nothrow) pthreadmgr_start{thread, entry};
    if (start == nullptr)
        return -1;
    pthread_t handle;
    int err = pthread_create(&handle, nullptr, pthreadmgr_trampoline, start);
    if (err != 0) {
        // The thread never ran, so the block is freed here; on success the trampoline owns and
        // frees it.
        delete start;
        char msg[128];
        KLOG_ERROR("create thread %s error:%s\n", thread->name, strerror_r(err, msg, sizeof(msg)));
        return -1;
    }
    thread->handle = handle;
    // started is set only after the handle is stored, so a joiner that sees 1 reads a written
    // handle.
    thread->started.store(1);
    return 0;
}

int pthreadmgr_enter(pthreadmgr_thread *thread)
{
    return 0;
}

int pthreadmgr_join(pthreadmgr_thread *thread)
{
    if (thread == nullptr)
        return -1;
    int expected = 1;
    // Swapping 1 for 0 lets only one caller join; a record never started, or already joined, gives
    // -1.
    if (!thread->started.compare_exchange_strong(expected, 0))
        return -1;
    return pthread_join(thread->handle, nullptr) == 0 ? 0 : -1;
}

int pthreadmgr_join_timed(pthreadmgr_thread *thread, int timeout_ms)
{
    if (thread == nullptr || thread->started.load() != 1)
        return -1;
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    // Builds an absolute CLOCK_REALTIME deadline, with negative time-outs taken as 0; the
    // nanoseconds carry into seconds, so a tv_nsec of 900000000 plus 250 ms gives one more second
    // and 150000000.
    long long ns = (long long)until.tv_nsec + (long long)(timeout_ms > 0 ? timeout_ms : 0) * 1000000LL;
    until.tv_sec += (time_t)(ns / 1000000000LL);
    until.tv_nsec = (long)(ns % 1000000000LL);
    int err = pthread_timedjoin_np(thread->handle, nullptr, &until);
    // started stays 1 here, so the thread can still be joined later.
    if (err == ETIMEDOUT)
        return 1;
    int expected = 1;
    if (err != 0 || !thread->started.compare_exchange_strong(expected, 0))
        return -1;
    return 0;
}

unsigned long pthreadmgr_self(void)
{
    return (unsigned long)pthread_self();
}

int pthreadmgr_cancel(pthreadmgr_thread *thread)
{
    (void)thread;
    return -1;
}

int pthreadmgr_get_priority(int *out)
{
    if (out)
        *out = -1;
    return 0;
}

int pthreadmgr_get_policy(int *out)
{
    if (out)
        *out = 0;
    return 0;
}

void pthreadmgr_lock(void)
{
}

void pthreadmgr_unlock(void)
{
}

// Events over a mutex and a condition variable on the monotonic clock
// (see event.h). The flag is read and written only under the mutex.
#include "platform/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

// Each event is a flag guarded by its mutex, with waiters parked on the condition variable:
// event_set raises the flag and wakes them, event_wait sleeps until it is up or the time-out
// passes, and event_reset lowers it. event_destroy must come after the last waiter has returned.
struct platform_event {
    std::mutex mutex;
    std::condition_variable cond;
    bool manual_reset = true;
    bool set = false;
};

platform_event *event_create(bool manual_reset, bool initially_set)
{
    platform_event *ev = new (std::nothrow) platform_event;
    if (!ev)
        return nullptr;
    ev->manual_reset = manual_reset;
    ev->set = initially_set;
    return ev;
}

void event_destroy(platform_event *ev)
{
    delete ev;
}

void event_set(platform_event *ev)
{
    {
        std::lock_guard<std::mutex> lock(ev->mutex);
        ev->set = true;
    }
    // A manual-reset event stays set, so every waiter may pass; an auto-reset event lets only one
    // through, so waking more would be wasted.
    if (ev->manual_reset)
        ev->cond.notify_all();
    else
        ev->cond.notify_one();
}

void event_reset(platform_event *ev)
{
    std::lock_guard<std::mutex> lock(ev->mutex);
    ev->set = false;
}

int event_wait(platform_event *ev, int timeout_ms)
{
    if (timeout_ms < 0)
        timeout_ms = 0;
    std::unique_lock<std::mutex> lock(ev->mutex);
    if (!ev->cond.wait_for(lock, std::chrono::milliseconds(timeout_ms), [ev] { return ev->set; }))
        return 1;
    // The one waiter that saw it set clears it under the mutex, so other waiters keep sleeping.
    if (!ev->manual_reset)
        ev->set = false;
    return 0;
}

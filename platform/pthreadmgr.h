// Thread start helper of the core and the encoder.
//
// A pthreadmgr_thread record carries the run flag its owner polls (atomic:
// one thread sets it, another clears it), the thread's name and the handle
// pthreadmgr_create stores. pthreadmgr_join waits for the thread's end.
#pragma once

#include <atomic>
#include <pthread.h>

#define PTHREADMGR_NAME_SIZE 64

struct pthreadmgr_thread {
    std::atomic<int> flag{0};            // run or state flag; its values belong to the owner
    char name[PTHREADMGR_NAME_SIZE] = {};
    pthread_t handle{};                  // written by pthreadmgr_create
    std::atomic<int> started{0};         // 1 while a started thread has not been joined
};

// Entry of a thread: gets its own record.
typedef int (*pthreadmgr_entry)(pthreadmgr_thread *thread);

// Sets the name of a record (cut to 63 characters).
void pthreadmgr_init(pthreadmgr_thread *thread, const char *name);

// Starts a thread that runs entry(thread); stores its handle. Returns 0, or
// -1 when the thread could not be created (logged).
int pthreadmgr_create(pthreadmgr_thread *thread, pthreadmgr_entry entry);

// Called by a thread at its start; returns 0.
int pthreadmgr_enter(pthreadmgr_thread *thread);

// Waits for the thread started on the record to end. Returns 0 when it was
// joined, -1 when no thread was started (or it was joined already).
int pthreadmgr_join(pthreadmgr_thread *thread);
// The same, waiting at most timeout_ms: 0 when joined, 1 when the thread is
// still running at the time-out (it stays joinable), -1 when none was started.
int pthreadmgr_join_timed(pthreadmgr_thread *thread, int timeout_ms);

// Current thread id.
unsigned long pthreadmgr_self(void);

// Operations kept for callers of a fuller thread layer; none is needed here.
// Cancelling is not supported: returns -1.
int pthreadmgr_cancel(pthreadmgr_thread *thread);
// No priority is set: stores -1 through out; returns 0.
int pthreadmgr_get_priority(int *out);
// The default scheduling policy: stores 0 through out; returns 0.
int pthreadmgr_get_policy(int *out);
// Nothing to lock or unlock: do nothing.
void pthreadmgr_lock(void);
void pthreadmgr_unlock(void);

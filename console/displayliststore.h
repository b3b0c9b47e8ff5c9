// The display-list store: the lists the broadcast server sends (running
// tasks, terminals), written chunk by chunk by the terminal core's UDP
// thread (displayinfo_store_displaylist) and read by the console's pages on
// the GUI thread. Everything in it is guarded by `mutex`, which nobody holds
// while waiting for anything. The mutex is not recursive.
//
// Nobody waits for a list here: when a chunk completes a list, the storing
// thread calls `completed` (still under the mutex), which only queues word
// of it to the GUI thread (DisplayListWatch); the GUI thread then copies the
// rows, provided the list is still `complete` by then.
//
// Row arrays: rows[n] is null until list n's first chunk arrives; it is
// allocated with std::calloc (total + 1 zeroed rows) and replaced by a
// larger one when a larger total arrives. The store frees every array with
// std::free when it is destroyed (at process exit, after the UDP thread has
// ended).
#ifndef KORVANE_DISPLAYLISTSTORE_H
#define KORVANE_DISPLAYLISTSTORE_H

#include <QMutex>

#include <cstddef>
#include <cstdint>

// One row of a display list: a name of at most 64 bytes and a NUL (an empty
// name ends the list), the entry's flag byte (busy terminal / task flag) and
// the terminal or task id. 80 bytes.
struct DisplayListRow {
    char name[72];
    int8_t flag;
    int32_t id;
};
static_assert(sizeof(DisplayListRow) == 80, "display-list row is 80 bytes");
static_assert(offsetof(DisplayListRow, flag) == 72, "flag follows the name");
static_assert(offsetof(DisplayListRow, id) == 76, "id is the last field");

// Longest name a row keeps, without its NUL.
constexpr int DISPLAYLIST_NAME_MAX = 64;
// Number of lists the store keeps (list numbers 0 to 10).
constexpr int DISPLAYLIST_COUNT = 11;

struct DisplayListStore {
    DisplayListStore();
    ~DisplayListStore();
    DisplayListStore(const DisplayListStore &) = delete;
    DisplayListStore &operator=(const DisplayListStore &) = delete;

    // Frees every row array and sets all pointers to null, all totals to 0
    // and every list to incomplete; the completion hook stays. Takes no
    // lock: only for start-up (QGlobal::init) and tests, while no other
    // thread uses the store.
    void reset();

    QMutex mutex;                          // guards everything below
    DisplayListRow *rows[DISPLAYLIST_COUNT];  // calloc'ed arrays or null
    int total[DISPLAYLIST_COUNT];          // total of the last chunk stored
    // True from the chunk that completed the list until the next chunk of
    // that list is stored: the rows are one whole answer.
    bool complete[DISPLAYLIST_COUNT];
    // Called by the storing thread, with the mutex held, for each chunk that
    // completes a list; must not block or take the mutex. Null: nobody listens.
    void (*completed)(void *context, int list);
    void *completedContext;
};

#endif

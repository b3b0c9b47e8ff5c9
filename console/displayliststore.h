// The display-list store: the lists the broadcast server sends (running
// tasks, terminals), written chunk by chunk by the terminal core's UDP
// thread (displayinfo_store_displaylist) and read by the console's pages on
// the GUI thread. Everything in it is guarded by `mutex`; a page holds the
// mutex from before its request until it has copied the rows, and releases
// it only inside its wait on `cond`. The mutex is not recursive.
//
// Row arrays: rows[n] is null until list n's first chunk arrives; it is
// allocated with std::calloc (total + 1 zeroed rows) and replaced by a
// larger one when a larger total arrives. The store frees every array with
// std::free when it is destroyed (at process exit, after the UDP thread has
// ended).
#ifndef KORVANE_DISPLAYLISTSTORE_H
#define KORVANE_DISPLAYLISTSTORE_H

#include <QMutex>
#include <QWaitCondition>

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

    // Frees every row array and sets all pointers to null and all totals
    // to 0. Takes no lock: only for start-up (QGlobal::init) and tests,
    // while no other thread uses the store.
    void reset();

    QMutex mutex;                          // guards everything below
    QWaitCondition cond;                   // pages wait here for a list
    DisplayListRow *rows[DISPLAYLIST_COUNT];  // calloc'ed arrays or null
    int total[DISPLAYLIST_COUNT];          // total of the last chunk stored
};

#endif

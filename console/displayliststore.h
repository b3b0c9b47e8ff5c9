// The display-list store: the lists the broadcast server sends (running
// tasks, terminals), written chunk by chunk by the terminal core's UDP
// thread (displayinfo_store_displaylist) and read by the console's pages on
// the GUI thread. Everything in it is guarded by `mutex`, which nobody holds
// while waiting for anything. The mutex is not recursive.
//
// Nobody waits for a list here: when a chunk completes a list, the storing
// thread calls `completed` (still under the mutex), which only queues word
// of it to the GUI thread (DisplayListWatch); the GUI thread then copies the
// last whole answer (`whole`), which stays as it is while the next answer
// is collected. A chunk with rows that takes an answer further without
// completing it is told to `progressed` the same way, with the row it
// reached, so that a request whose answer is still coming in order is not
// counted as unanswered.
//
// Answers: an answer begins with its chunk at offset 0 and goes on with the
// chunk at the offset where the previous one ended, with the same total;
// its last chunk reaches the total. A chunk that does not go on with the
// answer being collected (another total, a gap, a repeat, no beginning) is
// passed over: nothing of it is stored. A chunk at offset 0 always begins a
// new answer, so a broken answer never stops the next one.
//
// Row arrays: rows[n] (the answer being collected, written in place) is
// null until list n's first answer begins; it is allocated with std::calloc
// (total + 1 zeroed rows) and replaced by a larger one when an answer with a
// larger total begins. whole[n] is null until list n's first answer
// completes; it holds a copy of that answer's rows, and is replaced by a
// larger one when a longer answer completes. The store frees every array
// with std::free when it is destroyed (at process exit, after the UDP thread
// has ended).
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

    // Frees every row array and sets all pointers to null, all totals to 0,
    // every list to incomplete with no answer collected; the hooks stay. Takes no
    // lock: only for start-up (QGlobal::init) and tests, while no other
    // thread uses the store.
    void reset();

    QMutex mutex;                          // guards everything below
    // The answer being collected (or the last one, once whole): rows and the
    // rows kept of its total (at most DISPLAYINFO_MAX_TOTAL).
    DisplayListRow *rows[DISPLAYLIST_COUNT];  // calloc'ed arrays or null
    int total[DISPLAYLIST_COUNT];          // total of the last chunk stored
    // True from the chunk that completed the list until the next answer of
    // that list begins: `rows` are one whole answer.
    bool complete[DISPLAYLIST_COUNT];
    // Where the next chunk of the answer being collected starts, and the
    // total its chunks carry (as sent, before the store's limit); next is
    // -1 when no answer is being collected.
    long long next[DISPLAYLIST_COUNT];
    int answerTotal[DISPLAYLIST_COUNT];
    // The last whole answer, as the pages read it: wholeTotal rows and an
    // empty row after them, in an array of wholeRoom rows (null, 0, 0 until
    // the list's first answer completes).
    DisplayListRow *whole[DISPLAYLIST_COUNT];
    int wholeTotal[DISPLAYLIST_COUNT];
    int wholeRoom[DISPLAYLIST_COUNT];
    // Called by the storing thread, with the mutex held, for each chunk that
    // completes a list; must not block or take the mutex. Null: nobody listens.
    void (*completed)(void *context, int list);
    // The same for each chunk with rows taken into the answer being
    // collected that does not complete it: `begins` when it is the answer's
    // first (offset 0), else it went on in order where the previous chunk
    // ended; `end` is the row it reached (offset + count, below `total`),
    // also past the rows the store keeps; `total` is the total the chunk
    // declares (as sent). Chunks passed over or without rows tell nothing.
    void (*progressed)(void *context, int list, bool begins, int end, int total);
    void *hookContext;   // handed to both hooks
};

#endif

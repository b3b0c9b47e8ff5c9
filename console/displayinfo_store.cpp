// The display-list store's rules, apart from the console's global state, so
// that they build with Qt Core alone: storing one chunk (the core's UDP
// thread) and copying the last whole answer of a list out (the pages, with
// the mutex held). How chunks make up one answer: displayliststore.h.
#include "displayinfo.h"

#include "displayliststore.h"
#include "core/cmdpacket.h"

#include <cstdlib>
#include <cstring>

// A chunk the store can place; a list longer than DISPLAYINFO_MAX_TOTAL is
// valid, the store keeps its first rows.
static bool chunk_is_valid(const displaylist_data *chunk)
{
    return chunk->total >= 0
        && chunk->type < DISPLAYLIST_COUNT
        && chunk->offset >= 0 && chunk->offset <= chunk->total
        && chunk->count >= 0 && chunk->count <= DISPLAYINFO_MAX_CHUNK;
}

int displayinfo_store_chunk(DisplayListStore *store, const displaylist_data *chunk)
{
    QMutexLocker lock(&store->mutex);

    if (chunk == nullptr || !chunk_is_valid(chunk))
        return 0;

    const int list = chunk->type;
    // Rows kept: the list's first DISPLAYINFO_MAX_TOTAL. offset + count is
    // taken in 64 bits (an offset may come near INT_MAX).
    const int total = chunk->total < DISPLAYINFO_MAX_TOTAL ? chunk->total : DISPLAYINFO_MAX_TOTAL;
    const int offset = chunk->offset;
    const int count = chunk->count;
    const long long end = static_cast<long long>(offset) + count;

    // One answer only: a chunk at offset 0 begins one; any other chunk is
    // taken only where the answer being collected goes on.
    const bool begins = offset == 0;
    const bool continues = !begins && store->next[list] == offset && store->answerTotal[list] == chunk->total;
    if (!begins && !continues)
        return 1;
    const bool completes = end >= chunk->total;

    // Every allocation before anything changes: a failure leaves the list
    // as it was.
    DisplayListRow *freshRows = nullptr;
    if (store->rows[list] == nullptr || store->total[list] < total) {
        freshRows = static_cast<DisplayListRow *>(calloc(static_cast<size_t>(total) + 1, sizeof(DisplayListRow)));
        if (freshRows == nullptr)
            return 0;
    }
    DisplayListRow *freshWhole = nullptr;
    if (completes && store->wholeRoom[list] < total + 1) {
        freshWhole = static_cast<DisplayListRow *>(calloc(static_cast<size_t>(total) + 1, sizeof(DisplayListRow)));
        if (freshWhole == nullptr) {
            free(freshRows);
            return 0;
        }
    }
    if (freshRows != nullptr) {
        free(store->rows[list]);
        store->rows[list] = freshRows;
    }
    DisplayListRow *rows = store->rows[list];
    store->total[list] = total;

    for (int i = 0; i < count && static_cast<long long>(offset) + i < total; i++) {
        const displayitem &item = chunk->items[i];
        DisplayListRow &row = rows[offset + i];
        // The wire name is 33 bytes and need not carry its NUL.
        const void *nul = memchr(item.name, 0, sizeof(item.name));
        size_t len = nul ? static_cast<const char *>(nul) - item.name : sizeof(item.name);
        if (len > static_cast<size_t>(DISPLAYLIST_NAME_MAX))
            len = DISPLAYLIST_NAME_MAX;
        memcpy(row.name, item.name, len);
        row.name[len] = 0;
        row.flag = static_cast<signed char>(item.flag);
        row.id = item.id;
    }
    if (end <= total)
        rows[end].name[0] = 0;

    store->complete[list] = completes;
    if (!completes) {
        store->next[list] = end;
        store->answerTotal[list] = chunk->total;
        // Rows taken: the answer is on its way (a chunk without rows does
        // not take it further). end < chunk->total here, so it fits an int.
        if (count > 0 && store->progressed != nullptr)
            store->progressed(store->hookContext, list, begins, static_cast<int>(end), chunk->total);
        return 1;
    }
    // Whole: its rows become what the pages read, with the empty row after
    // them (a chunk past its total writes none in `rows`).
    store->next[list] = -1;
    if (freshWhole != nullptr) {
        free(store->whole[list]);
        store->whole[list] = freshWhole;
        store->wholeRoom[list] = total + 1;
    }
    memcpy(store->whole[list], rows, static_cast<size_t>(total) * sizeof(DisplayListRow));
    memset(&store->whole[list][total], 0, sizeof(DisplayListRow));
    store->wholeTotal[list] = total;
    if (store->completed != nullptr)
        store->completed(store->hookContext, list);
    return 1;
}

void displayinfo_copy_rows(const DisplayListStore *store, int listno, QList<DisplayInfoEntry> *out)
{
    if (listno < 0 || listno >= DISPLAYLIST_COUNT)
        return;
    // The last whole answer; the one being collected is never read.
    const DisplayListRow *rows = store->whole[listno];
    if (rows == nullptr)
        return;
    // A list ends at its first empty name, and never reaches past its total.
    const int total = store->wholeTotal[listno];
    for (int i = 0; i < total && rows[i].name[0] != 0; i++) {
        DisplayInfoEntry e;
        e.name = QString::fromUtf8(rows[i].name, static_cast<int>(strnlen(rows[i].name, DISPLAYLIST_NAME_MAX)));
        e.id = rows[i].id;
        e.flag = static_cast<int>(static_cast<signed char>(rows[i].flag));
        out->append(e);
    }
}

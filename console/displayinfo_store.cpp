// The display-list store's rules, apart from the console's global state, so
// that they build with Qt Core alone: storing one chunk (the core's UDP
// thread) and copying a list's rows out (the pages, with the mutex held).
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

    DisplayListRow *rows = store->rows[list];
    if (rows == nullptr || store->total[list] < total) {
        DisplayListRow *fresh = static_cast<DisplayListRow *>(
            calloc(static_cast<size_t>(total) + 1, sizeof(DisplayListRow)));
        if (fresh == nullptr)
            return 0;
        free(rows);
        rows = fresh;
        store->rows[list] = rows;
    }
    store->total[list] = total;

    for (int i = 0; i < count && static_cast<long long>(offset) + i < total; i++) {
        const displayitem &item = chunk->items[i];
        DisplayListRow &row = rows[offset + i];
        // The wire name is 33 bytes and need not carry its NUL.
        const void *end = memchr(item.name, 0, sizeof(item.name));
        size_t len = end ? static_cast<const char *>(end) - item.name : sizeof(item.name);
        if (len > static_cast<size_t>(DISPLAYLIST_NAME_MAX))
            len = DISPLAYLIST_NAME_MAX;
        memcpy(row.name, item.name, len);
        row.name[len] = 0;
        row.flag = static_cast<signed char>(item.flag);
        row.id = item.id;
    }
    if (end <= total)
        rows[end].name[0] = 0;
    // Any other chunk of the list starts (or continues) an answer of its own.
    store->complete[list] = end >= chunk->total;
    if (store->complete[list] && store->completed != nullptr)
        store->completed(store->completedContext, list);
    return 1;
}

void displayinfo_copy_rows(const DisplayListStore *store, int listno, QList<DisplayInfoEntry> *out)
{
    if (listno < 0 || listno >= DISPLAYLIST_COUNT)
        return;
    const DisplayListRow *rows = store->rows[listno];
    if (rows == nullptr)
        return;
    // A list ends at its first empty name, and never reaches past its total:
    // a list that shrank may still hold rows of its longer predecessor.
    const int total = store->total[listno];
    for (int i = 0; i < total && rows[i].name[0] != 0; i++) {
        DisplayInfoEntry e;
        e.name = QString::fromUtf8(rows[i].name, static_cast<int>(strnlen(rows[i].name, DISPLAYLIST_NAME_MAX)));
        e.id = rows[i].id;
        e.flag = static_cast<int>(static_cast<signed char>(rows[i].flag));
        out->append(e);
    }
}

// libFuzzer target: the console's display-list store over fuzzed chunks (list
// number, count, offset, total and entries as the server sends them), with
// the pages' read loop after any of them. Built with Qt Core alone. Checks:
// a chunk is stored exactly when it is within the store's limits (a list
// longer than the store keeps its first rows), its entries read back as sent, and reading a list from row 0 up to the first empty name
// never leaves the list's array (AddressSanitizer sees the array's end).
//
// Input: a sequence of steps; a step byte with bit 7 clear stores a chunk
// (fields and entries follow), with bit 7 set reads list (byte & 15).
#include "console/displayinfo.h"
#include "console/displayliststore.h"
#include "core/cmdpacket.h"
#include "fuzz/fuzz_input.h"

#include <cstdlib>
#include <cstring>

namespace {

int32_t small_or_raw(FuzzInput &in, int range)
{
    uint8_t sel = in.u8();
    if (sel & 0x80)
        return in.i32();
    return (int32_t)(sel % range) - (sel & 0x40 ? 1 : 0);
}

bool valid(const displaylist_data &c)
{
    return c.total >= 0 && c.type <= 10 && c.offset >= 0 && c.offset <= c.total &&
           c.count >= 0 && c.count <= 31;
}

// The pages' loop: rows from 0 while the name is not empty.
int raw_rows(const DisplayListStore &store, int list)
{
    const DisplayListRow *rows = store.rows[list];
    int n = 0;
    if (!rows)
        return 0;
    while (rows[n].name[0] != 0) {
        if (strnlen(rows[n].name, sizeof rows[n].name) > 64)
            abort();
        n++;
    }
    return n;
}

void check_chunk_stored(const DisplayListStore &store, const displaylist_data &c)
{
    const DisplayListRow *rows = store.rows[c.type];
    const int kept = c.total < 1024 ? c.total : 1024;
    const long long end = (long long)c.offset + c.count;
    if (!rows || store.total[c.type] != kept)
        abort();
    for (int i = 0; i < c.count && (long long)c.offset + i < kept; i++) {
        const displayitem &item = c.items[i];
        const DisplayListRow &row = rows[c.offset + i];
        size_t len = strnlen(item.name, sizeof item.name);
        if (strlen(row.name) != len || memcmp(row.name, item.name, len) != 0 ||
            row.flag != (int8_t)item.flag || row.id != item.id)
            abort();
    }
    if (end <= kept && rows[end].name[0] != 0)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static DisplayListStore store;
    store.reset();
    FuzzInput in(data, size);
    for (int step = 0; step < 64 && !in.empty(); step++) {
        uint8_t op = in.u8();
        if (op & 0x80) {
            int list = op & 15;
            QList<DisplayInfoEntry> rows;
            store.mutex.lock();
            if (list < DISPLAYLIST_COUNT) {
                int raw = raw_rows(store, list);
                displayinfo_copy_rows(&store, list, &rows);
                if (rows.size() > raw || rows.size() > store.total[list])
                    abort();
            } else {
                displayinfo_copy_rows(&store, list, &rows);
                if (!rows.isEmpty())
                    abort();
            }
            store.mutex.unlock();
            continue;
        }
        displaylist_data c;
        memset(&c, 0, sizeof c);
        c.type = (op & 0x40) ? in.u16() : (uint16_t)(op % 12);
        c.count = small_or_raw(in, 34);
        c.offset = small_or_raw(in, 80);
        c.total = small_or_raw(in, 80);
        int entries = c.count < 0 ? 0 : c.count > 31 ? 31 : c.count;
        for (int i = 0; i < entries; i++) {
            std::string name = in.block(sizeof c.items[i].name);
            memcpy(c.items[i].name, name.data(), name.size());
            c.items[i].flag = in.u8();
            c.items[i].id = in.i32();
        }
        int ret = displayinfo_store_chunk(&store, &c);
        if (ret != (valid(c) ? 1 : 0))
            abort();
        if (ret)
            check_chunk_stored(store, c);
        for (int list = 0; list < DISPLAYLIST_COUNT; list++)
            raw_rows(store, list);
    }
    return 0;
}

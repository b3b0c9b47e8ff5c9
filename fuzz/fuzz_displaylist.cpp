// libFuzzer target: the console's display-list store over fuzzed chunks (list
// number, count, offset, total and entries as the server sends them), with
// the pages' read loop after any of them. Built with Qt Core alone. Checks:
// a chunk is accepted exactly when it is within the store's limits (a list
// longer than the store keeps its first rows); an accepted chunk that
// begins an answer (offset 0) or goes on with the one being collected (its
// offset where that one ended, the same total) is stored and its entries
// read back as sent, any other leaves the list as it was; a list reads as
// the rows of its last whole answer; and reading a list from row 0 up to
// the first empty name never leaves the list's array (AddressSanitizer sees
// the array's end).
//
// Input: a sequence of steps; a step byte with bit 7 clear stores a chunk
// (fields and entries follow), with bit 7 set reads list (byte & 15).
#include "console/displayinfo.h"
#include "console/displayliststore.h"
#include "core/cmdpacket.h"
#include "fuzz/fuzz_input.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The answer each list is collecting, kept apart from the store: where its
// next chunk starts (-1: none) and its total; and the names of the last
// whole answer.
struct Answer {
    long long next = -1;
    int32_t total = 0;
    std::vector<std::string> names;
};

// The rows a list's whole answer shows: names up to the first empty one.
std::vector<std::string> shown_names(const DisplayListStore &store, int list)
{
    std::vector<std::string> names;
    const DisplayListRow *rows = store.rows[list];
    for (int i = 0; rows && i < store.total[list] && rows[i].name[0] != 0; i++)
        names.emplace_back(rows[i].name);
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static DisplayListStore store;
    store.reset();
    Answer answers[DISPLAYLIST_COUNT];
    FuzzInput in(data, size);
    for (int step = 0; step < 64 && !in.empty(); step++) {
        uint8_t op = in.u8();
        if (op & 0x80) {
            int list = op & 15;
            QList<DisplayInfoEntry> rows;
            store.mutex.lock();
            if (list < DISPLAYLIST_COUNT) {
                displayinfo_copy_rows(&store, list, &rows);
                const Answer &a = answers[list];
                if (rows.size() != static_cast<qsizetype>(a.names.size()))
                    abort();
                for (size_t i = 0; i < a.names.size(); i++) {
                    if (std::strcmp(store.whole[list][i].name, a.names[i].c_str()) != 0)
                        abort();
                }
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
        const int list = c.type < DISPLAYLIST_COUNT ? c.type : 0;
        const DisplayListRow *rowsBefore = store.rows[list];
        const int totalBefore = store.total[list];
        Answer &a = answers[list];
        const bool taken = valid(c) && (c.offset == 0 || (a.next == c.offset && a.total == c.total));
        int ret = displayinfo_store_chunk(&store, &c);
        if (ret != (valid(c) ? 1 : 0))
            abort();
        if (ret && taken) {
            check_chunk_stored(store, c);
            const long long end = (long long)c.offset + c.count;
            if (end >= c.total) {
                a.next = -1;
                a.names = shown_names(store, list);
            } else {
                a.next = end;
                a.total = c.total;
            }
        } else if (ret && (store.rows[list] != rowsBefore || store.total[list] != totalBefore)) {
            abort();   // a chunk passed over changed the list
        }
        for (int list = 0; list < DISPLAYLIST_COUNT; list++)
            raw_rows(store, list);
    }
    return 0;
}

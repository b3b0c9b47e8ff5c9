// The display-list store's storage: see displayliststore.h for the rules
// on locking and on how the row arrays are allocated.
#include "displayliststore.h"

#include <cstdlib>

DisplayListStore::DisplayListStore() : completed(nullptr), progressed(nullptr), hookContext(nullptr)
{
    for (int i = 0; i < DISPLAYLIST_COUNT; ++i) {
        rows[i] = nullptr;
        total[i] = 0;
        complete[i] = false;
        next[i] = -1;
        answerTotal[i] = 0;
        whole[i] = nullptr;
        wholeTotal[i] = 0;
        wholeRoom[i] = 0;
    }
}

DisplayListStore::~DisplayListStore()
{
    reset();
}

void DisplayListStore::reset()
{
    for (int i = 0; i < DISPLAYLIST_COUNT; ++i) {
        std::free(rows[i]);
        rows[i] = nullptr;
        total[i] = 0;
        complete[i] = false;
        next[i] = -1;
        answerTotal[i] = 0;
        std::free(whole[i]);
        whole[i] = nullptr;
        wholeTotal[i] = 0;
        wholeRoom[i] = 0;
    }
}

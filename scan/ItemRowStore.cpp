/*
 * Keeps one program-wide pointer to the item-row store, null until set.
 */
#include "scan/ItemRowStore.h"

#include <atomic>

namespace {
std::atomic<IItemRowStore*> gStore{nullptr};
} // namespace

IItemRowStore* GetItemRowStore() { return gStore.load(); }
void SetItemRowStore(IItemRowStore* store) { gStore = store; }

/*
 * Keeps row ids in an ascending array without duplicates: Add and IndexOf search it by halving,
 * and Add and Remove shift the tail to keep the order. Capacities step along a fixed chain in both
 * directions. The array comes from the private heap if one is given, otherwise from the C library,
 * so all calls on one list must pass the same heap; the list object itself comes from new.
 */
#include "tablestore/RowList.h"

#include "tablestore/PrivateHeap.h"

#include <QtGlobal>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

namespace {

// About 1.5 times per step up to 40965, doubling once, then about 1.3 times.
constexpr int32_t kCapacityChain[] = {
    1, 2, 3, 4, 6, 8, 9, 11, 13, 19, 28, 42, 63, 94, 141, 211, 316, 474, 711, 1066, 1599, 2398,
    3597, 5395, 8092, 12138, 18207, 27310, 40965, 81912, 98296, 134105, 174337, 226639, 294631,
    383021, 497928, 647306, 841499, 1093949, 1422134, 1848775, 2403408, 3124431, 4061760,
    5280289, 6864376, 8923689, 11600796, 15081035, 19605346, 25486950, 33133036, 43072947,
    55994832, 72793282, 94631267, 123020647, 159926842, 207904895, 270276364, 351359274,
    456767057, 593797174, 771936327, 1003517225, 1304572394, 1695944112, 2147483647};

uint64_t *ReAllocItems(uint64_t *items, int64_t entries, TPrivateHeap *heap)
{
    const std::size_t bytes = std::size_t(entries) * sizeof(uint64_t);
    return static_cast<uint64_t *>(heap ? heap->ReAlloc(items, bytes) : std::realloc(items, bytes));
}

void FreeItems(uint64_t *items, TPrivateHeap *heap)
{
    if (heap)
        heap->Free(items);
    else
        std::free(items);
}

} // namespace

// Gives the next capacity when n - 1 entries exactly fill a chain value, and 0 otherwise. For n =
// 5, 4 is in the chain and the answer is 6; for n = 6, 5 is not, so it is 0. The chain's last
// value has no successor and also gives 0.
int64_t RowListCapacity(int64_t n)
{
    const int32_t *end = std::end(kCapacityChain);
    const int32_t *p = std::lower_bound(std::begin(kCapacityChain), end, n - 1);
    if (p == end || *p != n - 1 || p + 1 == end)
        return 0;
    return p[1];
}

TRowList *TRowList::Create(uint64_t row, TPrivateHeap *heap)
{
    auto *list = new (std::nothrow) TRowList;
    if (!list)
        return nullptr;
    list->Items = ReAllocItems(nullptr, 1, heap);
    if (!list->Items) {
        delete list;
        return nullptr;
    }
    list->Items[0] = row;
    list->Count = 1;
    list->Capacity = 1;
    return list;
}

void TRowList::Destroy(TRowList *list, TPrivateHeap *heap)
{
    if (!list)
        return;
    FreeItems(list->Items, heap);
    delete list;
}

TIndexInsert TRowList::Add(uint64_t row, TPrivateHeap *heap)
{
    uint64_t *pos = std::lower_bound(Items, Items + Count, row);
    if (pos != Items + Count && *pos == row)
        return TIndexInsert::RowListed;
    if (Count == std::numeric_limits<int32_t>::max())
        return TIndexInsert::NoMemory;
    const int32_t at = int32_t(pos - Items);
    int64_t wanted = Items ? RowListCapacity(int64_t(Count) + 1) : 1;
    // A 0 from the chain means no step is due; a step is also skipped while a larger array, kept
    // after a failed shrink, still covers it.
    if (wanted > Capacity) {
        // Reporting the failure lets the caller take the row out of the indexes it already
        // reached, rather than keep a row that this index would never find.
        uint64_t *grown = ReAllocItems(Items, wanted, heap);
        if (!grown)
            return TIndexInsert::NoMemory;
        Items = grown;
        Capacity = int32_t(wanted);
    }
    std::memmove(Items + at + 1, Items + at, std::size_t(Count - at) * sizeof(uint64_t));
    Items[at] = row;
    ++Count;
    return TIndexInsert::Added;
}

void TRowList::Remove(int32_t position, TPrivateHeap *heap)
{
    Q_ASSERT(position >= 0 && position < Count);
    std::memmove(Items + position, Items + position + 1,
                 std::size_t(Count - position - 1) * sizeof(uint64_t));
    --Count;
    // Shrinks exactly at the chain's values; a list that cannot shrink keeps its larger array.
    if (Count > 0 && RowListCapacity(int64_t(Count) + 1) != 0) {
        // Dropping from 5 rows to 4 cuts the array from 6 entries to 4. An emptied list keeps its
        // array, so the next Add needs no memory.
        if (uint64_t *shrunk = ReAllocItems(Items, Count, heap)) {
            Items = shrunk;
            Capacity = Count;
        }
    }
}

// Gives the position that Remove takes; -1 for an unlisted row must not be passed on to it.
int32_t TRowList::IndexOf(uint64_t row) const
{
    const uint64_t *pos = std::lower_bound(Items, Items + Count, row);
    return pos != Items + Count && *pos == row ? int32_t(pos - Items) : -1;
}

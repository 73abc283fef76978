/*
 * Checks the sorted row lists and the two standard indexes built for the table store. A TRowList
 * keeps its row IDs ascending in an array whose capacity moves along a fixed chain of sizes, up
 * with Add and down with Remove; RowListCapacity says when the next size is due. The list tests
 * follow that capacity through the byte count of a TPrivateHeap, and use the heap's limit to make
 * growth fail. The index tests cover taken keys, repeated rows and the removal of a key with its
 * last row.
 */
#include "tablestore/PrivateHeap.h"
#include "tablestore/RowList.h"
#include "tablestore/StdIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace {

// The capacities a row list may have, ascending as the binary search below needs them. The last is
// the largest signed 32-bit number, the type the tests read Capacity into.
const std::vector<int64_t> kChain = {
    1, 2, 3, 4, 6, 8, 9, 11, 13, 19, 28, 42, 63, 94, 141, 211, 316, 474, 711, 1066, 1599, 2398,
    3597, 5395, 8092, 12138, 18207, 27310, 40965, 81912, 98296, 134105, 174337, 226639, 294631,
    383021, 497928, 647306, 841499, 1093949, 1422134, 1848775, 2403408, 3124431, 4061760,
    5280289, 6864376, 8923689, 11600796, 15081035, 19605346, 25486950, 33133036, 43072947,
    55994832, 72793282, 94631267, 123020647, 159926842, 207904895, 270276364, 351359274,
    456767057, 593797174, 771936327, 1003517225, 1304572394, 1695944112, 2147483647};

// The smallest capacity that holds `count` rows: 5 gives 6, and 6 gives 6. The count must not
// exceed the last chain value, or the end iterator would be dereferenced.
int64_t SmallestChainValueFor(int64_t count)
{
    return *std::lower_bound(kChain.begin(), kChain.end(), count);
}

// A result of 0 means that no new array is due. 5 gives 6 because 4 rows fill an array of 4; 6
// gives 0 because the sixth row still fits. Past the last value the answer is 0 as well, which
// ends the walk below.
TEST(RowListCapacity, AnswersOnlyOneAboveAChainValue)
{
    const struct {
        int64_t n, capacity;
    } cases[] = {{1, 0},     {2, 2},     {3, 3},      {5, 6},         {6, 0},
                 {9, 9},     {10, 11},   {20, 28},    {21, 0},        {40966, 81912},
                 {40965, 0}, {1695944113, 2147483647}, {2147483648, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(RowListCapacity(c.n), c.capacity) << "n=" << c.n;
    // Walking the chain from 1 meets every value in turn.
    std::vector<int64_t> walked{1};
    while (int64_t next = RowListCapacity(walked.back() + 1))
        walked.push_back(next);
    EXPECT_EQ(walked, kChain);
}

TEST(RowList, CapacityFollowsTheChainUpAndDown)
{
    // Capacities for 1 to 14 rows. The rows are added in descending order, so each one goes in at
    // the front and shifts the others.
    const std::vector<int32_t> want = {1, 2, 3, 4, 6, 6, 8, 8, 9, 11, 11, 13, 13, 19};
    TPrivateHeap heap;
    TRowList *list = TRowList::Create(1000, &heap);
    ASSERT_NE(list, nullptr);
    std::vector<int32_t> up{list->Capacity};
    for (uint64_t row = 999; row > 986; --row) {
        ASSERT_EQ(list->Add(row, &heap), TIndexInsert::Added);
        up.push_back(list->Capacity);
        // The heap holds nothing but the array, at 8 bytes per row ID.
        EXPECT_EQ(heap.BytesInUse(), std::size_t(list->Capacity) * 8);
    }
    EXPECT_EQ(up, want);
    EXPECT_EQ(list->Add(990, &heap), TIndexInsert::RowListed);
    EXPECT_TRUE(std::is_sorted(list->Items, list->Items + list->Count));

    std::vector<int32_t> down;
    while (list->Count > 1) {
        // Putting each capacity in front turns the falling series round, so it can be compared
        // with the rising one. The loop stops at one row, whose capacity is added after it.
        down.insert(down.begin(), list->Capacity);
        list->Remove(0, &heap);
        EXPECT_EQ(heap.BytesInUse(), std::size_t(list->Capacity) * 8);
    }
    down.insert(down.begin(), list->Capacity);
    EXPECT_EQ(down, want);
    TRowList::Destroy(list, &heap);
    EXPECT_EQ(heap.BlockCount(), 0u);
}

TEST(RowList, RemovalFromTheMiddleOfALongList)
{
    // The second round passes a null heap, which the list must accept in every call.
    for (TPrivateHeap *heap : {new TPrivateHeap, static_cast<TPrivateHeap *>(nullptr)}) {
        const int n = 100000;
        std::vector<uint64_t> rows(n);
        std::iota(rows.begin(), rows.end(), uint64_t(1) << 40); // above 32 bits on purpose
        std::vector<uint64_t> shuffled = rows;
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
        TRowList *list = TRowList::Create(shuffled[0], heap);
        for (int i = 1; i < n; ++i)
            ASSERT_EQ(list->Add(shuffled[i], heap), TIndexInsert::Added);
        ASSERT_EQ(std::vector<uint64_t>(list->Items, list->Items + list->Count), rows);

        while (list->Count > 1) {
            const int32_t mid = list->Count / 2;
            ASSERT_EQ(list->IndexOf(rows[mid]), mid);
            list->Remove(mid, heap);
            rows.erase(rows.begin() + mid);
            ASSERT_EQ(list->Capacity, SmallestChainValueFor(list->Count)) << list->Count;
            // After the removal the next row has moved to `mid`. When two rows become one, mid is
            // 1 and equals the new count, so index 0 is checked instead.
            ASSERT_EQ(list->IndexOf(rows[mid - (mid == list->Count)]), mid - (mid == list->Count));
            // Comparing the whole list after every removal would take quadratic time, so it is
            // done only now and then.
            if (list->Count % 997 == 0) {
                ASSERT_EQ(std::vector<uint64_t>(list->Items, list->Items + list->Count), rows);
            }
        }
        // mid is at least 1 while two rows are left, so the first row is never the one removed.
        EXPECT_EQ(list->Items[0], rows[0]);
        TRowList::Destroy(list, heap);
        if (heap) {
            EXPECT_EQ(heap->BlockCount(), 0u);
        }
        delete heap;
    }
}

TEST(RowList, ListThatCannotGrowKeepsItsRowsAndSaysSo)
{
    TPrivateHeap heap;
    TRowList *list = TRowList::Create(10, &heap);
    for (uint64_t row : {20, 30, 40})
        ASSERT_EQ(list->Add(row, &heap), TIndexInsert::Added);
    // Four rows fill an array of 4, so a fifth needs one of 6, which this limit forbids.
    heap.SetMaximumSize(heap.BytesInUse());
    const uint64_t *before = list->Items;
    EXPECT_EQ(list->Add(25, &heap), TIndexInsert::NoMemory);
    EXPECT_EQ(list->Count, 4);
    EXPECT_EQ(list->Items, before);
    EXPECT_EQ(std::vector<uint64_t>(list->Items, list->Items + 4), (std::vector<uint64_t>{10, 20, 30, 40}));
    EXPECT_EQ(list->IndexOf(25), -1);
    // An addition the present array holds needs no memory: 5 rows fit an array of 6.
    heap.SetMaximumSize(0);
    ASSERT_EQ(list->Add(25, &heap), TIndexInsert::Added);
    heap.SetMaximumSize(heap.BytesInUse());
    EXPECT_EQ(list->Add(35, &heap), TIndexInsert::Added);
    TRowList::Destroy(list, &heap);
}

TEST(StdIndex, UniqueMapRefusesATakenKey)
{
    TStdUniqueIndex<TIndexKey128> index;
    EXPECT_EQ(index.Find({1, 2}), nullptr);
    // Bit 31 is set: a row ID passed through a signed 32-bit number would come back changed.
    EXPECT_EQ(index.Insert({1, 2}, 0x80000010), TIndexInsert::Added);
    EXPECT_EQ(index.Insert({1, 3}, 0x20), TIndexInsert::Added);
    // The refused insertion must leave the first row ID in place, as the next lookup shows.
    EXPECT_EQ(index.Insert({1, 2}, 0x30), TIndexInsert::KeyPresent);
    EXPECT_EQ(*index.Find({1, 2}), 0x80000010u);
    EXPECT_EQ(index.Remove({1, 2}), TIndexRemove::Removed);
    EXPECT_EQ(index.Remove({1, 2}), TIndexRemove::Absent);
    EXPECT_EQ(index.Count().Keys, 1);
    index.Clear();
    EXPECT_EQ(index.Count().Keys, 0);
}

TEST(StdIndex, NonUniqueMapKeepsRowsInOrderAndDropsEmptyKeys)
{
    TStdNonUniqueIndex<uint16_t> index;
    for (uint64_t row : {0x300, 0x100, 0x200})
        EXPECT_EQ(index.Insert(0xFFFF, row), TIndexInsert::Added);
    EXPECT_EQ(index.Insert(0xFFFF, 0x200), TIndexInsert::RowListed);
    EXPECT_EQ(index.Insert(1, 0x100), TIndexInsert::Added);
    const TRowList *list = index.Find(0xFFFF);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::vector<uint64_t>(list->Items, list->Items + list->Count),
              (std::vector<uint64_t>{0x100, 0x200, 0x300}));
    EXPECT_EQ(index.Count().Keys, 2);
    // Three rows under 0xFFFF and one under 1; the repeated 0x200 is not counted.
    EXPECT_EQ(index.Count().Rows, 4);
    // Absent covers both a row missing under a present key and a key that is missing itself.
    EXPECT_EQ(index.Remove(0xFFFF, 0x150), TIndexRemove::Absent);
    EXPECT_EQ(index.Remove(2, 0x100), TIndexRemove::Absent);
    EXPECT_EQ(index.Remove(1, 0x100), TIndexRemove::Removed);
    EXPECT_EQ(index.Find(1), nullptr);
    index.Free();
    EXPECT_EQ(index.Find(0xFFFF), nullptr);
}

} // namespace

/*
 * Checks an index that files item pointers in buckets under 16-bit keys. Add appends to the bucket
 * of its key, growing the bucket's array on the index's private heap, and Find returns the bucket,
 * or null where nothing was filed. The tests measure that heap to follow the growth, limit it to
 * make growth fail, and clear the index with and without a new heap.
 */
#include "scan/SubHashIndex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

// The index never reads its items: any distinct addresses do.
TScanItem* Item(int i) { return reinterpret_cast<TScanItem*>(static_cast<uintptr_t>(0x1000 + 8 * i)); }

TEST(SubHashIndex, BucketsGrowByTheirSchedule)
{
    // Pairs of item count and places held. With 5 items there are 6 places, so the sixth fits and
    // the seventh brings 8. Large buckets are held to 2147483647, the highest signed 32-bit
    // number, and one item more gives -1.
    const struct {
        int64_t Count, Capacity;
    } schedule[] = {{0, 0},       {1, 3},          {3, 3},          {4, 4},          {5, 6},
                    {7, 8},       {9, 9},          {10, 11},        {12, 13},        {14, 19},
                    {20, 28},     {29, 42},        {40965, 40965},  {40966, 81912},  {81913, 98296},
                    {1695944113, 2147483647},      {2147483647, 2147483647},         {2147483648, -1}};
    for (const auto& s : schedule) EXPECT_EQ(SubHashBucketCapacity(s.Count), s.Capacity) << s.Count;

    // The array the heap holds follows the schedule item by item.
    TSubHashIndex index;
    for (int i = 1; i <= 30; ++i) {
        index.Add(7, Item(i));
        const TSubHashBucket* bucket = index.Find(7);
        ASSERT_NE(bucket, nullptr);
        ASSERT_EQ(bucket->Count, i);
        EXPECT_EQ(index.Heap()->BytesInUse(), std::size_t(SubHashBucketCapacity(i)) * sizeof(TScanItem*)) << i;
        EXPECT_EQ(index.Heap()->BlockCount(), 1u);
    }
    for (int i = 0; i < 30; ++i) EXPECT_EQ(index.Find(7)->Items[i], Item(i + 1));
}

TEST(SubHashIndex, KeysAndRepeats)
{
    TSubHashIndex index;
    EXPECT_EQ(index.Find(0), nullptr);
    index.Add(1, Item(1));
    index.Add(0xFFFF, Item(1));
    index.Add(1, Item(1));
    index.Add(0, Item(2));
    ASSERT_NE(index.Find(1), nullptr);
    EXPECT_EQ(index.Find(1)->Count, 2) << "twice under one key, twice in its bucket";
    EXPECT_EQ(index.Find(1)->Items[1], Item(1));
    ASSERT_NE(index.Find(0xFFFF), nullptr);
    EXPECT_EQ(index.Find(0xFFFF)->Items[0], Item(1));
    EXPECT_EQ(index.Find(0)->Count, 1);
    EXPECT_EQ(index.Find(2), nullptr);
    std::unique_lock writer(index.Lock()); // the pool's lock, free for it to take
}

TEST(SubHashIndex, ItemWithoutMemoryIsLeftOut)
{
    TSubHashIndex index;
    // The first array has 3 places and uses up the limit. The fourth item needs a larger one,
    // which the heap refuses, and the three already filed stay as they were.
    const_cast<TPrivateHeap*>(index.Heap())->SetMaximumSize(3 * sizeof(TScanItem*));
    for (int i = 1; i <= 4; ++i) index.Add(1, Item(i));
    EXPECT_EQ(index.Find(1)->Count, 3);
    index.Add(2, Item(5));
    EXPECT_EQ(index.Find(2), nullptr) << "no empty bucket left behind";
}

TEST(SubHashIndex, Clear)
{
    TSubHashIndex index;
    for (int i = 0; i < 100; ++i) index.Add(uint16_t(i % 7), Item(i));

    index.Clear(TSubHashIndex::TRecreate::Yes);
    ASSERT_NE(index.Heap(), nullptr);
    EXPECT_EQ(index.Heap()->BlockCount(), 0u);
    for (int key = 0; key < 7; ++key) EXPECT_EQ(index.Find(uint16_t(key)), nullptr);
    index.Add(3, Item(1));
    EXPECT_EQ(index.Find(3)->Count, 1);

    index.Clear(TSubHashIndex::TRecreate::No);
    EXPECT_EQ(index.Heap(), nullptr);
    EXPECT_EQ(index.Find(3), nullptr);
    // Cleared for good, it still files from the general heap; clearing again and the
    // destructor free those arrays once.
    for (int i = 0; i < 20; ++i) index.Add(4, Item(i));
    EXPECT_EQ(index.Find(4)->Count, 20);
    EXPECT_EQ(index.Find(4)->Items[19], Item(19));
    index.Clear(TSubHashIndex::TRecreate::No);
    // Filed after the last Clear, so that the destructor has an array left to free.
    index.Add(5, Item(1));
}

} // namespace

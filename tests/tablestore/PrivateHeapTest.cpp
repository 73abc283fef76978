/*
 * Checks the block and byte counts of TPrivateHeap, its reallocation, and its refusals, which
 * answer null and leave the blocks and counts as they were.
 */
#include "tablestore/PrivateHeap.h"

#include <gtest/gtest.h>
#include <cstring>

TEST(PrivateHeap, CountsBlocksAndKeepsContentAcrossReAlloc)
{
    TPrivateHeap heap;
    auto *a = static_cast<char *>(heap.Alloc(10));
    // A request for 0 bytes still gets a block of its own, which raises the block count but not
    // the bytes in use.
    auto *b = static_cast<char *>(heap.Alloc(0));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::memcpy(a, "0123456789", 10);
    EXPECT_EQ(heap.BlockCount(), 2u);
    EXPECT_EQ(heap.BytesInUse(), 10u);

    a = static_cast<char *>(heap.ReAlloc(a, 100000));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::memcmp(a, "0123456789", 10), 0);
    EXPECT_EQ(heap.BlockCount(), 2u);
    EXPECT_EQ(heap.BytesInUse(), 100000u);

    heap.Free(b);
    heap.Free(nullptr);
    EXPECT_EQ(heap.BlockCount(), 1u);
    // The block still held is freed with the heap (the sanitizer build checks for leaks).
}

TEST(PrivateHeap, RefusesImpossibleSizesWithoutLosingTheBlock)
{
    TPrivateHeap heap;
    void *a = heap.Alloc(8);
    EXPECT_EQ(heap.Alloc(SIZE_MAX), nullptr);
    EXPECT_EQ(heap.ReAlloc(a, SIZE_MAX), nullptr);
    EXPECT_EQ(heap.BlockCount(), 1u);
    EXPECT_EQ(heap.BytesInUse(), 8u);
}

TEST(PrivateHeap, MaximumSizeRefusesGrowthButNotShrinking)
{
    TPrivateHeap heap;
    heap.SetMaximumSize(100);
    void *a = heap.Alloc(60);
    ASSERT_NE(a, nullptr);
    // 60 + 41 = 101, one byte over the limit.
    EXPECT_EQ(heap.Alloc(41), nullptr);
    EXPECT_EQ(heap.ReAlloc(a, 101), nullptr);
    // The new size replaces the old 60 instead of adding to it, so exactly 100 passes.
    a = heap.ReAlloc(a, 100);
    ASSERT_NE(a, nullptr);
    a = heap.ReAlloc(a, 10);
    ASSERT_NE(a, nullptr);
    // 10 + 90 is again exactly 100.
    EXPECT_NE(heap.Alloc(90), nullptr);
    EXPECT_EQ(heap.BytesInUse(), 100u);
    // Zero lifts the limit.
    heap.SetMaximumSize(0);
    EXPECT_NE(heap.Alloc(1000), nullptr);
}

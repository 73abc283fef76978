#pragma once
// The rows of one key in a non-unique index: ascending 64-bit row offsets, no value twice.
// The array grows and shrinks along a fixed capacity chain, so most additions and
// removals re-allocate nothing. A list whose array cannot grow keeps its rows and says so.
// A B+-tree's lists keep their arrays in the table's private heap, a map's lists in the
// general allocator: every call that may re-allocate names the heap, nullptr for the latter.

#include "tablestore/IndexKeys.h"

#include <cstdint>

class TPrivateHeap;

// The capacity to grow to when a list is to hold n rows: the next chain value when n is
// one more than a chain value, else 0 (the present array suffices).
int64_t RowListCapacity(int64_t n);

struct TRowList {
    int32_t Count = 0;
    int32_t Capacity = 0; // entries the array has room for
    uint64_t *Items = nullptr;

    // A new list holding row alone, or nullptr when its record or array cannot be had.
    static TRowList *Create(uint64_t row, TPrivateHeap *heap);
    // Frees the array, then the record.
    static void Destroy(TRowList *list, TPrivateHeap *heap);

    // Added in order, RowListed, or NoMemory when the array cannot grow (the list unchanged).
    TIndexInsert Add(uint64_t row, TPrivateHeap *heap);
    // Removes the entry at position; the array shrinks at the chain's points when it can.
    void Remove(int32_t position, TPrivateHeap *heap);
    // Position of row, or -1.
    int32_t IndexOf(uint64_t row) const;
};

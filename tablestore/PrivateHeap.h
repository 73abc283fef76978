#pragma once
// A table's private heap: the arrays of its B+-tree indexes and their row lists.
// Not thread-safe by design; only the thread holding the table's exclusive lock (or
// the one opening/clearing it) allocates here. Destroying the heap frees every block
// still in it, so indexes left built at destruction need not be walked.

#include <cstddef>

class TPrivateHeap {
public:
    TPrivateHeap() = default;
    ~TPrivateHeap();
    TPrivateHeap(const TPrivateHeap &) = delete;
    TPrivateHeap &operator=(const TPrivateHeap &) = delete;

    // nullptr when the memory cannot be had (size 0 gives a valid, empty block).
    void *Alloc(std::size_t size);
    // As realloc: nullptr on failure, and the old block stays valid and unchanged.
    void *ReAlloc(void *block, std::size_t size);
    void Free(void *block);

    // A heap made with a maximum size refuses any block that would take it past it;
    // 0 (the default) grows as far as memory goes.
    void SetMaximumSize(std::size_t bytes) { FMaximum = bytes; }

    std::size_t BlockCount() const { return FCount; }
    std::size_t BytesInUse() const { return FBytes; }

private:
    struct TBlockHeader;
    TBlockHeader *FFirst = nullptr;
    std::size_t FCount = 0;
    std::size_t FBytes = 0;
    std::size_t FMaximum = 0;
    bool Fits(std::size_t freed, std::size_t wanted) const;
    void Link(TBlockHeader *h);
    void Unlink(TBlockHeader *h);
};

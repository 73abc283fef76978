#pragma once
// A group pool's heap of signature blocks. The workers store their items' signatures in it
// while the main thread loads candidates' signatures into it, so every call takes its lock.
// A refused block comes back null, as from the table store's heap underneath.
#include "tablestore/PrivateHeap.h"

#include <cstddef>
#include <mutex>

class TPoolHeap {
public:
    void* Alloc(std::size_t size)
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mHeap.Alloc(size);
    }
    void Free(void* block)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mHeap.Free(block);
    }
    // 0 grows as far as memory goes; tests set a bound to see refusals.
    void SetMaximumSize(std::size_t bytes)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mHeap.SetMaximumSize(bytes);
    }
    std::size_t BytesInUse() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mHeap.BytesInUse();
    }

private:
    mutable std::mutex mLock;
    TPrivateHeap mHeap;
};

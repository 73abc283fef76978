#pragma once
// Buckets of a content pool's items by key (a signature word under the level's key mask), so
// that a new item is compared only with earlier items that share a key with it: 16-bit keys for
// the image and audio sub-signatures, 32-bit keys for the video frame signatures.
//
// The item arrays live in one private heap, so emptying the index is one heap destruction.
// Not safe for concurrent use: the pools add and look up only in their comparison stage on the
// main thread, and clear when no worker is left. The lock is the pool's; nothing here takes it.
#include "tablestore/PrivateHeap.h"

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>

class TScanItem;

using TRMWLock = std::shared_mutex;

struct TSubHashBucket {
    int32_t Count = 0;
    TScanItem** Items = nullptr; // room for SubHashBucketCapacity(Count) entries
};

// The room of a bucket that holds count items: 3 for the first, then about half as much again
// per step.
int64_t SubHashBucketCapacity(int64_t count);

template <class TKey>
class TKeyBucketIndex {
public:
    TKeyBucketIndex();
    ~TKeyBucketIndex();
    TKeyBucketIndex(const TKeyBucketIndex&) = delete;
    TKeyBucketIndex& operator=(const TKeyBucketIndex&) = delete;

    // Files the item under the key; an item that finds no memory is left out of the bucket,
    // which only costs a comparison candidate.
    void Add(TKey key, TScanItem* item);
    const TSubHashBucket* Find(TKey key) const;

    enum class TRecreate { No, Yes };
    // Frees every bucket at once. Without re-creation the index keeps no heap and is only fit
    // for destruction.
    void Clear(TRecreate recreate);

    const TPrivateHeap* Heap() const { return mHeap.get(); }
    TRMWLock& Lock() { return *mLock; }

private:
    std::unique_ptr<TPrivateHeap> mHeap;
    std::map<TKey, std::unique_ptr<TSubHashBucket>> mMap;
    std::unique_ptr<TRMWLock> mLock;
};

extern template class TKeyBucketIndex<uint16_t>;
extern template class TKeyBucketIndex<uint32_t>;
using TSubHashIndex = TKeyBucketIndex<uint16_t>;
using TFrameHashIndex = TKeyBucketIndex<uint32_t>;

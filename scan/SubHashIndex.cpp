/*
 * Keeps, for each key, a growing array of the scan items added under it. Add finds or makes the
 * key's bucket and enlarges its array in the steps of kCapacities; Find hands the bucket out for
 * reading. The arrays come from a private heap, so Clear can drop them all together.
 */
#include "scan/SubHashIndex.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace {

// About 1.5 times per step up to 40,965 entries, one doubling, then 1.2 to 1.4 times: the
// large buckets of the tolerant levels grow without wasting a third of a huge array.
constexpr int64_t kCapacities[] = {
    3,         4,         6,         8,         9,         11,        13,        19,         28,
    42,        63,        94,        141,       211,       316,       474,       711,        1066,
    1599,      2398,      3597,      5395,      8092,      12138,     18207,     27310,      40965,
    81912,     98296,     134105,    174337,    226639,    294631,    383021,    497928,     647306,
    841499,    1093949,   1422134,   1848775,   2403408,   3124431,   4061760,   5280289,    6864376,
    8923689,   11600796,  15081035,  19605346,  25486950,  33133036,  43072947,  55994832,   72793282,
    94631267,  123020647, 159926842, 207904895, 270276364, 351359274, 456767057, 593797174,  771936327,
    1003517225, 1304572394, 1695944112, 2147483647,
};

} // namespace

// The smallest step that holds count, so the table must stay in rising order: 5 gives 6, 0 gives
// 0, and a count above 2147483647 gives -1.
int64_t SubHashBucketCapacity(int64_t count)
{
    if (count <= 0) return 0;
    const int64_t* found = std::lower_bound(std::begin(kCapacities), std::end(kCapacities), count);
    return found == std::end(kCapacities) ? -1 : *found;
}

template <class TKey>
TKeyBucketIndex<TKey>::TKeyBucketIndex()
    : mHeap(std::make_unique<TPrivateHeap>()), mLock(std::make_unique<TRMWLock>())
{
}

template <class TKey>
TKeyBucketIndex<TKey>::~TKeyBucketIndex() { Clear(TRecreate::No); }

template <class TKey>
void TKeyBucketIndex<TKey>::Add(TKey key, TScanItem* item)
{
    std::unique_ptr<TSubHashBucket>& slot = mMap[key];
    if (!slot) slot = std::make_unique<TSubHashBucket>();
    TSubHashBucket& bucket = *slot;
    const int64_t needed = int64_t(bucket.Count) + 1;
    // The capacity is not stored but worked out from Count, so Count must match what was
    // allocated. With 4 items the array holds 4 and a fifth grows it to 6; the sixth then fits
    // without growing.
    if (needed > SubHashBucketCapacity(bucket.Count)) {
        const int64_t capacity = SubHashBucketCapacity(needed);
        // Without a heap (cleared for good) the general heap serves, and Clear frees it.
        void* grown = nullptr;
        if (capacity > 0) {
            const std::size_t bytes = std::size_t(capacity) * sizeof(TScanItem*);
            grown = mHeap ? mHeap->ReAlloc(bucket.Items, bytes) : std::realloc(bucket.Items, bytes);
        }
        // The new item is not added and the bucket keeps those it had. A bucket just made is
        // removed, so Find does not return an empty one.
        if (!grown) {
            if (bucket.Count == 0) mMap.erase(key);
            return;
        }
        bucket.Items = static_cast<TScanItem**>(grown);
    }
    bucket.Items[bucket.Count] = item;
    bucket.Count = int32_t(needed);
}

template <class TKey>
const TSubHashBucket* TKeyBucketIndex<TKey>::Find(TKey key) const
{
    const auto found = mMap.find(key);
    return found == mMap.end() ? nullptr : found->second.get();
}

template <class TKey>
void TKeyBucketIndex<TKey>::Clear(TRecreate recreate)
{
    // Must come before the heap is reset: a missing heap is the only sign that the arrays came
    // from realloc. The two kinds never mix, as the heap changes only here, with the map emptied.
    if (!mHeap)
        for (auto& entry : mMap) std::free(entry.second->Items);
    mMap.clear();
    mHeap.reset();
    if (recreate == TRecreate::Yes) mHeap = std::make_unique<TPrivateHeap>();
}

// The member bodies are in this source file, so a further key type needs its own line here to
// link.
template class TKeyBucketIndex<uint16_t>;
template class TKeyBucketIndex<uint32_t>;

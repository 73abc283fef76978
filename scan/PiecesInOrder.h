#pragma once
// The pieces of a pool's work put back in the order of its items: sub-pool after sub-pool, each
// from its first item on, whichever worker ends its piece first. What a piece gave waits until
// every piece before it is through, so a search over the same files groups them in one order
// and gives the same groups and masters however its threads are timed.
//
// Threads: any thread ends a piece; the object's own lock guards its record. Pieces taken one at
// a time (TakeDue) keep their order only when one thread takes them all.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

template <class TPiece>
class TPiecesInOrder {
public:
    // Before the first piece: how many items each sub-pool holds, in the sub-pools' order.
    void Reset(std::vector<int32_t> counts)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mCounts = std::move(counts);
        mNext.assign(mCounts.size(), 0);
        mList = 0;
        mEnded.clear();
    }

    // Items first to last of sub-pool `list` are done with; what they gave waits for its turn.
    // A piece told twice counts once.
    void End(size_t list, int32_t first, int32_t last, TPiece piece)
    {
        std::lock_guard<std::mutex> guard(mLock);
        EndLocked(list, first, last, std::move(piece));
    }

    // The next piece in order when it has ended, taken out of the record; none otherwise.
    std::optional<TPiece> TakeDue()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return TakeDueLocked();
    }

    // Pieces ended and not yet taken.
    bool Waiting() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return !mEnded.empty();
    }

    // Whether the first piece not through has ended and a piece beyond item `last` of
    // sub-pool `list` waits: a worker that ends its pieces item by item groups them then, so
    // that what other workers ended waits no more.
    bool DueWithOthersBeyond(size_t list, int32_t last) const
    {
        std::lock_guard<std::mutex> guard(mLock);
        const size_t head = HeadLocked();
        if (head == mCounts.size() || !mEnded.count({head, mNext[head]})) return false;
        return mEnded.upper_bound({list, last}) != mEnded.end();
    }

    // Where pieces wait: from the first item not through (sub-pool, item) to the first item of
    // the last piece ended; none when nothing waits.
    struct THeld {
        std::pair<size_t, int32_t> From;
        std::pair<size_t, int32_t> To;
    };
    std::optional<THeld> Held() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mEnded.empty()) return std::nullopt;
        const size_t head = HeadLocked();
        if (head == mCounts.size()) return std::nullopt;
        return THeld{{head, mNext[head]}, mEnded.rbegin()->first};
    }

private:
    void EndLocked(size_t list, int32_t first, int32_t last, TPiece&& piece)
    {
        if (list >= mCounts.size() || first > last || first < mNext[list]) return;
        mEnded.try_emplace({list, first}, last, std::move(piece));
    }

    // The first sub-pool not yet through; the count of sub-pools when all are.
    size_t HeadLocked() const
    {
        size_t head = mList;
        while (head < mCounts.size() && mNext[head] >= mCounts[head]) ++head;
        return head;
    }

    std::optional<TPiece> TakeDueLocked()
    {
        mList = HeadLocked();
        if (mList == mCounts.size()) return std::nullopt;
        const auto at = mEnded.find({mList, mNext[mList]});
        if (at == mEnded.end()) return std::nullopt;
        mNext[mList] = at->second.first + 1;
        std::optional<TPiece> piece(std::move(at->second.second));
        mEnded.erase(at);
        return piece;
    }

    mutable std::mutex mLock;
    std::vector<int32_t> mCounts;
    std::vector<int32_t> mNext; // of each sub-pool, the first item not yet through
    size_t mList = 0;           // the first sub-pool not yet through
    // By sub-pool and first item: the last item and what the piece gave.
    std::map<std::pair<size_t, int32_t>, std::pair<int32_t, TPiece>> mEnded;
};

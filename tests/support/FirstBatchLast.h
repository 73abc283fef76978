#pragma once
// Holds a pool's first piece of work back until the others are through, without a clock.
#include "support/OpenAtEnd.h"
#include "support/Patience.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class TScanItem;

// Holds the list's first item until every item beyond the first batch has been analysed, so
// that the first batch ends last, as behind a slow disk or a large first file. It waits on that
// count, never on the clock (a hang ends the wait).
class TFirstBatchLast {
public:
    // Around the analysis of the item at `index`; firstBatchLast: the first batch's last index.
    template <class Analyse>
    void Around(int32_t index, int32_t firstBatchLast, int32_t count, Analyse analyse)
    {
        if (index == 0) {
            std::unique_lock<std::mutex> lock(mLock);
            Held = mPassed.wait_for(lock, kHangTime, [&] { return mBeyond >= count - 1 - firstBatchLast; });
        }
        analyse();
        if (index <= firstBatchLast) return;
        std::lock_guard<std::mutex> guard(mLock);
        ++mBeyond;
        mPassed.notify_all();
    }
    // In a media worker's content step.
    template <class Worker, class Analyse>
    void Around(Worker& worker, TScanItem* item, Analyse analyse)
    {
        const auto& items = *worker.Range.Items;
        const auto index = int32_t(std::find(items.begin(), items.end(), item) - items.begin());
        // Only the first batch's worker knows where that batch ends; the others are beyond it.
        Around(index, worker.Range.First == 0 ? worker.Range.Last : index - 1, int32_t(items.size()), analyse);
    }

    std::atomic<bool> Held{false}; // the first item waited until the others were through

private:
    std::mutex mLock;
    std::condition_variable mPassed;
    int32_t mBeyond = 0;
};

// Holds the workers that pass it until the test opens it, as a slow reader would (a hang ends
// the wait).
class TSlowReader {
public:
    void Pass()
    {
        std::unique_lock<std::mutex> lock(mLock);
        ++mWaiting;
        mChanged.notify_all();
        if (!mChanged.wait_for(lock, kHangTime, [&] { return mOpen; })) TimedOut = true;
        --mWaiting;
    }
    void Open()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mOpen = true;
        mChanged.notify_all();
    }
    int Waiting()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mWaiting;
    }
    std::atomic<bool> TimedOut{false};

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mOpen = false;
    int mWaiting = 0;
};

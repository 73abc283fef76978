#pragma once
// A gate for loads that run on a thread of their own: each load of an item waits at the gate
// until the test lets that item go, so a test sees the state while a slow decode is under way
// without any sleep. It records the loads begun and the results handed back, in order.
#include "support/OpenAtEnd.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

class TScanItem;

class TLoadGate {
public:
    TLoadGate() = default;
    // A load may still be passing when a test ends: its thread outlives what it was for.
    ~TLoadGate()
    {
        std::unique_lock<std::mutex> hold(mLock);
        mOpen = true;
        mChanged.notify_all();
        mChanged.wait(hold, [&] { return mPassing == 0; });
    }
    TLoadGate(const TLoadGate&) = delete;
    TLoadGate& operator=(const TLoadGate&) = delete;

    // On the loading thread: the load of the item begins, and waits for its release.
    void Pass(TScanItem* item)
    {
        std::unique_lock<std::mutex> hold(mLock);
        ++mPassing;
        mBegun.push_back(item);
        mChanged.notify_all();
        mChanged.wait(hold, [&] { return mOpen || mReleased.count(item) != 0; });
        --mPassing;
        mChanged.notify_all();
    }
    // Lets every load through, now and later: what holds the loads must not outlive a test
    // that stopped midway.
    void Open()
    {
        const std::lock_guard<std::mutex> hold(mLock);
        mOpen = true;
        mChanged.notify_all();
    }
    // Where the result arrives.
    void Finish(TScanItem* item)
    {
        const std::lock_guard<std::mutex> hold(mLock);
        mFinished.push_back(item);
        mChanged.notify_all();
    }
    void Release(TScanItem* item)
    {
        const std::lock_guard<std::mutex> hold(mLock);
        mReleased.insert(item);
        mChanged.notify_all();
    }
    std::vector<TScanItem*> Begun()
    {
        const std::lock_guard<std::mutex> hold(mLock);
        return mBegun;
    }
    std::vector<TScanItem*> Finished()
    {
        const std::lock_guard<std::mutex> hold(mLock);
        return mFinished;
    }
    void WaitUntilBegun(size_t count)
    {
        std::unique_lock<std::mutex> hold(mLock);
        mChanged.wait(hold, [&] { return mBegun.size() >= count; });
    }
    void WaitUntilFinished(size_t count)
    {
        std::unique_lock<std::mutex> hold(mLock);
        mChanged.wait(hold, [&] { return mFinished.size() >= count; });
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<TScanItem*> mBegun, mFinished;
    std::set<TScanItem*> mReleased;
    bool mOpen = false;
    int mPassing = 0;
};

using TOpenGateAtEnd = TOpenAtEnd<TLoadGate>;

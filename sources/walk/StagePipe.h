#pragma once
// One stage of a walk on a thread of its own: blocks of entries, first in first out, from one
// giving thread to the taking thread. A stop ends it: what it had not taken by then is dropped,
// unless it takes all. A pause holds it too; the giving thread keeps to its pause points while
// it waits on it.
#include "sources/walk/Listing.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace walk {

struct TStageOptions {
    // After the last entry, on the taking thread; true after a stop.
    std::function<void(bool)> AtEnd;
    // Around the taking thread's work (it reads rows through views of its own).
    std::function<void()> RegisterThread;
    std::function<void()> UnregisterThread;
};

// take: a callable on one entry, run on the taking thread.
template <class TEntry, class TTake>
class TStagePipe {
public:
    TStagePipe(IWalkControl& control, TTake take, TStageOptions options = {})
        : mControl(control), mTake(std::move(take)), mOptions(std::move(options))
    {
        mFilling.reserve(kBlock);
    }
    TStagePipe(const TStagePipe&) = delete;
    TStagePipe& operator=(const TStagePipe&) = delete;
    ~TStagePipe() { Drain(); }

    // The giving thread is the walking one, whose pause points pause it; set before the first entry.
    bool GiverPauses = false;
    // What was handed on is taken after a stop too.
    bool TakesAll = false;

    // Raises std::system_error when no thread can be made.
    void Start() { mThread = std::thread([this] { Feed(); }); }

    TEntry& Next() { return mFilling.emplace_back(); }
    // After the entry that Next gave is filled in.
    void Added()
    {
        if (mFilling.size() == kBlock) Send();
    }

    // Hands on what is left and waits until the taker has it all, or until a stop.
    void Drain()
    {
        if (!mThread.joinable()) return;
        Send();
        std::unique_lock lock(mMutex);
        mClosed = true;
        mReady.notify_one();
        WaitWithPausePoints(lock, [this] { return mFed; });
        lock.unlock();
        mThread.join();
    }

private:
    // Big enough that the two threads seldom meet on the lock, few enough to bound memory.
    static constexpr size_t kBlock = 256;
    static constexpr size_t kBlocksInFlight = 4;
    static constexpr auto kPausePollTime = std::chrono::milliseconds(20);
    using TBlock = std::vector<TEntry>;

    template <class C>
    void WaitWithPausePoints(std::unique_lock<std::mutex>& lock, C done)
    {
        while (!mRoom.wait_for(lock, kPausePollTime, done)) {
            lock.unlock();
            if (GiverPauses) mControl.PausePoint();
            else mControl.WaitWhilePaused();
            lock.lock();
        }
    }

    void Send()
    {
        if (mFilling.empty()) return;
        {
            std::unique_lock lock(mMutex);
            WaitWithPausePoints(lock, [this] { return mBlocks.size() < kBlocksInFlight || mFed; });
            if (!mFed) mBlocks.push_back(std::move(mFilling));
        }
        mReady.notify_one();
        mFilling = TBlock();
        mFilling.reserve(kBlock);
    }

    // True when it was stopped.
    bool FeedBlock(TBlock& block)
    {
        for (TEntry& entry : block) {
            mControl.WaitWhilePaused();
            if (mControl.Terminated() && !TakesAll) return true;
            mTake(entry);
        }
        return false;
    }

    void Feed()
    {
        if (mOptions.RegisterThread) mOptions.RegisterThread();
        bool stopped = false;
        while (!stopped) {
            TBlock block;
            {
                std::unique_lock lock(mMutex);
                mReady.wait(lock, [this] { return !mBlocks.empty() || mClosed; });
                if (mBlocks.empty()) break;
                block = std::move(mBlocks.front());
                mBlocks.pop_front();
            }
            mRoom.notify_one();
            stopped = FeedBlock(block);
        }
        if (mOptions.AtEnd) mOptions.AtEnd(stopped);
        if (mOptions.UnregisterThread) mOptions.UnregisterThread();
        {
            const std::lock_guard lock(mMutex);
            mFed = true;
            mBlocks.clear();
        }
        mRoom.notify_one();
    }

    IWalkControl& mControl;
    TTake mTake;
    const TStageOptions mOptions;
    TBlock mFilling; // the giving thread's alone
    std::mutex mMutex;
    std::condition_variable mReady;
    std::condition_variable mRoom;
    std::deque<TBlock> mBlocks;
    bool mClosed = false;
    bool mFed = false; // the taking thread is done: nothing more is taken
    std::thread mThread;
};

} // namespace walk

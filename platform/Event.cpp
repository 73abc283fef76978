#include "platform/Event.h"

#include <chrono>

TEvent::TEvent(bool manualReset, bool initialState) : mManualReset(manualReset), mSet(initialState) {}

void TEvent::SetEvent()
{
    // Notified under the lock: a waiter that wakes may free the event as soon as it returns.
    std::lock_guard<std::mutex> guard(mLock);
    mSet = true;
    if (mManualReset)
        mChanged.notify_all();
    else
        mChanged.notify_one();
}

void TEvent::ResetEvent()
{
    std::lock_guard<std::mutex> guard(mLock);
    mSet = false;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> guard(mLock);
    const auto isSet = [this] { return mSet; };
    if (timeoutMs == INFINITE)
        mChanged.wait(guard, isSet);
    else if (!mChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs), isSet))
        return TWaitResult::wrTimeout;
    if (!mManualReset) mSet = false;
    return TWaitResult::wrSignaled;
}

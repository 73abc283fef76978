#pragma once
// An event between threads: set, reset, and waited on with or without a time limit.
// A manual-reset event stays set until reset; an auto-reset one lets one waiter through and
// resets itself. Every operation may come from any thread.
#include <condition_variable>
#include <cstdint>
#include <mutex>

constexpr uint32_t INFINITE = 0xFFFFFFFFu; // wait without a time limit

enum class TWaitResult { wrSignaled, wrTimeout };

class TEvent {
public:
    TEvent(bool manualReset, bool initialState);
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    // Waits until the event is set or timeoutMs milliseconds have passed (INFINITE: no limit).
    TWaitResult WaitFor(uint32_t timeoutMs);

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    const bool mManualReset;
    bool mSet;
};

#pragma once
// A thread that waits an interval and then posts a window message: once and ends (mode 0),
// once per Start (mode 1), or every interval (any other mode). It needs no message loop and is
// started, stopped and re-armed from any thread; it only posts, never sends, so it never waits
// for the receiver. It always frees itself when it ends: its owner never deletes it, ends it
// with TerminateAndWake, and does not touch a mode 0 timer once it may have fired.
// Other threads write the waiting time (atomic) before they set the wake event; the thread
// reads it each time it begins a wait. The target and message are behind their own lock.
// Start, Stop and TerminateAndWake hold mCallLock until they are done with the timer, and the
// timer takes it before it frees itself, so it never goes while one of them still runs. After
// TerminateAndWake nothing more is posted: the owner may then free the target control.
#include "platform/Event.h"
#include "platform/Messages.h"
#include "platform/Thread.h"
#include "platform/WinControl.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class TTimerEx final : public TThread {
public:
    // Builds the thread running and idle, waiting for Start.
    TTimerEx(int32_t mode, uint32_t intervalMs, bool freeOnTerminate);

    void SetPostMessage(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    void SetPostMessageControl(const TWinControl* control, uint32_t message, uintptr_t wParam, intptr_t lParam);
    // Arms the timer; on an armed timer only the tag changes.
    void Start(int32_t tag);
    void Stop();
    void TerminateAndWake();
    int32_t Tag() const { return mTag.load(); }

protected:
    void Execute() override;

private:
    ~TTimerEx() override; // only the thread itself deletes a timer
    void Wake() { mWake.SetEvent(); }

    TEvent mWake{true, false};
    std::atomic<int32_t> mTag{0};
    const uint32_t mInterval;
    std::atomic<uint32_t> mWaitTime{INFINITE};
    const int32_t mMode;

    std::mutex mCallLock;
    std::mutex mTargetLock;
    const TWinControl* mTargetControl = nullptr;
    HWND mTargetWindow = 0;
    uint32_t mMessage = 0;
    uintptr_t mWParam = 0;
    intptr_t mLParam = 0;
};

#include "foundation/Timerex.h"

TTimerEx::TTimerEx(int32_t mode, uint32_t intervalMs, bool freeOnTerminate)
    : TThread(true), mInterval(intervalMs), mMode(mode)
{
    SetFreeOnTerminate(freeOnTerminate);
    SetFreeOnTerminate(true); // nobody holds a timer to free it later
    TThread::Start();         // every field is set: the body may run from here on
}

TTimerEx::~TTimerEx()
{
    {
        // A Start, Stop or TerminateAndWake of another thread may still be on its way out.
        const std::lock_guard<std::mutex> hold(mCallLock);
    }
    Terminate();
    Wake();
    if (!IsCurrentThread()) WaitFor(); // the body still uses the event
}

void TTimerEx::SetPostMessage(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    std::lock_guard<std::mutex> guard(mTargetLock);
    mTargetWindow = window;
    mMessage = message;
    mWParam = wParam;
    mLParam = lParam;
}

void TTimerEx::SetPostMessageControl(const TWinControl* control, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    std::lock_guard<std::mutex> guard(mTargetLock);
    mTargetControl = control;
    mMessage = message;
    mWParam = wParam;
    mLParam = lParam;
}

void TTimerEx::Start(int32_t tag)
{
    const std::lock_guard<std::mutex> hold(mCallLock);
    mTag = tag;
    if (mWaitTime.load() != mInterval) {
        mWaitTime = mInterval;
        Wake();
    }
}

void TTimerEx::Stop()
{
    const std::lock_guard<std::mutex> hold(mCallLock);
    if (mWaitTime.load() != INFINITE) {
        mWaitTime = INFINITE;
        Wake();
    }
}

void TTimerEx::TerminateAndWake()
{
    const std::lock_guard<std::mutex> hold(mCallLock);
    {
        // Waits for a firing under way; none can reach the targets after this.
        std::lock_guard<std::mutex> guard(mTargetLock);
        mTargetControl = nullptr;
        mTargetWindow = 0;
    }
    Terminate();
    Wake();
}

void TTimerEx::Execute()
{
    while (!Terminated()) {
        if (mWake.WaitFor(mWaitTime.load()) == TWaitResult::wrSignaled) {
            // Start, Stop or the end: wait again with the waiting time as it is now.
            mWake.ResetEvent();
            continue;
        }
        if (mMode == 1)
            mWaitTime = INFINITE;
        else if (mMode == 0)
            Terminate();

        std::lock_guard<std::mutex> guard(mTargetLock);
        if (mTargetWindow != 0) PostMessage(mTargetWindow, mMessage, mWParam, mLParam);
        if (mTargetControl != nullptr) PostMessage(mTargetControl->Handle(), mMessage, mWParam, mLParam);
    }
}

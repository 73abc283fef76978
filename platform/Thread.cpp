#include "platform/Thread.h"

#include "platform/Messages.h"

#include <unistd.h>

TThread::TThread(bool createSuspended) : mCreateSuspended(createSuspended) {}

TThread::~TThread()
{
    if (!mThread.joinable()) return;
    if (IsCurrentThread()) {
        mThread.detach();
        return;
    }
    Terminate();
    WaitFor();
}

void TThread::AfterConstruction()
{
    if (!mCreateSuspended) Start();
}

void TThread::Start()
{
    std::lock_guard<std::mutex> guard(mStartLock);
    if (mStarted.exchange(true)) return;
    mThread = std::thread(&TThread::Run, this);
}

int TThread::WaitFor()
{
    std::lock_guard<std::mutex> guard(mJoinLock);
    if (mThread.joinable() && !IsCurrentThread()) {
        // A body blocked in Synchronize would otherwise wait for this very thread.
        if (IsMainThread()) ServeSynchronize([this] { return mRunDone.load(); });
        mThread.join();
    }
    return ReturnValue.load();
}

std::exception_ptr TThread::FatalException() const
{
    return mFinished.load() ? mFatal : nullptr;
}

void TThread::Run()
{
    {
        std::lock_guard<std::mutex> guard(mStartLock); // mThread is stored once this is free
    }
    mThreadId = static_cast<uint32_t>(gettid());
    try {
        Execute();
    } catch (...) {
        mFatal = std::current_exception();
    }
    const bool freeIt = mFreeOnTerminate.load();
    mFinished = true;
    if (OnTerminate) {
        try {
            Synchronize(OnTerminate);
        } catch (...) {
            // The owner's notification failed; the thread ends all the same.
        }
    }
    if (freeIt) {
        mThread.detach();
        delete this;
        return;
    }
    mRunDone = true; // nothing of the object is used after this
    WakeSynchronizeWaiters();
}

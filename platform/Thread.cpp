#include "platform/Thread.h"

#include "platform/Messages.h"

#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
std::atomic<TPriorityTaker> gPriorityTaker{nullptr};
} // namespace

void SetPriorityTaker(TPriorityTaker taker) { gPriorityTaker = taker; }

int LowerCurrentThreadPriority(int32_t level)
{
    if (level <= 0) {
        sched_param param{};
        return pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    }
    const int nice = level == 1 ? 19 : level == 2 ? 10 : 0;
    // On Linux a thread's id names that thread alone to the nice calls.
    const id_t self = static_cast<id_t>(gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, self);
    if (current == -1 && errno != 0) return errno;
    if (nice <= current) return 0;
    return setpriority(PRIO_PROCESS, self, nice) == 0 ? 0 : errno;
}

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
    const TPriorityTaker taker = gPriorityTaker.load();
    mPriorityError = taker ? taker(*this, mPriority.load()) : LowerCurrentThreadPriority(mPriority.load());
    mThreadId = static_cast<uint32_t>(gettid()); // after the priority: a reader of it finds it set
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

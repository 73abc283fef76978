#pragma once
// Threads of our own over std::thread, with the life cycle the workers rely on:
// - a thread is built suspended or running; running ones are built with NewThread, which
//   starts the body only once the whole object exists; Start runs a suspended one;
// - Terminate only raises a flag that the body polls; WaitFor joins and gives ReturnValue;
// - with FreeOnTerminate the object deletes itself when its body returns: its owner then
//   neither deletes it nor waits for it, and must not touch it once it may have ended;
// - OnTerminate, set before the body can end, runs on the main thread (Synchronize) after the
//   body; WaitFor on the main thread runs the thread's synchronous calls, this one included,
//   while it waits.
// An exception that leaves the body ends the thread and is kept in FatalException.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

class TThread {
public:
    explicit TThread(bool createSuspended);
    // Joins a body that still runs (after Terminate); subclasses whose body uses their own
    // fields stop it in their own destructor first.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Runs the body of a thread built suspended; later calls do nothing.
    void Start();
    void Terminate() { mTerminated = true; }
    bool Terminated() const { return mTerminated.load(); }
    bool Started() const { return mStarted.load(); }
    bool Finished() const { return mFinished.load(); }
    // Waits for the body to return and gives ReturnValue; at once when it never started or
    // when called from the thread itself. On the main thread it serves Synchronize meanwhile.
    int WaitFor();

    void SetFreeOnTerminate(bool on) { mFreeOnTerminate = on; }
    bool FreeOnTerminate() const { return mFreeOnTerminate.load(); }
    // The system's id of the thread once it runs, 0 before.
    uint32_t ThreadID() const { return mThreadId.load(); }
    std::exception_ptr FatalException() const;
    // The body's priority, set before the thread starts: 0 idle, 1 lowest, 2 below normal,
    // 3 and above normal. Only ever lowered: raising one needs a privilege the program lacks.
    void SetPriority(int32_t level) { mPriority = level; }
    // 0, or the system's error when the body's priority could not be set.
    int PriorityError() const { return mPriorityError.load(); }

    std::function<void()> OnTerminate;

protected:
    virtual void Execute() = 0;
    bool IsCurrentThread() const { return std::this_thread::get_id() == mThread.get_id(); }

    std::atomic<int> ReturnValue{0};

private:
    void Run();
    void AfterConstruction();

    template <class T, class... A>
    friend T* NewThread(A&&... args);

    const bool mCreateSuspended;
    std::mutex mStartLock; // Start stores mThread before the body may use it
    std::mutex mJoinLock;
    std::thread mThread;
    std::atomic<bool> mStarted{false};
    std::atomic<bool> mTerminated{false};
    std::atomic<bool> mFinished{false};
    std::atomic<bool> mRunDone{false}; // the body and OnTerminate are over (kept threads only)
    std::atomic<bool> mFreeOnTerminate{false};
    std::atomic<uint32_t> mThreadId{0};
    std::atomic<int32_t> mPriority{3};
    std::atomic<int> mPriorityError{0};
    std::exception_ptr mFatal; // written by the body before mFinished
};

// Lowers the calling thread's priority to the level (see TThread::SetPriority); 0 when done or
// nothing to do, else the system's error.
int LowerCurrentThreadPriority(int32_t level);

// What a thread's body calls, on its own thread, to take the priority it was given; its result
// is the thread's PriorityError. LowerCurrentThreadPriority unless another is set (tests, which
// see each thread's level without asking the system); null sets that one back.
using TPriorityTaker = int (*)(const TThread& thread, int32_t level);
void SetPriorityTaker(TPriorityTaker taker);

// Builds a thread and starts it unless it was built suspended.
template <class T, class... A>
T* NewThread(A&&... args)
{
    T* thread = new T(std::forward<A>(args)...);
    thread->AfterConstruction();
    return thread;
}

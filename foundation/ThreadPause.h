#pragma once
// Base of the worker threads: a worker can be stopped between two units of work and let go
// on later without ending it. The controller and the worker agree through PauseState
// (0 running, 1 pause asked, 2 the worker is at its pause point) and a manual-reset event on
// which the worker waits there (set = run). Neither is behind a lock: PauseState is atomic,
// the event pointer is atomic and, once made, lives as long as the object.
// The worker holds no lock of its own while it waits in PauseManual.
// TerminateAndResume holds mCallLock until it is done with the worker, and a worker that frees
// itself takes it before its event goes, so it never goes under that call.
#include "platform/Event.h"
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class TThreadPause : public TThread {
public:
    // withEvent false leaves the thread without an event until its first Pause.
    TThreadPause(bool withEvent, bool createSuspended);
    // Wakes a worker that waits at its pause point and waits for it to end before the event goes.
    ~TThreadPause() override;

    // Asks the worker to stop at its next pause point (controller, or the worker itself).
    void Pause();
    void Resume();
    // Ends the thread: a worker waiting at its pause point wakes and finds itself terminated.
    void TerminateAndResume();
    void SetLogging(bool on) { mLogPauses = on; }
    uint64_t StartTick() const { return mStartTick; }

    std::atomic<int32_t> PauseState{0};

protected:
    // The worker's pause point: waits until resumed, then PauseState is 0 again.
    void PauseManual();
    // For a helper thread of the worker: waits while a pause is asked or held.
    void WaitWhilePaused();

private:
    void SetPauseEvent();

    std::mutex mCallLock;
    std::atomic<TEvent*> mPauseEvent{nullptr};
    std::atomic<bool> mLogPauses{true};
    const uint64_t mStartTick;
};

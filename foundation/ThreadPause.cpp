#include "foundation/ThreadPause.h"

#include "foundation/Logs.h"
#include "platform/Clock.h"

constexpr QLatin1String kSourceUnit("ThreadPause");

namespace {

void LogPausePoint(int32_t line, const QString& message)
{
    if (auto logs = GetLogs())
        logs->Log(kSourceUnit, line, QStringLiteral("PauseManual"), message, llInfo, QString(), -1);
}

} // namespace

TThreadPause::TThreadPause(bool withEvent, bool createSuspended)
    : TThread(createSuspended), mStartTick(MonotonicMs())
{
    if (withEvent) mPauseEvent = new TEvent(true, true);
}

TThreadPause::~TThreadPause()
{
    if (!IsCurrentThread()) {
        TerminateAndResume();
        WaitFor();
    } else {
        // Freeing itself: a TerminateAndResume that ended it may still be setting the event.
        const std::lock_guard<std::mutex> hold(mCallLock);
    }
    delete mPauseEvent.load();
}

void TThreadPause::Pause()
{
    // The event is reset before the state says "pause": a worker that sees 1 must not find
    // the event still set and run through its pause point.
    TEvent* event = mPauseEvent.load();
    if (event != nullptr) {
        event->ResetEvent();
    } else {
        auto* fresh = new TEvent(true, false);
        if (mPauseEvent.compare_exchange_strong(event, fresh))
            event = fresh;
        else {
            delete fresh;
            event->ResetEvent();
        }
    }
    PauseState = 1;
}

void TThreadPause::SetPauseEvent()
{
    if (TEvent* event = mPauseEvent.load()) event->SetEvent();
}

void TThreadPause::Resume() { SetPauseEvent(); }

void TThreadPause::TerminateAndResume()
{
    const std::lock_guard<std::mutex> hold(mCallLock);
    Terminate();
    SetPauseEvent();
}

void TThreadPause::PauseManual()
{
    if (mLogPauses.load()) LogPausePoint(51, QStringLiteral("Thread pausing"));
    if (TEvent* event = mPauseEvent.load()) event->WaitFor(INFINITE);
    if (mLogPauses.load()) LogPausePoint(56, QStringLiteral("Thread resuming"));
    // A pause asked again since the resume stays asked.
    int32_t pausing = 2;
    PauseState.compare_exchange_strong(pausing, 0);
}

void TThreadPause::WaitWhilePaused()
{
    if (PauseState.load() == 0) return;
    if (TEvent* event = mPauseEvent.load()) event->WaitFor(INFINITE);
}

#pragma once
// The end of the session (SIGTERM, SIGINT, SIGHUP) for the whole run, taken from the start's
// first step: a logout during a slow start still ends the run as closing the main window does,
// with the settings written back and the log packed. Until the main window's loop runs, a
// request is kept: the start asks for it between its steps and ends at the first point where
// it can end in order. While no handler of its own is set (the start, and after the window's
// loop), a request closes the open boxes as cancelled, and every box shown after it as soon as
// it shows: their callers go on to the end in order, where the box would keep a logout waiting.
// Main thread only; one at a time.
#include "platform/EndSignals.h"

#include <functional>
#include <memory>

class QObject;

class TEndOfSession {
public:
    TEndOfSession();
    ~TEndOfSession();
    TEndOfSession(const TEndOfSession&) = delete;
    TEndOfSession& operator=(const TEndOfSession&) = delete;

    // The signal that asked for the end, 0 while none did; what came so far is read now.
    int Requested();
    // While set, a signal reaches it from the event loop as soon as it comes, and the boxes are
    // the handler's to close.
    void SetOnRequest(std::function<void(int signal)> onRequest);

private:
    // After a request, with no handler set: every box closes as cancelled, the open ones now.
    void CloseBoxes();

    int mSignal = 0;
    std::function<void(int)> mOnRequest;
    std::unique_ptr<QObject> mBoxCloser; // set while boxes close as they show
    TEndSignals mSignals;
};

// Closes the open modal boxes, the top one first, each as cancelled.
void CloseOpenBoxes();

// The run's, null while there is none.
TEndOfSession* RunEndOfSession();
// The run's request (TEndOfSession::Requested), 0 without one.
int EndOfSessionRequested();
// The log's entry for a request, written where it is acted on: once in a run, the first time
// the log is open for it.
void LogEndOfSession(int signal);

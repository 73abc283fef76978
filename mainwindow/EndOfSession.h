#pragma once
// The end of the session (SIGTERM, SIGINT, SIGHUP) for the whole run, taken from the start's
// first step: a logout during a slow start still ends the run as closing the main window does,
// with the settings written back and the log packed. Until the main window's loop runs, a
// request is only kept: the start asks for it between its steps and ends at the first point
// where it can end in order. Main thread only; one at a time.
#include "platform/EndSignals.h"

#include <functional>

class TEndOfSession {
public:
    TEndOfSession();
    ~TEndOfSession();
    TEndOfSession(const TEndOfSession&) = delete;
    TEndOfSession& operator=(const TEndOfSession&) = delete;

    // The signal that asked for the end, 0 while none did; what came so far is read now.
    int Requested();
    // While set, a signal reaches it from the event loop as soon as it comes.
    void SetOnRequest(std::function<void(int signal)> onRequest);

private:
    int mSignal = 0;
    std::function<void(int)> mOnRequest;
    TEndSignals mSignals;
};

// The run's, null while there is none.
TEndOfSession* RunEndOfSession();
// The run's request (TEndOfSession::Requested), 0 without one.
int EndOfSessionRequested();
// The log's entry for a request, written where it is acted on.
void LogEndOfSession(int signal);

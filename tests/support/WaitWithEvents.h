#pragma once
// The tests' wait on a condition while Qt's events run, in place of QTest::qWaitFor: the far
// deadline of a hang by default, and an end at once when an exception escaped an event handler
// (which has failed the running test, and what it waits for may never come).
#include "support/EscapedExceptions.h"
#include "support/Patience.h"

#include <QTest>

#include <utility>

// True once `done` holds; false when it never did within `ms`, or after an escaped exception.
template <class Done>
bool WaitWithEvents(Done&& done, int ms = kHangMs)
{
    // As QTest::qWaitFor runs them between two looks: events, deferred deletions, a short rest.
    return WaitRunning(std::forward<Done>(done), ms, [] { QTest::qWait(10); });
}

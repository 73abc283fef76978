#pragma once
// An exception that escapes an event handler is reported by the program's application object in
// an error box. In a test that box fails the test with the exception's text, whichever provider
// answers it: the one nobody asked for (UnaskedBoxes.h) or a test's own fake (MsgDlgFake.h), and
// ends the test's waits.
#include <QElapsedTimer>
#include <QString>

#include <gtest/gtest.h>

#include <atomic>

// True while the application object reports such an exception; set by the boxes of the programs
// that have one (the engine's test programs have none).
inline bool (*ReportingAnEscapedException)() = nullptr;

// The test that such an exception failed last.
inline std::atomic<const ::testing::TestInfo*> FailedOnAnEscapedExceptionLast{nullptr};

// True when the box with `text` reports an escaped exception, which then failed the running test.
inline bool FailedOnAnEscapedException(const QString& text)
{
    if (!ReportingAnEscapedException || !ReportingAnEscapedException()) return false;
    ADD_FAILURE() << "An exception escaped an event handler; the program's error box says: " << text.toStdString();
    FailedOnAnEscapedExceptionLast = ::testing::UnitTest::GetInstance()->current_test_info();
    return true;
}

// True once an escaped exception failed the running test.
inline bool AnExceptionEscapedInThisTest()
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test && FailedOnAnEscapedExceptionLast.load() == test;
}

// Runs `step` (the events, as the caller needs them run) until `done` holds. False when it never
// did within `ms` (a hang), and at once when an exception escaped an event handler in the running
// test: that test has failed with the exception's text, and what it waits for may never come.
template <class Done, class Step>
bool WaitRunning(Done&& done, int ms, Step&& step)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (AnExceptionEscapedInThisTest() || timer.elapsed() > ms) return false;
        step();
    }
    return true;
}

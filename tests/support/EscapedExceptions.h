#pragma once
// An exception that escapes an event handler is reported by the program's application object in
// an error box. In a test that box fails the test with the exception's text, whichever provider
// answers it: the one nobody asked for (UnaskedBoxes.h) or a test's own fake (MsgDlgFake.h).
#include <QString>

#include <gtest/gtest.h>

// True while the application object reports such an exception; set by the boxes of the programs
// that have one (the engine's test programs have none).
inline bool (*ReportingAnEscapedException)() = nullptr;

// True when the box with `text` reports an escaped exception, which then failed the running test.
inline bool FailedOnAnEscapedException(const QString& text)
{
    if (!ReportingAnEscapedException || !ReportingAnEscapedException()) return false;
    ADD_FAILURE() << "An exception escaped an event handler; the program's error box says: " << text.toStdString();
    return true;
}

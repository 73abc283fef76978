#pragma once
// The process-wide log, in a folder of the test's own while the capture lives.
#include "foundation/Logs.h"
#include "support/LogReader.h"
#include "support/TempDir.h"

#include <memory>

class TLogCapture {
public:
    TLogCapture() { SetLogs(std::make_shared<TLogs>(3, mDir.Path())); }
    ~TLogCapture() { FreeLogs(); }
    // The entries written so far; the log is closed to read them.
    QStringList Entries()
    {
        FreeLogs();
        return ReadLogFolder(mDir.Path()).Records;
    }

private:
    TTestDir mDir;
};

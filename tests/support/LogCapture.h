#pragma once
// The process-wide log, in a folder of the test's own while the capture lives.
#include "foundation/Logs.h"
#include "support/LogReader.h"
#include "support/TempDir.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

class TLogCapture {
public:
    // `levelIndex` is the log's detail setting, 0 to 3.
    explicit TLogCapture(int levelIndex = 3) { SetLogs(std::make_shared<TLogs>(levelIndex, mDir.Path())); }
    ~TLogCapture() { FreeLogs(); }
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;

    // The entries written so far; the log is closed to read them.
    QStringList Entries()
    {
        FreeLogs();
        const TLogContent log = ReadLogFolder(mDir.Path());
        EXPECT_TRUE(log.Ok) << log.Error.toStdString();
        return log.Records;
    }
    // The entries of one level ("Warning", "Error", "Init").
    QStringList Of(const QString& level) { return Entries().filter(QLatin1Char('[') + level + QStringLiteral("]  ")); }
    // The entries written by one source unit.
    QStringList FromUnit(const QString& unit)
    {
        return Entries().filter(QStringLiteral("File:\"") + unit + QLatin1Char('"'));
    }

private:
    TTestDir mDir;
};

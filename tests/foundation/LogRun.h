#pragma once
// A log run for one test: opened in a folder, written by the test, closed (packed) and read back.
#include "foundation/Logs.h"
#include "support/LogReader.h"
#include "support/TempDir.h"

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

namespace logrun {

// Opens a log in `dir`, lets `body` write to it, closes it (packing it) and returns the
// records read back from the .dat file, which is unpacked first.
inline QStringList RunLog(const TTestDir& dir, int level, const std::function<void(TLogs&)>& body, bool* zipped = nullptr)
{
    {
        TLogs log(level, dir.Path());
        body(log);
    }
    if (zipped) *zipped = QFile::exists(dir.File(QStringLiteral("Logs.zip")));
    const TLogContent content = ReadLogFolder(dir.Path());
    EXPECT_TRUE(content.Ok) << content.Error.toStdString();
    return content.Records;
}

// The records that carry `message` on their "Desc: " line.
inline QStringList WithMessage(const QStringList& records, const QString& message)
{
    QStringList out;
    for (const QString& r : records)
        if (r.contains(QStringLiteral("\r\nDesc: ") + message + QStringLiteral("\r\n"))) out << r;
    return out;
}

} // namespace logrun

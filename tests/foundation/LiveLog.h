#pragma once
// A process-wide log in a temporary folder for one test, read back while it is still open
// (every entry is written as soon as it is logged).
#include "foundation/Logs.h"
#include "support/LogReader.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

class TLiveLog {
public:
    TLiveLog() { SetLogs(std::make_shared<TLogs>(3, mDir.Path())); }
    ~TLiveLog() { FreeLogs(); }

    // Every record so far.
    QStringList Records() const
    {
        const TLogContent content = ReadLogFile(mDir.File(QStringLiteral("Logs.dat")));
        EXPECT_TRUE(content.Ok) << content.Error.toStdString();
        return content.Records;
    }

    // "Begin Step n" and "End Step n" of the start-up step `function`, in order.
    QStringList Steps(const QString& function) const
    {
        const QString head = QStringLiteral("Fct:\"") + function + QStringLiteral("\"\r\nDesc: ");
        QStringList out;
        for (const QString& r : Records()) {
            const QString desc = r.section(head, 1).section(QLatin1Char('\r'), 0, 0);
            if (desc.startsWith(QStringLiteral("Begin Step ")) || desc.startsWith(QStringLiteral("End Step ")))
                out << desc;
        }
        return out;
    }

    // The records whose "Desc: " line carries `message`.
    QStringList With(const QString& message) const
    {
        QStringList out;
        for (const QString& r : Records())
            if (r.contains(QStringLiteral("\r\nDesc: ") + message + QStringLiteral("\r\n"))) out << r;
        return out;
    }

private:
    TTestDir mDir;
};

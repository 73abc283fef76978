#pragma once
// A stand-in for the 7-Zip program: a shell script in a test folder that records how it was
// started (its arguments one per line, and apart for arguments that may hold a line feed, such
// as a path in the temporary folder; its standard input, its process, session and terminal
// numbers) into files beside it, then runs the test's own lines.
#include "support/TempDir.h"

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

inline QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

inline bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

class TFakeSevenZip {
public:
    // `tail`: shell lines run after the recording ("$@" still holds the arguments).
    explicit TFakeSevenZip(const QByteArray& tail = QByteArray())
    {
        // Quoted for the shell whatever the temporary folder's path holds.
        const QByteArray dir = QFile::encodeName(mDir.Path()).replace('\'', "'\\''");
        const QByteArray script = "#!/bin/sh\n"
                                  "out='" + dir + "'\n"
                                  "printf '%s\\n' \"$@\" > \"$out/argv\"\n"
                                  "printf '%s\\0' \"$@\" > \"$out/args\"\n"
                                  "cat > \"$out/stdin\"\n"
                                  "read -r stat < /proc/$$/stat\n"
                                  "echo \"$$ $(echo \"$stat\" | cut -d' ' -f6,7)\" > \"$out/process\"\n" +
                                  tail + "\n";
        EXPECT_TRUE(WriteAll(Program(), script));
        EXPECT_TRUE(QFile::setPermissions(Program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QString Program() const { return mDir.File(QStringLiteral("7zz")); }
    QString File(const QString& name) const { return mDir.File(name); }
    QByteArray Arguments() const { return ReadAll(File(QStringLiteral("argv"))); }
    QList<QByteArray> ArgumentList() const
    {
        QList<QByteArray> list = ReadAll(File(QStringLiteral("args"))).split('\0');
        list.removeLast(); // after the last one's end
        return list;
    }
    QByteArray Input() const { return ReadAll(File(QStringLiteral("stdin"))); }
    // "pid session tty": a session leader without a terminal reads "N N 0".
    QByteArray Process() const { return ReadAll(File(QStringLiteral("process"))).trimmed(); }

private:
    TTestDir mDir;
};

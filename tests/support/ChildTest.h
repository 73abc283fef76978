#pragma once
// Runs one disabled test of the running test program in a process of its own, for behaviour
// that needs a second process (locks held across processes, signals). The child test reads
// what it needs from the environment given here.
#include "support/Patience.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

// Starts `test` ("Suite.DISABLED_Name") with the extra "NAME=value" variables; the caller waits.
inline void StartChildTest(QProcess& process, const QString& test, const QStringList& environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& pair : environment) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        env.insert(pair.left(eq), pair.mid(eq + 1));
    }
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + test});
}

// The child's exit code once it ended; -1 when it did not end normally in time, -2 when it
// ran no test (a filter that matches nothing passes silently otherwise).
inline int WaitChildTest(QProcess& process, QByteArray* output = nullptr)
{
    const bool ended = process.waitForFinished(kHangMs);
    const QByteArray said = process.readAll();
    if (output) *output = said;
    if (!ended) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (process.exitStatus() != QProcess::NormalExit) return -1;
    if (process.exitCode() == 0 && !said.contains("[  PASSED  ] 1 test.")) return -2;
    return process.exitCode();
}

inline int RunChildTest(const QString& test, const QStringList& environment, QByteArray* output = nullptr)
{
    QProcess process;
    StartChildTest(process, test, environment);
    return WaitChildTest(process, output);
}

#include "startup/ProgramEntry.h"

#include "foundation/Logs.h"
#include "mainwindow/Main.h"
#include "platform/Registry.h"
#include "settings/Settings.h"
#include "support/ChildTest.h"
#include "support/FsFixtures.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "support/Patience.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

// The program in a process of its own: the main window runs until a signal ends it. Its log
// and settings go below SV_END_DIR; "ready" appears there once the window's loop runs.
TEST(EndOfSession, DISABLED_Child)
{
    const QString dir = qEnvironmentVariable("SV_END_DIR");
    ASSERT_FALSE(dir.isEmpty());
    settings::SetDefaultSettings(true);
    TEntrySteps steps = DefaultEntrySteps([] { RunMainWindowLoop({}); });
    steps.RunStartup = [&](TStartup&, const QString&) {
        SetLogs(std::make_shared<TLogs>(2, dir + QStringLiteral("/logs")));
        return true;
    };
    steps.RunMainWindow = [&] {
        QTimer::singleShot(0, [&] { fixtures::Write(dir + QStringLiteral("/ready"), "1"); });
        RunMainWindowLoop({});
    };
    steps.RegistrySaveStep1 = [&] { RegistrySaveStep1At(dir + QStringLiteral("/key")); };
    EXPECT_EQ(ProgramEntry(QString(), steps), 0);
}

TEST(EndOfSession, TermIntAndHupEndTheRunLikeClosingTheMainWindow)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        TTestDir dir;
        QProcess child;
        StartChildTest(child, QStringLiteral("EndOfSession.DISABLED_Child"),
                       {QStringLiteral("SV_END_DIR=") + dir.Path()});
        ASSERT_TRUE(child.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        while (!fixtures::Exists(dir.File(QStringLiteral("ready"))) && waited.elapsed() < kHangMs &&
               child.state() == QProcess::Running)
            QThread::msleep(20);
        ASSERT_TRUE(fixtures::Exists(dir.File(QStringLiteral("ready")))) << child.readAll().constData();
        ASSERT_EQ(kill(static_cast<pid_t>(child.processId()), signal), 0);
        QByteArray output;
        EXPECT_EQ(WaitChildTest(child, &output), 0) << output.constData();

        // Settings written back, log closed and packed.
        TRegistry reg(dir.File(QStringLiteral("key")));
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\"), false));
        EXPECT_EQ(reg.ReadString(QStringLiteral("Version")), QStringLiteral("8.001"));
        EXPECT_FALSE(fixtures::Exists(dir.File(QStringLiteral("logs/Logs.dat"))));
        EXPECT_TRUE(fixtures::Exists(dir.File(QStringLiteral("logs/Logs.zip"))));
        const TLogContent log = ReadLogFolder(dir.File(QStringLiteral("logs")));
        ASSERT_TRUE(log.Ok) << log.Error.toStdString();
        const QString all = log.Records.join(QString());
        EXPECT_TRUE(all.contains(QStringLiteral("Desc: End of session requested\r\nDump: [Signal=") +
                                 QString::number(signal) + QLatin1Char(']')));
        EXPECT_TRUE(all.contains(QStringLiteral("<End of logs>")));
    }
}

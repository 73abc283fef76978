// The program started again while it runs, under the same home: the second start says so and
// ends, and the running one's files stay as they are.
#include "foundation/LibSpec.h"
#include "startup/InitExe.h"
#include "support/EnvVar.h"
#include "support/FsFixtures.h"
#include "support/LogReader.h"
#include "support/Patience.h"
#include "support/TempDir.h"
#include "ProgramBelow.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

struct stat StatOf(const QString& path)
{
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0) st.st_ino = 0;
    return st;
}

} // namespace

// The second start, ended by SIGTERM at its box (the box that says the program runs), leaves the
// first's log where it writes it (the same file, not shorter), the packed log that was there and
// the first's temporary files; the first logs on into its file to its end, and packs it whole.
TEST(SecondStart, LeavesTheRunningProgramsLogAndFilesAsTheyAre)
{
    TTestDir dir;
    QProcess first;
    ASSERT_TRUE(StartProgramBelow(first, dir.Path(), false));
    const TEnvVar data("XDG_DATA_HOME", QFile::encodeName(dir.File(QStringLiteral("data"))));
    const QString folder = GetAppDataDirFor(CurrentBuild());
    // The table store's folder is made after the single-instance lock is taken.
    QElapsedTimer waited;
    waited.start();
    while (!fixtures::Exists(folder + QStringLiteral("/DB")) && waited.elapsed() < kHangMs &&
           first.state() == QProcess::Running)
        QThread::msleep(20);
    ASSERT_TRUE(fixtures::Exists(folder + QStringLiteral("/DB"))) << first.readAll().constData();

    const QString logPath = folder + QStringLiteral("/Logs.dat");
    const QString zipPath = folder + QStringLiteral("/Logs.zip");
    const QString tempPath = folder + QStringLiteral("/Temp/in use");
    const struct stat log = StatOf(logPath);
    ASSERT_NE(log.st_ino, 0u);
    fixtures::Write(zipPath, "the last session's log");
    fixtures::Write(tempPath, "the first's");
    const struct stat zip = StatOf(zipPath);

    QProcess second;
    ASSERT_TRUE(StartProgramBelow(second, dir.Path(), true));
    const bool ended = second.waitForFinished(kHangMs);
    if (!ended) second.kill();
    ASSERT_TRUE(ended);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), ssStepFailed) << second.readAll().constData();

    const struct stat logAfter = StatOf(logPath);
    EXPECT_EQ(logAfter.st_ino, log.st_ino);
    EXPECT_GE(logAfter.st_size, log.st_size);
    EXPECT_EQ(StatOf(zipPath).st_ino, zip.st_ino);
    EXPECT_EQ(fixtures::Read(zipPath), QByteArray("the last session's log"));
    EXPECT_EQ(fixtures::Read(tempPath), QByteArray("the first's"));

    ASSERT_EQ(first.state(), QProcess::Running) << first.readAll().constData();
    ASSERT_EQ(kill(static_cast<pid_t>(first.processId()), SIGTERM), 0);
    const bool firstEnded = first.waitForFinished(kHangMs);
    if (!firstEnded) first.kill();
    ASSERT_TRUE(firstEnded);
    EXPECT_EQ(first.exitCode(), 0) << first.readAll().constData();
    EXPECT_FALSE(fixtures::Exists(logPath));
    const TLogContent packed = ReadLogFolder(folder);
    ASSERT_TRUE(packed.Ok) << packed.Error.toStdString();
    const QString records = packed.Records.join(QString());
    EXPECT_EQ(records.count(QStringLiteral("<Beginning of logs>")), 1);
    EXPECT_TRUE(records.contains(QStringLiteral("Fct:\"PrepareDBStep1\"")));
    EXPECT_EQ(records.count(QStringLiteral("Desc: End of session requested\r\nDump: [Signal=15]")), 1);
    EXPECT_TRUE(records.contains(QStringLiteral("<End of logs>")));
}

// The program started again while it runs, under the same home: the second start says so and
// ends, and the running one's files stay as they are, whatever its runtime and temporary
// folders. A start after a session that was killed keeps that session's log.
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "startup/InitExeSteps.h"
#include "startup/ProgramEntry.h"
#include "support/ChildTest.h"
#include "support/EnvVar.h"
#include "support/FsFixtures.h"
#include "support/LogReader.h"
#include "support/MsgDlgFake.h"
#include "support/OwnLanguage.h"
#include "support/Patience.h"
#include "support/TempDir.h"
#include "ProgramBelow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct stat StatOf(const QString& path)
{
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0) st.st_ino = 0;
    return st;
}

// The program below `dir`, once its table store's folder is made: after it took the
// single-instance lock and opened its log.
void StartFirst(QProcess& first, const QString& dir, const QString& folder)
{
    ASSERT_TRUE(StartProgramBelow(first, dir, false));
    QElapsedTimer waited;
    waited.start();
    while (!fixtures::Exists(folder + QStringLiteral("/DB")) && waited.elapsed() < kHangMs &&
           first.state() == QProcess::Running)
        QThread::msleep(20);
    ASSERT_TRUE(fixtures::Exists(folder + QStringLiteral("/DB"))) << first.readAll().constData();
}

// The running program's files that a second start must leave alone.
class TFirstsFiles {
public:
    explicit TFirstsFiles(const QString& folder)
        : mLogPath(folder + QStringLiteral("/Logs.dat")), mZipPath(folder + QStringLiteral("/Logs.zip")),
          mTempPath(folder + QStringLiteral("/Temp/in use"))
    {
        mLog = StatOf(mLogPath);
        // What an earlier session's packed log would be, had the first start not removed it.
        fixtures::Write(mZipPath, "a packed log");
        fixtures::Write(mTempPath, "the first's");
        mZip = StatOf(mZipPath);
    }
    bool Made() const { return mLog.st_ino != 0 && mZip.st_ino != 0; }
    void ExpectAsTheyWere() const
    {
        const struct stat log = StatOf(mLogPath);
        EXPECT_EQ(log.st_ino, mLog.st_ino);
        EXPECT_GE(log.st_size, mLog.st_size);
        EXPECT_EQ(StatOf(mZipPath).st_ino, mZip.st_ino);
        EXPECT_EQ(fixtures::Read(mZipPath), QByteArray("a packed log"));
        EXPECT_EQ(fixtures::Read(mTempPath), QByteArray("the first's"));
    }

private:
    QString mLogPath;
    QString mZipPath;
    QString mTempPath;
    struct stat mLog {};
    struct stat mZip {};
};

// Ends the first with SIGTERM, as a session's end does: it logs on into its own file to its end,
// and packs it whole.
void EndFirst(QProcess& first, const QString& folder)
{
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAll().constData();
    ASSERT_EQ(kill(static_cast<pid_t>(first.processId()), SIGTERM), 0);
    const bool ended = first.waitForFinished(kHangMs);
    if (!ended) first.kill();
    ASSERT_TRUE(ended);
    EXPECT_EQ(first.exitCode(), 0) << first.readAll().constData();
    EXPECT_FALSE(fixtures::Exists(folder + QStringLiteral("/Logs.dat")));
    const TLogContent packed = ReadLogFolder(folder);
    ASSERT_TRUE(packed.Ok) << packed.Error.toStdString();
    const QString records = packed.Records.join(QString());
    EXPECT_EQ(records.count(QStringLiteral("<Beginning of logs>")), 1);
    EXPECT_TRUE(records.contains(QStringLiteral("Fct:\"PrepareDBStep1\"")));
    EXPECT_EQ(records.count(QStringLiteral("Desc: End of session requested\r\nDump: [Signal=15]")), 1);
    EXPECT_TRUE(records.contains(QStringLiteral("<End of logs>")));
}

} // namespace

// The program's start steps in this process, under the home below SV_DIR (the folders
// StartProgramBelow gives the program) with SV_TMPDIR as its temporary folder and SV_RUNTIME as
// its runtime folder (none when empty). The boxes it shows (kind and first line) and the entry's
// status go to SV_DIR/report.
TEST(SecondStart, DISABLED_Child)
{
    const QString dir = qEnvironmentVariable("SV_DIR");
    ASSERT_FALSE(dir.isEmpty());
    for (const auto& [name, below] : {std::pair{"HOME", "home"}, std::pair{"XDG_CONFIG_HOME", "config"},
                                      std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CACHE_HOME", "cache"}})
        qputenv(name, QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(below)));
    qputenv("TMPDIR", qgetenv("SV_TMPDIR"));
    if (qEnvironmentVariableIsEmpty("SV_RUNTIME"))
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", qgetenv("SV_RUNTIME"));
    // The data folder is read once per process: nothing may have asked for it before.
    ASSERT_EQ(GetAppDataDir(), GetAppDataDirFor(CurrentBuild()));

    const TOwnLanguage english;
    TFakeMsgDlg box;
    QStringList report;
    TStartupSteps s = DefaultStartupSteps();
    s.PrepareLang = [] {};
    TEntrySteps steps = DefaultEntrySteps([&] { report << QStringLiteral("main window"); });
    steps.RunStartup = [&](TStartup& run, const QString& text) { return RunStartupWith(run, text, s); };
    const int status = ProgramEntry(QString(), steps);
    for (const TFakeMsgDlg::TCall& call : box.Calls)
        report << QString::number(static_cast<int>(call.Kind)) + QLatin1Char(' ') +
                      call.Text.section(QLatin1Char('\r'), 0, 0);
    report << QStringLiteral("status %1").arg(status);
    fixtures::Write(dir + QStringLiteral("/report"), report.join(QLatin1Char('\n')).toUtf8());
}

// A second start under the same home finds the lock of the data folder that the running program
// holds, from the same shell or another (another runtime folder, or none usable): it says that
// the program runs and ends (the program itself ended by SIGTERM at its box), and leaves the
// first's log where it writes it (the same file, not shorter), the packed log there and the
// first's temporary files. A start that cannot use the lock file at all cannot tell whether
// another runs: it says so, and touches nothing either. The first logs on into its file to its
// end, and packs it whole.
TEST(SecondStart, LeavesTheRunningProgramsLogAndFilesAsTheyAre)
{
    TTestDir dir;
    const TEnvVar data("XDG_DATA_HOME", QFile::encodeName(dir.File(QStringLiteral("data"))));
    const QString folder = GetAppDataDirFor(CurrentBuild());
    QProcess first;
    ASSERT_NO_FATAL_FAILURE(StartFirst(first, dir.Path(), folder));
    const TFirstsFiles files(folder);
    ASSERT_TRUE(files.Made());

    // A desktop session's runtime folder; a temporary folder of another shell; one where the
    // runtime folder cannot be made (its name taken by a file).
    const QString run = dir.File(QStringLiteral("run"));
    const QString otherTmp = dir.File(QStringLiteral("other tmp"));
    const QString takenTmp = dir.File(QStringLiteral("taken tmp"));
    ASSERT_EQ(mkdir(QFile::encodeName(run).constData(), 0700), 0);
    ASSERT_TRUE(QDir().mkpath(otherTmp));
    ASSERT_TRUE(QDir().mkpath(takenTmp));
    fixtures::Write(takenTmp + QStringLiteral("/sorvane-runtime-") + QString::number(geteuid()), "a file");
    const QString lock = SingleInstanceLockPath(folder, CurrentBuild());
    const QString held = QStringLiteral("%1 Sorvane has already started.").arg(int(MsgDlgKind::Warning));
    const QString unusable =
        QStringLiteral("%1 Sorvane cannot make sure that it runs only once and stops.").arg(int(MsgDlgKind::Error));
    const struct {
        const char* Name;
        QString Tmp;
        QString Runtime;
        bool LockUnusable; // a link in place of the lock file
        QString Box;       // empty: the program itself, from the first's shell
    } cases[] = {
        {"the program from the same shell", QString(), QString(), false, QString()},
        {"desktop session", otherTmp, run, false, held},
        {"shell without a runtime folder", otherTmp, QString(), false, held},
        {"no runtime folder usable", takenTmp, QString(), false, held},
        {"lock file unusable", otherTmp, run, true, unusable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Box.isEmpty()) {
            QProcess second;
            ASSERT_TRUE(StartProgramBelow(second, dir.Path(), true));
            const bool ended = second.waitForFinished(kHangMs);
            if (!ended) second.kill();
            ASSERT_TRUE(ended);
            EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(second.exitCode(), ssStepFailed) << second.readAll().constData();
            files.ExpectAsTheyWere();
            continue;
        }
        const QString aside = lock + QStringLiteral(".aside");
        if (c.LockUnusable) {
            ASSERT_EQ(rename(QFile::encodeName(lock).constData(), QFile::encodeName(aside).constData()), 0);
            ASSERT_EQ(symlink("elsewhere", QFile::encodeName(lock).constData()), 0);
        }
        QByteArray output;
        const int child = RunChildTest(QStringLiteral("SecondStart.DISABLED_Child"),
                                       {QStringLiteral("SV_DIR=") + dir.Path(), QStringLiteral("SV_TMPDIR=") + c.Tmp,
                                        QStringLiteral("SV_RUNTIME=") + c.Runtime},
                                       &output);
        if (c.LockUnusable) {
            ASSERT_EQ(unlink(QFile::encodeName(lock).constData()), 0);
            ASSERT_EQ(rename(QFile::encodeName(aside).constData(), QFile::encodeName(lock).constData()), 0);
        }
        EXPECT_EQ(child, 0) << output.constData();
        EXPECT_EQ(QString::fromUtf8(fixtures::Read(dir.File(QStringLiteral("report")))).split(QLatin1Char('\n')),
                  (QStringList{c.Box, QStringLiteral("status %1").arg(ssStepFailed)}));
        files.ExpectAsTheyWere();
    }
    EndFirst(first, folder);
}

// A session killed outright leaves its log; the next start keeps it packed beside its own and
// says where in its log. A start after an ordered end finds nothing to keep, and leaves the kept
// log as it is.
TEST(SecondStart, KeepsTheLogOfASessionThatWasKilled)
{
    TTestDir dir;
    const TEnvVar data("XDG_DATA_HOME", QFile::encodeName(dir.File(QStringLiteral("data"))));
    const QString folder = GetAppDataDirFor(CurrentBuild());
    const QString kept = folder + QLatin1Char('/') + QLatin1String(logfile::kUnendedArchive);
    QProcess killed;
    ASSERT_NO_FATAL_FAILURE(StartFirst(killed, dir.Path(), folder));
    ASSERT_EQ(kill(static_cast<pid_t>(killed.processId()), SIGKILL), 0);
    ASSERT_TRUE(killed.waitForFinished(kHangMs));

    for (const bool afterKill : {true, false}) {
        SCOPED_TRACE(afterKill ? "after the kill" : "after an ordered end");
        fixtures::Write(dir.File(QStringLiteral("kept before")), fixtures::Read(kept));
        QProcess next;
        ASSERT_TRUE(StartProgramBelow(next, dir.Path(), true));
        const bool ended = next.waitForFinished(kHangMs);
        if (!ended) next.kill();
        ASSERT_TRUE(ended);
        EXPECT_EQ(next.exitCode(), 0) << next.readAll().constData();

        const TLogContent own = ReadLogFolder(folder);
        ASSERT_TRUE(own.Ok) << own.Error.toStdString();
        const QString said = QStringLiteral("Desc: The log of the last session, which did not end in order, is "
                                            "kept\r\nDump: [") +
                             kept + QLatin1Char(']');
        EXPECT_EQ(own.Records.join(QString()).count(said), afterKill ? 1 : 0);
        QFile::remove(folder + QStringLiteral("/Logs.dat")); // read back from its archive
        if (!afterKill) {
            // The kept log stays as it was until another session does not end in order.
            EXPECT_EQ(fixtures::Read(kept), fixtures::Read(dir.File(QStringLiteral("kept before"))));
            continue;
        }
        const QString unpacked = dir.File(QStringLiteral("unpacked"));
        ASSERT_TRUE(QDir().mkpath(unpacked));
        const TLogContent log = ReadLogArchive(kept, unpacked);
        ASSERT_TRUE(log.Ok) << log.Error.toStdString();
        const QString records = log.Records.join(QString());
        EXPECT_EQ(records.count(QStringLiteral("<Beginning of logs>")), 1);
        EXPECT_TRUE(records.contains(QStringLiteral("Fct:\"PrepareDBStep1\"")));
        EXPECT_FALSE(records.contains(QStringLiteral("<End of logs>")));
    }
}

#include "startup/InitExeSteps.h"

#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "settings/Settings.h"
#include "startup/ProgramEntry.h"
#include "support/LogReader.h"
#include "support/MsgDlgFake.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// What a run of the whole entry did.
struct TSequenceRun {
    int Result = -1;
    QStringList Calls;    // steps and releases in the order they ran
    QStringList Steps;    // "Begin Step 1 InstallLibs", ... from the log
    bool Uninstall = false;
    int32_t CacheAgeToDB = -1;
    int Windows = 0;
    int Saves = 0;
    bool LogPacked = false; // closed and packed when the run ended
};

// The step entries of the log: "Begin Step 1 InstallLibs", "End Step 1 InstallLibs", ...
QStringList StepEntries(const QStringList& records)
{
    static const QRegularExpression step(
        QStringLiteral("^\\[Init\\].*  File:\"InitExe\"  Ln:\\d+  Fct:\"(\\w+)\"\r\nDesc: ((Begin|End) Step \\d+)\r\n"));
    QStringList out;
    for (const QString& r : records) {
        const QRegularExpressionMatch m = step.match(r);
        if (m.hasMatch()) out << m.captured(2) + QLatin1Char(' ') + m.captured(1);
    }
    return out;
}

// Fakes for the steps that need the outside world; the log, the command line, the table store
// step and the cache purge are the real ones. `stopAt` names the step that reports failure
// (with `stopAnswer` where it answers a number), `throwAt` the one that throws; `endSignal`
// asks for the end of the session from the first step on; `lock` is what the single-instance
// lock is found to be.
TSequenceRun RunEntry(const QString& commandLine, const QString& stopAt, const QString& throwAt = QString(),
                      int32_t stopAnswer = 1, int endSignal = 0, TInstanceLock lock = TInstanceLock::Taken)
{
    TSequenceRun run;
    auto call = [&](const QString& name) {
        run.Calls << name;
        if (name == throwAt)
            throw ExceptionEx(QStringLiteral("InitExe"), 1, name, QStringLiteral("step threw"), llError, QString(), -1);
        return name == stopAt;
    };
    auto logged = [&](const QString& name) {
        LogStepBegin(1, name);
        const bool stop = call(name);
        if (!stop) LogStepEnd(2, name);
        return stop;
    };
    TStartupSteps s = DefaultStartupSteps();
    s.TakeSingleInstance = [&](TStartup& startup) {
        call(QStringLiteral("TakeSingleInstance"));
        startup.Instance = lock;
    };
    s.PrepareWorkingDirectoryStep1 = [&] { return call(QStringLiteral("PrepareWorkingDirectoryStep1")) ? stopAnswer : 0; };
    s.PrepareLogsStep1 = [&] {
        call(QStringLiteral("PrepareLogsStep1"));
        PrepareLogsStep1();
    };
    s.PrepareWorkingDirectoryStep2 = [&] { return call(QStringLiteral("PrepareWorkingDirectoryStep2")) ? stopAnswer : 0; };
    s.InstallLibs = [&] { return logged(QStringLiteral("InstallLibs")) ? stopAnswer : 0; };
    s.RegistryLoadStep1 = [&] { logged(QStringLiteral("RegistryLoadStep1")); };
    s.PrepareLang = [&] { logged(QStringLiteral("PrepareLang")); };
    s.CheckSingleInstance = [&](TStartup&) { return call(QStringLiteral("CheckSingleInstance")); };
    s.PrepareDBStep1 = [&](bool uninstall, int32_t age) {
        if (call(QStringLiteral("PrepareDBStep1"))) return stopAnswer;
        run.Uninstall = uninstall;
        run.CacheAgeToDB = age;
        return PrepareDBStep1(uninstall, age);
    };
    s.CreateHttp = [&] { call(QStringLiteral("CreateHttp")); };
    s.DeleteCacheTooOld = [&](TStartup& startup) {
        call(QStringLiteral("DeleteCacheTooOld"));
        DeleteCacheTooOld(startup, QString());
    };
    s.ReadWindowsVersion = [&] { call(QStringLiteral("ReadWindowsVersion")); };
    s.DeleteTempGuidDir = [&] { call(QStringLiteral("DeleteTempGuidDir")); };
    s.MMFStartup = [&] { call(QStringLiteral("MMFStartup")); };
    s.UnixNow = [] { return 2000000000u; };
    s.EndRequested = [endSignal] { return endSignal; };

    TReleaseSteps r = DefaultReleaseSteps();
    r.MMFShutdown = [&] { run.Calls << QStringLiteral("MMFShutdown"); };
    r.FreeHttp = [&] { run.Calls << QStringLiteral("FreeHttp"); };
    r.FreeLogs = [&] {
        run.Calls << QStringLiteral("FreeLogs");
        FreeLogs();
    };
    r.UnloadAVcodec = [&] { run.Calls << QStringLiteral("UnloadAVcodec"); };

    TEntrySteps entry;
    entry.RunStartup = [&](TStartup& startup, const QString& text) { return RunStartupWith(startup, text, s); };
    entry.RunMainWindow = [&] { ++run.Windows; };
    entry.RegistrySaveStep1 = [&] { ++run.Saves; };
    entry.ReleaseStartup = [&](TStartup& startup) { return ReleaseStartupWith(startup, r); };

    StartupStepCounter = 0;
    // Reading a packed log back leaves its Logs.dat behind.
    QFile::remove(GetAppDataDir() + QStringLiteral("/Logs.zip"));
    QFile::remove(GetAppDataDir() + QStringLiteral("/Logs.dat"));
    run.Result = ProgramEntry(commandLine, entry);
    run.LogPacked = !QFile::exists(GetAppDataDir() + QStringLiteral("/Logs.dat")) &&
                    QFile::exists(GetAppDataDir() + QStringLiteral("/Logs.zip"));
    const TLogContent log = ReadLogFolder(GetAppDataDir());
    if (log.Ok) run.Steps = StepEntries(log.Records);
    return run;
}

QStringList Words(const char* text) { return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts); }

const char kAllSteps[] = "PrepareWorkingDirectoryStep1 TakeSingleInstance PrepareLogsStep1 PrepareWorkingDirectoryStep2 InstallLibs "
                         "RegistryLoadStep1 PrepareLang CheckSingleInstance PrepareDBStep1 CreateHttp "
                         "DeleteCacheTooOld ReadWindowsVersion";
// A start that does not hold the lock: only what its message needs.
const char kSecondSteps[] = "PrepareWorkingDirectoryStep1 TakeSingleInstance RegistryLoadStep1 PrepareLang CheckSingleInstance";
const char kRelease[] = "MMFShutdown FreeHttp FreeLogs UnloadAVcodec";

QStringList Upto(const QString& last)
{
    const QStringList all = Words(kAllSteps);
    return all.mid(0, all.indexOf(last) + 1);
}

} // namespace

TEST(StartupSequence, StepsRunInOrderWithOneCounterAndStopAtTheFirstFailure)
{
    const QStringList ordinarySteps = {
        "End Step 0 PrepareLogsStep1", "Begin Step 1 InstallLibs", "End Step 1 InstallLibs",
        "Begin Step 2 RegistryLoadStep1", "End Step 2 RegistryLoadStep1", "Begin Step 3 PrepareLang",
        "End Step 3 PrepareLang", "Begin Step 4 PrepareDBStep1", "End Step 4 PrepareDBStep1"};
    const struct {
        const char* Name;
        QString CommandLine;
        QString StopAt;
        int32_t NextCheck; // stored next purge check
        QStringList Calls;
        bool Window;
        QStringList Steps;
        int32_t StopAnswer = 1;
        int Exit = ssStepFailed; // the run's exit status
        TInstanceLock Lock = TInstanceLock::Taken;
    } cases[] = {
        {"ordinary", QString(), QString(), 2000000001, Upto("ReadWindowsVersion") + Words("MMFStartup"), true,
         ordinarySteps, 1, 0},
        {"purge due", QString(), QString(), 1999999999, Upto("ReadWindowsVersion") + Words("MMFStartup"), true,
         ordinarySteps + QStringList{"Begin Step 5 DeleteCacheTooOld", "End Step 5 DeleteCacheTooOld"}, 1, 0},
        {"uninstall", QStringLiteral("-x Uninstall=yes"), QString(), 2000000001,
         Upto("ReadWindowsVersion") + Words("DeleteTempGuidDir"), false, ordinarySteps, 1, 0},
        {"data folder", QString(), QStringLiteral("PrepareWorkingDirectoryStep1"), 2000000001,
         Upto("PrepareWorkingDirectoryStep1"), false, {}},
        {"temporary folder", QString(), QStringLiteral("PrepareWorkingDirectoryStep2"), 2000000001,
         Upto("PrepareWorkingDirectoryStep2"), false, {"End Step 0 PrepareLogsStep1"}},
        {"archives", QString(), QStringLiteral("InstallLibs"), 2000000001, Upto("InstallLibs"), false,
         {"End Step 0 PrepareLogsStep1", "Begin Step 1 InstallLibs"}},
        {"archives on a full disk", QString(), QStringLiteral("InstallLibs"), 2000000001, Upto("InstallLibs"), false,
         {"End Step 0 PrepareLogsStep1", "Begin Step 1 InstallLibs"}, kStepDataDiskFull, ssDataDiskFull},
        // Another start runs: no log of its own, nor anything else that would touch the other's
        // files, only what its message needs.
        // Nor does a start that cannot tell whether another runs.
        {"second instance", QString(), QStringLiteral("CheckSingleInstance"), 2000000001, Words(kSecondSteps), false,
         {}, 1, ssStepFailed, TInstanceLock::HeldElsewhere},
        {"lock that cannot be used", QString(), QStringLiteral("CheckSingleInstance"), 2000000001, Words(kSecondSteps),
         false, {}, 1, ssStepFailed, TInstanceLock::Failed},
        {"table store on a full disk", QString(), QStringLiteral("PrepareDBStep1"), 2000000001,
         Upto("PrepareDBStep1"), false, ordinarySteps.mid(0, 7), kStepDataDiskFull, ssDataDiskFull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeMsgDlg box;
        settings::SetDefaultSettings(true);
        settings::NumStarts = 7;
        settings::NextCheckDeleteCacheTooOld = c.NextCheck;
        const TSequenceRun run = RunEntry(c.CommandLine, c.StopAt, QString(), c.StopAnswer, 0, c.Lock);
        EXPECT_EQ(run.Result, c.Exit);
        EXPECT_EQ(run.Calls, c.Calls + Words(kRelease));
        EXPECT_EQ(run.Windows, c.Window ? 1 : 0);
        EXPECT_EQ(run.Saves, c.Window ? 1 : 0);
        if (!c.StopAt.isEmpty() && c.StopAt != QStringLiteral("CheckSingleInstance")) continue;
        EXPECT_EQ(settings::NumStarts.load(), 8); // in memory; saved only by a normal exit
        if (c.Calls.contains(QStringLiteral("PrepareDBStep1"))) {
            EXPECT_EQ(run.Uninstall, !c.CommandLine.isEmpty());
            EXPECT_EQ(run.CacheAgeToDB, c.NextCheck < 2000000000 ? 180 : 0);
        }
        EXPECT_EQ(run.Steps, c.Steps);
        EXPECT_EQ(run.LogPacked, c.Lock == TInstanceLock::Taken);
        EXPECT_TRUE(box.Calls.empty());
    }
}

TEST(StartupSequence, NothingIsLoggedBeforeTheLogExists)
{
    TFakeMsgDlg box;
    const TSequenceRun run = RunEntry(QString(), QStringLiteral("PrepareWorkingDirectoryStep1"));
    EXPECT_TRUE(run.Steps.isEmpty());
    EXPECT_FALSE(run.LogPacked);
}

TEST(StartupSequence, ReleaseRunsInItsOrderAfterAStepThrew)
{
    for (const char* step : {"InstallLibs", "PrepareLang", "CreateHttp"}) {
        SCOPED_TRACE(step);
        TFakeMsgDlg box;
        settings::SetDefaultSettings(true);
        const TSequenceRun run = RunEntry(QString(), QString(), QLatin1String(step));
        EXPECT_EQ(run.Result, 1);
        EXPECT_EQ(run.Calls, Upto(QLatin1String(step)) + Words(kRelease));
        EXPECT_EQ(run.Windows, 0);
        EXPECT_EQ(run.Saves, 0);
        ASSERT_EQ(box.Calls.size(), 1u);
        EXPECT_TRUE(box.Calls[0].Text.endsWith(QStringLiteral("\"step threw\"")));
        // The log was still open for the exception's entry and closed after it.
        EXPECT_TRUE(run.LogPacked);
    }
}

// The end of the session asked for from the first step ends the start once the settings are
// loaded, with them written back; an uninstall run goes on to its end, which writes nothing, and
// so does a second start, whose settings are the running one's, to its message.
TEST(StartupSequence, AnEndOfSessionEndsTheStartOnceTheSettingsAreLoaded)
{
    const struct {
        const char* Name;
        QString CommandLine;
        QStringList Calls;
        int Saves;
        TInstanceLock Lock = TInstanceLock::Taken;
        int Exit = 0;
    } cases[] = {
        {"ordinary", QString(), Upto("RegistryLoadStep1"), 1},
        {"uninstall", QStringLiteral("Uninstall=yes"), Upto("ReadWindowsVersion") + Words("DeleteTempGuidDir"), 0},
        {"second instance", QString(), Words(kSecondSteps), 0, TInstanceLock::HeldElsewhere, ssStepFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeMsgDlg box;
        settings::SetDefaultSettings(true);
        const bool second = c.Lock == TInstanceLock::HeldElsewhere;
        const TSequenceRun run = RunEntry(c.CommandLine, second ? QStringLiteral("CheckSingleInstance") : QString(),
                                          QString(), 1, SIGTERM, c.Lock);
        EXPECT_EQ(run.Result, c.Exit);
        EXPECT_EQ(run.Calls, c.Calls + Words(kRelease));
        EXPECT_EQ(run.Windows, 0);
        EXPECT_EQ(run.Saves, c.Saves);
        EXPECT_EQ(run.LogPacked, !second);
        EXPECT_TRUE(box.Calls.empty());
    }
}

TEST(StartupSequence, DefaultReleaseFreesTheHttpObjectAndTheLog)
{
    TStartup startup;
    ClearStartup(startup);
    TStartupSteps s = DefaultStartupSteps();
    s.CreateHttp();
    SetLogs(std::make_shared<TLogs>(2, GetAppDataDir()));
    ASSERT_NE(GetHttp(), nullptr);
    EXPECT_EQ(ReleaseStartup(startup), 0);
    EXPECT_EQ(GetHttp(), nullptr);
    EXPECT_EQ(GetLogs(), nullptr);
    EXPECT_EQ(ReleaseStartup(startup), 0); // nothing left: every release is guarded
}

TEST(StartupSequence, CachePurgeScheduleEveryThirtyDays)
{
    constexpr uint32_t kPeriod = 2592000;
    const struct {
        const char* Name;
        uint32_t Next;     // stored next check
        int32_t AgeSetting;
        uint32_t Now;
        int32_t CacheAge;  // this run's
        uint32_t NextAfter;
    } cases[] = {
        {"first run", 0, 180, 1000000, 0, 1000000 + kPeriod},
        {"due", 999999, 180, 1000000, 180, 1000000 + kPeriod},
        {"due, age 0", 999999, 0, 1000000, 0, 1000000 + kPeriod},
        {"now equals next", 1000000, 180, 1000000, 0, 1000000},
        {"not yet", 1000001, 180, 1000000, 0, 1000001},
        // Beyond 2038 the stored value is negative as a signed integer: compared unsigned.
        {"after 2038", 0x90000000u, 180, 0x80000000u, 0, 0x90000000u},
        {"after 2038, due", 0x80000000u, 180, 0x90000000u, 180, 0x90000000u + kPeriod},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        settings::NextCheckDeleteCacheTooOld = static_cast<int32_t>(c.Next);
        settings::DeleteCacheTooOld = c.AgeSetting;
        EXPECT_EQ(ScheduleCachePurge(c.Now), c.CacheAge);
        EXPECT_EQ(static_cast<uint32_t>(settings::NextCheckDeleteCacheTooOld.load()), c.NextAfter);
    }
    settings::SetDefaultSettings(true);
}

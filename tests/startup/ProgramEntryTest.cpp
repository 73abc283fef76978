/*
 * Runs ProgramEntry with steps made here in place of the real ones, so that a failure can be
 * raised in the startup, the main window or the settings write-back. RunEntry builds those steps,
 * counts their calls and reads the log folder once the entry has returned. The tests then compare
 * the exit status, the counts, the error entries and the boxes caught by TFakeMsgDlg, which is
 * created before the entry runs.
 */
#include "startup/ProgramEntry.h"

#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "support/LogReader.h"
#include "support/MsgDlgFake.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

enum class Throw { Nothing, Ex, Std, Other };
enum class Where { Startup, MainWindow, Save };

void Raise(Throw what)
{
    switch (what) {
    case Throw::Nothing: return;
    case Throw::Ex:
        // The 42 and the 5 come back in the log entry, as Ln:42 and GetLastError()=0x5.
        throw ExceptionEx(QStringLiteral("InitExe"), 42, QStringLiteral("Step"), QStringLiteral("step broke"), 4,
                          QStringLiteral("/data"), 5);
    case Throw::Std: throw std::runtime_error("std broke");
    case Throw::Other: throw 7;
    }
}

struct TRun {
    int Result = -1;
    int Releases = 0;
    int Saves = 0;
    int Windows = 0;
    QStringList Records;
};

TRun RunEntry(const TTestDir& dir, Throw what, Where where, bool startupOk = true)
{
    TRun run;
    TEntrySteps steps;
    steps.RunStartup = [&](TStartup& startup, const QString&) {
        // The log is set up before anything is raised, or a failure in the startup would have no
        // log to go to.
        SetLogs(std::make_shared<TLogs>(2, dir.Path()));
        if (where == Where::Startup) Raise(what);
        // The entry turns Stopped into the exit status when the startup returns false.
        if (!startupOk) startup.Stopped = ssDataDiskFull;
        return startupOk;
    };
    steps.RunMainWindow = [&] {
        ++run.Windows;
        if (where == Where::MainWindow) Raise(what);
    };
    steps.RegistrySaveStep1 = [&] {
        ++run.Saves;
        if (where == Where::Save) Raise(what);
    };
    steps.ReleaseStartup = [&](TStartup&) {
        ++run.Releases;
        // Ends the log inside the release step, because the folder is read as soon as ProgramEntry
        // has returned.
        FreeLogs();
        return 0;
    };
    run.Result = ProgramEntry(QString(), steps);
    const TLogContent log = ReadLogFolder(dir.Path());
    EXPECT_TRUE(log.Ok) << log.Error.toStdString();
    run.Records = log.Records;
    return run;
}

QStringList Errors(const QStringList& records)
{
    QStringList out;
    for (const QString& r : records)
        if (r.startsWith(QStringLiteral("[Error]"))) out << r;
    return out;
}

} // namespace

TEST(ProgramEntry, EveryEscapingExceptionIsOneEntryOneBoxAndARelease)
{
    const struct {
        Throw what;
        Where where;
        QString shown;   // text between the quotes of the box
        QString logged;  // a part of the one error entry
    } cases[] = {
        {Throw::Ex, Where::Startup, QStringLiteral("step broke"),
         QStringLiteral("File:\"InitExe\"  Ln:42  Fct:\"Step\"\r\nDesc: step broke\r\nGetLastError()=0x5: ")},
        {Throw::Std, Where::MainWindow, QStringLiteral("std broke"),
         QStringLiteral("File:\"Sorvane\"  Ln:104  Fct:\"wWinMain\"\r\nDesc: std broke\r\nDump: [std broke]\r\n")},
        {Throw::Other, Where::Save, QStringLiteral("Generic exception ...!"),
         QStringLiteral("File:\"Sorvane\"  Ln:111  Fct:\"wWinMain\"\r\nDesc: Generic exception ...!\r\n\r\n")},
    };
    for (const auto& c : cases) {
        TTestDir dir;
        TFakeMsgDlg box;
        const TRun run = RunEntry(dir, c.what, c.where);
        EXPECT_EQ(run.Result, 1);
        EXPECT_EQ(run.Releases, 1);
        // The counter goes up before the throw, so a write-back that fails still counts as 1.
        EXPECT_EQ(run.Saves, c.where == Where::Save ? 1 : 0); // no write-back after a failure
        ASSERT_EQ(box.Calls.size(), 1u) << c.shown.toStdString();
        EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Error);
        // No language is set in these runs, so the box has the heading that the last test gets
        // after FreeLang.
        EXPECT_EQ(box.Calls[0].Text,
                  QStringLiteral("An error occurred.\r\n\r\n\"") + c.shown + QLatin1Char('"'));
        const QStringList errors = Errors(run.Records);
        ASSERT_EQ(errors.size(), 1) << c.shown.toStdString();
        EXPECT_TRUE(errors[0].contains(c.logged)) << errors[0].toStdString();
    }
}

// A stopped start says why through the exit status, with no box of the entry's own.
TEST(ProgramEntry, NormalAndStoppedRuns)
{
    for (bool startupOk : {true, false}) {
        TTestDir dir;
        TFakeMsgDlg box;
        const TRun run = RunEntry(dir, Throw::Nothing, Where::Startup, startupOk);
        EXPECT_EQ(run.Result, startupOk ? 0 : int(ssDataDiskFull));
        EXPECT_EQ(run.Releases, 1);
        EXPECT_EQ(run.Windows, startupOk ? 1 : 0);
        EXPECT_EQ(run.Saves, startupOk ? 1 : 0);
        EXPECT_TRUE(box.Calls.empty());
        EXPECT_TRUE(Errors(run.Records).isEmpty());
    }
}

TEST(ProgramEntry, ErrorBoxHeadingComesFromTheLanguageOnceLoaded)
{
    TTestDir dir;
    TFakeMsgDlg box;
    auto lang = std::make_shared<TLang>(dir.Path(), QString::fromLatin1(kProductMarkerText));
    ASSERT_TRUE(lang->SetSourceMode(3)); // the program's own table
    SetLang(lang);
    ShowErrorBox(QStringLiteral("x"));
    FreeLang();
    // The local pointer still holds the language here: the heading follows what SetLang and
    // FreeLang set, not the life of the object.
    ShowErrorBox(QStringLiteral("y"));
    ASSERT_EQ(box.Calls.size(), 2u);
    EXPECT_EQ(box.Calls[0].Text,
              QStringLiteral("An unexpected error occurred during program execution.\r\n\r\n\"x\""));
    EXPECT_EQ(box.Calls[1].Text, QStringLiteral("An error occurred.\r\n\r\n\"y\""));
}

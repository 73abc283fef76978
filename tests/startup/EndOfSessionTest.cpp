#include "startup/ProgramEntry.h"

#include "foundation/BuildInfo.h"
#include "foundation/DiskInfo.h"
#include "foundation/LibSpec.h"
#include "foundation/DiskGroups.h"
#include "foundation/Crashfiles.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "image/pools/ScanFileImage.h"
#include "foundation/forms/MsgDlgForm.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainScanConfig.h"
#include "mainwindow/MainSettingsPages.h"
#include "mainwindow/TickFolder.h"
#include "platform/Registry.h"
#include "scan/Scan.h"
#include "scan/ScanTabs.h"
#include "settings/Settings.h"
#include "sources/PrepareGroupPool.h"
#include "sources/forms/DiskView.h"
#include "sources/forms/PrepareGroupPoolForm.h"
#include "sources/forms/TreeEx.h"
#include "startup/InitExeDB.h"
#include "startup/InitExeSteps.h"
#include "tablestore/DBLiteDesc.h"
#include "support/ChildTest.h"
#include "support/EnvVar.h"
#include "support/FsFixtures.h"
#include "support/LoadGate.h"
#include "support/LogReader.h"
#include "support/OwnLanguage.h"
#include "support/ProgressSearch.h"
#include "support/TempDir.h"
#include "support/Patience.h"
#include "support/SilentServer.h"
#include "support/SourceDir.h"
#include "support/SshfsFolder.h"
#include "support/StartOnFolders.h"
#include "support/WaitWithEvents.h"
#include "ProgramBelow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>

// The program in a process of its own: the main window runs until a signal ends it. Its log
// and settings go below SV_END_DIR; "ready" appears there once the window's loop runs.
TEST(EndOfSession, DISABLED_Child)
{
    const QString dir = qEnvironmentVariable("SV_END_DIR");
    ASSERT_FALSE(dir.isEmpty());
    settings::SetDefaultSettings(true);
    const TMainStartup startup{ProgramDisplayName(), &CreateAllCacheDirectories};
    TEntrySteps steps = DefaultEntrySteps([&] { RunMainWindowLoop(startup); });
    steps.RunStartup = [&](TStartup&, const QString&) {
        SetLogs(std::make_shared<TLogs>(2, dir + QStringLiteral("/logs")));
        return true;
    };
    steps.RunMainWindow = [&] {
        QTimer::singleShot(0, [&] { fixtures::Write(dir + QStringLiteral("/ready"), "1"); });
        RunMainWindowLoop(startup);
    };
    steps.RegistrySaveStep1 = [&] { RegistrySaveStep1At(dir + QStringLiteral("/key")); };
    EXPECT_EQ(ProgramEntry(QString(), steps), 0);
}

namespace {

// Starts the child test on `dir` and waits until it says it is ready, or ends, or hangs.
bool StartChildUntilReady(QProcess& child, const QString& test, const TTestDir& dir)
{
    StartChildTest(child, test, {QStringLiteral("SV_END_DIR=") + dir.Path()});
    if (!child.waitForStarted()) return false;
    const QString ready = dir.File(QStringLiteral("ready"));
    QElapsedTimer waited;
    waited.start();
    while (!fixtures::Exists(ready) && waited.elapsed() < kHangMs && child.state() == QProcess::Running)
        QThread::msleep(20);
    return fixtures::Exists(ready);
}

} // namespace

TEST(EndOfSession, TermIntAndHupEndTheRunLikeClosingTheMainWindow)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        TTestDir dir;
        QProcess child;
        ASSERT_TRUE(StartChildUntilReady(child, QStringLiteral("EndOfSession.DISABLED_Child"), dir))
            << child.readAll().constData();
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

namespace {

// The entry's steps of a child run: its log and its settings below `dir`.
TEntrySteps ChildSteps(const QString& dir, const TMainStartup& startup)
{
    TEntrySteps steps = DefaultEntrySteps([&startup] { RunMainWindowLoop(startup); });
    steps.RunStartup = [dir](TStartup&, const QString&) {
        SetLogs(std::make_shared<TLogs>(2, dir + QStringLiteral("/logs")));
        return true;
    };
    steps.RegistrySaveStep1 = [dir] { RegistrySaveStep1At(dir + QStringLiteral("/key")); };
    return steps;
}

TfMain* TheMainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = dynamic_cast<TfMain*>(widget)) return window;
    return nullptr;
}

// What the run left written for the next start: the window's own settings, an Expert setting
// the run changed, and the search's running mark.
QStringList WrittenBack()
{
    TRegistry window(GetRegKeyRoot());
    const bool splitter =
        window.OpenKey(QStringLiteral("\\Window"), false) && window.ValueExists(QStringLiteral("ConfigSplitter"));
    TRegistry expert(GetRegKeyRoot());
    const int32_t exif =
        expert.OpenKey(QStringLiteral("\\ParamsExpert"), false) ? expert.ReadInteger(QStringLiteral("ShowExif")) : -1;
    return {QStringLiteral("window %1").arg(splitter), QStringLiteral("ShowExif %1").arg(exif),
            QStringLiteral("running %1").arg(IsScanRunning(GetRegKeyRoot()))};
}

// Ends the session as soon as a message box is up, taking down its text.
class TEndAtTheBox : public QObject {
public:
    explicit TEndAtTheBox(QStringList& report) : mReport(report) { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = dynamic_cast<TfMsgDlg*>(watched);
        if (box && event->type() == QEvent::Show && !mRaised) {
            mRaised = true;
            // One line of the report: the message's lines joined by " / ".
            const QStringList lines =
                box->lMessage->text().remove(QLatin1Char('\r')).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            mReport << QStringLiteral("box ") + lines.join(QStringLiteral(" / "));
            raise(SIGTERM);
        }
        return false;
    }

private:
    QStringList& mReport;
    bool mRaised = false;
};

} // namespace

// The program in a process of its own, as DISABLED_Child, the session ending while a box is up:
// SV_END_BOX "busy", the close's question while a search runs; "results", the one while a
// search's results are open; "own", a question of the window's own while they are open. What
// the box said, what its caller found once it returned, and what the run left written go to
// "report" below SV_END_DIR.
TEST(EndOfSession, DISABLED_BoxChild)
{
    const QString dir = qEnvironmentVariable("SV_END_DIR");
    const QString box = qEnvironmentVariable("SV_END_BOX");
    ASSERT_FALSE(dir.isEmpty());
    const TOwnLanguage english;
    settings::SetDefaultSettings(true);
    const TMainStartup startup{ProgramDisplayName(), &CreateAllCacheDirectories};
    QStringList report;
    TEntrySteps steps = ChildSteps(dir, startup);
    steps.RunMainWindow = [&] {
        const TEndAtTheBox end(report);
        QTimer::singleShot(0, [&] {
            TfMain* main = TheMainWindow();
            ASSERT_NE(main, nullptr);
            main->Pages().cbShowExif->setChecked(false);
            {
                TProgressSearch search(*main);
                // Running, it is the window's to end.
                if (box == QStringLiteral("busy")) search.Scan = nullptr;
            }
            if (box != QStringLiteral("own")) {
                main->close();
                return;
            }
            const int32_t answer = ShowMsgDlg(QStringLiteral("Go on?"), MsgDlgKind::Question, mbYesNo);
            report << QStringLiteral("caller: answer %1, window shown %2, results %3")
                          .arg(answer)
                          .arg(main->isVisible())
                          .arg(main->ScanTabs() ? main->ScanTabs()->GetCount(true) : -1);
        });
        RunMainWindowLoop(startup);
    };
    EXPECT_EQ(ProgramEntry(QString(), steps), 0);
    fixtures::Write(dir + QStringLiteral("/report"), (report + WrittenBack()).join(QLatin1Char('\n')).toUtf8());
}

// Whatever box is open when the session ends, the run ends as closing the main window does:
// the box answered as closed, the window's and the Expert settings written back, the search's
// running mark cleared; the window closes once the box's caller has returned, not under it.
TEST(EndOfSession, TermWithABoxOpenEndsTheRunLikeClosingTheMainWindow)
{
    const QStringList written = {QStringLiteral("window 1"), QStringLiteral("ShowExif 0"), QStringLiteral("running 0")};
    const struct {
        const char* Box;
        QStringList Report;
    } cases[] = {
        {"busy",
         QStringList{QStringLiteral("box Search for duplicates is still in progress / Please stop it before quitting "
                                    "Sorvane.")} +
             written},
        {"results",
         QStringList{QStringLiteral("box Results of the search for duplicates are still open. / Do you really want to "
                                    "quit Sorvane?")} +
             written},
        {"own",
         QStringList{QStringLiteral("box Go on?"),
                     QStringLiteral("caller: answer %1, window shown 1, results 1").arg(mrCancel)} +
             written},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Box);
        TTestDir dir;
        QByteArray output;
        ASSERT_EQ(RunChildTest(QStringLiteral("EndOfSession.DISABLED_BoxChild"),
                               {QStringLiteral("SV_END_DIR=") + dir.Path(),
                                QStringLiteral("SV_END_BOX=") + QLatin1String(c.Box)},
                               &output),
                  0)
            << output.constData();
        EXPECT_EQ(QString::fromUtf8(fixtures::Read(dir.File(QStringLiteral("report")))).split(QLatin1Char('\n')),
                  c.Report);
        const TLogContent log = ReadLogFolder(dir.File(QStringLiteral("logs")));
        ASSERT_TRUE(log.Ok) << log.Error.toStdString();
        EXPECT_TRUE(log.Records.join(QString()).contains(QStringLiteral("<End of logs>")));
    }
}

// The program in a process of its own with a folder of thousands, SV_END_DIR/big, open in its
// tree: "ready" appears below SV_END_DIR once it is open. How many rows it showed and what the
// run left written go to "report".
TEST(EndOfSession, DISABLED_BigFolderChild)
{
    const QString dir = qEnvironmentVariable("SV_END_DIR");
    ASSERT_FALSE(dir.isEmpty());
    settings::SetDefaultSettings(true);
    const TMainStartup startup{ProgramDisplayName(), &CreateAllCacheDirectories};
    QStringList report;
    TEntrySteps steps = ChildSteps(dir, startup);
    steps.RunMainWindow = [&] {
        QTimer::singleShot(0, [&] {
            TfMain* main = TheMainWindow();
            ASSERT_NE(main, nullptr);
            main->Pages().cbShowExif->setChecked(false);
            // Opened level by level from its volume, as the user does.
            const QString folder = dir + QStringLiteral("/big");
            const QString mount = VolumeOfPath(folder);
            TTreeExNode* node = main->FolderView()->ComputerNode->FindChild(mount);
            for (const QString& name : folder.mid(mount.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
                ASSERT_NE(node, nullptr) << name.toStdString();
                if (!node->IsExpanded()) node->Toggle();
                node = node->FindChild(name);
            }
            ASSERT_NE(node, nullptr);
            node->Toggle();
            report << QStringLiteral("rows %1").arg(node->GetChildCount());
            fixtures::Write(dir + QStringLiteral("/ready"), "1");
        });
        RunMainWindowLoop(startup);
    };
    EXPECT_EQ(ProgramEntry(QString(), steps), 0);
    fixtures::Write(dir + QStringLiteral("/report"), (report + WrittenBack()).join(QLatin1Char('\n')).toUtf8());
}

// SIGTERM with a folder of thousands open while folders come and go in it: the program follows
// the changes until the signal and then ends as closing the main window does, its settings and
// the window's written back and the log packed.
TEST(EndOfSession, TermWithAFolderOfThousandsOpenWhileFoldersChangeEndsInOrder)
{
    const int folders = kSanitized ? 1000 : 5000;
    TTestDir dir;
    QDir big(dir.File(QStringLiteral("big")));
    ASSERT_TRUE(big.mkpath(QStringLiteral(".")));
    for (int i = 0; i < folders; ++i) ASSERT_TRUE(big.mkdir(QStringLiteral("day-%1").arg(i, 5, 10, QLatin1Char('0'))));
    QProcess child;
    ASSERT_TRUE(StartChildUntilReady(child, QStringLiteral("EndOfSession.DISABLED_BigFolderChild"), dir))
        << child.readAll().constData();

    // A folder made and the one before it removed, over and over: the tree keeps hearing of
    // changes before the signal, and after it until the program has gone.
    int made = 0;
    const auto change = [&] {
        EXPECT_TRUE(big.mkdir(QStringLiteral("new-%1").arg(made)));
        if (made > 0) {
            EXPECT_TRUE(big.rmdir(QStringLiteral("new-%1").arg(made - 1)));
        }
        ++made;
    };
    for (int i = 0; i < 50; ++i) change();
    ASSERT_EQ(kill(static_cast<pid_t>(child.processId()), SIGTERM), 0);
    QElapsedTimer waited;
    waited.start();
    while (child.state() == QProcess::Running && waited.elapsed() < kHangMs && !child.waitForFinished(10)) change();
    const QByteArray output = child.readAll();
    ASSERT_EQ(child.state(), QProcess::NotRunning) << output.constData();
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output.constData();
    ASSERT_EQ(child.exitCode(), 0) << output.constData();
    ASSERT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.constData();

    EXPECT_EQ(QString::fromUtf8(fixtures::Read(dir.File(QStringLiteral("report")))).split(QLatin1Char('\n')),
              (QStringList{QStringLiteral("rows %1").arg(folders), QStringLiteral("window 1"),
                           QStringLiteral("ShowExif 0"), QStringLiteral("running 0")}));
    TRegistry reg(dir.File(QStringLiteral("key")));
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\"), false));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Version")), QStringLiteral("8.001"));
    EXPECT_FALSE(fixtures::Exists(dir.File(QStringLiteral("logs/Logs.dat"))));
    const TLogContent log = ReadLogFolder(dir.File(QStringLiteral("logs")));
    ASSERT_TRUE(log.Ok) << log.Error.toStdString();
    const QString all = log.Records.join(QString());
    EXPECT_TRUE(all.contains(QStringLiteral("Desc: End of session requested\r\nDump: [Signal=15]")));
    EXPECT_TRUE(all.contains(QStringLiteral("<End of logs>")));
}

// The program itself, started with SIGTERM already sent (as under nohup from a script): it ends
// as closing the main window does, once its settings are loaded.
TEST(EndOfSession, TermAtOnceAfterExecEndsTheProgramInOrder)
{
    TTestDir dir;
    QProcess program;
    ASSERT_TRUE(StartProgramBelow(program, dir.Path(), true));
    const bool ended = program.waitForFinished(kHangMs);
    if (!ended) program.kill();
    ASSERT_TRUE(ended);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << program.readAll().constData();
    EXPECT_EQ(program.exitCode(), 0) << program.readAll().constData();

    const TEnvVar config("XDG_CONFIG_HOME", QFile::encodeName(dir.File(QStringLiteral("config"))));
    const TEnvVar data("XDG_DATA_HOME", QFile::encodeName(dir.File(QStringLiteral("data"))));
    TRegistry reg(GetRegKeyRootFor(CurrentBuild()));
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\"), false));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Version")), QStringLiteral("8.001"));
    const QString logs = GetAppDataDirFor(CurrentBuild());
    EXPECT_FALSE(fixtures::Exists(logs + QStringLiteral("/Logs.dat")));
    EXPECT_TRUE(fixtures::Exists(logs + QStringLiteral("/Logs.zip")));
    const TLogContent log = ReadLogFolder(logs);
    ASSERT_TRUE(log.Ok) << log.Error.toStdString();
    const QString records = log.Records.join(QString());
    EXPECT_EQ(records.count(QStringLiteral("Desc: End of session requested\r\nDump: [Signal=15]")), 1);
    EXPECT_TRUE(records.contains(QStringLiteral("<End of logs>")));
}

namespace {

// The steps of the start that ran, and the one SIGTERM comes in.
struct TStepTap {
    QString At;
    QStringList Ran;
};

// The step, with its name put on the list and SIGTERM raised as it begins when it is the one.
template <typename R, typename... A>
void Tap(std::function<R(A...)>& step, const char* name, TStepTap& tap)
{
    step = [inner = step, name = QString::fromLatin1(name), &tap](A... args) -> R {
        tap.Ran << name;
        if (tap.At == name) raise(SIGTERM);
        return inner(args...);
    };
}

// The start's steps in their order, then the main window made and its loop running.
const char kStartSteps[] = "ParseCommandLine PrepareWorkingDirectoryStep1 TakeSingleInstance PrepareLogsStep1 "
                           "PrepareWorkingDirectoryStep2 InstallLibs RegistryLoadStep1 PrepareLang CheckSingleInstance "
                           "PrepareDBStep1 CreateHttp DeleteCacheTooOld ReadWindowsVersion MMFStartup MainWindow";

} // namespace

// The program's start in a process of its own, on folders below SV_END_DIR, with SIGTERM raised
// as the step SV_END_AT begins ("WindowLoop": once the window's loop runs). The names of the
// steps that ran go to "steps", with "+window" when the window's own settings were written back.
TEST(EndOfSession, DISABLED_StartChild)
{
    const QString dir = qEnvironmentVariable("SV_END_DIR");
    ASSERT_FALSE(dir.isEmpty());
    TStepTap tap{qEnvironmentVariable("SV_END_AT"), {}};
    TStartupSteps s = StartStepsBelow(dir);
    Tap(s.ParseCommandLine, "ParseCommandLine", tap);
    Tap(s.TakeSingleInstance, "TakeSingleInstance", tap);
    Tap(s.PrepareWorkingDirectoryStep1, "PrepareWorkingDirectoryStep1", tap);
    Tap(s.PrepareLogsStep1, "PrepareLogsStep1", tap);
    Tap(s.PrepareWorkingDirectoryStep2, "PrepareWorkingDirectoryStep2", tap);
    Tap(s.InstallLibs, "InstallLibs", tap);
    Tap(s.RegistryLoadStep1, "RegistryLoadStep1", tap);
    Tap(s.PrepareLang, "PrepareLang", tap);
    Tap(s.CheckSingleInstance, "CheckSingleInstance", tap);
    Tap(s.PrepareDBStep1, "PrepareDBStep1", tap);
    Tap(s.CreateHttp, "CreateHttp", tap);
    Tap(s.DeleteCacheTooOld, "DeleteCacheTooOld", tap);
    Tap(s.ReadWindowsVersion, "ReadWindowsVersion", tap);
    Tap(s.MMFStartup, "MMFStartup", tap);

    const TMainStartup startup{ProgramDisplayName(), &CreateAllCacheDirectories};
    TEntrySteps steps = DefaultEntrySteps([&] {
        if (tap.At == QStringLiteral("WindowLoop")) QTimer::singleShot(0, [] { raise(SIGTERM); });
        RunMainWindowLoop(startup);
    });
    Tap(steps.RunMainWindow, "MainWindow", tap);
    steps.RunStartup = [&](TStartup& run, const QString& text) { return RunStartupWith(run, text, s); };
    steps.RegistrySaveStep1 = [dir] { RegistrySaveStep1At(dir + QStringLiteral("/key")); };
    EXPECT_EQ(ProgramEntry(QString(), steps), 0);

    TRegistry window(GetRegKeyRoot());
    const bool written =
        window.OpenKey(QStringLiteral("\\Window"), false) && window.ValueExists(QStringLiteral("ConfigSplitter"));
    const QString ran = tap.Ran.join(QLatin1Char(' ')) + (written ? QStringLiteral(" +window") : QString());
    fixtures::Write(dir + QStringLiteral("/steps"), ran.toUtf8());
}

// At whatever step of the start SIGTERM comes, the run ends as closing the main window does:
// once the settings are loaded, after the step it came in, with the settings written back and
// the log packed; from the window's making on, the window writes its own back too.
TEST(EndOfSession, TermAtEachStepOfTheStartEndsTheRunInOrder)
{
    const QStringList all = QString::fromLatin1(kStartSteps).split(QLatin1Char(' '));
    const qsizetype settingsLoaded = all.indexOf(QStringLiteral("RegistryLoadStep1"));
    for (const QString& at : all + QStringList{QStringLiteral("WindowLoop")}) {
        SCOPED_TRACE(at.toStdString());
        TTestDir dir;
        // A user's settings, which the run counts its start in.
        settings::SetDefaultSettings(true);
        settings::NumStarts = 7;
        RegistrySaveStep1At(dir.File(QStringLiteral("key")));
        QByteArray output;
        const QStringList environment = {QStringLiteral("SV_END_DIR=") + dir.Path(), QStringLiteral("SV_END_AT=") + at};
        ASSERT_EQ(RunChildTest(QStringLiteral("EndOfSession.DISABLED_StartChild"), environment, &output), 0)
            << output.constData();

        const qsizetype last =
            at == QStringLiteral("WindowLoop") ? all.size() - 1 : std::max(all.indexOf(at), settingsLoaded);
        const bool window = last == all.size() - 1;
        EXPECT_EQ(QString::fromUtf8(fixtures::Read(dir.File(QStringLiteral("steps")))),
                  all.mid(0, last + 1).join(QLatin1Char(' ')) + (window ? QStringLiteral(" +window") : QString()));
        settings::SetDefaultSettings(true);
        RegistryLoadStep1At(dir.File(QStringLiteral("key")));
        EXPECT_EQ(settings::NumStarts.load(), 8);
        EXPECT_FALSE(fixtures::Exists(dir.File(QStringLiteral("logs/Logs.dat"))));
        EXPECT_TRUE(fixtures::Exists(dir.File(QStringLiteral("logs/Logs.zip"))));
        const TLogContent log = ReadLogFolder(dir.File(QStringLiteral("logs")));
        ASSERT_TRUE(log.Ok) << log.Error.toStdString();
        const QString records = log.Records.join(QString());
        EXPECT_EQ(records.count(QStringLiteral("Desc: End of session requested\r\nDump: [Signal=15]")), 1);
        EXPECT_TRUE(records.contains(QStringLiteral("<End of logs>")));
    }
}

namespace {

// Whether the process holds a file below folder open: a worker reads it.
bool ReadingBelow(const QString& folder)
{
    const QString prefix = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
        if (fd.symLinkTarget().startsWith(prefix)) return true;
    return false;
}

// Every settings file below root, by its path below it, sorted.
QStringList FilesBelow(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next().mid(root.size());
    files.sort();
    return files;
}

// The image pools of a maker, each picture's analysis held at the gate until it lets it go.
TGroupPoolMaker HeldAtGate(TGroupPoolMaker make, TLoadGate& gate)
{
    return [make, &gate](TScan& scan, uint8_t type, const TDiskGroups& groups) {
        std::unique_ptr<IGroupPool> pool = make(scan, type, groups);
        if (auto* images = dynamic_cast<TScanFileImage*>(pool.get()))
            images->RetrieveData = [&gate, step = images->RetrieveData](TScanFileImageTh& worker, TScanItem* item) {
                gate.Pass(item);
                step(worker, item);
                gate.Finish(item);
            };
        return pool;
    };
}

} // namespace

// The program's start in a process of its own on folders below SV_END_DIR, its table store
// included: once open, the window searches SV_END_DIR/tree (or SV_END_TREE) for identical files
// (similar pictures with SV_END_MODE=pictures) as the user starts it, and "ready" appears once
// a worker reads a file there; with SV_END_STOP=1 the search
// is stopped and has ended first. With SV_END_AT=listing "ready" appears instead once the walk
// is paused where it lists, or, with SV_END_DAEMON (the FUSE daemon of the share the tree lies
// on), once that daemon is stopped and the walk waits on the share. With SV_END_HOLD=1
// (pictures) each picture's analysis waits at a gate until the run has ended, and "ready" appears
// once one waits there; the gate opens then, and the held workers go on with what they reach.
// The parent then ends the session. What the run left written goes to "report": the window's and Expert settings, and
// every settings file by its path.
TEST(EndOfSession, DISABLED_SearchChild)
{
    const QString dir = qEnvironmentVariable("SV_END_DIR");
    ASSERT_FALSE(dir.isEmpty());
    const bool stopFirst = qEnvironmentVariable("SV_END_STOP") == QStringLiteral("1");
    const bool listing = qEnvironmentVariable("SV_END_AT") == QStringLiteral("listing");
    const pid_t daemon = qEnvironmentVariableIntValue("SV_END_DAEMON");
    const QString tree = qEnvironmentVariable("SV_END_TREE", dir + QStringLiteral("/tree"));
    const bool pictures = qEnvironmentVariable("SV_END_MODE") == QStringLiteral("pictures");
    const bool hold = qEnvironmentVariable("SV_END_HOLD") == QStringLiteral("1");
    TStartupSteps s = StartStepsBelow(dir);
    TMainStartup startup{ProgramDisplayName(), &CreateAllCacheDirectories};
    InitScanFileImageUnit(startup.PoolMakers);
    TLoadGate gate;
    if (hold) startup.PoolMakers[1] = HeldAtGate(startup.PoolMakers[1], gate);
    TScan* scan = nullptr;
    QStringList report;
    TEntrySteps steps = DefaultEntrySteps([&startup] { RunMainWindowLoop(startup); });
    steps.RunStartup = [&](TStartup& run, const QString& text) { return RunStartupWith(run, text, s); };
    steps.RegistrySaveStep1 = [dir] { RegistrySaveStep1At(dir + QStringLiteral("/key")); };
    steps.RunMainWindow = [&] {
        QTimer::singleShot(0, [&] {
            TfMain* main = TheMainWindow();
            ASSERT_NE(main, nullptr);
            main->Pages().cbShowExif->setChecked(false);
            ASSERT_TRUE(WaitWithEvents(
                [] { return Database && Database->GetOpenState() == TDBLiteDesc::osOpen; }, kHangMs));
            TTreeExNode* computer = main->FolderView()->ComputerNode;
            if (!computer->IsExpanded()) computer->Toggle();
            // A share's row comes once its mount is heard of.
            ASSERT_TRUE(WaitWithEvents([&] { return computer->FindChild(VolumeOfPath(tree)) != nullptr; }, kHangMs));
            ASSERT_NE(TickFolder(*main, tree), nullptr);
            TScanConfig& config = main->ScanConfig();
            config.SetScanMode(pictures ? 1 : 0);
            if (pictures) {
                config.sbImages->setChecked(true);
                config.sbVideos->setChecked(false);
                config.sbAudios->setChecked(false);
            }
            config.UpdateScanConfig();
            config.bStart->click();
            if (listing) {
                TfPrepareGroopPool* window = nullptr;
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (auto* found = dynamic_cast<TfPrepareGroopPool*>(widget)) window = found;
                ASSERT_NE(window, nullptr);
                TDevicePathsTh* walk = PauseTheWalk(*window);
                ASSERT_NE(walk, nullptr);
                if (daemon > 0) {
                    ASSERT_EQ(kill(daemon, SIGSTOP), 0);
                    ASSERT_TRUE(LetTheWalkWaitOnTheShare(*window, *walk));
                }
                report << QStringLiteral("listing");
                fixtures::Write(dir + QStringLiteral("/ready"), "1");
                return;
            }
            ASSERT_TRUE(WaitWithEvents(
                [&] {
                    scan = main->ScanTabs()->GetCount(false) > 0 ? main->ScanTabs()->GetTab(0) : nullptr;
                    return scan && scan->GetStatus() == TScanSStatus::Run &&
                           (hold ? !gate.Begun().empty() : ReadingBelow(tree));
                },
                kHangMs))
                << "no file read";
            if (stopFirst) {
                scan->sbStopClick();
                ASSERT_TRUE(WaitWithEvents([&] { return scan->IsEnded(false); }, kHangMs));
                report << QStringLiteral("stopped");
            }
            report << QStringLiteral("reading");
            fixtures::Write(dir + QStringLiteral("/ready"), "1");
        });
        RunMainWindowLoop(startup);
    };
    EXPECT_EQ(ProgramEntry(QString(), steps), 0);
    report << WrittenBack() << FilesBelow(GetRegKeyRoot()) << FilesBelow(dir + QStringLiteral("/key"));
    if (hold) {
        // The run has ended around the held workers, which kept their search: they go on with
        // what they reach, and end.
        gate.Open();
        const IGroupPool* pool = scan ? scan->GetGroupPool(1) : nullptr;
        ASSERT_NE(pool, nullptr);
        EXPECT_TRUE(WaitWithEvents([&] {
            std::lock_guard<std::recursive_mutex> guard(scan->Lock);
            return !pool->HasRunningWorkers();
        }));
        report << QStringLiteral("held workers ended");
    }
    fixtures::Write(dir + QStringLiteral("/report"), report.join(QLatin1Char('\n')).toUtf8());
}

namespace {

// Whether the run's end, its wait for the workers over, kept a search whose workers went on.
enum class TKeptSearch { No, Yes };

// Runs the search child on dir with the environment and ends the session once it is ready: its
// report, after its log is checked (empty, and a failure, when it did not end in order). `took`
// is the time from the signal to the end.
QStringList EndTheSearchChild(const TTestDir& dir, const QStringList& environment, qint64* took = nullptr,
                              TKeptSearch kept = TKeptSearch::No)
{
    QProcess child;
    StartChildTest(child, QStringLiteral("EndOfSession.DISABLED_SearchChild"),
                   QStringList{QStringLiteral("SV_END_DIR=") + dir.Path()} + environment);
    if (!child.waitForStarted()) return {};
    WaitWithEvents(
        [&] { return fixtures::Exists(dir.File(QStringLiteral("ready"))) || child.state() != QProcess::Running; },
        kHangMs);
    QElapsedTimer clock;
    clock.start();
    const bool ready = fixtures::Exists(dir.File(QStringLiteral("ready")));
    if (ready) kill(static_cast<pid_t>(child.processId()), SIGTERM);
    QByteArray output;
    const int exit = WaitChildTest(child, &output);
    if (took) *took = clock.elapsed();
    if (!ready || exit != 0) {
        ADD_FAILURE() << (ready ? "exit " + std::to_string(exit) : "never ready") << "\n"
                      << output.right(6000).constData();
        return {};
    }
    EXPECT_FALSE(fixtures::Exists(dir.File(QStringLiteral("logs/Logs.dat"))));
    const TLogContent log = ReadLogFolder(dir.File(QStringLiteral("logs")));
    EXPECT_TRUE(log.Ok) << log.Error.toStdString();
    const QString records = log.Records.join(QString());
    EXPECT_EQ(records.count(QStringLiteral("Desc: End of session requested\r\nDump: [Signal=15]")), 1);
    EXPECT_EQ(records.contains(QStringLiteral("Scan still running at the end")), kept == TKeptSearch::Yes);
    EXPECT_TRUE(records.contains(QStringLiteral("<End of logs>")));
    return QString::fromUtf8(fixtures::Read(dir.File(QStringLiteral("report")))).split('\n');
}

// What the end left written of the window's, Expert and search settings, after the lines said.
const QStringList kWrittenBack = {QStringLiteral("window 1"), QStringLiteral("ShowExif 0"), QStringLiteral("running 0")};

} // namespace

// The session ends while a search reads its files: the run ends as closing the main window
// does, at once and in order, the search stopped and its workers gone before its table store:
// the settings written back as when the search was stopped before the end, the log packed.
TEST(EndOfSession, TermWhileASearchReadsItsFilesEndsTheRunInOrder)
{
    QStringList written[2];
    for (const bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stopped first" : "running");
        TTestDir dir;
        // Files of zeros that take the workers long to read, all alike: one run to compare.
        for (int i = 0; i < 16; ++i) {
            const QString path = dir.File(QStringLiteral("tree/%1/zeros.bin").arg(i));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64(1) << 30)) << path.toStdString();
        }
        QStringList report =
            EndTheSearchChild(dir, {QStringLiteral("SV_END_STOP=") + QLatin1String(stopFirst ? "1" : "0")});
        ASSERT_FALSE(report.isEmpty());
        if (stopFirst) {
            ASSERT_EQ(report.takeFirst(), QStringLiteral("stopped"));
        }
        const QStringList said = QStringList{QStringLiteral("reading")} + kWrittenBack;
        EXPECT_EQ(report.mid(0, said.size()), said);
        written[stopFirst ? 0 : 1] = report.mid(said.size());
    }
    EXPECT_GT(written[0].size(), 4);
    EXPECT_EQ(written[1], written[0]);
}

// The session ends while the walk of a ticked share waits on its server, which stopped answering
// in the middle of a folder (bindfs, its daemon stopped), in a mount namespace of the test's own:
// the run ends at once and in order, its settings written as when the same search on a folder of
// this machine is ended while it lists.
TEST(EndOfSession, TermWhileTheWalkWaitsOnASilentShareEndsTheRunInOrder)
{
    RunSilentShareTest("EndOfSession.DISABLED_TermWhileTheWalkWaitsOnASilentShare", "The run ended");
}

TEST(EndOfSession, DISABLED_TermWhileTheWalkWaitsOnASilentShare)
{
    QStringList written[2];
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "a silent share" : "a folder of this machine");
        TTestDir dir;
        MakeShareOfThousands(dir.Path());
        std::unique_ptr<TBindfsFolder> share;
        QString tree = dir.File(QStringLiteral("served"));
        if (silent) {
            tree = dir.File(QStringLiteral("share"));
            share = std::make_unique<TBindfsFolder>(dir.File(QStringLiteral("served")), tree);
            if (!share->Skip().isEmpty()) GTEST_SKIP() << share->Skip().toStdString();
        }
        QStringList environment{QStringLiteral("SV_END_AT=listing"), QStringLiteral("SV_END_TREE=") + tree,
                                QStringLiteral("SV_END_DAEMON=") + QString::number(share ? share->Daemon() : 0)};
        // The sanitizers' leak check at the process's end stops every thread first, and one that
        // waits on a silent share never stops: the run without the share is checked.
        if (silent) {
            QString options = qEnvironmentVariable("ASAN_OPTIONS");
            if (!options.isEmpty()) options += QLatin1Char(':');
            environment << QStringLiteral("ASAN_OPTIONS=") + options + QStringLiteral("detect_leaks=0");
        }
        qint64 took = 0;
        const QStringList report = EndTheSearchChild(dir, environment, &took);
        // The share answers again, so that it can be unmounted.
        if (share) kill(share->Daemon(), SIGCONT);
        if (silent) std::printf("The run ended %lld ms after TERM\n", static_cast<long long>(took));
        ASSERT_FALSE(report.isEmpty());
        const QStringList said = QStringList{QStringLiteral("listing")} + kWrittenBack;
        EXPECT_EQ(report.mid(0, said.size()), said);
        written[silent ? 1 : 0] = report.mid(said.size());
    }
    EXPECT_GT(written[0].size(), 4);
    EXPECT_EQ(written[1], written[0]);
}

// The session ends while a picture's analysis does not return (a worker held at a gate): the
// run waits for the workers no longer than its bound, keeps their search and ends in order, the
// settings written back and the log packed. What the held workers reach (the table store and its
// tables, the crash markers) is still there when they go on after the run's end.
TEST(EndOfSession, TermWhileAPictureWorkerOutlastsTheWaitKeepsWhatItReaches)
{
    TTestDir dir;
    for (int i = 0; i < 3; ++i) {
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 100, 200, 200));
        const QString path = dir.File(QStringLiteral("tree/%1/picture.png").arg(i));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(picture.save(path)) << path.toStdString();
    }
    const QStringList report = EndTheSearchChild(
        dir, {QStringLiteral("SV_END_MODE=pictures"), QStringLiteral("SV_END_HOLD=1")}, nullptr, TKeptSearch::Yes);
    ASSERT_FALSE(report.isEmpty());
    const QStringList said = QStringList{QStringLiteral("reading")} + kWrittenBack;
    EXPECT_EQ(report.mid(0, said.size()), said);
    EXPECT_EQ(report.last(), QStringLiteral("held workers ended"));
}

// The boxes the start shows before the main window, ended from outside: SIGTERM while one is
// open closes it as cancelled, closes any box shown after it at once, and the start ends as it
// does once the user has answered.
#include "startup/ProgramEntry.h"

#include "audiovideo/AVcodec.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/forms/MsgDlgForm.h"
#include "mainwindow/Main.h"
#include "platform/NamedLock.h"
#include "settings/Settings.h"
#include "support/ChildTest.h"
#include "support/FsFixtures.h"
#include "support/LogReader.h"
#include "support/OwnLanguage.h"
#include "support/StartOnFolders.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

// The real box, with each answer put on the report and "box" written below `dir` once one is
// up, for the parent to send its signal to a start that shows a box.
class TAnswersKept final : public IMsgDlgProvider, public QObject {
public:
    TAnswersKept(const QString& dir, QStringList& report) : mDir(dir), mReport(report)
    {
        mPrevious = SetMsgDlgProvider(this);
        qApp->installEventFilter(this);
    }
    ~TAnswersKept() override { SetMsgDlgProvider(mPrevious); }

    int32_t Show(const QString& text, MsgDlgKind kind, int32_t buttons, int32_t width, int32_t* always,
                 QWidget* owner) override
    {
        const int32_t answer = MsgDlgFormProvider().Show(text, kind, buttons, width, always, owner);
        const QString first = text.section(QLatin1Char('\r'), 0, 0).section(QLatin1Char('\n'), 0, 0);
        mReport << QStringLiteral("%1: %2").arg(first).arg(answer);
        return answer;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && dynamic_cast<TfMsgDlg*>(watched))
            fixtures::Write(mDir + QStringLiteral("/box"), "1");
        return false;
    }

private:
    QString mDir;
    QStringList& mReport;
    IMsgDlgProvider* mPrevious = nullptr;
};

} // namespace

// The program's start in a process of its own on folders below SV_END_DIR, made to show a box:
// SV_END_BOX "second", the lock held by another start; "libs", the program's archives missing;
// "database", the table store's folder taken by a file (its box, then the error box of the
// entry); "two", two boxes in a row in one step. The answers of the boxes and the entry's
// status go to "report".
TEST(StartBoxesEnd, DISABLED_Child)
{
    const QString dir = qEnvironmentVariable("SV_END_DIR");
    const QString box = qEnvironmentVariable("SV_END_BOX");
    ASSERT_FALSE(dir.isEmpty());
    const TOwnLanguage english;
    QStringList report;
    int status = -1;
    {
        const TAnswersKept answers(dir, report);
        TStartupSteps s = StartStepsBelow(dir);
        if (box == QStringLiteral("libs"))
            s.InstallLibs = [dir] {
                return InstallLibsWith(TInstallPlan{dir + QStringLiteral("/program"), dir + QStringLiteral("/lang"),
                                                    dir + QStringLiteral("/themes"), AvLibraries()});
            };
        if (box == QStringLiteral("two"))
            s.PrepareLang = [] {
                for (const char* text : {"First box", "Second box"})
                    ShowMsgDlg(QLatin1String(text), MsgDlgKind::Warning);
            };
        const TMainStartup startup{ProgramDisplayName(), &CreateAllCacheDirectories};
        TEntrySteps steps = DefaultEntrySteps([&] {
            report << QStringLiteral("main window");
            RunMainWindowLoop(startup);
        });
        steps.RunStartup = [&](TStartup& run, const QString& text) { return RunStartupWith(run, text, s); };
        steps.RegistrySaveStep1 = [dir] { RegistrySaveStep1At(dir + QStringLiteral("/key")); };
        status = ProgramEntry(QString(), steps);
    }
    report << QStringLiteral("status %1").arg(status);
    fixtures::Write(dir + QStringLiteral("/report"), report.join(QLatin1Char('\n')).toUtf8());
}

// Whichever box the start shows, SIGTERM closes it as cancelled and the start ends at once as
// when the user has answered it: the same status, the log packed (a second start has none), and
// no box left open.
TEST(StartBoxesEnd, TermClosesTheBoxAndTheStartEndsAsAfterItsAnswer)
{
    const QString cancelled = QString::number(mrCancel);
    const QString failed = QStringLiteral("status %1").arg(ssStepFailed);
    const struct {
        const char* Box;
        QStringList Report;
    } cases[] = {
        {"second", {QStringLiteral("Sorvane has already started.: ") + cancelled, failed}},
        {"libs", {QStringLiteral("Lang_x32.lib installation failed!: ") + cancelled, failed}},
        {"database",
         {QStringLiteral("An unexpected error occurred during program execution.: ") + cancelled,
          QStringLiteral("status 1")}},
        {"two",
         {QStringLiteral("First box: ") + cancelled, QStringLiteral("Second box: ") + cancelled,
          QStringLiteral("status 0")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Box);
        TTestDir dir;
        TNamedLock held;
        if (qstrcmp(c.Box, "second") == 0) {
            held = TakeNamedLock(dir.File(QStringLiteral("lock")));
            ASSERT_EQ(held.State, TLockState::Taken);
        }
        if (qstrcmp(c.Box, "database") == 0) {
            ASSERT_TRUE(QDir().mkpath(dir.File(QStringLiteral("data"))));
            fixtures::Write(dir.File(QStringLiteral("data/DB")), "not a folder");
        }
        QProcess child;
        StartChildTest(child, QStringLiteral("StartBoxesEnd.DISABLED_Child"),
                       {QStringLiteral("SV_END_DIR=") + dir.Path(), QStringLiteral("SV_END_BOX=") + QLatin1String(c.Box)});
        ASSERT_TRUE(child.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        const QString shown = dir.File(QStringLiteral("box"));
        while (!fixtures::Exists(shown) && waited.elapsed() < kHangMs && child.state() == QProcess::Running)
            QThread::msleep(20);
        ASSERT_TRUE(fixtures::Exists(shown)) << child.readAll().constData();
        ASSERT_EQ(kill(static_cast<pid_t>(child.processId()), SIGTERM), 0);
        QByteArray output;
        EXPECT_EQ(WaitChildTest(child, &output), 0) << output.constData();
        if (held.Descriptor >= 0) close(held.Descriptor);

        EXPECT_EQ(QString::fromUtf8(fixtures::Read(dir.File(QStringLiteral("report")))).split(QLatin1Char('\n')),
                  c.Report);
        EXPECT_FALSE(fixtures::Exists(dir.File(QStringLiteral("logs/Logs.dat"))));
        // A second start opens no log: the running one's is there.
        if (qstrcmp(c.Box, "second") == 0) {
            EXPECT_FALSE(fixtures::Exists(dir.File(QStringLiteral("logs/Logs.zip"))));
            continue;
        }
        const TLogContent log = ReadLogFolder(dir.File(QStringLiteral("logs")));
        ASSERT_TRUE(log.Ok) << log.Error.toStdString();
        const QString records = log.Records.join(QString());
        EXPECT_EQ(records.count(QStringLiteral("Desc: End of session requested\r\nDump: [Signal=15]")), 1);
        EXPECT_TRUE(records.contains(QStringLiteral("<End of logs>")));
    }
}

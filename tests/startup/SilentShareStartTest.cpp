// The program started with a share mounted in the home folder whose server stopped answering
// (bindfs, its daemon stopped), in a mount namespace of the test's own: the window comes without
// waiting for the share, with the share's row under Computer, and closes without waiting either.
#include "startup/ProgramEntry.h"

#include "foundation/Logs.h"
#include "mainwindow/Main.h"
#include "settings/Settings.h"
#include "sources/forms/DiskView.h"
#include "startup/InitExe.h"
#include "startup/InitExeSteps.h"
#include "support/EnvVar.h"
#include "support/FsFixtures.h"
#include "support/SilentServer.h"
#include "support/SshfsFolder.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

TEST(SilentShareStart, TheWindowComesWithTheSharesRowWhileTheShareIsSilent)
{
    RunSilentShareTest("SilentShareStart.DISABLED_TheWindowComesWithTheSharesRowWhileTheShareIsSilent");
}

TEST(SilentShareStart, DISABLED_TheWindowComesWithTheSharesRowWhileTheShareIsSilent)
{
    TTestDir dir;
    fixtures::MakeTree(dir.Path(), {"home/share/", "served/inner/x.txt:3"});
    const QString home = dir.File(QStringLiteral("home"));
    const QString point = home + QStringLiteral("/share");
    // A mount in the home folder is the user's: it gets a row under Computer.
    const TEnvVar homeVariable("HOME", QFile::encodeName(home));
    TBindfsFolder share(dir.File(QStringLiteral("served")), point);
    if (!share.Skip().isEmpty()) GTEST_SKIP() << share.Skip().toStdString();

    settings::SetDefaultSettings(true);
    const TMainStartup startup{ProgramDisplayName(), &CreateAllCacheDirectories};
    TEntrySteps steps = DefaultEntrySteps([&startup] { RunMainWindowLoop(startup); });
    steps.RunStartup = [&](TStartup&, const QString&) {
        SetLogs(std::make_shared<TLogs>(2, dir.File(QStringLiteral("logs"))));
        return true;
    };
    steps.RegistrySaveStep1 = [&] { RegistrySaveStep1At(dir.File(QStringLiteral("key"))); };

    TSilentServer silent(share.Daemon());
    ASSERT_TRUE(silent.Stopped());
    QElapsedTimer clock;
    clock.start();
    qint64 cameAfter = -1;
    bool silentAtTheWindow = false;
    bool rowShown = false;
    steps.RunMainWindow = [&] {
        // Once the window's loop runs: the window is shown.
        QTimer::singleShot(0, [&] {
            cameAfter = clock.elapsed();
            silentAtTheWindow = !silent.Outwaited();
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* main = dynamic_cast<TfMain*>(widget)) {
                    rowShown = main->FolderView()->ComputerNode->FindChild(point) != nullptr;
                    main->close();
                }
        });
        RunMainWindowLoop(startup);
    };
    EXPECT_EQ(ProgramEntry(QString(), steps), 0);
    const bool silentAtTheEnd = !silent.Outwaited();
    silent.Continue();

    std::printf("The window's longest wait: %lld ms from the start to the window\n", static_cast<long long>(cameAfter));
    // A start that waits on the share waits until the watchdog's far deadline lets it answer.
    EXPECT_TRUE(silentAtTheWindow);
    EXPECT_TRUE(silentAtTheEnd);
    EXPECT_TRUE(rowShown);
}

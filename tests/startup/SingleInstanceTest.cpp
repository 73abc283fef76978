#include "startup/InitExeSteps.h"

#include "foundation/Lang.h"
#include "foundation/LibSpec.h"
#include "support/ChildTest.h"
#include "support/EnvVar.h"
#include "foundation/LiveLog.h"
#include "support/MsgDlgFake.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The data folders of a test: its own, so parallel runs never share a lock.
QByteArray PrivateDataHome(const TTestDir& dir)
{
    const QString path = dir.File(QStringLiteral("data"));
    for (const TBuildInfo* build : {&kBuild1, &kBuild2}) {
        const TEnvVar env("XDG_DATA_HOME", QFile::encodeName(path));
        QDir().mkpath(GetAppDataDirFor(*build));
    }
    return QFile::encodeName(path);
}

} // namespace

// The second process: SV_BUILD (1 or 2) picks its build's lock in the data folders below
// SV_DATA_HOME, SV_EXPECT says whether it must
// find the lock held ("held") or take it ("taken").
TEST(SingleInstance, DISABLED_Child)
{
    const int build = qEnvironmentVariableIntValue("SV_BUILD");
    const QByteArray expect = qgetenv("SV_EXPECT");
    ASSERT_TRUE(build == 1 || build == 2);
    TFakeMsgDlg box;
    auto lang = std::make_shared<TLang>(QStringLiteral("/nonexistent"), QString::fromLatin1(kProductMarkerText));
    ASSERT_TRUE(lang->SetSourceMode(LangSourceOnlyFromLocalResource));
    SetLang(lang);
    const TEnvVar data("XDG_DATA_HOME", qgetenv("SV_DATA_HOME"));
    TStartup startup;
    const TBuildInfo& info = build == 1 ? kBuild1 : kBuild2;
    const bool stop = CheckSingleInstanceAt(startup, SingleInstanceLockPath(GetAppDataDirFor(info), info));
    FreeLang();
    if (expect == "held") {
        EXPECT_TRUE(stop);
        EXPECT_EQ(startup.MutexHandle, -1);
        ASSERT_EQ(box.Calls.size(), 1u);
        EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Warning);
        EXPECT_EQ(box.Calls[0].Text,
                  QStringLiteral("Sorvane has already started.\r\n\r\nOnly one instance at a time can be executed."));
    } else {
        EXPECT_FALSE(stop);
        EXPECT_GE(startup.MutexHandle, 0);
        EXPECT_TRUE(box.Calls.empty());
    }
}

TEST(SingleInstance, SecondProcessOfABuildStopsAndTheOtherBuildRuns)
{
    TTestDir dir;
    const QByteArray data = PrivateDataHome(dir);
    const TEnvVar env("XDG_DATA_HOME", data);
    const QString child = QStringLiteral("SingleInstance.DISABLED_Child");
    // A child test gets data folders of its own: it is told where the parent's are.
    const QString dataVar = QStringLiteral("SV_DATA_HOME=") + QFile::decodeName(data);

    TStartup first;
    // This test program is the first build.
    ASSERT_FALSE(CheckSingleInstanceAt(first, SingleInstanceLockPath(GetAppDataDirFor(kBuild1), kBuild1)));
    ASSERT_GE(first.MutexHandle, 0);

    const struct {
        const char* Build;
        const char* Expect;
    } cases[] = {{"1", "held"}, {"2", "taken"}};
    for (const auto& c : cases) {
        QByteArray output;
        EXPECT_EQ(RunChildTest(child,
                               {dataVar, QStringLiteral("SV_BUILD=") + QLatin1String(c.Build),
                                QStringLiteral("SV_EXPECT=") + QLatin1String(c.Expect)},
                               &output),
                  0)
            << c.Build << output.constData();
    }
    // The first instance has ended (its descriptor closed, as at its exit): a new one runs.
    close(first.MutexHandle);
    QByteArray output;
    EXPECT_EQ(RunChildTest(child, {dataVar, QStringLiteral("SV_BUILD=1"), QStringLiteral("SV_EXPECT=taken")},
                           &output),
              0)
        << output.constData();
}

TEST(SingleInstance, ALockThatCannotBeTakenStopsStartUp)
{
    TTestDir dir;
    TLiveLog log;
    TFakeMsgDlg box;
    TStartup startup;
    // No folder for the lock file: neither held nor free.
    const QString path = dir.File(QStringLiteral("missing/lock"));
    EXPECT_TRUE(CheckSingleInstanceAt(startup, path));
    EXPECT_EQ(startup.MutexHandle, -1);
    ASSERT_EQ(box.Calls.size(), 1u);
    EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Error);
    EXPECT_TRUE(box.Calls[0].Text.contains(path));
    const QStringList entries = log.With(QStringLiteral("Single-instance lock not taken"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries[0].contains(QStringLiteral("Dump: [") + path + QLatin1Char(']')));
}

// The lock lies in the data folder it guards, whatever the runtime or temporary folder.
TEST(SingleInstance, LockIsInTheDataFolderOfItsBuild)
{
    TTestDir dir;
    const TEnvVar env("XDG_DATA_HOME", PrivateDataHome(dir));
    for (const TBuildInfo* build : {&kBuild1, &kBuild2}) {
        const QString folder = GetAppDataDirFor(*build);
        EXPECT_TRUE(folder.startsWith(dir.File(QStringLiteral("data/"))));
        EXPECT_EQ(SingleInstanceLockPath(folder, *build),
                  folder + QLatin1Char('/') + QLatin1String(build->MutexName) + QStringLiteral(".lock"));
    }
    EXPECT_NE(GetAppDataDirFor(kBuild1), GetAppDataDirFor(kBuild2));
}

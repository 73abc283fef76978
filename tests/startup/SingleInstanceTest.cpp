#include "startup/InitExeSteps.h"

#include "foundation/Lang.h"
#include "support/ChildTest.h"
#include "support/EnvVar.h"
#include "foundation/LiveLog.h"
#include "support/MsgDlgFake.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The runtime folder of a test: private, so parallel runs never share a lock.
QByteArray PrivateRuntimeDir(const TTestDir& dir)
{
    const QString path = dir.File(QStringLiteral("run"));
    mkdir(QFile::encodeName(path).constData(), 0700);
    return QFile::encodeName(path);
}

} // namespace

// The second process: SV_BUILD (1 or 2) picks its build's lock, SV_EXPECT says whether it must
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
    TStartup startup;
    const bool stop = CheckSingleInstanceAt(startup, SingleInstanceLockPath(build == 1 ? kBuild1 : kBuild2));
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
    const QByteArray runtime = PrivateRuntimeDir(dir);
    const TEnvVar env("XDG_RUNTIME_DIR", runtime);
    const QString child = QStringLiteral("SingleInstance.DISABLED_Child");
    const QString runtimeVar = QStringLiteral("XDG_RUNTIME_DIR=") + QFile::decodeName(runtime);

    TStartup first;
    ASSERT_FALSE(CheckSingleInstance(first)); // this test program is the first build
    ASSERT_GE(first.MutexHandle, 0);

    const struct {
        const char* Build;
        const char* Expect;
    } cases[] = {{"1", "held"}, {"2", "taken"}};
    for (const auto& c : cases) {
        QByteArray output;
        EXPECT_EQ(RunChildTest(child,
                               {runtimeVar, QStringLiteral("SV_BUILD=") + QLatin1String(c.Build),
                                QStringLiteral("SV_EXPECT=") + QLatin1String(c.Expect)},
                               &output),
                  0)
            << c.Build << output.constData();
    }
    // The first instance has ended (its descriptor closed, as at its exit): a new one runs.
    close(first.MutexHandle);
    QByteArray output;
    EXPECT_EQ(RunChildTest(child, {runtimeVar, QStringLiteral("SV_BUILD=1"), QStringLiteral("SV_EXPECT=taken")},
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

TEST(SingleInstance, LockIsPerUserAndPerBuild)
{
    TTestDir dir;
    const TEnvVar env("XDG_RUNTIME_DIR", PrivateRuntimeDir(dir));
    const QString one = SingleInstanceLockPath(kBuild1);
    const QString two = SingleInstanceLockPath(kBuild2);
    EXPECT_TRUE(one.startsWith(dir.File(QStringLiteral("run/"))));
    EXPECT_NE(one, two);
}

#include "startup/InitExeSteps.h"

#include "foundation/ExceptionEx.h"
#include "platform/FileName.h"
#include "startup/InitExeDB.h"
#include "startup/ProgramEntry.h"
#include "support/MountNamespace.h"
#include "tablestore/DBLiteDesc.h"

#include "foundation/LibGenUnpack.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "foundation/ProgramConfig.h"
#include "support/FsFixtures.h"
#include "foundation/LiveLog.h"
#include "support/MsgDlgFake.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// The build folder holds the shipped archives and the configuration beside the programs.
QString BuildDir() { return QDir::cleanPath(GetExeDir() + QStringLiteral("/..")); }

constexpr TAvLibrary kNoVersion[] = {{"z", "libz.so.1", "no_such_version", {}}};
constexpr TAvLibrary kNoLibrary[] = {{"nothing", "libsorvane-absent.so.0", "nothing_version", {}}};
const TAvEntryPoint kMissingEntry[] = {{"no_such_entry_point", [](void*) {}}};
const TAvLibrary kNoEntryPoint[] = {{"z", "libz.so.1", "zlibVersion", kMissingEntry}};

class InstallLibsTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetProgramConfigPath(BuildDir() + QLatin1Char('/') + QLatin1String(progconf::kFileName));
        ASSERT_TRUE(QFileInfo::exists(BuildDir() + QLatin1Char('/') + QLatin1String(unpack::kLangArchive)))
            << "build the archives first";
        mPlan = TInstallPlan{BuildDir(), mDir.File(QStringLiteral("Exe/8.001/Lang/x32")),
                             mDir.File(QStringLiteral("Exe/8.001/Themes")), AvLibraries()};
    }
    void TearDown() override { SetProgramConfigPath(QString()); }

    QString Lang(const QString& name = QString()) const
    {
        return name.isEmpty() ? mPlan.LangDir : mPlan.LangDir + QLatin1Char('/') + name;
    }
    // Hidden unpacking folders left beside the targets.
    QStringList Leftovers() const
    {
        QStringList out;
        for (const QString& folder : {mDir.File(QStringLiteral("Exe/8.001")), mDir.File(QStringLiteral("Exe/8.001/Lang"))})
            for (const QString& name : fixtures::Names(folder))
                if (name.contains(QStringLiteral(".unpack-"))) out << name;
        return out;
    }

    TTestDir mDir;
    TInstallPlan mPlan;
};

} // namespace

TEST_F(InstallLibsTest, FirstStartUnpacksBothArchivesAndLogsTheCodecVersions)
{
    TLiveLog log;
    TFakeMsgDlg box;
    StartupStepCounter = 0;
    EXPECT_EQ(InstallLibsWith(mPlan), 0);
    EXPECT_TRUE(fixtures::Exists(Lang(QStringLiteral("LangENx32.lng"))));
    EXPECT_TRUE(QFileInfo(mPlan.ThemesDir + QStringLiteral("/ZQM 8.x")).isDir());
    EXPECT_TRUE(Leftovers().isEmpty());
    EXPECT_TRUE(box.Calls.empty());
    EXPECT_EQ(log.Steps(QStringLiteral("InstallLibs")), (QStringList{"Begin Step 1", "End Step 1"}));
    const QStringList av = log.With(QStringLiteral("AvLib"));
    ASSERT_EQ(av.size(), 1);
    for (const char* name : {"libavformat:59.", "libavcodec:59.", "libavutil:57.", "libswscale:6.", "libswresample:4."})
        EXPECT_TRUE(av[0].contains(QLatin1String(name))) << name << av[0].toStdString();

    // Filled folders are left alone on the next start.
    fixtures::Write(Lang(QStringLiteral("LangENx32.lng")), "mine");
    EXPECT_EQ(InstallLibsWith(mPlan), 0);
    EXPECT_EQ(fixtures::Read(Lang(QStringLiteral("LangENx32.lng"))), QByteArray("mine"));
}

TEST_F(InstallLibsTest, OnlyMissingOrEmptyFoldersAreUnpacked)
{
    TFakeMsgDlg box;
    fixtures::MakeTree(mPlan.LangDir, {"own.lng:1"});
    ASSERT_TRUE(QDir().mkpath(mPlan.ThemesDir));
    EXPECT_EQ(InstallLibsWith(mPlan), 0);
    EXPECT_EQ(fixtures::Names(mPlan.LangDir), QStringList{"own.lng"});
    EXPECT_TRUE(QFileInfo(mPlan.ThemesDir + QStringLiteral("/ZQM 8.x")).isDir());
}

TEST_F(InstallLibsTest, FailuresShowTheArchiveAndStopWithNothingHalfUnpacked)
{
    const struct {
        const char* Name;
        const char* LangArchive;   // content of Lang_x32.lib in the program folder, null: the shipped one
        bool ThemesArchive;        // Themes.lib present
        std::span<const TAvLibrary> Libs;
        const char* Shown;
        bool LangFilled;
    } cases[] = {
        {"damaged language archive", "not an archive", true, AvLibraries(), "Lang_x32.lib installation failed!", false},
        {"themes archive missing", nullptr, false, AvLibraries(), "Themes.lib installation failed!", true},
        {"codec without version function", nullptr, true, kNoVersion, "Extra_x32.lib running failed!", true},
        {"codec library missing", nullptr, true, kNoLibrary, "Extra_x32.lib running failed!", true},
        {"codec entry point missing", nullptr, true, kNoEntryPoint, "Extra_x32.lib running failed!", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestDir program;
        const QString lang = program.File(QLatin1String(unpack::kLangArchive));
        if (c.LangArchive) fixtures::Write(lang, c.LangArchive);
        else QFile::copy(BuildDir() + QLatin1Char('/') + QLatin1String(unpack::kLangArchive), lang);
        if (c.ThemesArchive)
            QFile::copy(BuildDir() + QLatin1Char('/') + QLatin1String(unpack::kThemesArchive),
                        program.File(QLatin1String(unpack::kThemesArchive)));
        QDir(mDir.File(QStringLiteral("Exe"))).removeRecursively();
        TInstallPlan plan = mPlan;
        plan.ProgramDir = program.Path();
        plan.AvLibs = c.Libs;

        TLiveLog log;
        TFakeMsgDlg box;
        EXPECT_EQ(InstallLibsWith(plan), 1);
        ASSERT_EQ(box.Calls.size(), 1u);
        EXPECT_EQ(box.Calls[0].Text, QLatin1String(c.Shown));
        EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Error);
        EXPECT_EQ(log.With(QLatin1String(c.Shown)).size(), 1);
        EXPECT_EQ(log.Steps(QStringLiteral("InstallLibs")).size(), 1); // no "End Step " after a failure
        // Kept when it was filled before the failure; never left half filled.
        EXPECT_EQ(fixtures::Exists(Lang(QStringLiteral("LangENx32.lng"))), c.LangFilled);
        if (!c.LangFilled) {
            EXPECT_FALSE(fixtures::Exists(mPlan.LangDir));
        }
        EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(InstallLibsTest, AnUnpackedFolderReplacesAnEmptyOneAndNeverAFilledOne)
{
    // The empty target is replaced by the unpacked folder.
    ASSERT_TRUE(QDir().mkpath(mPlan.LangDir));
    const QString archive = BuildDir() + QLatin1Char('/') + QLatin1String(unpack::kLangArchive);
    EXPECT_EQ(InstallArchiveInto(archive, mPlan.LangDir), 0);
    EXPECT_TRUE(fixtures::Exists(Lang(QStringLiteral("LangENx32.lng"))));
    // Filled meanwhile (another instance starting at the same moment): its files stay.
    QDir(mPlan.LangDir).removeRecursively();
    fixtures::MakeTree(mPlan.LangDir, {"other.lng:2"});
    EXPECT_EQ(InstallArchiveInto(archive, mPlan.LangDir), 0);
    EXPECT_EQ(fixtures::Names(mPlan.LangDir), QStringList{"other.lng"});
    EXPECT_TRUE(Leftovers().isEmpty());
}

// A data disk with no room left: the archives and the table store each fail, and what is shown
// is that the disk of the program's data is full, and where; run in a test program of its own
// inside a mount namespace with a 64 KiB disk mounted on the data folder.
TEST_F(InstallLibsTest, AFullDataDiskIsToldWithItsPlace)
{
    const QString data = mDir.File(QStringLiteral("Exe"));
    const QString mark = mDir.File(QStringLiteral("ran"));
    ASSERT_TRUE(QDir().mkpath(data));
    QString skip;
    const QByteArray report = RunTestOnSmallDisk("InstallLibsTest.DISABLED_OnTheMountedDisk", FileNameToBytes(data),
                                                 "64k", FileNameToBytes(mark), skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    EXPECT_EQ(report, QByteArray("exit 0"));
    EXPECT_TRUE(QFileInfo::exists(mark)) << "the start on the small disk did not run to its end";
}

TEST_F(InstallLibsTest, DISABLED_OnTheMountedDisk)
{
    const QString disk = qEnvironmentVariable("SORVANE_TINY_DISK");
    if (disk.isEmpty()) GTEST_SKIP() << "run by AFullDataDiskIsToldWithItsPlace";
    {
        // Whatever room the disk has is taken.
        QFile fill(disk + QStringLiteral("/fill"));
        ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
        const QByteArray block(4096, '\0');
        while (fill.write(block) == block.size() && fill.flush()) {
        }
    }
    const auto toldFull = [&](const TFakeMsgDlg& box, const QString& where) {
        ASSERT_EQ(box.Calls.size(), 1u);
        const QString& text = box.Calls[0].Text;
        EXPECT_TRUE(text.startsWith(QStringLiteral("The disk that holds the data of "))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral(" is full:\r\n") + where + QStringLiteral("\r\n")));
        EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Error);
    };
    TLiveLog log;
    {
        TFakeMsgDlg box;
        TInstallPlan plan = mPlan;
        plan.LangDir = disk + QStringLiteral("/8.001/Lang/x32");
        plan.ThemesDir = disk + QStringLiteral("/8.001/Themes");
        EXPECT_EQ(InstallLibsWith(plan), kStepDataDiskFull);
        toldFull(box, plan.LangDir);
    }
    {
        // Told once: the step stops the start with no exception of its own to be shown again.
        TFakeMsgDlg box;
        EXPECT_EQ(PrepareDBStep1In(disk + QStringLiteral("/data"), false, 0), kStepDataDiskFull);
        FreeDatabase();
        toldFull(box, disk + QStringLiteral("/data/DB"));
    }
    EXPECT_EQ(log.With(QStringLiteral("Data disk full")).size(), 2);
    if (!HasFailure()) QFile(qEnvironmentVariable("SORVANE_TINY_DISK_MARK")).open(QIODevice::WriteOnly);
}

// The whole start on a data disk of 1 MiB and of 64 KiB, as the user finds it: the start
// stops after one message, that the disk of the data is full and where, and the exit status
// says why. Each in a test program of its own, inside a mount namespace with the disk mounted
// where the program keeps its data.
TEST(StartOnASmallDisk, OneMessageAndAnExitStatusThatSaysWhy)
{
    for (const char* size : {"1m", "64k"}) {
        SCOPED_TRACE(size);
        TTestDir dir;
        const QString data = dir.File(QStringLiteral("data"));
        const QString mark = dir.File(QStringLiteral("ran"));
        ASSERT_TRUE(QDir().mkpath(data));
        QString skip;
        const QByteArray report = RunTestOnSmallDisk("StartOnASmallDisk.DISABLED_TheWholeStart", FileNameToBytes(data),
                                                     size, FileNameToBytes(mark), skip);
        if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
        EXPECT_EQ(report, QByteArray("exit 0"));
        EXPECT_TRUE(QFileInfo::exists(mark)) << "the start on the small disk did not run to its end";
    }
}

TEST(StartOnASmallDisk, DISABLED_TheWholeStart)
{
    const QString disk = qEnvironmentVariable("SORVANE_TINY_DISK");
    if (disk.isEmpty()) GTEST_SKIP() << "run by OneMessageAndAnExitStatusThatSaysWhy";
    // The program's data on the small disk, before anything asks where it is.
    qputenv("XDG_DATA_HOME", FileNameToBytes(disk));
    ASSERT_TRUE(GetAppDataDir().startsWith(disk));
    SetProgramConfigPath(BuildDir() + QLatin1Char('/') + QLatin1String(progconf::kFileName));
    TStartupSteps steps = DefaultStartupSteps();
    steps.InstallLibs = [] {
        TInstallPlan plan = DefaultInstallPlan();
        plan.ProgramDir = BuildDir(); // where the build put the shipped archives
        return InstallLibsWith(plan);
    };
    TEntrySteps entry = DefaultEntrySteps([] { ADD_FAILURE() << "the main window was made"; });
    entry.RunStartup = [&](TStartup& startup, const QString& text) { return RunStartupWith(startup, text, steps); };
    TFakeMsgDlg box;
    EXPECT_EQ(ProgramEntry(QString(), entry), int(ssDataDiskFull));
    ASSERT_EQ(box.Calls.size(), 1u);
    EXPECT_TRUE(box.Calls[0].Text.startsWith(QStringLiteral("The disk that holds the data of "))) << box.Calls[0].Text.toStdString();
    EXPECT_TRUE(box.Calls[0].Text.contains(QStringLiteral(" is full:\r\n") + disk)) << box.Calls[0].Text.toStdString();
    SetProgramConfigPath(QString());
    if (!HasFailure()) QFile(qEnvironmentVariable("SORVANE_TINY_DISK_MARK")).open(QIODevice::WriteOnly);
}

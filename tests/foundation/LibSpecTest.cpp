/*
 * Checks where the program keeps its settings and files. The GetXxxFor functions take a build and
 * must give each of the two its own places, while the plain forms must agree with kBuild1's GUID
 * folder. The tests change environment variables of the whole process, so the old values are read
 * first and put back at the end.
 */
#include "foundation/LibSpec.h"

#include <QDir>

#include <gtest/gtest.h>

TEST(LibSpec, TheTwoBuildsNeverShareTheirPlaces)
{
    EXPECT_NE(GetRegKeyRootFor(kBuild1), GetRegKeyRootFor(kBuild2));
    EXPECT_NE(GetAppDataDirFor(kBuild1), GetAppDataDirFor(kBuild2));
    EXPECT_NE(GetTempGuidDirFor(kBuild1), GetTempGuidDirFor(kBuild2));
    EXPECT_TRUE(GetAppDataDirFor(kBuild1).endsWith(QStringLiteral("/Murelto/Sorvane/ZQM-KRTA")));
    EXPECT_TRUE(GetRegKeyRootFor(kBuild2).endsWith(QStringLiteral("/Murelto/Sorvane/ZQM-VLNE")));
    EXPECT_TRUE(GetTempGuidDirFor(kBuild1).endsWith(QStringLiteral("/446D4630-F752-467A-A71E-659E685F095F")));
    EXPECT_TRUE(GetTempGuidDirFor(kBuild2).endsWith(QStringLiteral("/446D4631-DA8C-4886-B870-77912420D129")));
}

TEST(LibSpec, GuidFolderFollowsTheTemporaryFolderButTheDataFolderStays)
{
    const QByteArray oldTmp = qgetenv("TMPDIR");
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    // Read before the variables change: this call gives the value that the later one must still
    // return when XDG_DATA_HOME points to /elsewhere.
    const QString data = GetAppDataDir();
    qputenv("TMPDIR", "/var/tmp/one");
    qputenv("XDG_DATA_HOME", "/elsewhere");
    const QString first = GetTempGuidDir();
    qputenv("TMPDIR", "/var/tmp/two");
    // The second call has to look at TMPDIR again; a path remembered from the first call would
    // still begin with /var/tmp/one.
    const QString second = GetTempGuidDir();
    EXPECT_EQ(first, QStringLiteral("/var/tmp/one/446D4630-F752-467A-A71E-659E685F095F"));
    EXPECT_EQ(second, QStringLiteral("/var/tmp/two/446D4630-F752-467A-A71E-659E685F095F"));
    EXPECT_EQ(GetAppDataDir(), data);
    qputenv("TMPDIR", oldTmp);
    qputenv("XDG_DATA_HOME", oldData);
}

TEST(LibSpec, FoldersBelowTheDataFolder)
{
    const QString data = GetAppDataDir();
    EXPECT_EQ(GetAppTempDir(), data + QStringLiteral("/Temp"));
    EXPECT_EQ(GetAppTempDir(QStringLiteral("x")), data + QStringLiteral("/Temp/x"));
    EXPECT_EQ(GetCacheDir(), data + QStringLiteral("/Cache"));
    EXPECT_EQ(GetCacheDir(QStringLiteral("THUMB")), data + QStringLiteral("/Cache/THUMB"));
    EXPECT_EQ(GetMovedDir(), data + QStringLiteral("/Moved"));
    EXPECT_TRUE(QDir::isAbsolutePath(GetExeDir()));
    EXPECT_FALSE(GetExeDir().contains(QStringLiteral("/./")));
}

/*
 * Checks path helpers that work on the text of a path: cutting it at separators, comparing
 * folders, replacing characters in names, and deciding whether a folder belongs to the system. The
 * system folder rules are first tested as a list built from given user folders, so the answers do
 * not depend on the machine. The last two tests then ask about the folders of the running system,
 * one of them from several threads at once.
 */
#include "foundation/LibGenPath.h"
#include "foundation/LibSpec.h"

#include <QDir>

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace {

// N is not used by the "dir" rows and is 0 there.
struct TCutCase {
    const char* Function;
    QString Path;
    int N;
    QString Expected;
};

// Lets one table drive three functions. A word other than "dir" or "parent" selects
// GetPathPrefixByLevel.
QString Cut(const TCutCase& c)
{
    const QString f = QString::fromLatin1(c.Function);
    if (f == QLatin1String("dir")) return ExtractDirPart(c.Path);
    if (f == QLatin1String("parent")) return ExtractParentDir(c.Path, c.N);
    return GetPathPrefixByLevel(c.Path, c.N);
}

} // namespace

TEST(LibGenPath, CuttingPathsAtTheirSeparators)
{
    // For "parent" N is the number of separators to cut back from the end: /a/b/c with 2 gives /a,
    // and 0 leaves the path alone. For "prefix" it is the separator to cut at, counted from the
    // front: /home/me/.local with 3 gives /home/me. The leading slash counts, so 1 gives an empty
    // text, and a path with fewer separators than N comes back whole.
    const TCutCase cases[] = {
        {"dir", QStringLiteral("/a/b.txt"), 0, QStringLiteral("/a")},
        {"dir", QStringLiteral("b.txt"), 0, QString()},
        {"dir", QStringLiteral("/a/b/"), 0, QStringLiteral("/a/b")},
        {"parent", QStringLiteral("/a/b/"), 1, QStringLiteral("/a/b")},
        {"parent", QStringLiteral("/a/b/c"), 2, QStringLiteral("/a")},
        {"parent", QStringLiteral("/a"), 3, QString()},
        {"parent", QStringLiteral("/a/b"), 0, QStringLiteral("/a/b")},
        {"prefix", QStringLiteral("/home/me/.local"), 2, QStringLiteral("/home")},
        {"prefix", QStringLiteral("/home/me/.local"), 3, QStringLiteral("/home/me")},
        {"prefix", QStringLiteral("/home/me/.local"), 1, QString()},
        {"prefix", QStringLiteral("/a"), 5, QStringLiteral("/a")},
        {"prefix", QStringLiteral("/a/b"), 0, QString()},
    };
    for (const TCutCase& c : cases)
        EXPECT_EQ(Cut(c), c.Expected) << c.Function << " " << c.Path.toStdString() << " " << c.N;
}

TEST(LibGenPath, ComparingFoldersWithTheSeparatorAppended)
{
    struct TCase {
        QString First, Second;
        bool Equal, Contains;
        // 0 means unrelated, -1 that the first folder holds the second, 1 the reverse, and 3 that
        // they are equal.
        int Relation;
    };
    // With the separator added, /a/ is no longer a prefix of /ab/, though /a is one of /ab. The
    // empty path becomes / and so equals the root. Equal folders also count as containing each
    // other.
    const TCase cases[] = {
        {QStringLiteral("/a"), QStringLiteral("/ab"), false, false, 0},
        {QStringLiteral("/a"), QStringLiteral("/a/x"), false, true, -1},
        {QStringLiteral("/a/x"), QStringLiteral("/a"), false, false, 1},
        {QStringLiteral("/a"), QStringLiteral("/a/"), true, true, 3},
        {QStringLiteral("/A"), QStringLiteral("/a/x"), false, false, 0}, // case counts
        {QStringLiteral("/a"), QStringLiteral("/b/a"), false, false, 0},
        {QString(), QStringLiteral("/"), true, true, 3},
    };
    for (const TCase& c : cases) {
        const std::string where = c.First.toStdString() + " | " + c.Second.toStdString();
        EXPECT_EQ(ComparePaths(c.First, c.Second, kPathsEqual), c.Equal) << where;
        EXPECT_EQ(ComparePaths(c.First, c.Second, kPathContains), c.Contains) << where;
        EXPECT_EQ(PathRelation(c.First, c.Second), c.Relation) << where;
    }
    // An unknown mode gives false even for two identical paths.
    EXPECT_FALSE(ComparePaths(QStringLiteral("/a"), QStringLiteral("/a"), 7));
}

TEST(LibGenPath, InvalidNameCharactersAreReplacedButTheSeparatorStays)
{
    // The text is changed in place, one character for one, so its length stays the same.
    QString text = QStringLiteral("a:b\\c*d?e<f>g|h/i\"j");
    ReplaceInvalidFileNameChars(text, QLatin1Char('%'));
    EXPECT_EQ(text, QStringLiteral("a%b%c%d%e%f%g%h/i%j"));
}

TEST(LibGenPath, SystemFolderRulesDecideByTheFirstFolderThatHoldsThePath)
{
    // The four folders are home, temporary files, configuration and data. The last one ends in a
    // slash on purpose: the rule must still match the folder itself.
    const auto rules = BuildSystemFolderRules({QStringLiteral("/home/me"), QStringLiteral("/var/cache/mytmp"),
                                               QStringLiteral("/home/me/.config"),
                                               QStringLiteral("/home/me/.local/share/")});
    struct TCase {
        QString Folder;
        bool System;
    };
    // Order decides where folders nest. /home/me/.config/app lies in .config, in the home and in
    // /home, and has to meet the .config rule first; /home/me/Documents must meet the home rule
    // before /home. A path that no rule holds, such as /mnt/disk or the root, is not a system
    // folder.
    const TCase cases[] = {
        {QStringLiteral("/tmp/x"), false},
        {QStringLiteral("/var/tmp/x"), false},
        {QStringLiteral("/var/cache/mytmp/x"), false}, // the user's temporary folder beats /var
        {QStringLiteral("/var/cache/other"), true},
        {QStringLiteral("/home/me/Documents"), false},
        {QStringLiteral("/home/me"), false},
        {QStringLiteral("/home/me/.cache/thumbnails"), false},
        {QStringLiteral("/home/me/.config/app"), true},
        {QStringLiteral("/home/me/.local/share"), true},
        {QStringLiteral("/home/other/Photos"), true},
        {QStringLiteral("/home/meat"), true}, // another user, not inside /home/me
        {QStringLiteral("/home"), true},
        {QStringLiteral("/proc/1"), true},
        {QStringLiteral("/sys"), true},
        {QStringLiteral("/dev/shm"), true},
        {QStringLiteral("/run/user/1000"), true},
        {QStringLiteral("/boot/efi"), true},
        {QStringLiteral("/etc"), true},
        {QStringLiteral("/usr/bin"), true},
        {QStringLiteral("/opt/app"), true},
        {QStringLiteral("/usr2/data"), false},
        {QStringLiteral("/media/usb/Photos"), false},
        {QStringLiteral("/mnt/disk"), false},
        {QStringLiteral("/"), false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(MatchSystemFolderRules(rules, c.Folder), c.System) << c.Folder.toStdString();
}

TEST(LibGenPath, UnsetOrRootUserFoldersDecideNothing)
{
    // A home of "/" or an unset variable must not turn every path into one class.
    const auto rules = BuildSystemFolderRules({QStringLiteral("/"), QString(), QString(), QStringLiteral("relative")});
    // Without a usable home /home is not a system folder either, unlike in the table above, where
    // /home/other/Photos is one.
    EXPECT_FALSE(MatchSystemFolderRules(rules, QStringLiteral("/home/x")));
    EXPECT_FALSE(MatchSystemFolderRules(rules, QStringLiteral("/srv/data")));
    // The fixed folders still apply when the user's own folders are unusable.
    EXPECT_TRUE(MatchSystemFolderRules(rules, QStringLiteral("/usr/lib")));
    // A rule for the root would hold any absolute path and hide the rules behind it.
    for (const TFolderRule& rule : rules) EXPECT_NE(rule.Folder, QStringLiteral("/"));
}

TEST(LibGenPath, SystemFoldersOfTheRunningSystemFromManyThreads)
{
    // The first use fills the table; threads that start together must all see it whole.
    const QString home = QDir::homePath() + QStringLiteral("/Documents");
    const QString temp = GetSystemTempDir() + QStringLiteral("/x");
    std::vector<std::future<int>> runs;
    for (int i = 0; i < 8; ++i) {
        // std::launch::async forces real threads; with the default policy the calls might run one
        // after another in get(). The captured paths are only read, and they are declared before
        // the futures, so they outlive the threads.
        runs.push_back(std::async(std::launch::async, [&] {
            return int(IsSystemFolder(QStringLiteral("/proc"))) + int(IsSystemFolder(QStringLiteral("/usr/bin"))) +
                   int(!IsSystemFolder(temp)) + int(!IsSystemFolder(home));
        }));
    }
    // Each thread adds one for each correct answer, so 4 means that it got all four right.
    for (auto& run : runs) EXPECT_EQ(run.get(), 4);
}

TEST(LibGenPath, AllUsersAndTheUsersFolder)
{
    // Usually /home; the All Users folder is looked for next to the user's home.
    const QString parent = ExtractParentDir(QDir::homePath(), 1);
    EXPECT_TRUE(IsInAllUsersFolder(parent + QStringLiteral("/All Users/x")));
    EXPECT_FALSE(IsInAllUsersFolder(QDir::homePath()));
    // The folder depends on the machine's settings, so the test asks no more than that it is
    // absolute.
    EXPECT_TRUE(QDir::isAbsolutePath(GetUsersFolder()));
    EXPECT_EQ(GetUserSubFolder(QStringLiteral("Music")), GetUsersFolder() + QStringLiteral("/Music"));
}

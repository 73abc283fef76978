/*
 * Runs DeleteCacheTooOldAt on real folders in a temporary directory and compares what it logged
 * with what is left on disk. The current time is a parameter of the purge, so the tests leave the
 * files' own times alone: they read a file's creation time and pass a moment some days before or
 * after it. The cases cover the age limit, links, a locked and a missing folder, and mounts inside
 * the cache.
 */
#include "startup/InitExeSteps.h"

#include "foundation/LibGenFile.h"
#include "foundation/Logs.h"
#include "platform/FileName.h"
#include "support/FsFixtures.h"
#include "support/MountNamespace.h"
#include "foundation/LiveLog.h"
#include "support/TempDir.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// FILETIME counts ticks of 100 nanoseconds and is a plain integer here, so a day is
// 864,000,000,000 ticks, more than 32 bits hold.
constexpr FILETIME kSecond = 10000000;
constexpr FILETIME kDay = 86400 * kSecond;

// The result stays 0 when the call fills nothing in. The age test asserts against that, as every
// moment it passes is reckoned from this value.
FILETIME Created(const QString& path)
{
    FILETIME creation = 0;
    GetFileAttributesAndSize(path, nullptr, nullptr, &creation);
    return creation;
}

// Takes the path out of the brackets after "Dump: " in each deletion record. A record without such
// a part still adds an empty string, so it shows up as a mismatch. Sorting makes the result
// independent of the order of the walk, so expected lists must be sorted too.
QStringList Deleted(const TLiveLog& log)
{
    QStringList paths;
    static const QRegularExpression dump(QStringLiteral("Dump: \\[([^\\]]*)\\]"));
    for (const QString& r : log.With(QStringLiteral("Cache file too old deleted"))) paths << dump.match(r).captured(1);
    paths.sort();
    return paths;
}

} // namespace

TEST(CachePurge, FilesOlderThanTheAgeGoAtAnyDepthFoldersStay)
{
    TTestDir dir;
    const QString cache = dir.File(QStringLiteral("Cache"));
    fixtures::MakeTree(cache, {"THUMB/a.jpg:3", "Flat/x/y/deep.bin:1", "top.txt", "empty/"});
    const FILETIME created = Created(cache + QStringLiteral("/top.txt"));
    ASSERT_NE(created, 0);

    // All cases share one tree, so the one that purges has to stay last. The limit is pinned from
    // both sides only: at 180 days the files stay, at 181 days and a second they go, and nothing
    // between is tested.
    const struct {
        const char* Name;
        int32_t CacheAge;
        FILETIME Now;
        bool Purged;
    } cases[] = {
        {"age not reached to the second", 180, created + 180 * kDay, false},
        {"clock set back: created in the future", 180, created - 30 * kDay, false},
        // 30,000 days x 86,400 s does not fit in 32 bits; a wrapped limit would purge all.
        {"large age", 30000, created + 181 * kDay, false},
        {"negative age from a damaged setting", -5, created + 10000 * kDay, false},
        {"a day and a second over", 180, created + 181 * kDay + kSecond, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLiveLog log;
        TStartup startup;
        startup.CacheAge = c.CacheAge;
        // The counter outlives a case, so it is set anew each time. A positive age must move it
        // from 3 to 4 and log two step records even when nothing is deleted; with -5 it stays 3
        // and no step is logged.
        StartupStepCounter = 3;
        DeleteCacheTooOldAt(startup, cache, c.Now);
        const QStringList expected =
            c.Purged ? QStringList{cache + "/Flat/x/y/deep.bin", cache + "/THUMB/a.jpg", cache + "/top.txt"}
                     : QStringList{};
        EXPECT_EQ(Deleted(log), expected);
        EXPECT_EQ(fixtures::Exists(cache + QStringLiteral("/top.txt")), !c.Purged);
        EXPECT_EQ(log.Steps(QStringLiteral("DeleteCacheTooOld")).size(), c.CacheAge > 0 ? 2 : 0);
        EXPECT_EQ(StartupStepCounter, c.CacheAge > 0 ? 4 : 3);
    }
    for (const char* folder : {"/THUMB", "/Flat/x/y", "/empty"})
        EXPECT_TRUE(QFileInfo(cache + QLatin1String(folder)).isDir()) << folder;
}

TEST(CachePurge, LinksAreRemovedNeverFollowed)
{
    TTestDir dir;
    const QString cache = dir.File(QStringLiteral("Cache"));
    const QString outside = dir.File(QStringLiteral("outside"));
    fixtures::MakeTree(outside, {"keep.jpg:4", "sub/keep2.jpg:4"});
    ASSERT_TRUE(QDir().mkpath(cache));
    ASSERT_TRUE(fixtures::Link(outside, cache + QStringLiteral("/folderlink")));
    ASSERT_TRUE(fixtures::Link(outside + QStringLiteral("/keep.jpg"), cache + QStringLiteral("/filelink")));
    TLiveLog log;
    TStartup startup;
    startup.CacheAge = 1;
    // With an age of 1 day, the files outside are old enough to be deleted too, so only not
    // following the links keeps them.
    DeleteCacheTooOldAt(startup, cache, Created(outside + QStringLiteral("/keep.jpg")) + 1000 * kDay);
    EXPECT_EQ(fixtures::Names(cache), QStringList{});
    EXPECT_EQ(fixtures::Names(outside), (QStringList{"keep.jpg", "sub"}));
    EXPECT_TRUE(fixtures::Exists(outside + QStringLiteral("/sub/keep2.jpg")));

    // A cache folder that is itself a link is not walked either.
    const QString linked = dir.File(QStringLiteral("CacheLink"));
    ASSERT_TRUE(fixtures::Link(outside, linked));
    DeleteCacheTooOldAt(startup, linked, Created(outside + QStringLiteral("/keep.jpg")) + 1000 * kDay);
    EXPECT_TRUE(fixtures::Exists(outside + QStringLiteral("/keep.jpg")));
}

TEST(CachePurge, UndeletableFilesAndAMissingFolderOnlyLogTheStep)
{
    TTestDir dir;
    const QString cache = dir.File(QStringLiteral("Cache"));
    fixtures::MakeTree(cache, {"locked/old.jpg:2", "free.jpg:2"});
    const FILETIME now = Created(cache + QStringLiteral("/free.jpg")) + 1000 * kDay;
    TStartup startup;
    startup.CacheAge = 1;
    {
        // The inner block destroys the lock before the check on old.jpg and before the temporary
        // directory goes.
        fixtures::TLockedFolder locked(cache + QStringLiteral("/locked"));
        if (!locked.Ok()) GTEST_SKIP() << "cannot lock a folder here";
        TLiveLog log;
        DeleteCacheTooOldAt(startup, cache, now);
        // A file that could not be deleted leaves no deletion record, and the purge still reaches
        // the other one.
        EXPECT_EQ(Deleted(log), QStringList{cache + QStringLiteral("/free.jpg")});
    }
    EXPECT_TRUE(fixtures::Exists(cache + QStringLiteral("/locked/old.jpg")));

    TLiveLog log;
    DeleteCacheTooOldAt(startup, dir.File(QStringLiteral("missing")), now);
    EXPECT_EQ(log.Steps(QStringLiteral("DeleteCacheTooOld")).size(), 2);
    EXPECT_TRUE(Deleted(log).isEmpty());
}

// Whatever is mounted inside the cache folder stays, its own files included: another file
// system, and a bind mount of a folder of the cache's own file system.
TEST(CachePurge, MountsInsideTheCacheAreNotCrossed)
{
    TTestDir dir;
    const QString cache = dir.File(QStringLiteral("Cache"));
    const QString outside = dir.File(QStringLiteral("outside"));
    fixtures::MakeTree(cache, {"own.jpg:2", "small/", "bound/"});
    fixtures::MakeTree(outside, {"keep.jpg:2"});
    const FILETIME now = Created(cache + QStringLiteral("/own.jpg")) + 1000 * kDay;
    const QByteArray small = FileNameToBytes(cache + QStringLiteral("/small"));
    const QByteArray bound = FileNameToBytes(cache + QStringLiteral("/bound"));
    const QByteArray from = FileNameToBytes(outside);
    QString skip;
    const QByteArray report = InPrivateMountNamespace(
        [&]() -> QByteArray {
            // A bind mount of the same file system has the same device number as the cache, so
            // comparing device numbers would catch only the tmpfs.
            if (mount("tmpfs", small.constData(), "tmpfs", 0, "size=1m") != 0 ||
                mount(from.constData(), bound.constData(), nullptr, MS_BIND, nullptr) != 0)
                return "SKIP cannot mount here: " + QByteArray(strerror(errno));
            // Written after the mount, since the tmpfs would hide anything put into the folder
            // before. The mounts exist only in this namespace, so the files behind them are also
            // checked in here.
            fixtures::MakeTree(cache + QStringLiteral("/small"), {"other.jpg:2"});
            TStartup startup;
            startup.CacheAge = 1;
            DeleteCacheTooOldAt(startup, cache, now);
            QByteArray left;
            for (const char* name : {"/own.jpg", "/small/other.jpg", "/bound/keep.jpg"})
                left += fixtures::Exists(cache + QLatin1String(name)) ? "1" : "0";
            return left;
        },
        skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    // One digit per name in the loop's order: own.jpg is gone, the two files behind mounts remain.
    EXPECT_EQ(report, QByteArray("011")) << "own file, file on another disk, file behind a bind mount";
    EXPECT_TRUE(fixtures::Exists(outside + QStringLiteral("/keep.jpg")));
}

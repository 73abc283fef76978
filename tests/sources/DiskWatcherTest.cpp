#include "sources/DiskWatcher.h"

#include "foundation/WaitForObjects.h"
#include "support/LogCapture.h"
#include "support/OpenFiles.h"
#include "support/Patience.h"
#include "support/TempDir.h"
#include "support/WaitWithEvents.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <vector>

namespace {

using TRearm = TDiskWatcher::TRearm;

// The sanitizer build checks a type the first time it meets one through a pipe, which a process
// short of descriptors cannot make: it would take each new object for a bad one.
#ifdef SORVANE_SANITIZED_TESTS
#define SKIP_WHERE_TYPE_CHECKS_NEED_DESCRIPTORS() \
    GTEST_SKIP() << "the sanitizer's type check needs descriptors of its own, which this test takes away"
#else
#define SKIP_WHERE_TYPE_CHECKS_NEED_DESCRIPTORS() static_cast<void>(0)
#endif

// Every descriptor the test leaves open is one too many: watchers go, then the thread.
class DiskWatcherTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (TDirWatch* watch : mWatches) mWatcher.DeleteWatcher(watch);
        mWatcher.Stop();
    }
    TDirWatch* Create(const QString& path, bool subtree, void* node = nullptr)
    {
        TDirWatch* watch = mWatcher.CreateWatcher(path, subtree, node);
        if (watch) mWatches.push_back(watch);
        return watch;
    }
    void Delete(TDirWatch* watch)
    {
        std::erase(mWatches, watch);
        mWatcher.DeleteWatcher(watch);
    }

    // A new file watcher has a working thread: a file made in its folder reaches the main thread.
    void NextWatcherReports()
    {
        static int node = 0;
        ASSERT_NE(Create(mDir.Path(), false, &node), nullptr);
        ASSERT_NE(mWatcher.Thread, nullptr);
        QFile file(mDir.File(QStringLiteral("x")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(WaitWithEvents([&] { return !mReported.empty(); }, kHangMs));
        EXPECT_EQ(mReported.front(), &node);
    }

    std::vector<void*> mReported;
    TDiskWatcher mWatcher{[this](THandle, void* node) { mReported.push_back(node); }};
    std::vector<TDirWatch*> mWatches;
    TTestDir mDir;
};

TEST_F(DiskWatcherTest, SixtyTwoWatchersAtATimeTheNextRefusedWithAWarningUntilOneGoes)
{
    TLogCapture log;
    for (int i = 0; i < 62; ++i) ASSERT_NE(Create(mDir.Path(), i % 2 == 0), nullptr) << i;
    EXPECT_EQ(mWatcher.Count(), 62);
    EXPECT_EQ(Create(mDir.Path(), true), nullptr);
    EXPECT_EQ(mWatcher.Count(), 62);

    Delete(mWatches[10]);
    EXPECT_NE(Create(mDir.Path(), false), nullptr);
    EXPECT_EQ(mWatcher.Count(), 62);

    const QStringList warnings = log.Of(QStringLiteral("Warning"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("Desc: CreateWatcher failed!"))) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("Dump: [No more Free place.]")));
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("File:\"DiskWatcher\"")));
    EXPECT_FALSE(warnings[0].contains(QStringLiteral("GetLastError()")));
}

TEST_F(DiskWatcherTest, AFolderThatCannotBeWatchedIsRefusedWithItsCodeAndLeavesNothingOpen)
{
    QFile plain(mDir.File(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    struct TCase {
        QString Path;
        const char* Detail;
        const char* Code;
    };
    const TCase cases[] = {
        {mDir.File(QStringLiteral("missing")), "CreateFileW failed!", "GetLastError()=0x2:"},
        {mDir.File(QStringLiteral("plain")), "CreateFileW failed!", "GetLastError()=0x3:"},
        // No descriptor left to the process: the system's limit on notifications.
        {mDir.Path(), "CreateEvent failed!", "GetLastError()=0x4:"},
    };
    ASSERT_NE(Create(mDir.Path(), true), nullptr); // the thread and its control event exist before counting
    for (const TCase& c : cases) {
        const int open = InotifyDescriptors();
        TLogCapture log;
        rlimit kept{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &kept), 0);
        const bool starve = QString::fromLatin1(c.Detail).startsWith(QLatin1String("CreateEvent"));
        if (starve) {
            rlimit none = kept;
            none.rlim_cur = 0; // no new descriptor at all
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
        }
        TDirWatch* watch = Create(c.Path, false);
        if (starve) {
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &kept), 0);
        }
        EXPECT_EQ(watch, nullptr) << c.Path.toStdString();
        const QStringList errors = log.Of(QStringLiteral("Error")); // the log closed to read it
        EXPECT_EQ(InotifyDescriptors(), open) << c.Path.toStdString();
        ASSERT_EQ(errors.size(), 1) << c.Path.toStdString();
        EXPECT_TRUE(errors[0].contains(QStringLiteral("Dump: [") + c.Detail + QLatin1Char(']')))
            << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains(QLatin1String(c.Code))) << errors[0].toStdString();
    }
    EXPECT_EQ(mWatcher.Count(), 1);
}

// Without a descriptor for its control event the thread could never wait: it is not kept, and
// the next watcher, descriptors back, has a thread that reports.
TEST_F(DiskWatcherTest, NoDescriptorForTheThreadRefusesTheWatcherAndTheNextOneStillReports)
{
    SKIP_WHERE_TYPE_CHECKS_NEED_DESCRIPTORS();
    {
        TLogCapture log;
        rlimit kept{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &kept), 0);
        rlimit none = kept;
        none.rlim_cur = 0;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
        TDirWatch* refused = Create(mDir.Path(), true);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &kept), 0);
        EXPECT_EQ(refused, nullptr);
        const QStringList errors = log.Of(QStringLiteral("Error"));
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].contains(QStringLiteral("Dump: [CreateEvent failed!]"))) << errors[0].toStdString();
    }
    NextWatcherReports();
    EXPECT_EQ(mWatcher.Count(), 1);
}

// A thread whose wait fails ends and frees itself; the watcher lets go of it and makes another.
// poll refuses more descriptors than the process may open: a lowered limit fails the next wait.
TEST_F(DiskWatcherTest, AThreadThatEndsOnItsOwnIsLetGoOfAndTheNextWatcherHasAnother)
{
    SKIP_WHERE_TYPE_CHECKS_NEED_DESCRIPTORS();
    ASSERT_NE(Create(mDir.Path(), true), nullptr);
    ASSERT_NE(mWatcher.Thread, nullptr);
    rlimit kept{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &kept), 0);
    rlimit one = kept;
    one.rlim_cur = 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &one), 0);
    mWatcher.Restart(); // the thread waits again, on its control event and the watcher's
    const bool ended = WaitWithEvents([&] { return mWatcher.Thread == nullptr; }, kHangMs);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &kept), 0);
    ASSERT_TRUE(ended);

    NextWatcherReports();
}

TEST_F(DiskWatcherTest, ASubFolderWatcherHearsFoldersInItsOpenFoldersAFileWatcherFilesInItsOwn)
{
    const QDir root(mDir.Path());
    for (const char* folder : {"open", "closed", "gone"}) ASSERT_TRUE(root.mkdir(QString::fromLatin1(folder)));
    TDirWatch* folders = Create(mDir.Path(), true);
    TDirWatch* files = Create(mDir.Path(), false);
    ASSERT_NE(folders, nullptr);
    ASSERT_NE(files, nullptr);
    mWatcher.WatchFolders(folders, {mDir.File(QStringLiteral("open")), mDir.File(QStringLiteral("gone"))});

    const auto touch = [&](const QString& name) {
        QFile file(mDir.File(name));
        return file.open(QIODevice::WriteOnly);
    };
    struct TCase {
        const char* What;
        std::function<bool()> Act;
        TRearm Folders;
        TRearm Files;
        QStringList Where; // the folders the sub-folder watcher names, below the watched one
    };
    const QString own;
    const QString open = QStringLiteral("open");
    const TCase cases[] = {
        {"folder made", [&] { return root.mkdir(QStringLiteral("new")); }, TRearm::Changed, TRearm::Quiet, {own}},
        {"folder renamed", [&] { return QDir().rename(mDir.File("new"), mDir.File("New")); }, TRearm::Changed,
         TRearm::Quiet, {own}},
        {"folder deleted", [&] { return root.rmdir(QStringLiteral("New")); }, TRearm::Changed, TRearm::Quiet, {own}},
        {"folder made in an open folder", [&] { return root.mkdir(QStringLiteral("open/deep")); }, TRearm::Changed,
         TRearm::Quiet, {open}},
        {"folders made in an open folder and its own: each named once",
         [&] {
             return root.mkdir(QStringLiteral("open/a")) && root.mkdir(QStringLiteral("b")) &&
                    root.mkdir(QStringLiteral("open/c"));
         },
         TRearm::Changed, TRearm::Quiet, {open, own}},
        {"folder made in a closed folder", [&] { return root.mkdir(QStringLiteral("closed/deep")); }, TRearm::Quiet,
         TRearm::Quiet, {}},
        {"file made", [&] { return touch(QStringLiteral("a.txt")); }, TRearm::Quiet, TRearm::Changed, {}},
        {"file renamed", [&] { return QFile::rename(mDir.File("a.txt"), mDir.File("b.txt")); }, TRearm::Quiet,
         TRearm::Changed, {}},
        {"file deleted", [&] { return QFile::remove(mDir.File("b.txt")); }, TRearm::Quiet, TRearm::Changed, {}},
        {"file made in an open folder", [&] { return touch(QStringLiteral("open/c.txt")); }, TRearm::Quiet,
         TRearm::Quiet, {}},
        {"open folder deleted", [&] { return root.rmdir(QStringLiteral("gone")); }, TRearm::Changed, TRearm::Quiet,
         {own}},
        {"folder made in a folder no longer open",
         [&] {
             mWatcher.WatchFolders(folders, {});
             return root.mkdir(QStringLiteral("open/deeper"));
         },
         TRearm::Quiet, TRearm::Quiet, {}},
    };
    for (const TCase& c : cases) {
        ASSERT_TRUE(c.Act()) << c.What;
        // The system queues a change before the call that made it returns.
        TDiskWatcher::TChangedFolders changed;
        EXPECT_EQ(mWatcher.Rearm(folders, &changed), c.Folders) << c.What;
        QStringList where;
        for (const QString& name : c.Where) where << (name.isEmpty() ? mDir.Path() : mDir.File(name));
        EXPECT_EQ(changed.Folders, where) << c.What;
        EXPECT_FALSE(changed.Lost) << c.What;
        EXPECT_EQ(mWatcher.Rearm(files), c.Files) << c.What;
        EXPECT_EQ(mWatcher.Rearm(folders), TRearm::Quiet) << c.What << ": read once";
    }
    EXPECT_TRUE(folders->Below.empty());

    // Its own folder gone, a watcher can report nothing more.
    ASSERT_TRUE(QDir(mDir.Path()).removeRecursively());
    EXPECT_EQ(mWatcher.Rearm(folders), TRearm::Failed);
    EXPECT_EQ(mWatcher.Rearm(files), TRearm::Failed);
}

TEST_F(DiskWatcherTest, AReportReachesTheMainThreadWithItsNodeAndTheNextWaitsForRestart)
{
    int node = 0;
    TDirWatch* watch = Create(mDir.Path(), true, &node);
    ASSERT_NE(watch, nullptr);
    ASSERT_TRUE(QDir(mDir.Path()).mkdir(QStringLiteral("a")));
    ASSERT_TRUE(WaitWithEvents([&] { return !mReported.empty(); }, kHangMs));
    EXPECT_EQ(mReported.front(), &node);
    // Not read: still signalled, reported again once the thread waits on the table again.
    mWatcher.Restart();
    ASSERT_TRUE(WaitWithEvents([&] { return mReported.size() >= 2; }, kHangMs));
    EXPECT_EQ(mWatcher.Rearm(watch), TRearm::Changed);
}

TEST_F(DiskWatcherTest, StopEndsTheThreadAndDeletingStillClosesEverything)
{
    mWatcher.Stop(); // no thread: nothing to do
    EXPECT_EQ(mWatcher.Thread, nullptr);
    mWatcher.DeleteWatcher(nullptr);

    // The watcher's own descriptors: those it opened. Other tests' threads, still ending in
    // this process, may close theirs meanwhile, so a count of the whole process would not do.
    const auto open = [] {
        std::set<int> fds;
        for (const char* kind : {"anon_inode:inotify", "anon_inode:[eventfd]"})
            for (const int fd : DescriptorNumbersTo(kind)) fds.insert(fd);
        return fds;
    };
    const std::set<int> before = open();
    TDirWatch* first = mWatcher.CreateWatcher(mDir.Path(), true, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(mWatcher.Thread, nullptr);
    std::set<int> own;
    std::ranges::set_difference(open(), before, std::inserter(own, own.end()));
    ASSERT_FALSE(own.empty());
    mWatcher.Stop();
    EXPECT_EQ(mWatcher.Thread, nullptr);
    mWatcher.DeleteWatcher(first);
    // The thread frees itself, its control event with it.
    ASSERT_TRUE(WaitWithEvents(
        [&] {
            const std::set<int> now = open();
            return std::ranges::none_of(own, [&](int fd) { return now.contains(fd); });
        },
        kHangMs));

    // A watcher after the stop has a thread of its own again, which reports.
    NextWatcherReports();
}

} // namespace

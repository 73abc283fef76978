// Whole identical-mode searches through the list of scans, the identification and its
// threads, the pools and their workers, over the run's table store in a temporary folder.
#include "sources/HeadlessSearch.h"

#include "IdentificationFixtures.h"
#include "foundation/LiveLog.h"
#include "SearchRig.h"
#include "foundation/DiskGroups.h"
#include "platform/FileName.h"
#include "scan/GroupPool.h"
#include "scan/ScanFileX.h"
#include "scan/ScanHeadlessPage.h"
#include "scan/ScanItem.h"
#include "support/ChildTest.h"
#include "support/ExfatDisk.h"
#include "support/FsFixtures.h"
#include "support/TempDir.h"
#include "tablestore/DBLiteDesc.h"
#include "tablestore/DBLiteKey.h"
#include "tablestore/DBLiteSys.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

namespace {

void Write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Counts the files opened below the folders it watches.
class TOpenCounter {
public:
    TOpenCounter() : mFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~TOpenCounter()
    {
        if (mFd >= 0) ::close(mFd);
    }
    void Watch(const QString& folder) { inotify_add_watch(mFd, FileNameToBytes(folder).constData(), IN_OPEN); }
    int FilesOpened()
    {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(mFd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) && !(event->mask & IN_ISDIR)) ++mOpened;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return mOpened;
    }

private:
    int mFd;
    int mOpened = 0;
};

// A chain of folders below root, each named by 200 times its letter, with a file "deep" of
// the bytes at its bottom: made and removed through handles, its path being too long for a
// path's own calls.
constexpr int kLongLevels = 25;

void MakeLongChain(const QString& root, const QByteArray& bytes)
{
    int fd = ::open(FileNameToBytes(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < kLongLevels; ++level) {
        const QByteArray name(200, char('a' + level));
        ASSERT_EQ(mkdirat(fd, name.constData(), 0700), 0);
        const int next = openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(fd = next, 0);
    }
    const int file = openat(fd, "deep", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ::close(fd);
    ASSERT_GE(file, 0);
    EXPECT_EQ(::write(file, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(file);
}

void RemoveLongChain(const QString& root)
{
    std::vector<int> fds{::open(FileNameToBytes(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    for (int level = 0; level < kLongLevels && fds.back() >= 0; ++level)
        fds.push_back(openat(fds.back(), QByteArray(200, char('a' + level)).constData(), O_RDONLY | O_DIRECTORY));
    if (fds.back() >= 0) unlinkat(fds.back(), "deep", 0);
    for (size_t level = fds.size() - 1; level > 0; --level) {
        ::close(fds[level]);
        unlinkat(fds[level - 1], QByteArray(200, char('a' + int(level) - 1)).constData(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
}

} // namespace

TEST(Search, FindsTheGroupsOfATree)
{
    TSearchRig rig;
    const QString root = rig.Tree.Path();
    const QByteArray big = SeededBytes(64 * 1024, 1);
    QByteArray lastByte = big;
    lastByte[lastByte.size() - 1] = char(lastByte[lastByte.size() - 1] ^ 1);
    QByteArray middleBlock = big;
    middleBlock.replace(8 * 4096, 4096, SeededBytes(4096, 9));
    QByteArray swapped = big.mid(4096, 4096) + big.left(4096) + big.mid(8192);
    Write(root + "/a/same.bin", big);
    Write(root + "/b/same.bin", big);
    Write(root + "/b/other name.dat", big);
    Write(root + "/c/last-byte.bin", lastByte);
    Write(root + "/c/middle-block.bin", middleBlock);
    Write(root + "/c/swapped.bin", swapped);
    Write(root + "/d/small1", SeededBytes(100, 5));
    Write(root + "/d/small2", SeededBytes(100, 5));
    Write(root + "/d/unique", SeededBytes(100, 6));
    ASSERT_TRUE(fixtures::HardLink(root + "/d/unique", root + "/d/unique-link"));

    TScan* scan = rig.Search();
    EXPECT_EQ(scan->GetStatus(), TScanSStatus::Ended);
    EXPECT_EQ(rig.Ended, 1);
    const TGroups expected = {
        {"a/same.bin", "b/other name.dat", "b/same.bin"},
        {"d/small1", "d/small2"},
    };
    EXPECT_EQ(rig.Groups(scan), expected);
}

TEST(Search, PauseResumeAndStopDuringASearch)
{
    // Enough that the comparison is still running when the first batch reaches the main thread.
    constexpr int kPairs = 2000;
    {
        TSearchRig rig;
        MakePairs(rig.Tree.Path(), kPairs);
        std::vector<TScanSStatus> seen;
        TScan* scan = nullptr;
        rig.PreparePage = [&](TScanHeadlessPage& page) {
            page.OnBatch = [&] {
                if (seen.empty()) {
                    scan->sbPauseContinueClick();
                    seen.push_back(scan->GetStatus());
                }
            };
        };
        scan = rig.Begin();
        ASSERT_TRUE(PumpUntil([&] { return scan->GetStatus() == TScanSStatus::Pause || scan->IsEnded(false); }));
        ASSERT_EQ(seen, std::vector<TScanSStatus>{TScanSStatus::Pausing});
        EXPECT_EQ(scan->GetStatus(), TScanSStatus::Pause);
        const TGroups whilePaused = rig.Groups(scan);
        QCoreApplication::processEvents();
        QThread::msleep(30); // a pause on the clock, to show that the pause holds
        QCoreApplication::processEvents();
        EXPECT_EQ(rig.Groups(scan), whilePaused) << "nothing compared while paused";
        scan->sbPauseContinueClick();
        ASSERT_TRUE(rig.Finish(scan));
        EXPECT_EQ(scan->GetStatus(), TScanSStatus::Ended);
        EXPECT_EQ(rig.Groups(scan), PairGroups(kPairs));
    }
    {
        TSearchRig rig;
        MakePairs(rig.Tree.Path(), kPairs);
        TScan* scan = nullptr;
        rig.PreparePage = [&](TScanHeadlessPage& page) {
            page.OnBatch = [&] { scan->sbStopClick(); };
        };
        scan = rig.Begin();
        ASSERT_TRUE(rig.Finish(scan));
        EXPECT_EQ(scan->GetStatus(), TScanSStatus::Aboarted);
        EXPECT_EQ(rig.Ended, 1);
        EXPECT_LT(rig.Groups(scan).size(), size_t(kPairs));
        const TGroups all = PairGroups(kPairs);
        for (const auto& group : rig.Groups(scan)) EXPECT_TRUE(all.count(group)) << group[0].toStdString();
        EXPECT_TRUE(rig.Tabs->Delete(scan, true));
    }
}

TEST(Search, SecondSearchTakesTheChecksumsFromTheTableStore)
{
    constexpr int kPairs = 50;
    TSearchRig rig;
    MakePairs(rig.Tree.Path(), kPairs);
    TOpenCounter opens;
    opens.Watch(rig.Tree.Path() + "/p");
    opens.Watch(rig.Tree.Path() + "/q");

    TScan* first = rig.Search();
    EXPECT_EQ(rig.Groups(first), PairGroups(kPairs));
    const int firstOpens = opens.FilesOpened();
    EXPECT_GE(firstOpens, 2 * kPairs) << "the first search reads every file";

    TScan* second = rig.Search();
    EXPECT_EQ(rig.Groups(second), PairGroups(kPairs));
    EXPECT_EQ(opens.FilesOpened() - firstOpens, 0) << "no file read again";

    // A file whose contents and times change is read again; the others are not.
    Write(rig.Tree.Path() + "/q/0.b", SeededBytes(600, 77));
    const int beforeThird = opens.FilesOpened();
    TScan* third = rig.Search();
    TGroups expected = PairGroups(kPairs);
    expected.erase({QStringLiteral("p/0.a"), QStringLiteral("q/0.b")});
    EXPECT_EQ(rig.Groups(third), expected);
    EXPECT_LE(opens.FilesOpened() - beforeThird, 2);
}

// A file whose path passes what the system opens is found, left out of the comparison and
// counted, so that the end of the search tells it; the rest of the tree is compared as usual.
TEST(Search, AFileBeyondThePathLimitIsCountedAsNotCompared)
{
    TSearchRig rig;
    const QString root = rig.Tree.Path();
    const QByteArray bytes = SeededBytes(5000, 3);
    MakeLongChain(root, bytes);
    Write(root + "/top", bytes);
    Write(root + "/x/one", SeededBytes(700, 4));
    Write(root + "/y/two", SeededBytes(700, 4));

    TScan* scan = rig.Search();
    EXPECT_EQ(scan->GetStatus(), TScanSStatus::Ended);
    EXPECT_EQ(scan->FilesToScan(), 3) << "the long one is not among the files compared";
    EXPECT_EQ(rig.Groups(scan), (TGroups{{"x/one", "y/two"}}));
    EXPECT_EQ(scan->ItemsPathTooLong.load(), 1);
    EXPECT_EQ(scan->ItemsNotCompared(), 1);
    RemoveLongChain(root);
}

// The checksum key beside the store, replaced by a named pipe, damaged by one byte or replaced
// by a folder between two starts: the start does not hang, the search finds every group, and
// the log says what became of the key.
TEST(Search, ADamagedChecksumKeyIsToldAndTheSearchStaysRight)
{
    const struct {
        const char* What;
        std::function<void(const QByteArray& key)> Damage;
        QString Logged;
    } cases[] = {
        {"named pipe",
         [](const QByteArray& key) {
             ASSERT_EQ(::unlink(key.constData()), 0);
             ASSERT_EQ(::mkfifo(key.constData(), 0600), 0);
         },
         QStringLiteral("DBLite. The checksum key is not a regular file")},
        {"one byte",
         [](const QByteArray& key) {
             const int fd = ::open(key.constData(), O_RDWR | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             char byte = 0;
             ASSERT_EQ(::pread(fd, &byte, 1, 40), 1);
             byte = char(byte ^ 0x10);
             ASSERT_EQ(::pwrite(fd, &byte, 1, 40), 1);
             ::close(fd);
         },
         QStringLiteral("DBLite. The checksum key does not match its check value")},
        {"folder",
         [](const QByteArray& key) {
             ASSERT_EQ(::unlink(key.constData()), 0);
             ASSERT_EQ(::mkdir(key.constData(), 0700), 0);
         },
         QStringLiteral("DBLite. A folder stands where the checksum key is kept")},
    };
    constexpr int kPairs = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TLiveLog log;
        TSearchRig rig;
        MakePairs(rig.Tree.Path(), kPairs);
        EXPECT_EQ(rig.Groups(rig.Search()), PairGroups(kPairs));
        const QByteArray key = FileNameToBytes(DatabaseKeyPath(rig.Data.File(QStringLiteral("DB"))));
        rig.ReopenStore([&] { c.Damage(key); });
        EXPECT_EQ(rig.Groups(rig.Search()), PairGroups(kPairs));
        int told = 0;
        for (const QString& record : log.Records()) told += record.contains(c.Logged);
        EXPECT_EQ(told, 1);
        // And at the next start, whatever stands there now.
        rig.ReopenStore([] {});
        EXPECT_EQ(rig.Groups(rig.Search()), PairGroups(kPairs));
    }
}

int RefuseSpace(int, off_t, off_t) { return ENOSPC; }

// A store that fills up during the search: the comparison comes back to files of one size again
// and again, and each file left out is counted once.
TEST(Search, EachFileLeftOutForWantOfRoomIsCountedOnce)
{
    constexpr int kFiles = 3000;
    TSearchRig rig;
    for (int i = 0; i < kFiles; ++i)
        Write(rig.Tree.Path() + QStringLiteral("/%1/%2").arg(i % 2).arg(i), SeededBytes(600, uint32_t(i / 2)));
    const TDBLiteSysCalls saved = DBLiteSys();
    DBLiteSys().Fallocate = &RefuseSpace;
    TScan* scan = rig.Search();
    DBLiteSys() = saved;
    EXPECT_EQ(scan->FilesToScan(), kFiles);
    EXPECT_GT(scan->ItemsNotStored.load(), 0) << "the store had room for every file";
    EXPECT_LE(scan->ItemsNotStored.load(), kFiles);
}

namespace {

constexpr int kPairsToPull = 40;

// A search of the tree's pairs (MakePairs, kPairsToPull) whose files stop reading after the first
// file read (pull, on the worker's thread), and are then back unchanged (putBack): the files read
// before still pair, the others are counted and the first of them named; the next search over
// the same store reads them afresh and finds every pair.
void FirstReadsFailThenAllPair(TSearchRig& rig, const std::function<bool()>& pull, const std::function<bool()>& putBack)
{
    constexpr int kPairs = kPairsToPull;
    std::atomic<bool> pulled{false};
    rig.Headless->OnIdentified = [&](TScan* scan, int32_t) {
        auto* pool = scan ? dynamic_cast<TScanFileX*>(scan->GetGroupPool(0)) : nullptr;
        ASSERT_NE(pool, nullptr);
        pool->AfterNewFileRead = [&](const TScanItem*) {
            if (!pulled.exchange(true)) {
                EXPECT_TRUE(pull());
            }
        };
    };
    TScan* first = rig.Search(1);
    ASSERT_TRUE(pulled.load());
    ASSERT_TRUE(putBack());
    EXPECT_EQ(first->GetStatus(), TScanSStatus::Ended);
    // Each pair is found, or a file of it is among those that could not be read; the first file
    // was read.
    const TGroups found = rig.Groups(first);
    for (const auto& group : found) EXPECT_TRUE(PairGroups(kPairs).count(group)) << group.front().toStdString();
    const int unreadable = first->ItemsUnreadable.load(), pairs = int(found.size());
    EXPECT_GE(unreadable, kPairs - pairs);
    EXPECT_LT(unreadable + 2 * pairs, 2 * kPairs);
    EXPECT_LE(pairs, 1);
    EXPECT_TRUE(first->FirstUnreadable().startsWith(rig.Tree.Path() + QLatin1Char('/')))
        << first->FirstUnreadable().toStdString();
    EXPECT_EQ(first->ItemsNotCompared(), first->ItemsUnreadable.load());

    rig.Headless->OnIdentified = nullptr;
    TScan* second = rig.Search(1);
    EXPECT_EQ(rig.Groups(second), PairGroups(kPairs));
    EXPECT_EQ(second->ItemsUnreadable.load(), 0);
    EXPECT_EQ(second->ItemsNotCompared(), 0);
}

} // namespace

// A folder moved away in the middle of the search: its path leads nowhere, as a share's that
// drops, and then it is back.
TEST(Search, FilesOfAFolderGoneInTheMiddleAreReadAfreshByTheNextSearch)
{
    TSearchRig rig;
    MakePairs(rig.Tree.Path(), kPairsToPull);
    const QByteArray there = FileNameToBytes(rig.Tree.Path() + QStringLiteral("/q"));
    const QByteArray gone = FileNameToBytes(rig.Tree.Path() + QStringLiteral("/q gone"));
    FirstReadsFailThenAllPair(
        rig, [&] { return ::rename(there.constData(), gone.constData()) == 0; },
        [&] { return ::rename(gone.constData(), there.constData()) == 0; });
}

// An exFAT stick through FUSE, the tree searched, pulled out in the middle of the search as a
// desktop does it, and plugged in again unchanged.
TEST(Search, FilesOfAStickPulledOutInTheMiddleAreReadAfreshByTheNextSearch)
{
    TSearchRig rig;
    TTestDir folder;
    TExfatDisk stick(folder.Path(), TImageKind::ExfatFuse, rig.Tree.Path());
    if (!stick.Skip().isEmpty()) GTEST_SKIP() << stick.Skip().toStdString();
    MakePairs(rig.Tree.Path(), kPairsToPull);
    // The files' times as the disk keeps them, not as the driver held them once written.
    ASSERT_TRUE(stick.PullOut() && stick.PlugIn()) << stick.Skip().toStdString();
    FirstReadsFailThenAllPair(rig, [&] { return stick.PullOut(); }, [&] { return stick.PlugIn(); });
    EXPECT_TRUE(stick.Skip().isEmpty()) << stick.Skip().toStdString();
}

namespace {

// The calling thread, and the threads it starts from then on, meet the files' permissions as any
// user does: the superuser's capabilities that override them are dropped. For a child process.
bool MeetPermissions()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (const unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace

// As AFileOrAFolderClosedToTheUserIsToldAsClosed, in a process of its own.
TEST(Search, DISABLED_ClosedToTheUserChild)
{
    ASSERT_TRUE(MeetPermissions()) << strerror(errno);
    TSearchRig rig;
    MakePairs(rig.Tree.Path(), 2);
    const QString tree = rig.Tree.Path();
    Write(tree + QStringLiteral("/r/open.a"), SeededBytes(900, 7));
    Write(tree + QStringLiteral("/r/closed.b"), SeededBytes(900, 7));
    Write(tree + QStringLiteral("/s/inside.a"), SeededBytes(901, 8));
    Write(tree + QStringLiteral("/s/inside.b"), SeededBytes(901, 8));
    const QByteArray file = FileNameToBytes(tree + QStringLiteral("/r/closed.b"));
    const QByteArray folder = FileNameToBytes(tree + QStringLiteral("/s"));
    ASSERT_EQ(chmod(file.constData(), 0), 0);
    ASSERT_EQ(chmod(folder.constData(), 0), 0);
    TScan* scan = rig.Search(1);
    chmod(folder.constData(), 0755);
    EXPECT_EQ(rig.Groups(scan), PairGroups(2));
    EXPECT_EQ(scan->ItemsClosed.load(), 1);
    EXPECT_EQ(scan->FirstClosed(), tree + QStringLiteral("/r/closed.b"));
    EXPECT_EQ(scan->FoldersClosed.load(), 1);
    EXPECT_EQ(scan->FirstClosedFolder(), tree + QStringLiteral("/s"));
    EXPECT_EQ(scan->ItemsUnreadable.load(), 0) << scan->FirstUnreadable().toStdString();
    EXPECT_EQ(scan->ItemsNotCompared(), 1);
}

// A file whose permissions do not let the user read it, and a folder they do not let the user
// open, are each counted and named as closed to the user, not as a disk's failure; the rest of
// the tree is searched.
TEST(Search, AFileOrAFolderClosedToTheUserIsToldAsClosed)
{
    QByteArray output;
    EXPECT_EQ(RunChildTest(QStringLiteral("Search.DISABLED_ClosedToTheUserChild"), {}, &output), 0)
        << output.constData();
}

// Whole identical-mode searches through the list of scans, the identification and its
// threads, the pools and their workers, over the run's table store in a temporary folder.
#include "sources/HeadlessSearch.h"

#include "IdentificationFixtures.h"
#include "SearchRig.h"
#include "foundation/DiskGroups.h"
#include "platform/FileName.h"
#include "scan/GroupPool.h"
#include "scan/ScanHeadlessPage.h"
#include "scan/ScanItem.h"
#include "support/FsFixtures.h"
#include "support/TempDir.h"
#include "tablestore/DBLiteDesc.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/inotify.h>

#include <functional>
#include <set>

namespace {

QByteArray Bytes(int size, uint32_t seed)
{
    QByteArray bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

void Write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Many small pairs, so that the workers hand over many batches.
void MakePairs(const QString& root, int pairs)
{
    for (int i = 0; i < pairs; ++i) {
        const QByteArray bytes = Bytes(600 + i, uint32_t(i));
        Write(root + QStringLiteral("/p/%1.a").arg(i), bytes);
        Write(root + QStringLiteral("/q/%1.b").arg(i), bytes);
    }
}

TGroups PairGroups(int pairs)
{
    TGroups groups;
    for (int i = 0; i < pairs; ++i) groups.insert({QStringLiteral("p/%1.a").arg(i), QStringLiteral("q/%1.b").arg(i)});
    return groups;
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

} // namespace

TEST(Search, FindsTheGroupsOfATree)
{
    TSearchRig rig;
    const QString root = rig.Tree.Path();
    const QByteArray big = Bytes(64 * 1024, 1);
    QByteArray lastByte = big;
    lastByte[lastByte.size() - 1] = char(lastByte[lastByte.size() - 1] ^ 1);
    QByteArray middleBlock = big;
    middleBlock.replace(8 * 4096, 4096, Bytes(4096, 9));
    QByteArray swapped = big.mid(4096, 4096) + big.left(4096) + big.mid(8192);
    Write(root + "/a/same.bin", big);
    Write(root + "/b/same.bin", big);
    Write(root + "/b/other name.dat", big);
    Write(root + "/c/last-byte.bin", lastByte);
    Write(root + "/c/middle-block.bin", middleBlock);
    Write(root + "/c/swapped.bin", swapped);
    Write(root + "/d/small1", Bytes(100, 5));
    Write(root + "/d/small2", Bytes(100, 5));
    Write(root + "/d/unique", Bytes(100, 6));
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
        QThread::msleep(30);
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
    Write(rig.Tree.Path() + "/q/0.b", Bytes(600, 77));
    const int beforeThird = opens.FilesOpened();
    TScan* third = rig.Search();
    TGroups expected = PairGroups(kPairs);
    expected.erase({QStringLiteral("p/0.a"), QStringLiteral("q/0.b")});
    EXPECT_EQ(rig.Groups(third), expected);
    EXPECT_LE(opens.FilesOpened() - beforeThird, 2);
}

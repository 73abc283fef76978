#include "platform/FileName.h"
#include "platform/MountTable.h"
#include "support/MountNamespace.h"
#include "support/TempDir.h"
#include "support/WaitWithEvents.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <atomic>
#include <thread>

namespace {

TEST(MountTable, APointShowsItsLastMountAndADeviceItsFirst)
{
    const QByteArray listing = "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                               "22 21 8:2 / /mnt/a rw - ext4 /dev/sda2 rw\n"
                               "23 22 0:40 / /mnt/a rw - tmpfs tmpfs rw\n"
                               "24 21 8:2 /sub /mnt/b rw - ext4 /dev/sda2 rw\n";
    const TMountTable table(ParseMountInfo(listing));
    ASSERT_EQ(table.Entries().size(), 4);
    ASSERT_NE(table.At(QStringLiteral("/mnt/a")), nullptr);
    EXPECT_EQ(table.At(QStringLiteral("/mnt/a"))->FsType, QStringLiteral("tmpfs"));
    EXPECT_EQ(table.At(QStringLiteral("/mnt/c")), nullptr);
    ASSERT_NE(table.OfDevice(8, 2), nullptr);
    EXPECT_EQ(table.OfDevice(8, 2)->MountPoint, QStringLiteral("/mnt/a"));
    EXPECT_EQ(table.OfDevice(8, 3), nullptr);
    EXPECT_EQ(table.MountPointOf(QStringLiteral("/mnt/b/x/../y")), QStringLiteral("/mnt/b"));
    EXPECT_EQ(TMountTable().MountPointOf(QStringLiteral("/x")), QString());
}

// The running table is read once and again after each mount and unmount, in the namespace of
// the process that asks (a forked child's own, not the one its parent read).
TEST(MountTable, TheRunningTableIsKeptTillAMountOrAnUnmount)
{
    // The machine's own table may change meanwhile (another program mounts): only the child's,
    // private, is held to stay.
    const std::shared_ptr<const TMountTable> parents = LiveMountTable();
    EXPECT_FALSE(parents->Entries().isEmpty());
    TTestDir dir;
    const QString point = QFileInfo(dir.Path()).canonicalFilePath() + QStringLiteral("/point");
    ASSERT_TRUE(QDir().mkpath(point));
    const QByteArray bytes = FileNameToBytes(point);
    QString skip;
    const QByteArray report = InPrivateMountNamespace(
        [&]() -> QByteArray {
            const std::shared_ptr<const TMountTable> before = LiveMountTable();
            if (before == parents) return "the parent's table was kept";
            if (LiveMountTable() != before) return "read again with nothing changed";
            if (mount("tmpfs", bytes.constData(), "tmpfs", 0, "size=4k") != 0)
                return "SKIP no file system can be mounted here: " + QByteArray(strerror(errno));
            const std::shared_ptr<const TMountTable> mounted = LiveMountTable();
            if (mounted->At(point) == nullptr || mounted->MountPointOf(point + QStringLiteral("/x")) != point)
                return "the mount is not seen";
            if (umount2(bytes.constData(), MNT_DETACH) != 0) return "unmount failed";
            if (LiveMountTable()->At(point) != nullptr) return "the unmount is not seen";
            return "ok";
        },
        skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    EXPECT_EQ(report, QByteArray("ok"));
    EXPECT_EQ(LiveMountTable()->At(point), nullptr); // the child's mount was its own
}

// Mounts and unmounts in bursts (a desktop unmounting a disk's volumes) are told once a burst
// quiets, never once per change, read on the loop. The loop hears the changes as they come but,
// as a busy one, runs no timer till the burst is over: however slowly the machine lets them come,
// no quiet passes, and one notice is all there may be.
TEST(MountTable, ABurstOfChangesIsToldOnce)
{
    TTestDir dir;
    constexpr int kMounts = 200;
    QList<QByteArray> points;
    for (int i = 0; i < kMounts; ++i) {
        const QString point = dir.File(QStringLiteral("m%1").arg(i));
        ASSERT_TRUE(QDir().mkpath(point));
        points << FileNameToBytes(point);
    }
    QString skip;
    const QByteArray report = InPrivateMountNamespace(
        [&]() -> QByteArray {
            constexpr QEventLoop::ProcessEventsFlags kBusy = QEventLoop::AllEvents | QEventLoop::X11ExcludeTimers;
            QByteArray said;
            for (const bool mounting : {true, false}) {
                int told = 0;
                TMountTableWatch watch([&] { ++told; });
                std::atomic<bool> done{false};
                std::atomic<int> failed{0};
                std::thread changes([&] {
                    for (const QByteArray& point : points)
                        if ((mounting ? mount("tmpfs", point.constData(), "tmpfs", 0, "size=4k")
                                      : umount2(point.constData(), 0)) != 0)
                            failed = errno;
                    done = true;
                });
                while (!done) QCoreApplication::processEvents(kBusy, 5);
                changes.join();
                QCoreApplication::processEvents(kBusy); // the last change heard
                if (failed) return "SKIP no file system can be mounted here: " + QByteArray(strerror(failed));
                const bool heard = WaitWithEvents([&] { return told > 0; });
                // Bounded: shows that no more notices follow the burst's.
                QElapsedTimer after;
                after.start();
                while (after.elapsed() < 4 * TMountTableWatch::kLongestWaitMs)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                if (!heard || told != 1)
                    said += (mounting ? "mounts" : "unmounts") + QByteArray(" told ") + QByteArray::number(told) +
                            " times; ";
            }
            return said.isEmpty() ? "ok" : said;
        },
        skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    EXPECT_EQ(report, QByteArray("ok"));
}

} // namespace

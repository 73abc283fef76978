// A deletion, a rename and a copy killed on an exFAT stick through FUSE, the stick then pulled
// out and put back (its folders and files numbered anew) before the next start: every byte is
// under a name of the user's again, and what the start cannot act on it logs and shows. While
// another volume is at the stick's place, the records wait.
#include "actions/JobTh.h"
#include "foundation/LibGenFsUtil.h"
#include "foundation/LibSpec.h"
#include "platform/FileName.h"
#include "platform/PrivateNames.h"
#include "platform/ScannedFile.h"
#include "platform/SysError.h"
#include "support/ExfatDisk.h"
#include "support/FsFixtures.h"
#include "support/KillAtSyscall.h"
#include "support/LogCapture.h"
#include "support/MountNamespace.h"
#include "support/MsgDlgFake.h"
#include "support/OwnLanguage.h"
#include "support/RemoveTree.h"
#include "support/TempDir.h"

#include <QDirIterator>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <thread>

using namespace fixtures;

namespace {

// Bytes that several writes of a copy carry, so that a kill can leave part of them.
QByteArray BytesA()
{
    QByteArray bytes;
    for (int i = 0; bytes.size() < 150000; ++i) bytes += QByteArray::number(i) + ' ';
    return bytes;
}

// Every file below root as "path=A" (BytesA), "=B" ("BBBB"), or "=N bytes", in name order; the
// disk rig's own entries (.pads) are not listed.
QByteArray Tree(const QString& root)
{
    QStringList lines;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next(), relative = path.mid(root.size() + 1);
        if (relative.startsWith(QStringLiteral(".pads/"))) continue;
        const QByteArray bytes = Read(path);
        lines << relative + QLatin1Char('=') +
                     (bytes == BytesA()   ? QStringLiteral("A")
                      : bytes == "BBBB" ? QStringLiteral("B")
                                        : QString::number(bytes.size()) + QStringLiteral(" bytes"));
    }
    lines.sort();
    return lines.join(QStringLiteral("; ")).toUtf8();
}

// Empties a folder but for the disk rig's own entries.
void Clear(const QString& root)
{
    for (const QString& name : Names(root))
        if (name != QStringLiteral(".pads")) RemoveTree(FileNameToBytes(root + QLatin1Char('/') + name));
}

TScannedFile Scanned(const QString& folder, const QString& name)
{
    TScannedFile file;
    file.Folder = folder;
    file.Name = name;
    struct stat st {};
    EXPECT_EQ(::lstat(FileNameToBytes(folder + QLatin1Char('/') + name).constData(), &st), 0);
    RecordScannedFile(file, st);
    return file;
}

// A stick in a folder of the test's own, once what other tests' kills left is settled.
struct TStickRig {
    TStickRig()
    {
        TFakeMsgDlg box;
        RecoverPrivateFileNames();
    }
    TTestDir Dir;
    TExfatDisk Disk{Dir.Path()};
    TOwnLanguage English;
};

// Whatever records a test leaves, failed half-way or not, go with it: the next test's start
// would act on them.
class PrivateNamesAfterRemount : public ::testing::Test {
protected:
    void TearDown() override
    {
        const QString records = GetPrivateNamesDir();
        for (const QString& name : QDir(records).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(records + QLatin1Char('/') + name);
    }
};

// The calls that change files or their records: a kill at any other leaves what one at the next
// of these does.
const std::vector<long> kFileCalls = {kOpenToChange, SYS_write,     SYS_renameat,  SYS_renameat2,
                                      SYS_linkat,    SYS_unlinkat,  SYS_fchmod,    SYS_utimensat,
                                      SYS_ftruncate, SYS_fsync,     SYS_fdatasync, SYS_copy_file_range};

// A deletion, a rename and two copies killed at each call that changes a file, in the volume's
// root folder (inode 1 at every mount, the stick back on the same device) and in a sub-folder
// (numbered anew): after the remount the next start leaves every byte under a user's name, the
// deleted file gone or back, no private name and nothing to show.
TEST_F(PrivateNamesAfterRemount, EveryByteIsUnderAUsersNameAgain)
{
    TStickRig rig;
    TExfatDisk& disk = rig.Disk;
    if (!disk.Skip().isEmpty()) GTEST_SKIP() << disk.Skip().toStdString();
    const QString records = GetPrivateNamesDir();
    int runs = 0;
    for (const bool root : {true, false}) {
        // The files' folder as the trees below name it ("d/" in the sub-folder), the tree, the
        // folder and the copies' target folder.
        const QByteArray d = root ? "" : "d/";
        const QString tree = root ? disk.Point() : disk.Point() + QStringLiteral("/tree");
        const QString folder = root ? tree : tree + QStringLiteral("/d"), targets = tree + QStringLiteral("/t");
        const QByteArray before = d + "a.txt=A; " + d + "b.txt=B";
        const struct {
            const char* Name;
            std::function<int(const TScannedFile&)> Run;
            QByteArray After;
        } cases[] = {
            {"delete for good",
             [&](const TScannedFile& file) {
                 TCheckedFile checked;
                 const int32_t code = checked.Open(file);
                 return int(code ? code : checked.Unlink(records));
             },
             d + "b.txt=B"},
            {"rename",
             [&](const TScannedFile& file) {
                 TCheckedFile checked;
                 const int32_t code = checked.Open(file);
                 return int(code ? code : checked.RenameTo("c.txt", records));
             },
             d + "b.txt=B; " + d + "c.txt=A"},
            {"copy to a new name",
             [&](const TScannedFile&) {
                 return fsutil::CopyRegularFile(FileNameToBytes(folder + QStringLiteral("/a.txt")),
                                                FileNameToBytes(targets + QStringLiteral("/a.txt")), false);
             },
             before + "; t/a.txt=A"},
            {"copy over a file",
             [&](const TScannedFile&) {
                 return fsutil::CopyRegularFile(FileNameToBytes(folder + QStringLiteral("/a.txt")),
                                                FileNameToBytes(folder + QStringLiteral("/b.txt")), true);
             },
             d + "a.txt=A; " + d + "b.txt=A"},
        };
        for (const auto& c : cases) {
            for (int n = 1;; ++n) {
                const std::string at = std::string(root ? "root folder, " : "sub-folder, ") + c.Name + ", call " +
                                       std::to_string(n);
                Clear(tree);
                QDir().mkpath(folder);
                QDir().mkpath(targets);
                Write(folder + QStringLiteral("/a.txt"), BytesA());
                Write(folder + QStringLiteral("/b.txt"), "BBBB");
                const TScannedFile file = Scanned(folder, QStringLiteral("a.txt"));
                const TKillRun run = RunKilledAtSyscall([&] { return c.Run(file); }, kFileCalls, n);
                if (run.Outcome == TKillRun::Unavailable) GTEST_SKIP() << "the child cannot be traced here";
                ++runs;
                ASSERT_TRUE(root ? disk.Remount(QString(), true) : disk.Remount(QStringLiteral("tree/d")))
                    << disk.Skip().toStdString();
                TLogCapture log;
                TFakeMsgDlg box;
                const QStringList left = RecoverPrivateFileNames();
                const QByteArray files = Tree(tree);
                EXPECT_FALSE(files.contains(".sorvane-")) << at << ": " << files.toStdString();
                EXPECT_TRUE(left.isEmpty()) << at << ": " << left.join(QLatin1Char(' ')).toStdString();
                EXPECT_TRUE(box.Calls.empty()) << at;
                EXPECT_TRUE(files == before || files == c.After) << at << ": " << files.toStdString();
                EXPECT_TRUE(QDir(records).isEmpty()) << at << ": " << log.Entries().join(QLatin1Char('\n')).toStdString();
                for (const QString& name : QDir(records).entryList(QDir::Files | QDir::Hidden))
                    QFile::remove(records + QLatin1Char('/') + name);
                if (run.Outcome == TKillRun::Finished) {
                    EXPECT_EQ(run.ExitCode, 0) << at;
                    EXPECT_EQ(files, c.After) << at;
                    break;
                }
                ASSERT_LT(n, 500) << at;
            }
        }
    }
    std::printf("%d kill runs, each followed by a remount\n", runs);
}

// A deletion, a rename and a copy of 200,000 bytes each killed in the root folder of a disk that
// then gives way to another volume at its mount point: a stick pulled out (the empty mount point
// of another kind of file system), another stick of the same kind on the same loop device (the
// same device and root folder numbers) and on another one, an ext4 disk pulled out of a folder
// of an ext4 disk. The start meanwhile keeps the records, logs each once and touches nothing
// there; once the disk is back, the next start gives every file its name again.
TEST_F(PrivateNamesAfterRemount, RecordsWaitTillTheirVolumeIsBack)
{
    const struct {
        const char* Name;
        TImageKind Kind;
        bool InHost; // the mount point a folder of a disk of the same kind
        std::function<bool(TExfatDisk&)> Away, Back;
    } cases[] = {
        {"a stick pulled out", TImageKind::ExfatFuse, false, [](TExfatDisk& d) { return d.Unplug(); },
         [](TExfatDisk& d) { return d.PlugIn(); }},
        {"another stick on the same loop device", TImageKind::ExfatFuse, false,
         [](TExfatDisk& d) { return d.Swap(true); }, [](TExfatDisk& d) { return d.Swap(true); }},
        {"another stick on another loop device", TImageKind::ExfatFuse, false,
         [](TExfatDisk& d) { return d.Swap(false); }, [](TExfatDisk& d) { return d.Swap(false); }},
        {"an ext4 disk pulled out of an ext4 disk's folder", TImageKind::Ext4, true,
         [](TExfatDisk& d) { return d.Unplug(); }, [](TExfatDisk& d) { return d.PlugIn(); }},
    };
    TOwnLanguage english;
    {
        TFakeMsgDlg box;
        RecoverPrivateFileNames(); // what other tests' kills left
    }
    const QString records = GetPrivateNamesDir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestDir dir;
        QDir().mkpath(dir.File(QStringLiteral("host")));
        QDir().mkpath(dir.File(QStringLiteral("disk")));
        std::optional<TExfatDisk> host;
        if (c.InHost) host.emplace(dir.File(QStringLiteral("host")), c.Kind);
        if (host && !host->Skip().isEmpty()) GTEST_SKIP() << host->Skip().toStdString();
        TExfatDisk disk(dir.File(QStringLiteral("disk")), c.Kind,
                        host ? host->Point() + QStringLiteral("/disk") : QString());
        if (!disk.Skip().isEmpty()) GTEST_SKIP() << disk.Skip().toStdString();
        const QString folder = disk.Point();
        const QByteArray folderBytes = FileNameToBytes(folder);
        const QByteArray bytes = (BytesA() + BytesA()).left(200000);
        for (const char* name : {"a.txt", "b.txt", "s.txt"})
            Write(folder + QLatin1Char('/') + QLatin1String(name), bytes);
        struct stat here {}, a {}, b {}, source {};
        ASSERT_EQ(::stat(folderBytes.constData(), &here), 0);
        ASSERT_EQ(::lstat((folderBytes + "/a.txt").constData(), &a), 0);
        ASSERT_EQ(::lstat((folderBytes + "/b.txt").constData(), &b), 0);
        ASSERT_EQ(::lstat((folderBytes + "/s.txt").constData(), &source), 0);
        // What the three jobs' kills leave: each record, and the file under its private name.
        const QByteArray del = ".sorvane-delete-9-1", ren = ".sorvane-rename-9-2", copy = ".sorvane-copy-9-3";
        QDir().mkpath(records);
        Write(records + QStringLiteral("/9-1.txt"),
              privnames::MoveAsideRecordText(true, here, folderBytes, "a.txt", del, a));
        ASSERT_TRUE(QFile::rename(folder + QStringLiteral("/a.txt"), folder + QLatin1Char('/') + QLatin1String(del)));
        Write(records + QStringLiteral("/9-2.txt"),
              privnames::MoveAsideRecordText(false, here, folderBytes, "b.txt", ren, b, "c.txt"));
        ASSERT_TRUE(QFile::rename(folder + QStringLiteral("/b.txt"), folder + QLatin1Char('/') + QLatin1String(ren)));
        Write(folder + QLatin1Char('/') + QLatin1String(copy), bytes.left(150000));
        struct stat made {};
        ASSERT_EQ(::lstat((folderBytes + '/' + copy).constData(), &made), 0);
        Write(records + QStringLiteral("/9-3.txt"),
              privnames::CopyRecordText(here, folderBytes, copy, folderBytes + "/s.txt", &source, "t.txt") +
                  privnames::CopyMadeLine(made));
        const QStringList recorded = Names(records);
        ASSERT_TRUE(c.Away(disk)) << disk.Skip().toStdString();
        const QStringList there = Names(folder);
        ASSERT_FALSE(there.contains(QString::fromLatin1(del)));
        for (const int start : {1, 2}) {
            TLogCapture log;
            TFakeMsgDlg box;
            EXPECT_TRUE(RecoverPrivateFileNames().isEmpty()) << start;
            EXPECT_TRUE(box.Calls.empty()) << start;
            EXPECT_EQ(Names(records), recorded) << start;
            EXPECT_EQ(Names(folder), there) << start;
            const QStringList kept = log.Of(QStringLiteral("Error")).filter(QStringLiteral("kept for the next start"));
            for (const QByteArray& name : {del, ren, copy})
                EXPECT_EQ(kept.filter(QString::fromLatin1(name)).size(), 1) << name.toStdString() << ", start " << start;
        }
        ASSERT_TRUE(c.Back(disk)) << disk.Skip().toStdString();
        TLogCapture log;
        TFakeMsgDlg box;
        EXPECT_TRUE(RecoverPrivateFileNames().isEmpty());
        EXPECT_TRUE(box.Calls.empty());
        EXPECT_TRUE(QDir(records).isEmpty());
        EXPECT_TRUE(log.Of(QStringLiteral("Error")).isEmpty()) << log.Entries().join(QLatin1Char('\n')).toStdString();
        // Given their names back, the partial copy gone; the deletion finished instead where the
        // disk came back on its device, its file proven the one checked.
        QStringList names = Names(folder);
        names.removeAll(QStringLiteral("lost+found"));
        QStringList expected({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("s.txt")});
        if (!names.contains(expected[0])) expected.removeFirst();
        EXPECT_EQ(names, expected);
        for (const QString& name : names) EXPECT_EQ(Read(folder + QLatin1Char('/') + name), bytes) << name.toStdString();
    }
}

// The start tells the user once where a file stays under a private name, and logs it.
TEST_F(PrivateNamesAfterRemount, TheStartShowsOnceWhatItLeaves)
{
    TOwnLanguage english;
    {
        TFakeMsgDlg box;
        RecoverPrivateFileNames(); // what other tests' kills left
    }
    TTestDir dir;
    const QString folder = dir.Path();
    Write(dir.File(QStringLiteral("a.txt")), "AAAA");
    struct stat st {}, here {};
    ASSERT_EQ(::lstat(FileNameToBytes(dir.File(QStringLiteral("a.txt"))).constData(), &st), 0);
    ASSERT_EQ(::stat(FileNameToBytes(folder).constData(), &here), 0);
    const QByteArray hidden = ".sorvane-rename-9-1";
    QDir().mkpath(GetPrivateNamesDir());
    Write(GetPrivateNamesDir() + QStringLiteral("/9-1.txt"),
          privnames::MoveAsideRecordText(false, here, FileNameToBytes(folder), "a.txt", hidden, st, "c.txt"));
    ASSERT_TRUE(QFile::rename(dir.File(QStringLiteral("a.txt")), dir.File(QString::fromLatin1(hidden))));
    Write(dir.File(QStringLiteral("a.txt")), "NEW");
    Write(dir.File(QStringLiteral("c.txt")), "NEW");
    const QString path = dir.File(QString::fromLatin1(hidden));
    for (const int start : {1, 2}) {
        TLogCapture log;
        TFakeMsgDlg box;
        const QStringList left = RecoverPrivateFileNames();
        EXPECT_EQ(left, start == 1 ? QStringList({path}) : QStringList()) << start;
        ASSERT_EQ(box.Calls.size(), start == 1 ? 1u : 0u) << start;
        if (start == 1) {
            EXPECT_TRUE(box.Calls[0].Text.endsWith(QLatin1Char('\n') + path));
        }
        EXPECT_EQ(log.Of(QStringLiteral("Error")).filter(path).size(), start == 1 ? 1 : 0) << start;
    }
    EXPECT_EQ(Read(path), "AAAA");
    EXPECT_TRUE(QDir(GetPrivateNamesDir()).isEmpty());
}

// Renaming a.txt to A.txt where case is ignored: the name "taken" is the file's own.
TEST_F(PrivateNamesAfterRemount, ACaseOnlyRenameGoesThroughOnExfat)
{
    TTestDir dir;
    TExfatDisk disk(dir.Path());
    if (!disk.Skip().isEmpty()) GTEST_SKIP() << disk.Skip().toStdString();
    const QString folder = disk.Point() + QStringLiteral("/d");
    QDir().mkpath(folder);
    Write(folder + QStringLiteral("/a.txt"), "AAAA");
    Write(folder + QStringLiteral("/b.txt"), "BBBB");
    // A look-up under the new name first, as the rename's own first try makes.
    ASSERT_TRUE(Exists(folder + QStringLiteral("/A.txt")));
    TCheckedFile file;
    ASSERT_EQ(file.Open(Scanned(folder, QStringLiteral("a.txt"))), 0);
    EXPECT_EQ(file.RenameTo("B.txt"), syserr::kFileExists);
    EXPECT_EQ(file.RenameTo("A.txt", GetPrivateNamesDir()), 0);
    EXPECT_EQ(Names(folder), QStringList({QStringLiteral("A.txt"), QStringLiteral("b.txt")}));
    EXPECT_EQ(Read(folder + QStringLiteral("/A.txt")), "AAAA");
    // And back, over the name the file system still remembers for it.
    TCheckedFile again;
    ASSERT_EQ(again.Open(Scanned(folder, QStringLiteral("A.txt"))), 0);
    EXPECT_EQ(again.RenameTo("a.txt", GetPrivateNamesDir()), 0);
    EXPECT_EQ(Names(folder), QStringList({QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    EXPECT_EQ(Read(folder + QStringLiteral("/a.txt")), "AAAA");
}

// A disk swapped for another on its loop device while a process that made a mount namespace of
// its own holds a copy of the first one's mount: the swap waits till that copy goes, so the
// mount point shows the other disk, not the first one's file system taken up again.
TEST(ExfatDiskRig, AnotherDiskOnTheDeviceShowsThoughACopyOfTheMountWasHeld)
{
    for (const TImageKind kind : {TImageKind::ExfatFuse, TImageKind::Ext4}) {
        SCOPED_TRACE(kind == TImageKind::Ext4 ? "ext4" : "exFAT");
        TTestDir dir;
        TExfatDisk disk(dir.Path(), kind);
        if (!disk.Skip().isEmpty()) GTEST_SKIP() << disk.Skip().toStdString();
        Write(disk.Point() + QStringLiteral("/first.txt"), "1");
        int ready[2], release[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
        QString skip;
        std::thread holder([&] {
            InPrivateMountNamespace(
                [&]() -> QByteArray {
                    ::close(release[1]);
                    char c = 1;
                    if (::write(ready[1], &c, 1) != 1) return "SKIP the copy's holder cannot say it holds";
                    for (ssize_t n; (n = ::read(release[0], &c, 1)) != 0;)
                        if (n < 0 && errno != EINTR) break;
                    return "held";
                },
                skip);
            ::close(ready[1]);
        });
        char c = 0;
        const bool held = ::read(ready[0], &c, 1) == 1;
        bool released = !held;
        if (!held) ::close(release[1]);
        disk.WhileHeldElsewhere = [&] {
            ::close(release[1]);
            released = true;
        };
        const bool swapped = held && disk.Swap(true);
        if (!released) ::close(release[1]); // the rig never saw the copy: it goes now
        holder.join();
        ::close(ready[0]);
        ::close(release[0]);
        if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
        ASSERT_TRUE(swapped) << disk.Skip().toStdString();
        EXPECT_TRUE(released) << "the copy did not hold the disk's file system";
        EXPECT_FALSE(Names(disk.Point()).contains(QStringLiteral("first.txt")));
    }
}

} // namespace

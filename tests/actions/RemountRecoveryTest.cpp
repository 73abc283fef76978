// A deletion, a rename and a copy killed on an exFAT stick through FUSE, the stick then pulled
// out and put back (its folders and files numbered anew) before the next start: every byte is
// under a name of the user's again, and what the start cannot act on it logs and shows.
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
#include "support/MsgDlgFake.h"
#include "support/OwnLanguage.h"
#include "support/RemoveTree.h"
#include "support/TempDir.h"

#include <QDirIterator>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>

#include <functional>

using namespace fixtures;

namespace {

// Bytes that several writes of a copy carry, so that a kill can leave part of them.
QByteArray BytesA()
{
    QByteArray bytes;
    for (int i = 0; bytes.size() < 150000; ++i) bytes += QByteArray::number(i) + ' ';
    return bytes;
}

// Every file below root as "path=A" (BytesA), "=B" ("BBBB"), or "=N bytes", in name order.
QByteArray Tree(const QString& root)
{
    QStringList lines;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray bytes = Read(path);
        lines << path.mid(root.size() + 1) + QLatin1Char('=') +
                     (bytes == BytesA()   ? QStringLiteral("A")
                      : bytes == "BBBB" ? QStringLiteral("B")
                                        : QString::number(bytes.size()) + QStringLiteral(" bytes"));
    }
    lines.sort();
    return lines.join(QStringLiteral("; ")).toUtf8();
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

// The calls that change files or their records.
const std::vector<long> kFileCalls = {SYS_openat,    SYS_write,     SYS_renameat,  SYS_renameat2,
                                      SYS_linkat,    SYS_unlinkat,  SYS_fchmod,    SYS_utimensat,
                                      SYS_ftruncate, SYS_fsync,     SYS_fdatasync, SYS_copy_file_range};

TEST(PrivateNamesAfterRemount, EveryByteIsUnderAUsersNameAgain)
{
    TTestDir dir;
    TExfatDisk disk(dir.Path());
    if (!disk.Skip().isEmpty()) GTEST_SKIP() << disk.Skip().toStdString();
    TOwnLanguage english;
    {
        TFakeMsgDlg box;
        RecoverPrivateFileNames(); // what other tests' kills left
    }
    const QString tree = disk.Point() + QStringLiteral("/tree"), folder = tree + QStringLiteral("/d");
    const QString records = GetPrivateNamesDir();
    const QByteArray before = "d/a.txt=A; d/b.txt=B";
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
         "d/b.txt=B"},
        {"rename",
         [&](const TScannedFile& file) {
             TCheckedFile checked;
             const int32_t code = checked.Open(file);
             return int(code ? code : checked.RenameTo("c.txt", records));
         },
         "d/b.txt=B; d/c.txt=A"},
        {"copy to a new name",
         [&](const TScannedFile&) {
             return fsutil::CopyRegularFile(FileNameToBytes(folder + QStringLiteral("/a.txt")),
                                            FileNameToBytes(tree + QStringLiteral("/t/a.txt")), false);
         },
         before + "; t/a.txt=A"},
        {"copy over a file",
         [&](const TScannedFile&) {
             return fsutil::CopyRegularFile(FileNameToBytes(folder + QStringLiteral("/a.txt")),
                                            FileNameToBytes(folder + QStringLiteral("/b.txt")), true);
         },
         "d/a.txt=A; d/b.txt=A"},
    };
    int runs = 0;
    for (const auto& c : cases) {
        for (int n = 1;; ++n) {
            const std::string at = std::string(c.Name) + ", call " + std::to_string(n);
            RemoveTree(FileNameToBytes(tree));
            QDir().mkpath(folder);
            QDir().mkpath(tree + QStringLiteral("/t"));
            Write(folder + QStringLiteral("/a.txt"), BytesA());
            Write(folder + QStringLiteral("/b.txt"), "BBBB");
            const TScannedFile file = Scanned(folder, QStringLiteral("a.txt"));
            const TKillRun run = RunKilledAtSyscall([&] { return c.Run(file); }, kFileCalls, n);
            if (run.Outcome == TKillRun::Unavailable) GTEST_SKIP() << "the child cannot be traced here";
            ++runs;
            ASSERT_TRUE(disk.Remount(QStringLiteral("tree/d"))) << disk.Skip().toStdString();
            TLogCapture log;
            TFakeMsgDlg box;
            const QStringList left = RecoverPrivateFileNames();
            const QByteArray files = Tree(tree);
            // Only a copy's file killed before it was recorded, still empty, may stay: it is
            // logged and shown, once, with where it is.
            QStringList stays;
            for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden) +
                                           QDir(tree + QStringLiteral("/t")).entryList(QDir::Files | QDir::Hidden))
                if (name.startsWith(QStringLiteral(".sorvane-"))) stays << name;
            QByteArray expected = files;
            for (const QString& name : stays) {
                EXPECT_TRUE(name.startsWith(QStringLiteral(".sorvane-copy-"))) << at;
                EXPECT_TRUE(files.contains(name.toUtf8() + "=0 bytes")) << at;
                ASSERT_EQ(left.size(), 1) << at;
                EXPECT_TRUE(left[0].endsWith(QLatin1Char('/') + name)) << at;
                ASSERT_EQ(box.Calls.size(), 1u) << at;
                EXPECT_TRUE(box.Calls[0].Text.startsWith(QStringLiteral("The program was stopped during a file command")))
                    << at;
                EXPECT_TRUE(box.Calls[0].Text.contains(left[0])) << at;
                EXPECT_EQ(log.Entries().filter(left[0]).size(), 1) << at;
                for (const QString& part : {QStringLiteral("d/"), QStringLiteral("t/")}) {
                    expected.replace("; " + part.toUtf8() + name.toUtf8() + "=0 bytes", "");
                    expected.replace(part.toUtf8() + name.toUtf8() + "=0 bytes; ", "");
                }
            }
            if (stays.isEmpty()) {
                EXPECT_TRUE(left.isEmpty()) << at;
                EXPECT_TRUE(box.Calls.empty()) << at;
            }
            EXPECT_TRUE(expected == before || expected == c.After) << at << ": " << files.toStdString();
            EXPECT_TRUE(QDir(records).isEmpty()) << at;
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
    std::printf("%d kill runs, each followed by a remount\n", runs);
}

// The start tells the user once where a file stays under a private name, and logs it.
TEST(PrivateNamesAfterRemount, TheStartShowsOnceWhatItLeaves)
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
        if (start == 1) EXPECT_TRUE(box.Calls[0].Text.endsWith(QLatin1Char('\n') + path));
        EXPECT_EQ(log.Of(QStringLiteral("Error")).filter(path).size(), start == 1 ? 1 : 0) << start;
    }
    EXPECT_EQ(Read(path), "AAAA");
    EXPECT_TRUE(QDir(GetPrivateNamesDir()).isEmpty());
}

// Renaming a.txt to A.txt where case is ignored: the name "taken" is the file's own.
TEST(PrivateNamesAfterRemount, ACaseOnlyRenameGoesThroughOnExfat)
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

} // namespace

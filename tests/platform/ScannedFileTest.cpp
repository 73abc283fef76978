// Finding a file again as the search found it: what counts as the same file, what does not,
// and removal of only the entry that was checked.
#include "platform/FileName.h"
#include "platform/FileStat.h"
#include "platform/ScannedFile.h"
#include "platform/SysError.h"
#include "support/KillAtSyscall.h"
#include "support/MountNamespace.h"
#include "support/SshfsFolder.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

// Truncates an existing file in place, so its inode stays the same and only size and write time
// change. A failed ASSERT here leaves just this helper; the calling test goes on with the failure
// recorded.
void Write(const QString& path, const QByteArray& bytes)
{
    // Sections 0 to -2 are everything before the last slash, so "/t/d/f.txt" creates "/t/d". A
    // folder that already exists is no error.
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The marker for a file that cannot be opened keeps a missing file apart from an empty one.
QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// rename() replaces an existing target in one step, which QFile::rename refuses to do; the cases
// that swap a file under its name depend on that.
void Rename(const QString& from, const QString& to)
{
    ASSERT_EQ(::rename(FileNameToBytes(from).constData(), FileNameToBytes(to).constData()), 0);
}

void Symlink(const QString& target, const QString& link)
{
    ASSERT_EQ(::symlink(FileNameToBytes(target).constData(), FileNameToBytes(link).constData()), 0);
}

// What a search records of the entry at the path now.
TScannedFile Found(const QString& folder, const QString& name)
{
    const QByteArray path = FileNameToBytes(folder + QLatin1Char('/') + name);
    // Two views of one entry: lstat gives size, write time and link flag of the entry itself, stat
    // gives device and inode of what it leads to. For a plain file they agree; for "d/link" the
    // size is the length of the link text, while the inode is that of target.txt.
    struct stat own {}, target {};
    // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void. After a
    // failure the zeroed struct is recorded.
    EXPECT_EQ(::lstat(path.constData(), &own), 0);
    TScannedFile file;
    file.Folder = folder;
    file.Name = name;
    file.Size = uint64_t(own.st_size);
    file.LastWrite = FileTimeFromUnix(own.st_mtim.tv_sec, uint32_t(own.st_mtim.tv_nsec));
    file.Link = S_ISLNK(own.st_mode);
    EXPECT_EQ(::stat(path.constData(), &target), 0);
    file.Device = target.st_dev;
    file.Inode = target.st_ino;
    return file;
}

} // namespace

TEST(ScannedFile, TheSameFileOrNot)
{
    using TChange = std::function<void(const QString& root)>;
    // Change runs between recording the entry and checking it, and Expected is the answer wanted
    // from both ways of checking.
    const struct {
        const char* Name;
        const char* Entry; // below the root, as the search found it
        TChange Change;
        int32_t Expected;
    } cases[] = {
        {"unchanged", "d/f.txt", [](const QString&) {}, 0},
        {"unchanged, deep", "d/e/g/f.txt", [](const QString&) {}, 0},
        {"a found link", "d/link", [](const QString&) {}, 0},
        {"replaced by a file of the same size",
         "d/f.txt",
         [](const QString& r) {
             // Four bytes like the original "abcd", so the size cannot tell them apart. Both files
             // exist until the rename, so they cannot share an inode number.
             Write(r + "/x", "1234");
             Rename(r + "/x", r + "/d/f.txt");
         },
         syserr::kChangedSinceSearch},
        {"rewritten in place with another size", "d/f.txt", [](const QString& r) { Write(r + "/d/f.txt", "123"); },
         syserr::kChangedSinceSearch},
        {"replaced by a folder",
         "d/f.txt",
         [](const QString& r) {
             QFile::remove(r + "/d/f.txt");
             QDir().mkpath(r + "/d/f.txt");
         },
         syserr::kChangedSinceSearch},
        {"replaced by a link to itself",
         "d/f.txt",
         [](const QString& r) {
             // The link leads to the very file that was found, so following it would give the
             // recorded device and inode. The entry was no link when found, and that alone has to
             // make it a changed one.
             Rename(r + "/d/f.txt", r + "/f.txt");
             Symlink(r + "/f.txt", r + "/d/f.txt");
         },
         syserr::kChangedSinceSearch},
        {"its folder replaced by a link to where it went",
         "d/f.txt",
         [](const QString& r) {
             // The path still reaches the same file, with inode, size and write time untouched.
             // Only noticing the link among the folders of the path shows the difference.
             Rename(r + "/d", r + "/moved");
             Symlink(r + "/moved", r + "/d");
         },
         syserr::kChangedSinceSearch},
        {"a folder higher up replaced by a link",
         "d/e/g/f.txt",
         [](const QString& r) {
             // Here the link stands two levels above the file, so looking at the last folder alone
             // would miss it.
             Rename(r + "/d/e", r + "/moved");
             Symlink(r + "/moved", r + "/d/e");
         },
         syserr::kChangedSinceSearch},
        {"a folder on the way now a file",
         "d/e/g/f.txt",
         [](const QString& r) {
             // The path can no longer be walked beyond "e", yet the answer wanted is changed, not
             // missing: something else has taken the place of a folder.
             Rename(r + "/d/e", r + "/moved");
             Write(r + "/d/e", "x");
         },
         syserr::kChangedSinceSearch},
        {"a found link now leading elsewhere",
         "d/link",
         [](const QString& r) {
             // The old link has to go first, since symlink() fails on a name in use. The new one
             // differs in the inode it leads to and also in its own size: "/other.txt" is one
             // character shorter than "/target.txt".
             QFile::remove(r + "/d/link");
             Write(r + "/other.txt", "1234");
             Symlink(r + "/other.txt", r + "/d/link");
         },
         syserr::kChangedSinceSearch},
        {"moved away", "d/f.txt", [](const QString& r) { Rename(r + "/d/f.txt", r + "/f.txt"); },
         syserr::kFileNotFound},
        {"its folder gone", "d/e/g/f.txt", [](const QString& r) { QDir(r + "/d/e").removeRecursively(); },
         syserr::kFileNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh folder for each case, as the changes move and delete parts of the tree.
        TTestDir dir;
        const QString root = dir.Path();
        Write(root + "/d/f.txt", "abcd");
        Write(root + "/d/e/g/f.txt", "abcd");
        Write(root + "/target.txt", "target");
        Symlink(root + "/target.txt", root + "/d/link");
        const QString entry = root + '/' + c.Entry;
        // Recorded before the change, as a search would have done. "d/e/g/f.txt" is split into the
        // folder ending in "d/e/g" and the name "f.txt".
        const TScannedFile found = Found(entry.section('/', 0, -2), entry.section('/', -1));
        c.Change(root);
        // The one-off check and the opening check must give the same answer, and a refused file
        // must not be left open.
        EXPECT_EQ(CheckScannedFile(found), c.Expected);
        TCheckedFile checked;
        EXPECT_EQ(checked.Open(found), c.Expected);
        EXPECT_EQ(checked.IsOpen(), c.Expected == 0);
    }
}

TEST(ScannedFile, WithoutARecordedIdentityNothingIsTheSame)
{
    TTestDir dir;
    Write(dir.File("f.txt"), "abcd");
    TScannedFile found = Found(dir.Path(), "f.txt");
    // An inode of 0 stands for no recorded identity. The file itself is untouched, and still it
    // must not count as the one found.
    found.Inode = 0;
    EXPECT_EQ(CheckScannedFile(found), syserr::kChangedSinceSearch);
    // The inode is still 0 here, so getting kInvalidName shows that the name is judged before the
    // identity. Each of these names would lead to something other than a direct entry of the
    // folder.
    for (const char* name : {"", ".", "..", "a/b"}) {
        found.Name = QString::fromLatin1(name);
        EXPECT_EQ(CheckScannedFile(found), syserr::kInvalidName) << name;
    }
}

// The entry is removed from the folder that was checked: one swapped in after the check, or a
// link put in place of the folder, is never removed.
TEST(ScannedFile, UnlinkRemovesOnlyTheCheckedEntry)
{
    {
        TTestDir dir;
        Write(dir.File("d/f.txt"), "abcd");
        TCheckedFile checked;
        ASSERT_EQ(checked.Open(Found(dir.File("d"), "f.txt")), 0);
        EXPECT_EQ(checked.Unlink(), 0);
        EXPECT_FALSE(QFile::exists(dir.File("d/f.txt")));
        // The object can be asked again after a removal; it then reports the entry as missing.
        EXPECT_EQ(checked.Unlink(), syserr::kFileNotFound);
    }
    {
        TTestDir dir;
        Write(dir.File("d/f.txt"), "abcd");
        TCheckedFile checked;
        ASSERT_EQ(checked.Open(Found(dir.File("d"), "f.txt")), 0);
        // The swap comes after a successful Open, so the removal has to compare the entry once
        // more instead of relying on the earlier check.
        Write(dir.File("x"), "wxyz");
        Rename(dir.File("x"), dir.File("d/f.txt"));
        EXPECT_EQ(checked.Unlink(), syserr::kChangedSinceSearch);
        EXPECT_EQ(Read(dir.File("d/f.txt")), "wxyz");
    }
    {
        // The folder swapped for a link to another one holding a file of that name.
        TTestDir dir;
        Write(dir.File("d/f.txt"), "abcd");
        // Has the same name as the checked file, so a removal going by the path would hit this
        // one.
        Write(dir.File("elsewhere/f.txt"), "keep");
        TCheckedFile checked;
        ASSERT_EQ(checked.Open(Found(dir.File("d"), "f.txt")), 0);
        Rename(dir.File("d"), dir.File("moved"));
        Symlink(dir.File("elsewhere"), dir.File("d"));
        EXPECT_EQ(checked.Unlink(), 0); // the checked entry, in the folder that moved
        EXPECT_FALSE(QFile::exists(dir.File("moved/f.txt")));
        EXPECT_EQ(Read(dir.File("elsewhere/f.txt")), "keep");
    }
}

// A save renames a new version over the file at each system call of the removal in turn: the
// new version always keeps the name and its bytes, and nothing else stays in the folder.
TEST(ScannedFile, UnlinkNeverRemovesAVersionSavedMeanwhile)
{
    // Each round starts from a new folder and places the save one system call later, until the
    // removal makes fewer than n calls.
    for (int n = 1;; ++n) {
        TTestDir dir;
        Write(dir.File("d/f.txt"), "abcd");
        // Kept outside "d", so that the listing below holds f.txt alone, yet in the same test
        // folder, so that a rename can move it over.
        Write(dir.File("new"), "wxyz");
        TCheckedFile checked;
        ASSERT_EQ(checked.Open(Found(dir.File("d"), "f.txt")), 0);
        // Whether the removal itself succeeded is not asserted: a save before the entry is taken
        // makes it refuse, a save after it lets it succeed. Only the state of the folder counts.
        const TKillRun run = RunStoppedAtSyscall([&] { return int(checked.Unlink() == 0 ? 0 : 1); }, {}, n,
                                                 [&] { Rename(dir.File("new"), dir.File("d/f.txt")); });
        if (run.Outcome == TKillRun::Unavailable) GTEST_SKIP() << "the child cannot be traced here";
        ASSERT_EQ(run.Outcome, TKillRun::Finished) << n;
        // Must come before the checks below: without a save in this round the file was simply
        // removed, and "wxyz" was never put in its place.
        if (run.Calls < n) break; // the removal ended before the save
        EXPECT_EQ(Read(dir.File("d/f.txt")), "wxyz") << n;
        // Hidden and system entries are listed too, so a leftover under a dot name or a dangling
        // link would show.
        EXPECT_EQ(QDir(dir.File("d")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                  QStringList{QStringLiteral("f.txt")})
            << n;
        // Bounds the loop in case the number of calls never falls below n.
        ASSERT_LT(n, 1000);
    }
}

// A FUSE driver numbers its files anew once the kernel forgot them (an exFAT stick, sshfs): there
// the file the search found is known by its size and write time, whatever its number now, and
// another file in its place is still not taken for it.
TEST(ScannedFile, WhereFilesAreNumberedAnewTheSizeAndWriteTimeTellTheFile)
{
    QByteArray run;
    // The DISABLED_ prefix keeps the child test out of an ordinary run; it is named here to run
    // within its own mounts. The setup step answers with a SKIP text if other mounts cannot be let
    // go, otherwise with an empty one.
    RunAloneInOwnMounts("ScannedFileChild.DISABLED_WhereFilesAreNumberedAnewTheSizeAndWriteTimeTellTheFile",
                        [] { return LetGoOfOtherMounts() < 0 ? QByteArray("SKIP no mount table") : QByteArray(); },
                        run);
}

TEST(ScannedFileChild, DISABLED_WhereFilesAreNumberedAnewTheSizeAndWriteTimeTellTheFile)
{
    TTestDir dir;
    TFaultFsFolder disk(dir.Path());
    if (!disk.Skip().isEmpty()) GTEST_SKIP() << disk.Skip().toStdString();
    // Changes are written to the served folder, while the searches and checks go through the mount
    // at Point().
    const QString served = disk.Served() + QStringLiteral("/f.txt");
    const auto writtenLater = [&](const QByteArray& bytes) {
        Write(served, bytes);
        // The access time is left alone and the write time set to 4000000000 seconds after 1970,
        // in the year 2096, so it differs from the recorded one however fast the test runs.
        const struct timespec later[2] = {{0, UTIME_OMIT}, {4000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, FileNameToBytes(served).constData(), later, 0), 0);
    };
    const struct {
        const char* What;
        std::function<void()> Change;
        int32_t Expected;
    } cases[] = {
        {"the same file", [] {}, 0},
        {"another file of another size", [&] { Write(served, "abcdef"); }, syserr::kChangedSinceSearch},
        {"another file of the same size written later", [&] { writtenLater("dcba"); }, syserr::kChangedSinceSearch},
    };
    // Grows with every renumbering and is never reused: the first case takes 1000000 and 2000000,
    // the next ones 3000000 and 4000000.
    uint64_t by = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Write(served, "abcd");
        const TScannedFile found = Found(disk.Point(), "f.txt");
        c.Change();
        ASSERT_TRUE(disk.Renumber(by += 1000000));
        struct stat now {};
        ASSERT_EQ(::stat(FileNameToBytes(disk.Point() + QStringLiteral("/f.txt")).constData(), &now), 0);
        // Without a number that really changed, the expectations below would prove nothing about
        // size and write time.
        ASSERT_NE(uint64_t(now.st_ino), found.Inode);
        EXPECT_EQ(CheckScannedFile(found), c.Expected);
        TCheckedFile checked;
        EXPECT_EQ(checked.Open(found), c.Expected);
        // Recheck needs a file that was opened, which only the unchanged case has.
        if (c.Expected != 0) continue;
        // And once more right before acting, numbered anew in between.
        ASSERT_TRUE(disk.Renumber(by += 1000000));
        EXPECT_EQ(checked.Recheck(), 0);
    }
}

TEST(ScannedFile, FoldersAreOpenedWithoutLinks)
{
    TTestDir dir;
    QDir().mkpath(dir.File("a/b"));
    Symlink(dir.File("a"), dir.File("l"));
    TFd fd;
    EXPECT_EQ(OpenFolderNoLinks(dir.File("a/b"), fd), 0);
    EXPECT_TRUE(fd.Valid());
    // A link is refused both on the way to the folder and, in the next line, as the folder itself.
    EXPECT_NE(OpenFolderNoLinks(dir.File("l/b"), fd), 0);
    EXPECT_NE(OpenFolderNoLinks(dir.File("l"), fd), 0);
    EXPECT_EQ(OpenFolderNoLinks(QStringLiteral("relative/b"), fd), EINVAL);
    // This path leads to an existing folder, but ".." is refused as a malformed argument, just
    // like a relative path.
    EXPECT_EQ(OpenFolderNoLinks(dir.File("a/../a/b"), fd), EINVAL);
    EXPECT_EQ(OpenFolderNoLinks(dir.File("missing"), fd), ENOENT);
}

/*
 * Runs the file and folder functions on real files inside test folders: deleting, trashing,
 * sizing, trimming, copying, naming and time stamps. TLinkedTree plants links to a folder outside
 * the tree, and ExpectOutsideIntact shows afterwards whether a walk followed them. Results differ
 * by function: deletes and copies return 0 or a system error code, RemoveEmptyFolders a count or
 * -1, and DeleteFilesFromDir true on failure. Tests that need a mount, a locked folder or an
 * ordinary user skip themselves where that cannot be had.
 */
#include "foundation/ExceptionEx.h"
#include "foundation/LibGenFile.h"
#include "foundation/Logs.h"
#include "platform/SysError.h"
#include "support/LogReader.h"
#include "support/TempDir.h"

#include "support/FsFixtures.h"
#include "support/MountNamespace.h"


#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <functional>

using namespace fixtures;

namespace {

// A tree with a bit of everything, and an outside folder that links inside point to.
struct TLinkedTree {
    // Must stay the first member: Root and Outside are initialised from it, and members are built
    // in declaration order.
    TTestDir Dir;
    QString Root = Dir.File(QStringLiteral("tree"));
    QString Outside = Dir.File(QStringLiteral("outside"));

    // The number after a colon is the file size, and a trailing slash makes a folder. The files
    // inside add up to 3 + 5 + 7 + 1 = 16 bytes. The links cover a folder, a file one level down
    // and a target that is never created; the read-only file shows that its mode does not stop a
    // deletion.
    TLinkedTree()
    {
        MakeTree(Root, {QStringLiteral("a.txt:3"), QStringLiteral("sub/b.txt:5"), QStringLiteral("sub/deep/c.txt:7"),
                        QStringLiteral("empty/"), QStringLiteral(".hidden:1")});
        MakeTree(Outside, {QStringLiteral("keep.txt:100"), QStringLiteral("inner/keep2.txt:50"),
                           QStringLiteral("emptyOutside/")});
        Link(Outside, Root + QStringLiteral("/toFolder"));
        Link(Outside + QStringLiteral("/keep.txt"), Root + QStringLiteral("/sub/toFile"));
        Link(Root + QStringLiteral("/missing"), Root + QStringLiteral("/dangling"));
        chmod(QFile::encodeName(Root + QStringLiteral("/sub/b.txt")).constData(), 0444);
    }

    // The empty folder matters as much as the files: a walk that removes empty folders and
    // followed toFolder would take emptyOutside and leave both files in place.
    void ExpectOutsideIntact() const
    {
        EXPECT_EQ(Read(Outside + QStringLiteral("/keep.txt")).size(), 100);
        EXPECT_EQ(Read(Outside + QStringLiteral("/inner/keep2.txt")).size(), 50);
        EXPECT_TRUE(QFileInfo(Outside + QStringLiteral("/emptyOutside")).isDir());
    }
};

// Points the home trash into the test's folder while it lives.
class TLocalDataHome {
public:
    // The old value has to be read before the variable is replaced. An instance must be alive
    // before DeleteFolderTree is asked to use the trash, or the files would go to the user's own
    // trash.
    explicit TLocalDataHome(const QString& folder) : mOld(qgetenv("XDG_DATA_HOME"))
    {
        QDir().mkpath(folder);
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder));
    }
    ~TLocalDataHome() { qputenv("XDG_DATA_HOME", mOld); }

private:
    QByteArray mOld;
};

} // namespace

TEST(LibGenFile, WalksNeverEnterAnotherMountedFileSystem)
{
    // A tmpfs and a bind mount of a folder outside sit inside the tree.
    TTestDir dir;
    const QString root = dir.File(QStringLiteral("tree"));
    MakeTree(dir.Path(), {QStringLiteral("tree/file.txt:3"), QStringLiteral("tree/tmp/"), QStringLiteral("tree/bound/"),
                          QStringLiteral("outside/kept.txt:4"), QStringLiteral("outside/inner/")});
    QString skip;
    // The two mounts are made in a private mount namespace, so the rest of the system does not see
    // them. The findings are gathered in one text and compared after the callback; skip holds the
    // reason when there is nothing to compare.
    const QByteArray report = InPrivateMountNamespace(
        [&]() -> QByteArray {
            if (mount("tmpfs", QFile::encodeName(root + QStringLiteral("/tmp")).constData(), "tmpfs", 0, "size=1m") != 0 ||
                mount(QFile::encodeName(dir.File(QStringLiteral("outside"))).constData(),
                      QFile::encodeName(root + QStringLiteral("/bound")).constData(), nullptr, MS_BIND, nullptr) != 0)
                return "SKIP cannot mount: " + QByteArray(strerror(errno));
            MakeTree(root, {QStringLiteral("tmp/keep.txt:5"), QStringLiteral("tmp/empty/")});
            // The size is taken first, since the later calls delete. Only the 3 bytes of file.txt
            // count: the 5 in tmp and the 4 in bound lie behind mounts.
            QByteArray out = "size=" + QByteArray::number(static_cast<qulonglong>(GetFolderSize(root)));
            out += " emptied=" + QByteArray::number(RemoveEmptyFolders(root, true));
            out += " trim=" + QByteArray::number(DeleteFilesFromDir(root, 0, 0));
            // The mounted folders are not entered and their mount points stay, so the root cannot
            // be removed either and the call ends with kDirNotEmpty.
            out += " tree=" + QByteArray::number(DeleteFolderTree(root, false));
            out += " left:";
            for (const char* name : {"file.txt", "tmp/keep.txt", "tmp/empty", "bound/kept.txt", "bound/inner"})
                if (Exists(root + QLatin1Char('/') + QLatin1String(name))) out += QByteArray(" ") + name;
            return out;
        },
        skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    EXPECT_EQ(report.toStdString(), "size=3 emptied=0 trim=0 tree=" + std::to_string(syserr::kDirNotEmpty) +
                                        " left: tmp/keep.txt tmp/empty bound/kept.txt bound/inner");
}

TEST(LibGenFile, DeletingATreeRemovesLinksButNeverTheirTargets)
{
    TLinkedTree t;
    EXPECT_EQ(DeleteFolderTree(t.Root + QLatin1Char('/'), false), 0);
    EXPECT_FALSE(Exists(t.Root));
    t.ExpectOutsideIntact();
}

TEST(LibGenFile, DeletingATreeRefusesAFolderThatIsALink)
{
    // The uninstall run deletes below the shared temporary folder, where such a link can be planted.
    TLinkedTree t;
    const QString link = t.Dir.File(QStringLiteral("planted"));
    ASSERT_TRUE(Link(t.Outside, link));
    // With a slash at the end the system resolves the link and reports a folder, so a look at the
    // path as given would miss the link in the second form. Both forms must fail and leave the
    // link itself in place.
    for (const QString& path : {link, link + QLatin1Char('/')}) {
        EXPECT_NE(DeleteFolderTree(path, false), 0) << path.toStdString();
        t.ExpectOutsideIntact();
        EXPECT_TRUE(Exists(link));
    }
}

TEST(LibGenFile, DeletingAMissingOrUnremovableTree)
{
    TTestDir dir;
    EXPECT_EQ(DeleteFolderTree(dir.File(QStringLiteral("none")), false), syserr::kPathNotFound);
    EXPECT_EQ(DeleteFolderTree(QString(), false), syserr::kPathNotFound);

    MakeTree(dir.Path(), {QStringLiteral("t/a.txt:1"), QStringLiteral("t/locked/b.txt:1")});
    // Declared after dir, so it is destroyed before dir is cleaned up.
    TLockedFolder locked(dir.File(QStringLiteral("t/locked")));
    if (!locked.Ok()) GTEST_SKIP() << "no way to lock a folder here";
    // The failure sits one level down and still has to reach the result of the call on the top
    // folder.
    EXPECT_NE(DeleteFolderTree(dir.File(QStringLiteral("t")), false), 0);
    EXPECT_TRUE(Exists(dir.File(QStringLiteral("t/locked/b.txt"))));
}

TEST(LibGenFile, DeletingATreeToTheTrashTrashesFilesAndRemovesFolders)
{
    TLinkedTree t;
    TLocalDataHome home(t.Dir.File(QStringLiteral("data")));
    const QString trash = t.Dir.File(QStringLiteral("data/Trash"));
    EXPECT_EQ(DeleteFolderTree(t.Root, true), 0);
    EXPECT_FALSE(Exists(t.Root));
    t.ExpectOutsideIntact();
    // Files (the read-only one too) and links went to the trash; folders were removed.
    const QStringList trashed = Names(trash + QStringLiteral("/files"));
    // Each file is trashed on its own, so names from sub and sub/deep land side by side in one
    // flat folder. The info folder holds one record for each trashed entry, hence the equal counts
    // below.
    EXPECT_EQ(trashed, (QStringList{QStringLiteral(".hidden"), QStringLiteral("a.txt"), QStringLiteral("b.txt"),
                                    QStringLiteral("c.txt"), QStringLiteral("dangling"), QStringLiteral("toFile"),
                                    QStringLiteral("toFolder")}));
    EXPECT_EQ(Names(trash + QStringLiteral("/info")).size(), trashed.size());
    EXPECT_EQ(Read(trash + QStringLiteral("/files/toFile")).size(), 100); // still a link to the kept file
}

TEST(LibGenFile, ATrashFailureLeavesTheTreeInPlace)
{
    TLinkedTree t;
    TLocalDataHome home(t.Dir.File(QStringLiteral("data")));
    // A file where the trash wants its folder of files.
    MakeTree(t.Dir.File(QStringLiteral("data")), {QStringLiteral("Trash/files:1")});
    // The trash cannot take anything here, and the delete must not fall back to removing files for
    // good: the contents at the top and two levels down are still there.
    EXPECT_NE(DeleteFolderTree(t.Root, true), 0);
    EXPECT_EQ(Read(t.Root + QStringLiteral("/a.txt")).size(), 3);
    EXPECT_EQ(Read(t.Root + QStringLiteral("/sub/deep/c.txt")).size(), 7);
}

TEST(LibGenFile, RemovingEmptyFolders)
{
    struct TCase {
        const char* Name;
        QStringList Tree;
        // Counts the folders removed below the root, which itself stays even when it ends up
        // empty. In the mixed case removing c/d empties c, so a, c/d and c make 3.
        int Expected;
        QStringList Remaining;
    };
    const TCase cases[] = {
        {"three nested", {QStringLiteral("a/b/c/")}, 3, {}},
        {"mixed",
         {QStringLiteral("a/"), QStringLiteral("b/x.txt"), QStringLiteral("c/d/"), QStringLiteral("e/f/g.txt")},
         3,
         {QStringLiteral("b"), QStringLiteral("e")}},
        {"nothing empty", {QStringLiteral("a/x.txt")}, 0, {QStringLiteral("a")}},
    };
    for (const TCase& c : cases) {
        TTestDir dir;
        const QString root = dir.File(QStringLiteral("root"));
        MakeTree(root, c.Tree);
        EXPECT_EQ(RemoveEmptyFolders(root, true), c.Expected) << c.Name;
        EXPECT_TRUE(QFileInfo(root).isDir()) << c.Name;
        EXPECT_EQ(Names(root), c.Remaining) << c.Name;
    }
}

TEST(LibGenFile, RemovingEmptyFoldersNeverEntersALink)
{
    TLinkedTree t;
    EXPECT_EQ(RemoveEmptyFolders(t.Root, true), 1); // "empty" only
    t.ExpectOutsideIntact();
    EXPECT_TRUE(Exists(t.Root + QStringLiteral("/toFolder")));
    EXPECT_EQ(RemoveEmptyFolders(t.Dir.File(QStringLiteral("none")), true), -1);
}

TEST(LibGenFile, RemovingEmptyFoldersReportsAFailureBelow)
{
    TTestDir dir;
    MakeTree(dir.Path(), {QStringLiteral("a/b/c/")});
    TLockedFolder locked(dir.File(QStringLiteral("a/b")));
    if (!locked.Ok()) GTEST_SKIP() << "no way to lock a folder here";
    // c is empty but cannot be taken out of the locked b. One failure below turns the whole result
    // into -1, not a partial count.
    EXPECT_EQ(RemoveEmptyFolders(dir.Path(), true), -1);
}

TEST(LibGenFile, FolderSizesCountFilesButNoLinks)
{
    TLinkedTree t;
    // Following the links would add 100 bytes for toFile and 150 for toFolder. A missing folder
    // gives 0, so the size alone does not tell it from an empty one.
    EXPECT_EQ(GetFolderSize(t.Root), 3u + 5u + 7u + 1u);
    EXPECT_EQ(GetFolderSize(t.Dir.File(QStringLiteral("none"))), 0u);
}

TEST(LibGenFile, MissingOrEmptyFolders)
{
    TTestDir dir;
    MakeTree(dir.Path(), {QStringLiteral("empty/"), QStringLiteral("full/.x"), QStringLiteral("file.txt:1")});
    Link(dir.File(QStringLiteral("empty")), dir.File(QStringLiteral("toEmpty")));
    // A plain file counts as missing, since there is no folder at that path. One hidden file is
    // enough to make a folder non-empty.
    const std::pair<const char*, bool> cases[] = {
        {"none", true}, {"empty", true}, {"full", false}, {"file.txt", true}, {"toEmpty", true},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(IsFolderMissingOrEmpty(dir.File(QString::fromLatin1(name))), expected) << name;
}

TEST(LibGenFile, AnUnreadableFolderIsNeitherMissingNorEmpty)
{
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
    TTestDir dir;
    MakeTree(dir.Path(), {QStringLiteral("closed/x.txt")});
    const QByteArray closed = QFile::encodeName(dir.File(QStringLiteral("closed")));
    ASSERT_EQ(chmod(closed.constData(), 0), 0);
    // The folder cannot be listed, so whether it is empty is unknown and the answer must be false.
    // The check is non-fatal, so the mode is restored below even if it fails; otherwise the folder
    // could not be cleaned up.
    EXPECT_FALSE(IsFolderMissingOrEmpty(dir.File(QStringLiteral("closed"))));
    chmod(closed.constData(), 0755);
}

TEST(LibGenFile, TrimmingACacheByAgeAndSizeLeavesLinkTargetsAlone)
{
    TLinkedTree t;
    const QString cache = t.Dir.File(QStringLiteral("cache"));
    MakeTree(cache, {QStringLiteral("old.bin:1"), QStringLiteral("big.bin:50"), QStringLiteral("new.bin:1"),
                     QStringLiteral("sub/oldToo.bin:1"), QStringLiteral("sub/newToo.bin:2")});
    const FILETIME now = FileTimeFromUnix(time(nullptr));
    const FILETIME day = 864000000000LL;
    ASSERT_EQ(SetFileDateTime(cache + QStringLiteral("/old.bin"), now - 10 * day), 0);
    ASSERT_EQ(SetFileDateTime(cache + QStringLiteral("/sub/oldToo.bin"), now - 10 * day), 0);
    // Ten days old like the cache files, and with 100 bytes also over the size limit, so a trim
    // that judged linkedFile by its target would remove the link in the first pass.
    ASSERT_EQ(SetFileDateTime(t.Outside + QStringLiteral("/keep.txt"), now - 10 * day), 0);
    Link(t.Outside, cache + QStringLiteral("/linkedFolder"));
    Link(t.Outside + QStringLiteral("/keep.txt"), cache + QStringLiteral("/linkedFile"));

    // The limit is 10 bytes and the cut-off one day ago, and exceeding either is enough: big.bin
    // is new but has 50 bytes, old.bin is small but ten days old. False is the good result here.
    EXPECT_FALSE(DeleteFilesFromDir(cache, 10, now - day));
    EXPECT_EQ(Names(cache), (QStringList{QStringLiteral("linkedFile"), QStringLiteral("linkedFolder"),
                                         QStringLiteral("new.bin"), QStringLiteral("sub")}));
    EXPECT_EQ(Names(cache + QStringLiteral("/sub")), QStringList{QStringLiteral("newToo.bin")});
    // Everything goes when every limit is exceeded, but only the links, not what they point to.
    EXPECT_FALSE(DeleteFilesFromDir(cache, -1, now + day));
    // A limit of -1 is below any size, and a cut-off one day ahead is later than the time of any
    // file here. sub remains because the trim removes files and links but no folders.
    EXPECT_EQ(Names(cache), QStringList{QStringLiteral("sub")});
    t.ExpectOutsideIntact();
    EXPECT_TRUE(DeleteFilesFromDir(t.Dir.File(QStringLiteral("none")), 0, 0));
}

TEST(LibGenFile, ATrimFailureBelowIsReportedAndLogged)
{
    TTestDir dir;
    const QString cache = dir.File(QStringLiteral("cache"));
    MakeTree(cache, {QStringLiteral("a.bin:5"), QStringLiteral("sub/locked.bin:5"), QStringLiteral("z.bin:5")});
    const QString logDir = dir.File(QStringLiteral("log"));
    {
        TLockedFolder locked(cache + QStringLiteral("/sub"));
        if (!locked.Ok()) GTEST_SKIP() << "no way to lock a folder here";
        // The logger has to be in place before the trim, and it is freed again before the log
        // folder is read.
        SetLogs(std::make_shared<TLogs>(3, logDir));
        // No file is older than a cut-off of 0, so size alone decides: all three files have 5
        // bytes against a limit of 1. Only locked.bin cannot be deleted.
        EXPECT_TRUE(DeleteFilesFromDir(cache, 1, 0));
        FreeLogs();
    }
    EXPECT_EQ(Names(cache), QStringList{QStringLiteral("sub")}); // the walk went on
    const TLogContent log = ReadLogFolder(logDir);
    ASSERT_TRUE(log.Ok) << log.Error.toStdString();
    const QStringList hits = log.Records.filter(QStringLiteral("Desc: File deletion failed!\r\n"));
    // Fatal, because the checks below index the first hit. The file that failed is logged once,
    // and the two deleted ones not at all.
    ASSERT_EQ(hits.size(), 1);
    EXPECT_TRUE(hits[0].contains(QStringLiteral("File:\"LibGen\"")));
    EXPECT_TRUE(hits[0].contains(QStringLiteral("Fct:\"DeleteFilesFromDir\"")));
    EXPECT_TRUE(hits[0].contains(QStringLiteral("Dump: [") + cache + QStringLiteral("/sub/locked.bin]")));
    EXPECT_TRUE(hits[0].startsWith(QStringLiteral("[") + TLogs::GetLevelName(llInfoData) + QStringLiteral("]")));
}

TEST(LibGenFile, CopyingIntoFoldersThatDoNotExistYet)
{
    TTestDir dir;
    const QString source = dir.File(QStringLiteral("src.bin"));
    Write(source, "first");
    const QString target = dir.File(QStringLiteral("new/deeper/dst.bin"));
    EXPECT_EQ(CopyFileForceDirs(source, target), 0);
    EXPECT_EQ(Read(target), QByteArray("first"));
    Write(source, "second, longer");
    EXPECT_EQ(CopyFileForceDirs(source, target), 0); // an existing target is replaced
    EXPECT_EQ(Read(target), QByteArray("second, longer"));
    // A copy that fails returns a code and leaves the old target whole, while an empty source path
    // throws.
    EXPECT_EQ(CopyFileForceDirs(dir.File(QStringLiteral("none")), target), syserr::kFileNotFound);
    EXPECT_EQ(Read(target), QByteArray("second, longer"));
    EXPECT_THROW(CopyFileForceDirs(QString(), target), ExceptionEx);
}

TEST(LibGenFile, ReplacingCopiesNeverLoseTheSourceOrTheOldTarget)
{
    struct TCase {
        const char* Name;
        const char* Target;
        const char* Source; // empty: src
        int32_t Expected;
    };
    // A hard link is the same file under another name, so opening the target for writing would
    // empty the source in the first two rows; both must be refused. The last source can be opened,
    // but reading from its start fails, so the error comes only once the copy has begun.
    const TCase cases[] = {
        {"onto itself", "src", "", syserr::kSharingViolation},
        {"onto a hard link of itself", "hard", "", syserr::kSharingViolation},
        {"onto a link: the link is replaced, its target kept", "link", "", 0},
        {"a source that fails to read", "old", "/proc/self/mem", syserr::kCrc},
    };
    for (const TCase& c : cases) {
        TTestDir dir;
        ASSERT_TRUE(MakeReplaceTargets(dir.Path()));
        const QString source = *c.Source ? QString::fromLatin1(c.Source) : dir.File(QStringLiteral("src"));
        const QString target = dir.File(QString::fromLatin1(c.Target));
        EXPECT_EQ(CopyFileForceDirs(source, target), c.Expected) << c.Name;
        EXPECT_EQ(Read(dir.File(QStringLiteral("src"))), QByteArray("source")) << c.Name;
        EXPECT_EQ(Read(dir.File(QStringLiteral("old"))), QByteArray("old")) << c.Name;
        if (c.Expected == 0) {
            EXPECT_FALSE(QFileInfo(target).isSymLink()) << c.Name;
            EXPECT_EQ(Read(target), QByteArray("source")) << c.Name;
        }
        // No temporary copy is left behind.
        EXPECT_EQ(Names(dir.Path()), (QStringList{QStringLiteral("hard"), QStringLiteral("link"),
                                                  QStringLiteral("old"), QStringLiteral("src")}))
            << c.Name;
    }
}

TEST(LibGenFile, UniqueNamesCountFromTwo)
{
    TTestDir dir;
    MakeTree(dir.Path(), {QStringLiteral("photo (2).jpg"), QStringLiteral("x.d/")});
    Link(dir.File(QStringLiteral("missing")), dir.File(QStringLiteral("notes (2).txt")));
    // The number goes before the last extension, and the first free one from 2 up is taken: photo
    // (2).jpg exists, so photo.jpg gets 3. Only the name comes back, without its folder. A leading
    // dot starts no extension.
    const std::pair<const char*, const char*> cases[] = {
        {"photo.jpg", "photo (3).jpg"},
        {"absent.png", "absent (2).png"},        // even when the path itself does not exist
        {"README", "README (2)"},
        {"a.tar.gz", "a.tar (2).gz"},
        {".bashrc", ".bashrc (2)"},
        {"x.d/plain", "plain (2)"},              // a dot in the folder starts no extension
        {"notes.txt", "notes (3).txt"},          // a dangling link takes its name too
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(MakeUniqueFileName(dir.File(QString::fromLatin1(name))), QString::fromLatin1(expected)) << name;
    EXPECT_THROW(MakeUniqueFileName(QString()), ExceptionEx);
}

TEST(LibGenFile, RemovingSingleFilesFoldersAndLinks)
{
    TLinkedTree t;
    EXPECT_EQ(DeleteFileLongPath(t.Root + QStringLiteral("/sub/b.txt")), 0); // read-only
    EXPECT_EQ(DeleteFileLongPath(t.Root + QStringLiteral("/sub/toFile")), 0);
    EXPECT_EQ(DeleteFileLongPath(t.Root + QStringLiteral("/none")), syserr::kFileNotFound);
    // For a link to a folder the link itself is removed. A real folder may be given with a
    // trailing slash but must be empty: sub still holds deep and is refused.
    EXPECT_EQ(RemoveDirLongPath(t.Root + QStringLiteral("/toFolder")), 0);
    EXPECT_EQ(RemoveDirLongPath(t.Root + QStringLiteral("/empty/")), 0);
    EXPECT_EQ(RemoveDirLongPath(t.Root + QStringLiteral("/sub")), syserr::kDirNotEmpty);
    EXPECT_FALSE(Exists(t.Root + QStringLiteral("/toFolder")));
    EXPECT_FALSE(Exists(t.Root + QStringLiteral("/empty")));
    t.ExpectOutsideIntact();
    // Portable-device paths never reach the file system.
    EXPECT_EQ(DeleteFileLongPath(QStringLiteral("#Phone/a.jpg")), syserr::kNotSupported);
    EXPECT_EQ(RemoveDirLongPath(QStringLiteral("#Phone/DCIM")), syserr::kNotSupported);
}

TEST(LibGenFile, RetriedDeletion)
{
    TTestDir dir;
    MakeTree(dir.Path(), {QStringLiteral("a.txt:1")});
    EXPECT_EQ(DeleteFileRetry(dir.File(QStringLiteral("a.txt")), 2, 1), 0);
    EXPECT_FALSE(Exists(dir.File(QStringLiteral("a.txt"))));
    // No retries: one attempt and no pause (a pause this long would never end the test).
    EXPECT_EQ(DeleteFileRetry(dir.File(QStringLiteral("a.txt")), 0, 1 << 30), syserr::kFileNotFound);
    // A negative retry count acts like 0: one attempt is still made, as the error for the missing
    // file shows.
    EXPECT_EQ(DeleteFileRetry(dir.File(QStringLiteral("a.txt")), -3, 1 << 30), syserr::kFileNotFound);
}

TEST(LibGenFile, WriteTimeIsSetAndReadBackWithTheOtherTimesKept)
{
    TTestDir dir;
    const QString file = dir.File(QStringLiteral(".f.bin"));
    Write(file, "12345");
    FILETIME accessBefore = 0;
    ASSERT_EQ(GetFileAttributesAndSize(file, nullptr, nullptr, nullptr, nullptr, &accessBefore), 5);
    // 123456700 ns is 1234567 units of 100 ns, so the stamp loses nothing in conversion and can be
    // compared exactly when read back.
    const FILETIME stamp = FileTimeFromUnix(981158400, 123456700); // 2001-02-03 00:00:00.1234567 UTC
    ASSERT_EQ(SetFileDateTime(file, stamp), 0);

    TFileAttributeData data;
    FILETIME written = 0;
    FILETIME accessed = 0;
    FILETIME created = 0;
    int32_t error = -7;
    EXPECT_EQ(GetFileAttributesAndSize(file, &data, nullptr, &created, &written, &accessed, &error), 5);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(written, stamp);
    EXPECT_EQ(data.LastWriteTime, stamp);
    EXPECT_EQ(accessed, accessBefore);
    EXPECT_GT(created, stamp); // made now, whatever the write time says
    EXPECT_EQ(data.Size, 5);
    // The leading dot in the name is what makes the file hidden; no other attribute bit may be
    // set.
    EXPECT_EQ(data.Attributes, FILE_ATTRIBUTE_HIDDEN);

    // Before 1970 too.
    const FILETIME early = FileTimeFromUnix(-86400, 500);
    // One day before the epoch plus 500 ns, which is five units: the fraction counts forward from
    // the negative second.
    ASSERT_EQ(SetFileDateTime(file, early), 0);
    EXPECT_EQ(GetFileAttributesAndSize(file, nullptr, nullptr, nullptr, &written), 5);
    EXPECT_EQ(written, early);
    EXPECT_EQ(SetFileDateTime(dir.File(QStringLiteral("none")), stamp), syserr::kFileNotFound);
}

TEST(LibGenFile, AttributesAndIdentity)
{
    TTestDir dir;
    MakeTree(dir.Path(), {QStringLiteral("a.txt:4"), QStringLiteral("copy.txt:4"), QStringLiteral("folder/")});
    ASSERT_TRUE(HardLink(dir.File(QStringLiteral("a.txt")), dir.File(QStringLiteral("hard.txt"))));
    chmod(QFile::encodeName(dir.File(QStringLiteral("a.txt"))).constData(), 0444);

    TFileIdentity a;
    TFileIdentity hard;
    TFileIdentity copy;
    TFileAttributeData data;
    EXPECT_EQ(GetFileAttributesAndSize(dir.File(QStringLiteral("a.txt")), &data, &a), 4);
    EXPECT_EQ(GetFileAttributesAndSize(dir.File(QStringLiteral("hard.txt")), nullptr, &hard), 4);
    EXPECT_EQ(GetFileAttributesAndSize(dir.File(QStringLiteral("copy.txt")), nullptr, &copy), 4);
    EXPECT_EQ(data.Attributes, FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(a.NumberOfLinks, 2u);
    // Volume and index together identify a file: the hard link matches in both, while the copy,
    // though equal in size, has an index of its own.
    EXPECT_EQ(a.FileIndex, hard.FileIndex);
    EXPECT_EQ(a.VolumeSerialNumber, hard.VolumeSerialNumber);
    EXPECT_NE(a.FileIndex, copy.FileIndex);
    EXPECT_EQ(copy.NumberOfLinks, 1u);
    EXPECT_GE(GetFileAttributesAndSize(dir.File(QStringLiteral("folder")), &data), 0);
    EXPECT_TRUE(data.Attributes & FILE_ATTRIBUTE_DIRECTORY);

    int32_t error = 0;
    // A failed call returns -1 as the size, puts the code in error and leaves the identity as it
    // was built, with an index of 0.
    TFileIdentity untouched;
    EXPECT_EQ(GetFileAttributesAndSize(dir.File(QStringLiteral("none")), nullptr, &untouched, nullptr, nullptr,
                                       nullptr, &error),
              -1);
    EXPECT_EQ(error, syserr::kFileNotFound);
    EXPECT_EQ(untouched.FileIndex, 0u);
}

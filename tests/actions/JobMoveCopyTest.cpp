// The move and copy jobs on temporary trees: where each file goes, what a move marks, and
// that nothing is ever replaced.
#include "JobRig.h"

#include "platform/SysError.h"
#include "support/MountNamespace.h"
#include "support/OwnLanguage.h"

#include <QFile>
#include <QFileInfo>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>

using namespace fixtures;

namespace {

// A file that cannot be opened gives a marker instead of an empty array, so a missing file does
// not compare equal to one that is there but empty.
QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The job gets no items here, so nothing on disk is touched: SetJob only hands it the parameters,
// and GetTargetPath is then asked about one item and row. A kept tree adds the item's source
// folder below the target, a prefix with a row adds a group folder, and the file name comes last.
TEST(MoveCopyTargets, TreePrefixAndRowMakeThePath)
{
    TItemRig rig(RigCriteria(smIdentical));
    auto plain = [&](const QString& folder, const QString& name) { return rig.AddRecord(0, folder, name, 1); };
    TScanItem* photo = plain(QStringLiteral("/Photos/2019"), QStringLiteral("a.jpg"));
    TScanItem* odd = plain(QStringLiteral("/m:n/*x"), QStringLiteral("a:b*?.jpg"));
    TScanItem* entry = rig.AddEntry(0, QStringLiteral("/data/x.zip"), QStringLiteral("inner"), QStringLiteral("e.txt"), 1, 1000);
    TScanItem* object = plain(QStringLiteral("#Phone/DCIM"), QStringLiteral("p.jpg"));
    object->WpdObject = std::make_unique<TScanItemWpdObject>();
    // Two parent steps in a device path would lead out of /Storage if taken over as they are. Each
    // dot becomes a percent sign, so they end as two plain folders named %%.
    TScanItem* climbing = plain(QStringLiteral("#Phone/../.."), QStringLiteral("q.jpg"));
    climbing->WpdObject = std::make_unique<TScanItemWpdObject>();

    struct TCase {
        TJobKind Kind;
        bool KeepTree;
        const char* Prefix;
        TScanItem* Item;
        int32_t Row;
        const char* Expected;
    };
    // The row is padded with zeros to six digits but not cut: 12 gives 000012, 1234567 stays
    // whole. A negative row or an empty prefix leaves the group folder out. The characters ':',
    // '*' and '?' each become one '%', so a:b*?.jpg turns into a%b%%.jpg; kept folder names are
    // treated alike.
    const TCase cases[] = {
        {jkMove, true, "", photo, 12, "/Storage/Photos/2019/a.jpg"},
        {jkMove, false, "Group", photo, 12, "/Sorted/Group000012/a.jpg"},
        {jkMove, true, "Group", photo, 12, "/Storage/Photos/2019/Group000012/a.jpg"},
        {jkCopy, true, "Dup_", photo, 3, "/Storage/Dup_000003/a.jpg"}, // copies keep no tree
        {jkCopy, false, "Dup_", photo, 140, "/Sorted/Dup_000140/a.jpg"},
        {jkCopy, false, "Dup_", photo, 1234567, "/Sorted/Dup_1234567/a.jpg"},
        {jkMove, false, "Group", photo, -1, "/Sorted/a.jpg"}, // no row: the folder itself
        {jkMove, true, "", odd, 1, "/Storage/m%n/%x/a%b%%.jpg"},
        {jkCopy, false, "", odd, 1, "/Sorted/a%b%%.jpg"},
        {jkMove, true, "", object, 1, "/Storage/#Phone/DCIM/p.jpg"},
        {jkMove, true, "", climbing, 1, "/Storage/#Phone/%%/%%/q.jpg"},
        {jkMove, true, "", entry, 1, "/Storage/data/x.zip/e.txt"}, // below the archive's own path
    };
    for (const TCase& c : cases) {
        TJobParams params;
        params.TargetFolder = QLatin1String(c.KeepTree ? "/Storage" : "/Sorted");
        params.KeepTree = c.KeepTree;
        params.SubFolderPrefix = QLatin1String(c.Prefix);
        TJobTh job;
        job.SetJob(c.Kind, &params, false);
        EXPECT_EQ(job.GetTargetPath(c.Item, c.Row), QString::fromUtf8(c.Expected)) << c.Expected;
    }
}

// Every test gets a rig of its own. Target() lies beside the source tree in the same temporary
// directory, and it only builds the path: the folder is there once MakeTree or the job has made
// it.
class MoveJobs : public ::testing::Test {
protected:
    QString Target(const QString& relative = QString()) const
    {
        const QString root = rig.Rig.Dir.File(QStringLiteral("target"));
        return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    }
    TJobParams Params(std::vector<TScanItem*> items) const
    {
        TJobParams params;
        params.Items = std::move(items);
        params.TargetFolder = Target();
        return params;
    }

    TJobRig rig;
};

TEST_F(MoveJobs, KeepTreeMovesBelowTheSourceTreeAndMarksMoved)
{
    TScanItem* one = rig.File(QStringLiteral("a/one.txt:3"));
    TScanItem* two = rig.File(QStringLiteral("b/two.txt:5"));
    const QByteArray bytes = ReadBytes(rig.Path(QStringLiteral("a/one.txt")));
    TJobParams params = Params({one, two});
    params.KeepTree = true;
    const TFakeJobGrid grid = rig.Run(jkMove, params);
    EXPECT_EQ(grid.Kind, jkMove);
    EXPECT_EQ(grid.Result.Volume, 0u);
    const QString below = Target(KeptTreePath(rig.Root()));
    EXPECT_EQ(ReadBytes(below + QStringLiteral("/a/one.txt")), bytes);
    EXPECT_TRUE(Exists(below + QStringLiteral("/b/two.txt")));
    for (TScanItem* item : {one, two}) {
        EXPECT_EQ(StateOf(item), fsMoved);
        // The item keeps its old path after the move, so FullPath still names the source and the
        // new place has to be built by hand.
        EXPECT_FALSE(Exists(TScanItem::FullPath(item)));
    }
}

// Renaming needs write access to the folders, not to the file, so the system itself would let a
// 0444 file go. The refusal with kAccessDenied is the job's own decision, taken from
// IgnoreReadOnly.
TEST_F(MoveJobs, ReadOnlyFilesMoveOnlyWhenAllowedAndAFileAtTheTargetIsNoProof)
{
    for (const bool ignoreReadOnly : {false, true}) {
        SCOPED_TRACE(ignoreReadOnly);
        const QString name = ignoreReadOnly ? QStringLiteral("ro2.txt") : QStringLiteral("ro1.txt");
        TScanItem* item = rig.File(QStringLiteral("ro/") + name + QStringLiteral(":4"));
        ASSERT_EQ(::chmod(FileNameToBytes(TScanItem::FullPath(item)).constData(), 0444), 0);
        // The chmod changes the file's ctime, which RecordAsFound works into ContentTime. Without
        // a new record the item would no longer match its file.
        RecordAsFound(item);
        // An older file of that name waits at the target already.
        MakeTree(Target(), {name + QStringLiteral(":9")});
        TJobParams params = Params({item});
        params.IgnoreReadOnly = ignoreReadOnly;
        rig.Run(jkMove, params);
        EXPECT_EQ(ReadBytes(Target(name)).size(), 9); // never replaced
        if (ignoreReadOnly) {
            EXPECT_EQ(StateOf(item), fsMoved);
            EXPECT_FALSE(Exists(TScanItem::FullPath(item)));
            EXPECT_EQ(ReadBytes(Target(QStringLiteral("ro2 (2).txt"))).size(), 4);
        } else {
            EXPECT_EQ(StateOf(item), fsFault);
            EXPECT_EQ(FaultOf(item), syserr::kAccessDenied);
            EXPECT_TRUE(Exists(TScanItem::FullPath(item)));
        }
    }
}

// The order of the items decides the numbers: a.jpg is taken by the 7-byte file, so first (3
// bytes) becomes a (2).jpg and second (4 bytes) becomes a (3).jpg. An item that fails does not
// stop the ones after it.
TEST_F(MoveJobs, TakenNamesGetNumbersAndOnlyTheFilesFoundMove)
{
    TScanItem* first = rig.File(QStringLiteral("x/a.jpg:3"));
    TScanItem* second = rig.File(QStringLiteral("y/a.jpg:4"));
    TScanItem* gone = rig.File(QStringLiteral("y/gone.jpg:2"));
    TScanItem* changed = rig.File(QStringLiteral("y/changed.jpg:2"));
    MakeTree(Target(), {QStringLiteral("a.jpg:7")});
    ASSERT_TRUE(QFile::remove(TScanItem::FullPath(gone)));
    MakeTree(rig.Root(), {QStringLiteral("y/changed.jpg:6")}); // rewritten since the search
    TScanItem* moved = rig.File(QStringLiteral("y/moved.jpg:2"));
    // Its file stays on disk, so only this state can make the job pass it over.
    TScanItem::SetMoved(moved);

    rig.Run(jkMove, Params({first, second, gone, changed, moved}));
    EXPECT_EQ(ReadBytes(Target(QStringLiteral("a.jpg"))).size(), 7);
    EXPECT_EQ(ReadBytes(Target(QStringLiteral("a (2).jpg"))).size(), 3);
    EXPECT_EQ(ReadBytes(Target(QStringLiteral("a (3).jpg"))).size(), 4);
    EXPECT_EQ(StateOf(first), fsMoved);
    EXPECT_EQ(StateOf(second), fsMoved);
    EXPECT_EQ(StateOf(gone), fsFault);
    EXPECT_EQ(FaultOf(gone), syserr::kFileNotFound);
    EXPECT_EQ(StateOf(changed), fsFault);
    EXPECT_EQ(FaultOf(changed), syserr::kChangedSinceSearch);
    EXPECT_TRUE(Exists(TScanItem::FullPath(changed)));
    EXPECT_FALSE(Exists(Target(QStringLiteral("changed.jpg"))));
    EXPECT_TRUE(Exists(TScanItem::FullPath(moved))); // already moved: left alone
}

TEST_F(MoveJobs, RowsTakenAtLaunchNameTheGroupFolders)
{
    TScanItem* a = rig.File(QStringLiteral("g/a.txt:1"));
    TScanItem* b = rig.File(QStringLiteral("g/b.txt:1"));
    TScanItem* c = rig.File(QStringLiteral("g/c.txt:1"));
    TJobParams params = Params({a, b, c});
    params.SubFolderPrefix = QStringLiteral("Dup_");
    // Rows runs parallel to Items: 3 belongs to a, 140 to b. The -1 of c means no group folder, so
    // c.txt lands directly in the target in spite of the prefix.
    params.Rows = {3, 140, -1};
    rig.Run(jkMove, params);
    EXPECT_TRUE(Exists(Target(QStringLiteral("Dup_000003/a.txt"))));
    EXPECT_TRUE(Exists(Target(QStringLiteral("Dup_000140/b.txt"))));
    EXPECT_TRUE(Exists(Target(QStringLiteral("c.txt"))));
}

// A rename cannot cross file systems, so this move has to write the bytes anew and then remove the
// source. A tmpfs mounted over the source folder provides the second file system. The values to
// check are gathered inside the callback, while the mount is in place, and come back as text.
TEST_F(MoveJobs, AcrossFileSystemsTheFileIsCopiedBeforeItsSourceGoes)
{
    const QString mount = rig.Rig.Dir.File(QStringLiteral("mnt"));
    QDir().mkpath(mount);
    // Only a record for now: the mount would hide a file put into the folder before it.
    // RecordAsFound fills in the size, times and identity once the file is there.
    TScanItem* item = rig.Rig.AddRecord(0, mount + QStringLiteral("/sub"), QStringLiteral("f.txt"), 4);
    TScanItem::CreateGridState(item, false);
    const QString target = Target();
    QString skip;
    const QByteArray report = InPrivateMountNamespace(
        [&]() -> QByteArray {
            // Mounting may be forbidden where the tests run; the SKIP answer then makes this a
            // skipped test instead of a failed one.
            if (::mount("tmpfs", FileNameToBytes(mount).constData(), "tmpfs", 0, "size=1m") != 0)
                return "SKIP cannot mount a tmpfs: " + QByteArray(strerror(errno));
            MakeTree(mount, {QStringLiteral("sub/f.txt:4")});
            RecordAsFound(item);
            const QByteArray bytes = ReadBytes(TScanItem::FullPath(item));
            TJobParams params;
            params.Items = {item};
            params.TargetFolder = target;
            TJobTh job;
            job.SetJob(jkMove, &params, true);
            return "state=" + QByteArray::number(StateOf(item)) +
                   " source=" + QByteArray::number(Exists(TScanItem::FullPath(item))) +
                   " same=" + QByteArray::number(ReadBytes(target + QStringLiteral("/f.txt")) == bytes);
        },
        skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    EXPECT_EQ(report.toStdString(), "state=4 source=0 same=1");
}

// A copy leaves its sources alone: copied items stay fsPresent, and only those left out are marked
// as faulty. The read-only b is copied although the test does not set IgnoreReadOnly, as nothing
// happens to its source.
TEST_F(MoveJobs, CopiesMarkAndCountTheFilesTheyDidNotCopy)
{
    TOwnLanguage english;
    TScanItem* a = rig.File(QStringLiteral("c/a.jpg:3"));
    TScanItem* b = rig.File(QStringLiteral("d/a.jpg:5"));
    TScanItem* gone = rig.File(QStringLiteral("d/gone.jpg:2"));
    TScanItem* changed = rig.File(QStringLiteral("d/changed.jpg:2"));
    TScanItem* changed2 = rig.File(QStringLiteral("d/changed2.jpg:2"));
    ASSERT_TRUE(QFile::remove(TScanItem::FullPath(gone)));
    MakeTree(rig.Root(), {QStringLiteral("d/changed.jpg:6"), QStringLiteral("d/changed2.jpg:7")});
    ASSERT_EQ(::chmod(FileNameToBytes(TScanItem::FullPath(b)).constData(), 0444), 0);
    RecordAsFound(b);
    TJobParams params = Params({a, b, gone, changed, changed2});
    params.KeepTree = true; // a copy keeps no tree
    const TFakeJobGrid grid = rig.Run(jkCopy, params);
    EXPECT_EQ(grid.Kind, jkCopy);
    EXPECT_FALSE(grid.Cancelled);
    EXPECT_EQ(ReadBytes(Target(QStringLiteral("a.jpg"))), ReadBytes(TScanItem::FullPath(a)));
    EXPECT_EQ(ReadBytes(Target(QStringLiteral("a (2).jpg"))), ReadBytes(TScanItem::FullPath(b)));
    for (const char* name : {"gone.jpg", "changed.jpg", "changed2.jpg"}) EXPECT_FALSE(Exists(Target(QLatin1String(name))));
    EXPECT_EQ(StateOf(a), fsPresent);
    EXPECT_EQ(StateOf(b), fsPresent);
    EXPECT_EQ(StateOf(gone), fsFault);
    EXPECT_EQ(FaultOf(gone), syserr::kFileNotFound);
    EXPECT_EQ(StateOf(changed), fsFault);
    EXPECT_EQ(FaultOf(changed2), syserr::kChangedSinceSearch);
    // One file is gone and two have changed, so the counts are 1 and 2 and the text below speaks
    // of 3 files. The map is ordered by code, and the text lists the reasons in that order.
    const std::map<int32_t, int32_t> expected{{syserr::kFileNotFound, 1}, {syserr::kChangedSinceSearch, 2}};
    EXPECT_EQ(grid.Result.NotHandled, expected);
    EXPECT_EQ(JobResultText(jkCopy, grid.Result),
              QStringLiteral("3 files have not been handled:\r\n- 1: ") + syserr::ErrorText(syserr::kFileNotFound) +
                  QStringLiteral("\r\n- 2: The file has changed since the search."));
}

// The file itself occupies its name in the target folder. Without a check for this case the
// numbering would see a clash and rename a.txt to a (2).txt; instead the item gets
// kAlreadyInFolder and counts as not handled.
TEST_F(MoveJobs, MovingIntoItsOwnFolderLeavesTheFileAsItIs)
{
    TScanItem* item = rig.File(QStringLiteral("here/a.txt:3"));
    TJobParams params = Params({item});
    params.TargetFolder = rig.Path(QStringLiteral("here"));
    const TFakeJobGrid grid = rig.Run(jkMove, params);
    EXPECT_TRUE(Exists(TScanItem::FullPath(item)));
    EXPECT_FALSE(Exists(rig.Path(QStringLiteral("here/a (2).txt"))));
    EXPECT_EQ(StateOf(item), fsFault);
    EXPECT_EQ(FaultOf(item), syserr::kAlreadyInFolder);
    EXPECT_EQ(grid.Result.NotHandledCount(), 1);
}

// A relative link is read from the folder it lies in. Moved unchanged, data/photo.jpg would be
// looked for below the target folder, where there is no such file, so the moved link needs a path
// that fits its new place.
TEST_F(MoveJobs, AMovedRelativeLinkStillLeadsToItsFile)
{
    MakeTree(rig.Root(), {QStringLiteral("pics/data/photo.jpg:9")});
    const QString link = rig.Path(QStringLiteral("pics/link.jpg"));
    ASSERT_EQ(::symlink("data/photo.jpg", FileNameToBytes(link).constData()), 0);
    TScanItem* item = rig.Item(rig.Path(QStringLiteral("pics")), QStringLiteral("link.jpg"));
    ASSERT_TRUE(TScanItem::IsLink(item));
    rig.Run(jkMove, Params({item}));
    EXPECT_EQ(StateOf(item), fsMoved);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    const QString moved = Target(QStringLiteral("link.jpg"));
    ASSERT_TRUE(QFileInfo(moved).isSymLink());
    EXPECT_EQ(ReadBytes(moved), ReadBytes(rig.Path(QStringLiteral("pics/data/photo.jpg"))));
    // symLinkTarget gives an absolute path however the link is written, so this does not settle
    // whether the new link is relative.
    EXPECT_EQ(QFileInfo(moved).symLinkTarget(), rig.Path(QStringLiteral("pics/data/photo.jpg")));
}

// The target folder cannot be made on a read-only mount: each file stays where it is, faulty
// with the system's own reason, never "Not a directory.".
TEST_F(MoveJobs, ATargetFolderThatCannotBeMadeSaysWhy)
{
    const QString mount = rig.Rig.Dir.File(QStringLiteral("ro"));
    QDir().mkpath(mount);
    TScanItem* moved = rig.File(QStringLiteral("s/moved.txt:4"));
    TScanItem* copied = rig.File(QStringLiteral("s/copied.txt:5"));
    QString skip;
    const QByteArray report = InPrivateMountNamespace(
        [&]() -> QByteArray {
            if (::mount("tmpfs", FileNameToBytes(mount).constData(), "tmpfs", MS_RDONLY, "size=64k") != 0)
                return "SKIP cannot mount a tmpfs: " + QByteArray(strerror(errno));
            QByteArray out;
            // Each kind has its own item, because the first job leaves a fault on the one it
            // handles.
            for (const auto& [kind, item] : {std::pair{jkMove, moved}, std::pair{jkCopy, copied}}) {
                TJobParams params = Params({item});
                params.TargetFolder = mount + QStringLiteral("/new/sub");
                TJobTh job;
                job.SetJob(kind, &params, true);
                out += QByteArray::number(StateOf(item)) + " " + QByteArray::number(FaultOf(item)) + " " +
                       QByteArray::number(Exists(TScanItem::FullPath(item))) + "; ";
            }
            return out;
        },
        skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    const QByteArray readOnly = QByteArray::number(syserr::kWriteProtect);
    EXPECT_EQ(report.toStdString(), ("1 " + readOnly + " 1; 1 " + readOnly + " 1; ").toStdString());
}

// The copy's target is a small file system: the file that does not fit is not there under its
// name, not even in part, and the job says so.
TEST_F(MoveJobs, ACopyIntoAFullDiskLeavesNoPartOfAFileAndCountsWhatDidNotFit)
{
    const QString mount = rig.Rig.Dir.File(QStringLiteral("small"));
    QDir().mkpath(mount);
    // The disk holds 65536 bytes. The first file takes 40000, the second needs another 40000 and
    // cannot fit, and the third with 1000 also shows that no part of the second was left filling
    // the disk.
    TScanItem* first = rig.File(QStringLiteral("s/first.bin:40000"));
    TScanItem* second = rig.File(QStringLiteral("s/second.bin:40000"));
    TScanItem* third = rig.File(QStringLiteral("s/third.bin:1000"));
    QString skip;
    const QByteArray report = InPrivateMountNamespace(
        [&]() -> QByteArray {
            if (::mount("tmpfs", FileNameToBytes(mount).constData(), "tmpfs", 0, "size=64k") != 0)
                return "SKIP cannot mount a tmpfs: " + QByteArray(strerror(errno));
            TJobParams params = Params({first, second, third});
            params.TargetFolder = mount;
            TJobTh job;
            job.SetJob(jkCopy, &params, true);
            QByteArray out;
            // Hidden and System entries are listed too, so a leftover under a temporary name would
            // show. With no source of that name it reads as different and is reported as PARTIAL.
            // entryList sorts by name, which fixes the order of the report.
            for (const QString& name : QDir(mount).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
                const bool whole = ReadBytes(mount + QLatin1Char('/') + name) ==
                                   ReadBytes(rig.Path(QStringLiteral("s/") + name));
                out += name.toUtf8() + (whole ? " whole; " : " PARTIAL; ");
            }
            out += "states=" + QByteArray::number(StateOf(first)) + QByteArray::number(StateOf(second)) +
                   QByteArray::number(StateOf(third)) + " fault=" + QByteArray::number(FaultOf(second));
            for (const auto& [code, count] : job.Result().NotHandled)
                out += " " + QByteArray::number(code) + "x" + QByteArray::number(count);
            return out;
        },
        skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    // Only the second item is faulty, its code is counted once, and the job went on to the third
    // after the failure.
    EXPECT_EQ(report.toStdString(), "first.bin whole; third.bin whole; states=010 fault=112 112x1");
}

} // namespace

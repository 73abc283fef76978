/*
 * Checks the deletion jobs against real files: items to the trash or for good, whole folders of
 * items, and empty folders. A test makes files through a rig, which also records them as search
 * items, often changes the disk behind the items' back, then runs the job and compares three
 * things: the grid's result, each item's state and fault, and what is left on disk and in the
 * trash. The order matters: an item has to be recorded before the disk changes, or the job has no
 * difference to notice. Tests that need a mount do their work inside a private mount namespace and
 * bring the outcome back as text.
 */
#include "JobRig.h"

#include "../foundation/LiveLog.h"
#include "actions/GridJobs.h"
#include "platform/SysError.h"
#include "support/MountNamespace.h"
#include "support/MsgDlgFake.h"
#include "support/OwnLanguage.h"

#include <QDir>
#include <QFileInfo>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <cstring>

using namespace fixtures;

namespace {

// Returns 0, or -1 with the reason in errno, which the caller has to read before any other call
// can overwrite it. Mounting needs privileges, so it is called inside the private mount namespace,
// where the mount stays out of the rest of the system's sight.
int MountTmpfs(const QString& folder)
{
    return ::mount("tmpfs", FileNameToBytes(folder).constData(), "tmpfs", 0, "size=1m");
}

// The original places the trash's info files name, decoded.
QStringList TrashedPaths(const QString& trash)
{
    // Reads the info files rather than the trashed files, because a trashed file's own name does
    // not say which folder it came from. A line "Path=/a%20b" gives "/a b": five characters are
    // cut off, then the percent codes decoded as bytes before they become a file name.
    QStringList paths;
    const QString info = trash + QStringLiteral("/info");
    for (const QString& name : Names(info)) {
        for (const QByteArray& line : Read(info + QLatin1Char('/') + name).split('\n'))
            if (line.startsWith("Path=")) paths << FileNameFromBytes(QByteArray::fromPercentEncoding(line.mid(5)));
    }
    // Sorted, so that callers compare with a fixed list whatever order the files were trashed in.
    // Expected lists therefore have to be written in sorted order too.
    paths.sort();
    return paths;
}

// Runs the deletion of one item and checks that the files that must stay kept their bytes.
TFakeJobGrid RunKeeping(TJobRig& rig, TScanItem* item, TJobKind kind, bool toTrash, const QStringList& intact)
{
    // The bytes are read before the job runs, so a test has to make its changes on disk before it
    // calls this. The paths in intact are relative to the rig's folder.
    std::map<QString, QByteArray> before;
    for (const QString& path : intact) before[path] = Read(rig.Path(path));
    TJobParams params;
    params.ToRecycleBin = toTrash;
    params.Items = {item};
    const TFakeJobGrid grid = rig.Run(kind, params);
    for (const QString& path : intact) EXPECT_EQ(Read(rig.Path(path)), before[path]) << path.toStdString();
    return grid;
}

// The plain case of a trash job: three files go, and an item already marked as moved is passed
// along to show that it is skipped without a fault. The log entries at the beginning and end are
// checked as well.
TEST(DeleteJobs, FilesGoToTheTrashAndAreMarkedDeleted)
{
    TLiveLog log;
    TJobRig rig;
    TJobParams params;
    params.ToRecycleBin = true;
    // The number after the colon is the file's size in bytes, and the job's volume is checked
    // against these sizes.
    params.Items = {rig.File(QStringLiteral("a/one.txt:3")), rig.File(QStringLiteral("a/two.txt:5")),
                    rig.File(QStringLiteral("b/three.txt:7"))};
    // Already moved: the deletion leaves it alone.
    TScanItem* moved = rig.File(QStringLiteral("b/moved.txt:11"));
    TScanItem::SetMoved(moved);
    params.Items.push_back(moved);

    const TFakeJobGrid grid = rig.Run(jkDeleteItems, params);
    EXPECT_EQ(grid.Started, 1);
    EXPECT_EQ(grid.Ended, 1);
    EXPECT_EQ(grid.Kind, jkDeleteItems);
    EXPECT_FALSE(grid.Cancelled);
    // 3 + 5 + 7 bytes. The moved item's 11 bytes would make it 26 if the job had counted them.
    EXPECT_EQ(grid.Result.Volume, 15u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(StateOf(params.Items[i]), fsDeleted) << i;
        EXPECT_FALSE(TScanItem::FileExists(params.Items[i])) << i;
    }
    EXPECT_EQ(StateOf(moved), fsMoved);
    EXPECT_TRUE(Exists(rig.Path(QStringLiteral("b/moved.txt"))));
    EXPECT_EQ(TrashedPaths(rig.Trash), (QStringList{rig.Path(QStringLiteral("a/one.txt")),
                                                     rig.Path(QStringLiteral("a/two.txt")),
                                                     rig.Path(QStringLiteral("b/three.txt"))}));

    const QStringList begin = log.With(QStringLiteral("File deletion Begin"));
    ASSERT_EQ(begin.size(), 1);
    EXPECT_TRUE(begin[0].contains(QStringLiteral("Fct:\"DeleteItems\"")));
    // The entry counts four files although three are deleted: it gives the number of items handed
    // to the job, the moved one included.
    EXPECT_TRUE(begin[0].contains(QStringLiteral("Dump: [Num files:4. To recycle bin.\r\n\r\nFiles to delete:\r\n") +
                                  rig.Path(QStringLiteral("a/one.txt")) + QStringLiteral("\r\n")));
    const QStringList end = log.With(QStringLiteral("File deletion End"));
    ASSERT_EQ(end.size(), 1);
    EXPECT_FALSE(end[0].contains(QStringLiteral("Dump:"))); // nothing cancelled
}

// The files of one job share their trash, opened once: a trash emptied with its folders between
// two files (as a file manager may empty it) still takes the files after, each with its info.
TEST(DeleteJobs, ATrashEmptiedWithItsFoldersDuringTheJobTakesTheRest)
{
    TJobRig rig;
    TJobParams params;
    params.ToRecycleBin = true;
    params.Items = {rig.File(QStringLiteral("a/one.txt:3")), rig.File(QStringLiteral("b/two.txt:5")),
                    rig.File(QStringLiteral("a/three.txt:7"))};
    // The replacement below holds references to locals of this test, so it must not stay in place
    // once the test has returned.
    TJobOpsOverride restore;
    int calls = 0;
    JobFileOps().DeleteItem = [&](TScanItem* item, bool includeReadOnly, bool toRecycleBin) {
        // The counter is compared before it is raised, so this is true at the second call: one.txt
        // is already in the trash, and two.txt and three.txt are still to come.
        if (calls++ == 1)
            for (const char* folder : {"/files", "/info"}) QDir(rig.Trash + QLatin1String(folder)).removeRecursively();
        return DeleteScannedItem(item, includeReadOnly, toRecycleBin);
    };
    rig.Run(jkDeleteItems, params);
    for (TScanItem* item : params.Items) EXPECT_EQ(StateOf(item), fsDeleted) << FaultOf(item);
    // one.txt is missing because its info file went when the trash was emptied. three.txt was
    // deleted last but comes first here, as the paths are sorted and a/ is before b/.
    EXPECT_EQ(TrashedPaths(rig.Trash),
              (QStringList{rig.Path(QStringLiteral("a/three.txt")), rig.Path(QStringLiteral("b/two.txt"))}));
    EXPECT_EQ(Read(rig.Trash + QStringLiteral("/files/three.txt")).size(), 7);
}

// A file changed on disk after the search: only the one still as the search found it goes, and
// nothing else on disk is touched.
TEST(DeleteJobs, OnlyTheFileTheSearchFoundGoes)
{
    using TChange = std::function<void(TJobRig&)>;
    const QString kChanged = QStringLiteral("The file has changed since the search.");
    const struct {
        const char* Name;
        TChange Change;
        // 0 stands for a deletion that succeeds; the loop below takes its branch by this value.
        uint16_t Fault;
        QStringList Intact; // what must still be there afterwards, with its bytes
    } cases[] = {
        {"unchanged", [](TJobRig&) {}, 0, {QStringLiteral("other/x.txt")}},
        {"replaced by another file of the same size",
         [](TJobRig& r) {
             // Four bytes, like the file the search found, so the size alone cannot show the
             // change. The rename puts a different file under the same name.
             Write(r.Path(QStringLiteral("f/new")), "NEW!");
             ASSERT_EQ(::rename(FileNameToBytes(r.Path(QStringLiteral("f/new"))).constData(),
                                FileNameToBytes(r.Path(QStringLiteral("f/x.txt"))).constData()),
                       0);
         },
         uint16_t(syserr::kChangedSinceSearch), {QStringLiteral("f/x.txt"), QStringLiteral("other/x.txt")}},
        {"replaced by a folder",
         [](TJobRig& r) {
             // The path exists again, but as a folder. Deleting whatever is at the path would take
             // inside.txt with it.
             QFile::remove(r.Path(QStringLiteral("f/x.txt")));
             MakeTree(r.Root(), {QStringLiteral("f/x.txt/inside.txt:2")});
         },
         uint16_t(syserr::kChangedSinceSearch), {QStringLiteral("f/x.txt/inside.txt"), QStringLiteral("other/x.txt")}},
        {"its folder replaced by a link",
         [](TJobRig& r) {
             // f/x.txt can still be opened and still has four bytes, but it now leads to
             // other/x.txt, a file in another folder than the one searched. The file that was
             // found is in f.old, and both have to stay.
             QDir().rename(r.Path(QStringLiteral("f")), r.Path(QStringLiteral("f.old")));
             Link(r.Path(QStringLiteral("other")), r.Path(QStringLiteral("f")));
         },
         uint16_t(syserr::kChangedSinceSearch), {QStringLiteral("f.old/x.txt"), QStringLiteral("other/x.txt")}},
        {"moved away",
         [](TJobRig& r) {
             // Nothing is left at the path, so the fault is that the file was not found, not that
             // it changed. The file under its new name must not be followed.
             QDir().rename(r.Path(QStringLiteral("f/x.txt")), r.Path(QStringLiteral("other/moved.txt")));
         },
         uint16_t(syserr::kFileNotFound), {QStringLiteral("other/moved.txt"), QStringLiteral("other/x.txt")}},
    };
    for (const bool toTrash : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (toTrash ? " (trash)" : " (for good)"));
            TJobRig rig;
            TScanItem* item = rig.File(QStringLiteral("f/x.txt:4"));
            MakeTree(rig.Root(), {QStringLiteral("other/x.txt:4")});
            // Comes after rig.File, which recorded the item as the search would, so the item still
            // describes the file as it was before the change.
            c.Change(rig);
            const TFakeJobGrid grid = RunKeeping(rig, item, jkDeleteItems, toTrash, c.Intact);
            EXPECT_EQ(FaultOf(item), c.Fault);
            if (c.Fault == 0) {
                EXPECT_EQ(StateOf(item), fsDeleted);
                EXPECT_EQ(grid.Result.Volume, 4u);
                EXPECT_FALSE(Exists(rig.Path(QStringLiteral("f/x.txt"))));
                // Deleting for good must leave no entry in the trash, even though the file is gone
                // in both modes.
                EXPECT_EQ(TrashedPaths(rig.Trash).size(), toTrash ? 1 : 0);
                continue;
            }
            EXPECT_EQ(StateOf(item), fsFault);
            EXPECT_EQ(grid.Result.Volume, 0u);
            // A refusal has to come without traces: a file moved to the trash and then put back
            // must not leave its info file behind.
            EXPECT_TRUE(TrashedPaths(rig.Trash).isEmpty());
            if (c.Fault == syserr::kChangedSinceSearch) {
                EXPECT_EQ(syserr::ErrorText(c.Fault), kChanged);
            }
        }
    }
}

// A save replaces the file (a new file renamed over it) while it goes to the trash: whoever
// wins, the new version is in place afterwards and never in the trash.
TEST(DeleteJobs, ASaveDuringTheMoveToTheTrashStaysInPlace)
{
    TJobRig rig;
    TScanItem* item = rig.File(QStringLiteral("f/x.txt:4"));
    const QString path = rig.Path(QStringLiteral("f/x.txt"));
    const QString fresh = rig.Path(QStringLiteral("f/x.new"));
    const QString files = rig.Trash + QStringLiteral("/files");
    // Which side wins depends on timing: the save can land before, during or after the deletion's
    // own steps. Many rounds make it likely that the narrow moments in between are met as well.
    for (int round = 0; round < 2000; ++round) {
        Write(path, "OLD!");
        // The file is written anew in each round, so the item has to be recorded again. Otherwise
        // the deletion would refuse it as changed and there would be no race to test.
        RecordAsFound(item);
        Write(fresh, "NEW!");
        std::thread save([&] { ::rename(FileNameToBytes(fresh).constData(), FileNameToBytes(path).constData()); });
        // The return value is left unchecked on purpose of the race: success is right when the old
        // file was taken, and a fault is right when the save came first.
        DeleteScannedItem(item, true, true);
        // After the join the rename has surely been tried, so a missing or old file at the path
        // can no longer be explained by a save still to come. The thread also uses fresh and path
        // by reference and has to end before they do.
        save.join();
        ASSERT_EQ(Read(path), QByteArray("NEW!")) << "round " << round;
        for (const QString& name : Names(files))
            ASSERT_NE(Read(files + QLatin1Char('/') + name), QByteArray("NEW!")) << "round " << round;
        // Empties the trash so that the next round sees just its own file there. removeRecursively
        // also returns true when the folder does not exist, so a round that trashed nothing
        // passes.
        ASSERT_TRUE(QDir(rig.Trash).removeRecursively());
    }
}

// The searched folder is a link: the search followed it, so the deletion does too; a link that
// appears below it is still another place.
TEST(DeleteJobs, ItemsBelowALinkedSearchRootAreTheFilesFound)
{
    // Four combinations: with or without a second link below the searched folder, each to the
    // trash and for good. The link at the root is there in all of them.
    for (const bool linkBelow : {false, true}) {
        for (const bool toTrash : {true, false}) {
            SCOPED_TRACE(testing::Message() << "link below " << linkBelow << ", trash " << toTrash);
            TJobRig rig;
            TScanItem* item = rig.File(QStringLiteral("f/x.txt:4"));
            MakeTree(rig.Root(), {QStringLiteral("other/x.txt:4")});
            // The searched folder becomes a link to where it was.
            const QString searched = rig.Rig.Dir.Path();
            const QString real = searched + QStringLiteral(".real");
            // The rig's paths keep the old name, so from here on they all pass through the link
            // that takes its place.
            ASSERT_TRUE(QDir().rename(searched, real));
            Link(real, searched);
            if (linkBelow) {
                // The item's path now leads to other/x.txt, which has the same name and size as
                // the file found.
                QDir().rename(rig.Path(QStringLiteral("f")), rig.Path(QStringLiteral("f.old")));
                Link(rig.Path(QStringLiteral("other")), rig.Path(QStringLiteral("f")));
            }
            TJobParams params;
            params.ToRecycleBin = toTrash;
            params.Items = {item};
            rig.Run(jkDeleteItems, params);
            EXPECT_EQ(FaultOf(item), linkBelow ? uint16_t(syserr::kChangedSinceSearch) : 0);
            EXPECT_EQ(StateOf(item), linkBelow ? fsFault : fsDeleted);
            EXPECT_EQ(Exists(rig.Path(QStringLiteral("f/x.txt"))), linkBelow); // other/x.txt through the link
            EXPECT_TRUE(Exists(rig.Path(QStringLiteral("other/x.txt"))));
            // Removes the link itself, not the folder it leads to. That frees the name, so the
            // real folder can return to where the rig made it before the rig goes.
            ASSERT_TRUE(QFile::remove(searched));
            ASSERT_TRUE(QDir().rename(real, searched));
        }
    }
}

// The search can list a symbolic link as an item of its own. Deleting that item takes the link,
// both to the trash and for good, and leaves the target file alone.
TEST(DeleteJobs, AFoundLinkGoesAndWhatItLeadsToStays)
{
    for (const bool toTrash : {true, false}) {
        TJobRig rig;
        MakeTree(rig.Root(), {QStringLiteral("data/target.txt:5")});
        Link(rig.Path(QStringLiteral("data/target.txt")), rig.Path(QStringLiteral("data/link.txt")));
        TScanItem* link = rig.Item(rig.Path(QStringLiteral("data")), QStringLiteral("link.txt"));
        // Without this the test would prove nothing: if the item were recorded as the target's
        // file, the checks below would be about a different case.
        ASSERT_TRUE(TScanItem::IsLink(link));
        TJobParams params;
        params.ToRecycleBin = toTrash;
        params.Items = {link};
        rig.Run(jkDeleteItems, params);
        EXPECT_EQ(StateOf(link), fsDeleted) << toTrash;
        // isSymLink looks at the link itself. A check for existence would follow it, and a link
        // left behind with its target gone would count as absent.
        EXPECT_FALSE(QFileInfo(rig.Path(QStringLiteral("data/link.txt"))).isSymLink()) << toTrash;
        EXPECT_TRUE(Exists(rig.Path(QStringLiteral("data/target.txt")))) << toTrash;
    }
}

// A file without write permission is deleted only when the job's IgnoreReadOnly is set. Otherwise
// it stays, its item gets the access fault, and its bytes do not count, whether the job was to use
// the trash or not.
TEST(DeleteJobs, ReadOnlyFilesOnlyWhenAskedTo)
{
    struct TCase {
        bool IgnoreReadOnly;
        bool ToRecycleBin;
        uint8_t State;
        uint16_t Fault;
        uint64_t Volume;
    };
    const TCase cases[] = {
        {false, true, fsFault, syserr::kAccessDenied, 0},
        {false, false, fsFault, syserr::kAccessDenied, 0},
        {true, true, fsDeleted, 0, 4},
        {true, false, fsDeleted, 0, 4},
    };
    // Linux lets a file be removed when its folder is writable, whatever the file's own mode. The
    // system would therefore not stop these deletions; the refusal has to come from the deletion
    // code reading the mode.
    for (const TCase& c : cases) {
        TJobRig rig;
        TScanItem* item = rig.File(QStringLiteral("locked.txt:4"));
        ::chmod(FileNameToBytes(rig.Path(QStringLiteral("locked.txt"))).constData(), 0444);
        RecordAsFound(item); // found read-only
        TJobParams params;
        params.IgnoreReadOnly = c.IgnoreReadOnly;
        params.ToRecycleBin = c.ToRecycleBin;
        params.Items = {item};
        const TFakeJobGrid grid = rig.Run(jkDeleteItems, params);
        const std::string name = "ignore " + std::to_string(c.IgnoreReadOnly) + " trash " + std::to_string(c.ToRecycleBin);
        EXPECT_EQ(StateOf(item), c.State) << name;
        EXPECT_EQ(FaultOf(item), c.Fault) << name;
        EXPECT_EQ(grid.Result.Volume, c.Volume) << name;
        EXPECT_EQ(TScanItem::FileExists(item), c.State == fsFault) << name;
    }
}

// Device and archive items carry a path like other items, and here a real file lies at that path.
// The job must refuse them and not fall back on deleting that local file.
TEST(DeleteJobs, DeviceAndArchiveItemsOutOfReachAreRefusedUntouched)
{
    TJobRig rig;
    TScanItem* device = rig.File(QStringLiteral("device.txt:2"));
    // The object is left with its defaults; that it is there at all is what makes this a device
    // item.
    device->WpdObject = std::make_unique<TScanItemWpdObject>();
    TScanItem* zip = rig.File(QStringLiteral("zip.txt:2"));
    zip->ArchiveEntry = std::make_unique<TScanItemArchiveEntry>();
    zip->ArchiveEntry->ArchiveKind = 1;
    TScanItem* rar = rig.File(QStringLiteral("rar.txt:2"));
    rar->ArchiveEntry = std::make_unique<TScanItemArchiveEntry>();
    rar->ArchiveEntry->ArchiveKind = 2;
    // Entries of the first kind of archive are deleted from their archive (ArchiveDeleteTest);
    // their folder is never one to delete.
    for (TJobKind kind : {jkDeleteItems, jkDeleteDirItem}) {
        TJobParams params;
        params.Items = {device, rar};
        if (kind == jkDeleteDirItem) params.Items.push_back(zip);
        const TFakeJobGrid grid = rig.Run(kind, params);
        EXPECT_EQ(grid.Result.Volume, 0u) << kind;
        for (TScanItem* item : params.Items) {
            EXPECT_EQ(StateOf(item), fsFault) << kind;
            // A device object is deleted through its search's devices, which have no such one.
            const bool deviceObject = item == device && kind == jkDeleteItems;
            // The device item gets a different fault for each kind of job: not ready when the item
            // itself is to go, access denied when its folder is. The archive items get access
            // denied in both.
            EXPECT_EQ(FaultOf(item), deviceObject ? syserr::kNotReady : syserr::kAccessDenied) << kind;
            EXPECT_TRUE(QFileInfo::exists(TScanItem::FullPath(item))) << kind;
            // Sets the state back for the next kind of job. With fsFault left over from this
            // round, the next round's check would pass even if the job marked nothing.
            item->GridState->FileState = fsPresent;
        }
    }
}

// Two of the items share the folder f, which has to be deleted and counted once. The whole folder
// goes, with files that are not items, while a folder without items stays.
TEST(DeleteJobs, FoldersOfItemsAreDeletedOnceEach)
{
    TLiveLog log;
    TJobRig rig;
    TJobParams params;
    params.Items = {rig.File(QStringLiteral("f/a.txt:3")), rig.File(QStringLiteral("f/b.txt:5")),
                    rig.File(QStringLiteral("g/c.txt:100"))};
    MakeTree(rig.Root(), {QStringLiteral("f/sub/neighbour.txt:7"), QStringLiteral("kept/d.txt:1")});
    // Kind 2 also handles an item already moved.
    TScanItem::SetMoved(params.Items[2]);

    const TFakeJobGrid grid = rig.Run(jkDeleteDirItem, params);
    // 3 + 5 + 7 for f and 100 for g. Counting f once for each of its two items would give 130.
    EXPECT_EQ(grid.Result.Volume, 115u); // f counted once, neighbour included
    // In the order in which the items first name them, each folder once. The grid marks its items
    // from this list, as the job leaves their state alone.
    EXPECT_EQ(grid.Result.DeletedFolders, QStringList({rig.Path(QStringLiteral("f")), rig.Path(QStringLiteral("g"))}));
    EXPECT_FALSE(Exists(rig.Path(QStringLiteral("f"))));
    EXPECT_FALSE(Exists(rig.Path(QStringLiteral("g"))));
    EXPECT_TRUE(Exists(rig.Path(QStringLiteral("kept/d.txt"))));
    // The job marks nothing: the grid marks what is gone.
    EXPECT_EQ(StateOf(params.Items[0]), fsPresent);
    EXPECT_EQ(StateOf(params.Items[1]), fsPresent);
    EXPECT_EQ(StateOf(params.Items[2]), fsMoved);
    EXPECT_EQ(log.With(QStringLiteral("Folder deletion Begin")).size(), 1);
    EXPECT_EQ(log.With(QStringLiteral("Folder deletion End")).size(), 1);
}

// The item's folder, or one above it, is no longer the one the search found: nothing at that
// path is touched and the item says why.
TEST(DeleteJobs, OnlyTheFolderTheSearchFoundGoes)
{
    using TChange = std::function<void(TJobRig&)>;
    const struct {
        const char* Name;
        TChange Change;
        uint16_t Fault;
        QStringList Intact;
    } cases[] = {
        {"unchanged", [](TJobRig&) {}, 0, {QStringLiteral("other/f/x.txt")}},
        {"renamed away and another folder made in its place",
         [](TJobRig& r) {
             // The new up/f holds an x.txt of the same name and size as the one found. Only the
             // folder itself and the file itself are different, so comparing names and sizes would
             // not be enough.
             QDir().rename(r.Path(QStringLiteral("up/f")), r.Path(QStringLiteral("up/f.old")));
             MakeTree(r.Root(), {QStringLiteral("up/f/x.txt:4"), QStringLiteral("up/f/new.txt:3")});
         },
         uint16_t(syserr::kChangedSinceSearch),
         {QStringLiteral("up/f/x.txt"), QStringLiteral("up/f/new.txt"), QStringLiteral("up/f.old/x.txt"),
          QStringLiteral("up/f.old/y.txt")}},
        {"moved away", [](TJobRig& r) { QDir().rename(r.Path(QStringLiteral("up/f")), r.Path(QStringLiteral("up/f.old"))); },
         uint16_t(syserr::kFileNotFound), {QStringLiteral("up/f.old/x.txt"), QStringLiteral("up/f.old/y.txt")}},
        {"a folder above it replaced by a link",
         [](TJobRig& r) {
             // up/f/x.txt now leads to other/f/x.txt. The item's own folder still looks like a
             // plain folder; the link is one level higher, so the levels above have to be checked
             // too.
             QDir().rename(r.Path(QStringLiteral("up")), r.Path(QStringLiteral("up.old")));
             Link(r.Path(QStringLiteral("other")), r.Path(QStringLiteral("up")));
         },
         uint16_t(syserr::kChangedSinceSearch),
         {QStringLiteral("other/f/x.txt"), QStringLiteral("up.old/f/x.txt"), QStringLiteral("up.old/f/y.txt")}},
    };
    for (const bool toTrash : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (toTrash ? " (trash)" : " (for good)"));
            TJobRig rig;
            TScanItem* item = rig.File(QStringLiteral("up/f/x.txt:4"));
            MakeTree(rig.Root(), {QStringLiteral("up/f/y.txt:2"), QStringLiteral("other/f/x.txt:4")});
            c.Change(rig);
            const TFakeJobGrid grid = RunKeeping(rig, item, jkDeleteDirItem, toTrash, c.Intact);
            EXPECT_EQ(FaultOf(item), c.Fault);
            if (c.Fault == 0) {
                EXPECT_FALSE(Exists(rig.Path(QStringLiteral("up/f"))));
                // 4 bytes of x.txt and 2 of y.txt, the neighbour that is not an item.
                EXPECT_EQ(grid.Result.Volume, 6u);
                const QStringList trashed = {rig.Path(QStringLiteral("up/f/x.txt")), rig.Path(QStringLiteral("up/f/y.txt"))};
                // The trash gets an entry for each file, not one for the folder, so every file can
                // be traced to its own original place.
                EXPECT_EQ(TrashedPaths(rig.Trash), toTrash ? trashed : QStringList());
                continue;
            }
            EXPECT_EQ(StateOf(item), fsFault);
            EXPECT_EQ(grid.Result.Volume, 0u);
            EXPECT_TRUE(TrashedPaths(rig.Trash).isEmpty());
        }
    }
}

// The searched folder is reached through a link above it: the search went there by its path,
// and so does the deletion of that folder itself.
TEST(DeleteJobs, TheSearchedFolderBelowALinkGoesWhole)
{
    TTestDir outer;
    MakeTree(outer.Path(), {QStringLiteral("real/searched/x.txt:4"), QStringLiteral("real/kept.txt:1")});
    ASSERT_TRUE(Link(outer.File(QStringLiteral("real")), outer.File(QStringLiteral("link"))));
    // The path passes through the link, and it is this path that is given to the rig as the
    // searched folder. The link lies above the searched folder, not below it, so it is not a sign
    // of change.
    const QString searched = outer.File(QStringLiteral("link/searched"));
    TItemRig rig(RigCriteria(smIdentical), {}, 1, TRigPools::Test, {}, {searched});
    TScanItem* item = rig.AddExisting(0, searched, QStringLiteral("x.txt"));
    EXPECT_EQ(DeleteScannedFolder(item, false), 0);
    EXPECT_FALSE(Exists(outer.File(QStringLiteral("real/searched"))));
    EXPECT_TRUE(Exists(outer.File(QStringLiteral("real/kept.txt"))));
}

// The volume is what the folder held before less what it holds after. If the folder grew
// meanwhile, that difference would be below zero and, being unsigned, wrap to a huge number; the
// job has to report 0 instead.
TEST(DeleteJobs, AFolderThatGrewWhileItWasDeletedCountsNothing)
{
    TJobRig rig;
    TJobParams params;
    params.Items = {rig.File(QStringLiteral("busy/a.txt:3"))};
    TJobOpsOverride restore;
    uint64_t measured = 10;
    // Each call answers five more than the last: 15 at the first, 20 at the second, as if files
    // kept being added.
    JobFileOps().FolderSize = [&](const QString&) { return measured += 5; };
    JobFileOps().DeleteItemFolder = [](const TScanItem*, bool, bool* begun) {
        *begun = true;
        // The fake has set begun, so the job takes this for a folder it started to empty but could
        // not remove.
        return syserr::kDirNotEmpty;
    };
    EXPECT_EQ(rig.Run(jkDeleteDirItem, params).Result.Volume, 0u);
    // Its file is still there: the item says why it stays.
    EXPECT_EQ(StateOf(params.Items[0]), fsFault);
    EXPECT_EQ(FaultOf(params.Items[0]), syserr::kDirNotEmpty);
}

// A folder that cannot be deleted, whole or in part, leaves each item whose file stays faulty
// with its reason, and the end message counts them; what went of it is the grid's to mark.
TEST(DeleteJobs, AFolderDeletionMarksAndCountsWhatItLeft)
{
    // The messages are compared word for word in English, so the language must not depend on the
    // machine that runs the test.
    TOwnLanguage english;
    const QString done = QStringLiteral("Operation successfully terminated.");
    const QString faulty = QStringLiteral("Operation terminated. Faults have been detected.\r\n"
                                          "These duplicates have an exclamation mark!\r\n\r\n");
    using TChange = std::function<void(TJobRig&, std::unique_ptr<TLockedFolder>&)>;
    const struct {
        const char* Name;
        TChange Change;
        uint16_t Fault;   // of both items; 0: not in fault
        bool Entered;     // the job began to empty up/f
        bool FolderStays; // up/f
        bool FilesStay;   // x.txt and y.txt
    } cases[] = {
        {"nothing in the way", [](TJobRig&, std::unique_ptr<TLockedFolder>&) {}, 0, true, false, false},
        {"the folder that holds the files locked",
         [](TJobRig& r, std::unique_ptr<TLockedFolder>& lock) {
             // With the folder itself locked, its files cannot be taken out of it, so nothing goes
             // and both items keep their files.
             lock = std::make_unique<TLockedFolder>(r.Path(QStringLiteral("up/f")));
         },
         uint16_t(syserr::kAccessDenied), true, true, true},
        {"the files changed since the search",
         [](TJobRig& r, std::unique_ptr<TLockedFolder>&) {
             // The sizes go from 4 to 5 and from 2 to 6. The folder is still the one found, but
             // its files are not, so the job must not even begin: Entered is false.
             MakeTree(r.Root(), {QStringLiteral("up/f/x.txt:5"), QStringLiteral("up/f/y.txt:6")});
         },
         uint16_t(syserr::kChangedSinceSearch), false, true, true},
        // Emptied, but not removed from its locked parent: the files are gone, not in fault.
        {"the folder above it locked",
         [](TJobRig& r, std::unique_ptr<TLockedFolder>& lock) {
             lock = std::make_unique<TLockedFolder>(r.Path(QStringLiteral("up")));
         },
         0, true, true, false},
    };
    for (const bool toTrash : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (toTrash ? " (trash)" : " (for good)"));
            TJobRig rig;
            TScanItem* x = rig.File(QStringLiteral("up/f/x.txt:4"));
            TScanItem* y = rig.File(QStringLiteral("up/f/y.txt:2"));
            // Declared after the rig and so destroyed before it, also when GTEST_SKIP returns
            // early. The rig then does not meet a folder that is still locked.
            std::unique_ptr<TLockedFolder> lock;
            c.Change(rig, lock);
            // The pointer is null in the cases that lock nothing. The skip returns from the whole
            // test, so the cases after this one are not run either.
            if (lock && !lock->Ok()) GTEST_SKIP() << "no folder can be locked here";
            TJobParams params;
            params.ToRecycleBin = toTrash;
            params.Items = {x, y};
            const TFakeJobGrid grid = rig.Run(jkDeleteDirItem, params);
            // Unlocked before the checks, so that they see what is on disk and not the effect of
            // the lock.
            lock.reset();

            EXPECT_EQ(Exists(rig.Path(QStringLiteral("up/f"))), c.FolderStays);
            for (TScanItem* item : {x, y}) {
                EXPECT_EQ(Exists(TScanItem::FullPath(item)), c.FilesStay) << item->FileName->toStdString();
                // Items whose files are gone are still fsPresent here, because the job only marks
                // the ones it could not handle.
                EXPECT_EQ(StateOf(item), c.Fault ? fsFault : fsPresent) << item->FileName->toStdString();
                EXPECT_EQ(FaultOf(item), c.Fault) << item->FileName->toStdString();
            }
            // The grid marks the files gone below the folders the job deleted or began to empty.
            EXPECT_EQ(grid.Result.DeletedFolders,
                      c.Entered ? QStringList{rig.Path(QStringLiteral("up/f"))} : QStringList());
            // Maps a fault's code to the number of items it stopped. Both items fail for the same
            // reason, so there is one entry with the count 2.
            const std::map<int32_t, int32_t> notHandled =
                c.Fault ? std::map<int32_t, int32_t>{{c.Fault, 2}} : std::map<int32_t, int32_t>{};
            EXPECT_EQ(grid.Result.NotHandled, notHandled);

            TFakeMsgDlg box;
            ReportJobResult(jkDeleteDirItem, grid.Cancelled, JobResultText(jkDeleteDirItem, grid.Result),
                            grid.Result.NotHandledCount());
            ASSERT_EQ(box.Calls.size(), 1u);
            EXPECT_EQ(box.Calls[0].Kind, c.Fault ? MsgDlgKind::Warning : MsgDlgKind::Information);
            // The first number is the total of files not handled, the one after the dash the count
            // for that reason. They are equal here because there is one reason for both files.
            EXPECT_EQ(box.Calls[0].Text, c.Fault ? faulty + QStringLiteral("2 files have not been handled:\r\n- 2: ") +
                                                       syserr::ErrorText(c.Fault)
                                                 : done);
        }
    }
}

// CheckFolderTree is the guard in front of a whole folder's deletion. It refuses the root and
// system folders, the home folder and those above it, links, plain files, and relative or empty
// paths; a path with nothing there is reported as missing, which is not a refusal.
TEST(DeleteJobs, FolderTreesThatAreNeverDeletedWhole)
{
    TTestDir dir;
    MakeTree(dir.Path(), {QStringLiteral("plain/x.txt:1"), QStringLiteral("file.txt:1"), QStringLiteral("homes/me/y:1")});
    Link(dir.File(QStringLiteral("plain")), dir.File(QStringLiteral("link")));
    // Moves the home folder into the test's own, so that homes/me is refused as the home itself
    // and homes as a folder that contains it.
    TEnvVar home("HOME", QFile::encodeName(dir.File(QStringLiteral("homes/me"))));
    struct TCase {
        QString Folder;
        TFolderTreeCheck Expected;
    };
    const TCase cases[] = {
        {QStringLiteral("/"), TFolderTreeCheck::Refused},
        {QStringLiteral("/usr"), TFolderTreeCheck::Refused},
        {QStringLiteral("/usr/share"), TFolderTreeCheck::Refused},
        {QStringLiteral("/etc"), TFolderTreeCheck::Refused},
        {QStringLiteral("/proc"), TFolderTreeCheck::Refused},
        {QStringLiteral("/tmp"), TFolderTreeCheck::Refused},
        {QStringLiteral("relative"), TFolderTreeCheck::Refused},
        {QString(), TFolderTreeCheck::Refused},
        {dir.File(QStringLiteral("homes/me")), TFolderTreeCheck::Refused},
        {dir.File(QStringLiteral("homes")), TFolderTreeCheck::Refused},
        {dir.File(QStringLiteral("link")), TFolderTreeCheck::Refused},
        {dir.File(QStringLiteral("file.txt")), TFolderTreeCheck::Refused},
        {dir.File(QStringLiteral("missing")), TFolderTreeCheck::Missing},
        {dir.File(QStringLiteral("plain")), TFolderTreeCheck::Deletable},
    };
    for (const TCase& c : cases) {
        QString real;
        EXPECT_EQ(CheckFolderTree(c.Folder, &real), c.Expected) << c.Folder.toStdString();
        if (c.Expected == TFolderTreeCheck::Deletable) {
            // Compared in canonical form, since the test's folder may itself be reached through a
            // link.
            EXPECT_EQ(real, QDir(dir.File(QStringLiteral("plain"))).canonicalPath());
        }
    }
}

// Three folders are refused for different reasons: reached as a link, being the home folder, and
// lying inside an archive. Each refusal marks its item and the job carries on, which the plain
// item, placed last, shows.
TEST(DeleteJobs, RefusedFoldersMarkTheirItemsFaulty)
{
    TJobRig rig;
    MakeTree(rig.Root(), {QStringLiteral("target/t.txt:1"), QStringLiteral("home/h.txt:2"), QStringLiteral("arch.zip:9")});
    Link(rig.Path(QStringLiteral("target")), rig.Path(QStringLiteral("link")));
    TEnvVar home("HOME", QFile::encodeName(rig.Path(QStringLiteral("home"))));
    TScanItem* viaLink = rig.Item(rig.Path(QStringLiteral("link")), QStringLiteral("t.txt"));
    TScanItem* inHome = rig.Item(rig.Path(QStringLiteral("home")), QStringLiteral("h.txt"));
    // An archive item's folder text begins with the archive's path.
    TScanItem* inArchive = rig.Rig.AddRecord(0, rig.Path(QStringLiteral("arch.zip/inner")), QStringLiteral("e.txt"), 4);
    TScanItem::CreateGridState(inArchive, false);
    inArchive->ArchiveEntry = std::make_unique<TScanItemArchiveEntry>();
    // The length cuts the folder text ".../arch.zip/inner" after "arch.zip", which separates the
    // archive's file from the folder inside it.
    inArchive->ArchiveEntry->ArchivePathLength = int16_t(rig.Path(QStringLiteral("arch.zip")).size());
    inArchive->ArchiveEntry->ArchiveKind = 1;
    TScanItem* plain = rig.File(QStringLiteral("plain/p.txt:6"));

    TJobParams params;
    params.Items = {viaLink, inHome, inArchive, plain};
    const TFakeJobGrid grid = rig.Run(jkDeleteDirItem, params);
    for (TScanItem* item : {viaLink, inHome, inArchive}) {
        EXPECT_EQ(StateOf(item), fsFault) << item->FileName->toStdString();
        EXPECT_EQ(FaultOf(item), syserr::kAccessDenied) << item->FileName->toStdString();
    }
    EXPECT_TRUE(Exists(rig.Path(QStringLiteral("target/t.txt"))));
    EXPECT_TRUE(Exists(rig.Path(QStringLiteral("link"))));
    EXPECT_TRUE(Exists(rig.Path(QStringLiteral("home/h.txt"))));
    EXPECT_TRUE(Exists(rig.Path(QStringLiteral("arch.zip"))));
    // The job went on with the next item.
    EXPECT_FALSE(Exists(rig.Path(QStringLiteral("plain"))));
    // The 6 bytes of p.txt alone; the refused folders add nothing.
    EXPECT_EQ(grid.Result.Volume, 6u);
}

// Folders left empty by the removal of their subfolders go too, so the deepest have to be taken
// first. The folders passed in are kept, and a missing one does not stop the rest.
TEST(DeleteJobs, EmptyFoldersBelowTheSearchedOnes)
{
    TJobRig rig;
    // A name that ends in a slash makes an empty folder.
    MakeTree(rig.Root(), {QStringLiteral("A/B/C/"), QStringLiteral("D/E/"), QStringLiteral("D/keep.txt:1")});
    TJobParams params;
    params.Folders = {rig.Path(QStringLiteral("A")), rig.Path(QStringLiteral("missing")), rig.Path(QStringLiteral("D"))};
    const TFakeJobGrid grid = rig.Run(jkDeleteEmptyDir, params);
    EXPECT_EQ(grid.Result.RemovedFolders, 3); // C and B below A, E below D; the missing folder counts nothing
    EXPECT_TRUE(Exists(rig.Path(QStringLiteral("A"))));
    EXPECT_FALSE(Exists(rig.Path(QStringLiteral("A/B"))));
    EXPECT_TRUE(Exists(rig.Path(QStringLiteral("D/keep.txt"))));
    EXPECT_EQ(grid.Result.Volume, 0u);

    // A is empty now, since B went in the first run, and still it is not removed: it is the
    // starting folder and not one below it.
    params.Folders = {rig.Path(QStringLiteral("A"))};
    EXPECT_EQ(rig.Run(jkDeleteEmptyDir, params).Result.RemovedFolders, 0);
}

// When the trash cannot be used, a file must stay where it is and not be deleted for good instead.
// The second half asks for the folder of an item that lies directly in a mount point, which is
// refused.
TEST(DeleteJobs, FilesOnAMountWithoutAUsableTrashStay)
{
    TJobRig rig;
    const QString mount = rig.Path(QStringLiteral("mnt"));
    QDir().mkpath(mount);
    // Added as records because the files do not exist yet: they are made on the tmpfs, which is
    // mounted later and would hide anything put in this folder now.
    TScanItem* inMount = rig.Rig.AddRecord(0, mount + QStringLiteral("/sub"), QStringLiteral("f.txt"), 4);
    TScanItem* atMount = rig.Rig.AddRecord(0, mount, QStringLiteral("g.txt"), 4);
    for (TScanItem* item : {inMount, atMount}) TScanItem::CreateGridState(item, false);

    QString skip;
    // The mount is seen only inside the namespace, so the files and the items' states are read
    // there and returned as one line of text. A text that begins with SKIP is for a system where
    // the mount is not allowed.
    const QByteArray report = InPrivateMountNamespace(
        [&]() -> QByteArray {
            if (MountTmpfs(mount) != 0) return "SKIP cannot mount a tmpfs: " + QByteArray(strerror(errno));
            // A file where this mount's trash folder would go.
            MakeTree(mount, {QStringLiteral("sub/f.txt:4"), QStringLiteral("g.txt:4"),
                             QStringLiteral(".Trash-") + QString::number(getuid()) + QStringLiteral(":1")});
            // The item was added before its file existed, so it takes the file's details now.
            // Otherwise the deletion would refuse it as changed and never get as far as the trash.
            RecordAsFound(inMount);
            QByteArray out;
            TJobParams params;
            params.ToRecycleBin = true;
            params.Items = {inMount};
            TJobTh trashing;
            trashing.SetJob(jkDeleteItems, &params, true);
            // The fault is written as 0 or 1, since the check is that there is a fault, not which
            // one. The folder part below writes the code itself.
            out += "trash: state=" + QByteArray::number(StateOf(inMount)) +
                   " fault=" + QByteArray::number(FaultOf(inMount) != 0) +
                   " exists=" + QByteArray::number(Exists(mount + QStringLiteral("/sub/f.txt"))) +
                   " volume=" + QByteArray::number(qulonglong(trashing.Result().Volume));
            // The mount point itself is no folder to delete whole.
            params.ToRecycleBin = false;
            params.Items = {atMount};
            TJobTh folder;
            folder.SetJob(jkDeleteDirItem, &params, true);
            out += "; folder: state=" + QByteArray::number(StateOf(atMount)) +
                   " fault=" + QByteArray::number(FaultOf(atMount)) +
                   " exists=" + QByteArray::number(Exists(mount + QStringLiteral("/g.txt")));
            return out;
        },
        skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    EXPECT_EQ(report.toStdString(), "trash: state=1 fault=1 exists=1 volume=0; folder: state=1 fault=5 exists=1");
}

// A file on a read-only mount of the home trash's file system: the trash says that the file
// system is read-only, not that the trash is on another mount.
TEST(DeleteJobs, TheTrashOfAReadOnlyMountSaysItIsReadOnly)
{
    TJobRig rig;
    TScanItem* item = rig.File(QStringLiteral("ro/x.txt:4"));
    const QByteArray folder = FileNameToBytes(rig.Path(QStringLiteral("ro")));
    QDir().mkpath(rig.Trash); // the home trash is there already
    QString skip;
    const QByteArray report = InPrivateMountNamespace(
        [&]() -> QByteArray {
            // Two steps, because Linux ignores the read-only flag when a bind mount is first made;
            // it takes effect with the remount. The folder keeps its file system and gets a
            // second, read-only mount.
            if (::mount(folder.constData(), folder.constData(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                return "SKIP cannot mount read-only: " + QByteArray(strerror(errno));
            // Linux refuses a rename between two mounts with a cross-device error even when both
            // show the same file system. Passing that error on would hide the real obstacle, so
            // the text returned here is checked for the read-only reason.
            const int32_t code = DeleteScannedItem(item, true, true);
            return syserr::ErrorText(code).toUtf8() + " exists=" + QByteArray::number(Exists(rig.Path(QStringLiteral("ro/x.txt"))));
        },
        skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    EXPECT_EQ(report.toStdString(), "Read-only file system. exists=1");
}

} // namespace

// Renaming one duplicate's file in its folder: the item follows only a rename that happened.
#include "JobRig.h"
#include "actions/RenameItem.h"
#include "platform/SysError.h"
#include "scan/GroupPool.h"
#include "scan/ScanGroupItems.h"

#include <QFile>

namespace {

// A file that cannot be opened gives a marker text instead of an empty array, so a missing file
// never compares equal to an empty one.
QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

TEST(RenameItem, RenamesInPlaceOrLeavesFileAndItemAlone)
{
    // Code is the expected return value, and it also decides the other checks: kSuccess means the
    // file and the item carry NewName, while with another code both must keep IMG_0042.JPG.
    struct TCase {
        const char* Name;
        QString NewName;
        int32_t Code;
    } cases[] = {
        {"plain", QStringLiteral("Holiday.JPG"), syserr::kSuccess},
        {"blanks kept as typed", QStringLiteral(" Holiday.JPG "), syserr::kSuccess},
        {"taken", QStringLiteral("taken.jpg"), syserr::kFileExists},
        {"empty", QString(), syserr::kInvalidName},
        {"dot", QStringLiteral("."), syserr::kInvalidName},
        {"dot dot", QStringLiteral(".."), syserr::kInvalidName},
        {"slash", QStringLiteral("../IMG.JPG"), syserr::kInvalidName},
        {"control character", QStringLiteral("a\nb.jpg"), syserr::kInvalidName},
    };
    for (const TCase& c : cases) {
        // Each case gets a fresh rig, because a successful rename would leave the next case
        // without its IMG_0042.JPG.
        TJobRig rig;
        TScanItem* item = rig.File(QStringLiteral("d/IMG_0042.JPG:10"));
        fixtures::MakeTree(rig.Root(), {QStringLiteral("d/taken.jpg:3")});
        // Read before the rename: taken.jpg holds 3 bytes and the renamed file 10, so an overwrite
        // in the "taken" case would show in the comparison below.
        const QByteArray taken = Bytes(rig.Path(QStringLiteral("d/taken.jpg")));
        EXPECT_EQ(RenameScannedItem(item, c.NewName), c.Code) << c.Name;
        const bool renamed = c.Code == syserr::kSuccess;
        EXPECT_EQ(*item->FileName, renamed ? c.NewName : QStringLiteral("IMG_0042.JPG")) << c.Name;
        EXPECT_EQ(QFile::exists(rig.Path(QStringLiteral("d/IMG_0042.JPG"))), !renamed) << c.Name;
        EXPECT_EQ(Bytes(rig.Path(QStringLiteral("d/taken.jpg"))), taken) << c.Name;
        if (renamed) {
            EXPECT_TRUE(QFile::exists(rig.Path(QStringLiteral("d/") + c.NewName))) << c.Name;
            // Only the name may change; the item's folder stays the full path of d.
            EXPECT_EQ(*item->Folder, rig.Path(QStringLiteral("d"))) << c.Name;
        }
    }
}

TEST(RenameItem, TheNamePartsFollowTheNameWhenTheItemKeepsThem)
{
    TJobRig rig;
    TScanItem* item = rig.File(QStringLiteral("d/IMG_0042.JPG:10"));
    // Nothing here fills the parts, so the values checked below must come from the rename:
    // Holiday.JPG gives holiday.jpg, split into holiday and .jpg, in lower case and with the dot
    // kept in the extension.
    item->Names = std::make_unique<TScanItemNames>(); // as a search by names keeps them
    ASSERT_EQ(RenameScannedItem(item, QStringLiteral("Holiday.JPG")), syserr::kSuccess);
    EXPECT_EQ(item->Names->LowerName, QStringLiteral("holiday.jpg"));
    EXPECT_EQ(item->Names->BaseName, QStringLiteral("holiday"));
    EXPECT_EQ(item->Names->Extension, QStringLiteral(".jpg"));
}

TEST(RenameItem, AFileReplacedOrGoneSinceTheSearchIsNotRenamed)
{
    TJobRig rig;
    TScanItem* replaced = rig.File(QStringLiteral("d/a.jpg:10"));
    TScanItem* gone = rig.File(QStringLiteral("d/b.jpg:10"));
    QFile::remove(rig.Path(QStringLiteral("d/a.jpg")));
    // The new file has the old name but 12 bytes instead of 10, so a check that the name still
    // exists would not notice the exchange.
    fixtures::MakeTree(rig.Root(), {QStringLiteral("d/a.jpg:12")});
    QFile::remove(rig.Path(QStringLiteral("d/b.jpg")));
    EXPECT_EQ(RenameScannedItem(replaced, QStringLiteral("c.jpg")), syserr::kChangedSinceSearch);
    EXPECT_EQ(RenameScannedItem(gone, QStringLiteral("c.jpg")), syserr::kFileNotFound);
    EXPECT_TRUE(QFile::exists(rig.Path(QStringLiteral("d/a.jpg"))));
    // Both calls asked for c.jpg, so its absence shows that neither of them produced a file.
    EXPECT_FALSE(QFile::exists(rig.Path(QStringLiteral("d/c.jpg"))));
    EXPECT_EQ(*replaced->FileName, QStringLiteral("a.jpg"));
}

// The rename moves the file's change time, and the item takes its file as it is now: every later
// job still finds it as the file it stands for.
TEST(RenameItem, ARenamedItemGoesThroughEveryLaterJob)
{
    const struct {
        TJobKind Kind;
        // The state expected after the job. Replacing by a link leaves the item present, since its
        // path still leads to a file.
        uint8_t State;
    } cases[] = {{jkDeleteItems, fsDeleted}, {jkMove, fsMoved}, {jkReplaceByLinks, fsPresent}};
    for (const auto& c : cases) {
        TJobRig rig;
        TScanItem* master = rig.File(QStringLiteral("m/a.txt:10"));
        TScanItem* item = rig.File(QStringLiteral("d/a.txt:10"));
        TGroupPool* pool = rig.Rig.Pools[0];
        auto group = std::make_unique<TGroupItems>(pool, 0, nullptr, nullptr);
        // The master goes in first and the renamed item second: the link job is expected to link
        // the item to this master.
        group->AddItem(master);
        group->AddItem(item);
        pool->Groups.Append(std::move(group));
        // The rename comes after the grouping and before the job, so the job works on an item
        // whose name changed while it was already in a group.
        ASSERT_EQ(RenameScannedItem(item, QStringLiteral("b.txt")), syserr::kSuccess) << c.Kind;
        const QString renamed = rig.Path(QStringLiteral("d/b.txt"));

        TJobParams params;
        params.Items = {item};
        params.TargetFolder = rig.Rig.Dir.File(QStringLiteral("target"));
        rig.Run(c.Kind, params);

        EXPECT_EQ(FaultOf(item), 0) << c.Kind;
        EXPECT_EQ(StateOf(item), c.State) << c.Kind;
        struct stat linked {}, kept {};
        // stat follows symbolic links, so the inode numbers match for a hard link and for a
        // symbolic link alike. After a deletion or a move the first stat fails and replaced is
        // false.
        const bool replaced = ::stat(QFile::encodeName(renamed).constData(), &linked) == 0 &&
                              ::stat(QFile::encodeName(TScanItem::FullPath(master)).constData(), &kept) == 0 &&
                              linked.st_ino == kept.st_ino;
        EXPECT_EQ(replaced, c.Kind == jkReplaceByLinks) << c.Kind;
        if (c.Kind != jkReplaceByLinks) {
            EXPECT_FALSE(QFile::exists(renamed)) << c.Kind;
        }
        if (c.Kind == jkMove) {
            // The moved file must arrive under its new name, b.txt, with the 10 bytes it was made
            // with.
            EXPECT_EQ(Bytes(params.TargetFolder + QStringLiteral("/b.txt")), QByteArray(10, 'x'));
        }
    }
}

} // namespace

/*
 * Runs the copy, delete and mark operations of a scan item on real files in the rig's temporary
 * folder, with a plain name and with one whose bytes are not UTF-8.
 */
#include "ItemRig.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

TEST(ItemFileOperations, CopyExistsDeleteAndMarks)
{
    TItemRig rig(RigCriteria(smIdentical));
    TScanItem* item = rig.AddFile(0, QStringLiteral("photo.jpg"), QByteArray("bytes"));
    EXPECT_TRUE(TScanItem::FileExists(item));

    // Into a folder that does not exist yet, then twice more into the same folder.
    const QString target = rig.Dir.File(QStringLiteral("out/deeper"));
    QString made;
    EXPECT_EQ(TScanItem::CopyTo(item, target, false, &made), 0);
    EXPECT_EQ(made, target + QStringLiteral("/photo.jpg"));
    // Overwriting is off and the name is taken by now, so the copy gets a number instead of
    // failing: photo.jpg becomes photo (2).jpg.
    EXPECT_EQ(TScanItem::CopyTo(item, target, false, &made), 0);
    EXPECT_EQ(made, target + QStringLiteral("/photo (2).jpg"));
    EXPECT_EQ(TScanItem::CopyTo(item, target, true, &made), 0);
    EXPECT_EQ(made, target + QStringLiteral("/photo.jpg"));
    QFile copy(made);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("bytes"));

    TScanItem::SetDeleted(item); // no grid state: nothing to mark
    EXPECT_FALSE(item->GridState);
    TScanItem::CreateGridState(item, false);
    EXPECT_TRUE(TScanItem::Delete(item));
    EXPECT_FALSE(TScanItem::FileExists(item));
    // The file went with the first call, so a second one has nothing to remove and says false.
    EXPECT_FALSE(TScanItem::Delete(item));
    TScanItem::SetDeleted(item);
    EXPECT_EQ(item->GridState->FileState, fsDeleted);
    TScanItem::SetMoved(item);
    EXPECT_EQ(item->GridState->FileState, fsMoved);
}

TEST(ItemFileOperations, NamesThatAreNotUtf8)
{
    TItemRig rig(RigCriteria(smIdentical));
    const QString name = FileNameFromBytes(QByteArray("caf\xe9.txt"));
    TScanItem* item = rig.AddFile(0, name, QByteArray(5000, 'q'));
    EXPECT_TRUE(TScanItem::FileExists(item));
    TScanItem::RetreiveData(item, 12, 100, nullptr);
    EXPECT_TRUE(TScanItem::HasChecksum(item, 12));
    QString made;
    EXPECT_EQ(TScanItem::CopyTo(item, rig.Dir.File(QStringLiteral("out")), false, &made), 0);
    // The name is 8 bytes long: three letters, 0xE9 as a single byte, and .txt. A detour through
    // UTF-8 would change that one byte.
    EXPECT_EQ(FileNameToBytes(made).right(8), QByteArray("caf\xe9.txt"));
}

} // namespace

// Searches over camera-like JPEGs and the copies an editor made of them, run as the window
// runs them: the default level (3), the speed switch on, previews on.
#include "ImageStoreRig.h"
#include "PhotoFiles.h"
#include "audiovideo/AVcodec.h"
#include "platform/FileName.h"
#include "scan/ScanPageInfo.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

namespace {

TGroupItems* GroupOf(const TScanItem* item) { return item->GridState ? item->GridState->Group : nullptr; }

bool Together(const TScanItem* a, const TScanItem* b) { return GroupOf(a) && GroupOf(a) == GroupOf(b); }

} // namespace

// The groups follow the pictures, not the previews an editor left behind.
TEST(ImagePreviewSearch, CopiesAreGroupedAsTheirPicturesAre)
{
    // The window has the codec: the pictures decoded in full go through it.
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    const QImage photo = photos::Scene(1200, 800);
    const struct {
        const char* Name;
        QByteArray Original;
        QByteArray Copy;
        bool Rotations;
        bool Together;
    } cases[] = {
        {"painted over, the old preview kept", photos::Jpeg(photo, photos::Preview(photo)),
         photos::Jpeg(photos::PaintedOver(photo), photos::Preview(photo)), false, false},
        {"banded preview and the copy without EXIF", photos::Jpeg(photo, photos::BandedPreview(photo)),
         photos::Jpeg(photo), false, true},
        {"turned by an editor, rotations off", photos::Jpeg(photo, photos::Preview(photo)),
         photos::Jpeg(photos::Turned(photo, 90), photos::Preview(photo)), false, false},
        {"turned by an editor, rotations on", photos::Jpeg(photo, photos::Preview(photo)),
         photos::Jpeg(photos::Turned(photo, 90), photos::Preview(photo)), true, true},
    };
    for (const auto& c : cases) {
        TStoreRig rig(c.Rotations, true, true, true);
        TScanItem* original = rig.File(QStringLiteral("original.jpg"), c.Original, 2);
        TScanItem* copy = rig.File(QStringLiteral("copy.jpg"), c.Copy, 2);
        rig.Run();
        ASSERT_TRUE(TStoreRig::Words(original, 1).size() == 1 && TStoreRig::Words(copy, 1).size() == 1) << c.Name;
        EXPECT_EQ(Together(original, copy), c.Together) << c.Name;
    }
}

// A picture, a hard link to it in a sub-folder (as "Replace with hard links" leaves it) and a
// true copy: one group of two, never the two names of one file; the other name goes to the
// hint of the member that stands for the file, whichever order the files come in.
TEST(ImagePreviewSearch, TwoNamesOfOneFileAreNeverTwoDuplicates)
{
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    const QByteArray picture = photos::Jpeg(photos::Scene(320, 240));
    const char* orders[][3] = {{"Wood.jpg", "backup/Wood.jpg", "copy.jpg"},
                               {"copy.jpg", "Wood.jpg", "backup/Wood.jpg"},
                               {"backup/Wood.jpg", "copy.jpg", "Wood.jpg"}};
    for (const auto& order : orders) {
        const QString label = QString::fromLatin1(order[0]) + QLatin1Char(',') + QString::fromLatin1(order[1]);
        TStoreRig rig;
        TTestDir& dir = rig.R.Rig.Dir;
        ASSERT_TRUE(QDir(dir.Path()).mkdir(QStringLiteral("backup")));
        const auto write = [&](const QString& name) {
            QFile file(dir.File(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(picture), picture.size());
        };
        write(QStringLiteral("Wood.jpg"));
        write(QStringLiteral("copy.jpg"));
        ASSERT_EQ(::link(FileNameToBytes(dir.File(QStringLiteral("Wood.jpg"))).constData(),
                         FileNameToBytes(dir.File(QStringLiteral("backup/Wood.jpg"))).constData()),
                  0);
        std::map<QString, TScanItem*> items;
        for (const char* name : order) {
            const QString path = QString::fromLatin1(name);
            const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
            TScanItem* item = slash < 0 ? rig.R.Rig.AddExisting(1, dir.Path(), path)
                                        : rig.R.Rig.AddExisting(1, dir.File(path.left(slash)), path.mid(slash + 1));
            item->FormatCode = 2;
            items[path] = item;
        }
        rig.Run();
        TScanItem* original = items[QStringLiteral("Wood.jpg")];
        TScanItem* link = items[QStringLiteral("backup/Wood.jpg")];
        TScanItem* copy = items[QStringLiteral("copy.jpg")];
        ASSERT_EQ(rig.R.Pool().Groups.Count(), 1) << label.toStdString();
        const TGroupItems* group = rig.R.Pool().Groups.Get(0);
        ASSERT_EQ(group->Count(), 2) << label.toStdString();
        EXPECT_TRUE(Together(copy, original) != Together(copy, link)) << label.toStdString();
        // The one of the two names in the group names the other in its hint.
        TScanItem* shown = GroupOf(original) ? original : link;
        const TScanItem* other = shown == original ? link : original;
        ASSERT_NE(shown->GridState->OtherNames, nullptr) << label.toStdString();
        EXPECT_EQ(*shown->GridState->OtherNames, QStringList{TScanItem::FullPath(other)}) << label.toStdString();
        EXPECT_EQ(copy->GridState->OtherNames, nullptr) << label.toStdString();
        // Five lines, the other name last; a path in the temporary folder may hold line feeds.
        const QString hint = CellHintText(*shown->FileName, *shown->Folder, shown->Size, *shown->GridState->OtherNames);
        const QString otherPath = TScanItem::FullPath(other);
        const auto feeds = [](const QString& text) { return text.count(QLatin1Char('\n')); };
        EXPECT_EQ(feeds(hint) - feeds(*shown->Folder) - feeds(otherPath), 4) << label.toStdString();
        EXPECT_TRUE(hint.endsWith(QLatin1Char('\n') + otherPath)) << label.toStdString();
    }
}

// A photo whose EXIF says "turned a quarter to the right" (orientation 6) keeps that code once
// its picture has been decoded and its signature made: the metadata panel shows -90°.
TEST(ImagePreviewSearch, TheOrientationOfTheExifOutlivesTheDecoding)
{
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    const QImage photo = photos::Scene(640, 480);
    for (const bool previews : {true, false})
    for (const uint16_t orientation : {uint16_t(6), uint16_t(8), uint16_t(3), uint16_t(1)}) {
        SCOPED_TRACE(orientation);
        SCOPED_TRACE(previews);
        TStoreRig rig(false, previews, true, true);
        TScanItem* turned = rig.File(QStringLiteral("turned.jpg"), photos::Jpeg(photo, photos::Preview(photo), orientation), 2);
        TScanItem* copy = rig.File(QStringLiteral("copy.jpg"), photos::Jpeg(photo, photos::Preview(photo), orientation), 2);
        rig.Run();
        EXPECT_EQ(turned->Orientation, orientation);
        EXPECT_EQ(copy->Orientation, orientation);
    }
}

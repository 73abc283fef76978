// The shell thumbnail of a scan item comes from the item's own file.
#include "ItemRig.h"
#include "foundation/BitmapEx.h"
#include "metadata/ImageFileFixtures.h"
#include "metadata/Thumbnail2Image.h"
#include "startup/Settings.h"

#include <gtest/gtest.h>

TEST(ScanItemThumbnail, AnItemsThumbnailIsTheOneOfItsFile)
{
    const int32_t oldMax = settings::ImageResolutionMax.exchange(50000000);
    QImage preview(48, 32, QImage::Format_RGB888);
    preview.fill(Qt::yellow);
    QImage main(8, 8, QImage::Format_RGB888);
    main.fill(Qt::black);
    const QByteArray jpeg = fixtures::WithApp1(fixtures::EncodeJpeg(main),
                                               fixtures::ExifWithThumbnail(true, fixtures::EncodeJpeg(preview), 1));
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    TScanItem* item = rig.AddFile(1, QStringLiteral("holiday.jpg"), jpeg);
    std::unique_ptr<TBitmapEx> bitmap;
    TMediaInfo info;
    TThumbnail2Image().ExtractItem(item, bitmap, &info);
    settings::ImageResolutionMax = oldMax;
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width(), 48);
    EXPECT_EQ(bitmap->Height(), 32);
}

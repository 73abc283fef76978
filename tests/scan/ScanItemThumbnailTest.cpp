// The shell thumbnail of a scan item comes from the item's own file.
#include "ItemRig.h"
#include "foundation/BitmapEx.h"
#include "metadata/ImageFileFixtures.h"
#include "metadata/Thumbnail2Image.h"
#include "startup/Settings.h"

#include <QFileInfo>
#include <QImage>

#include <vector>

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

namespace {

// Left half red, right half blue: a turn shows where the left side went.
std::unique_ptr<TBitmapEx> HalvesBitmap(int32_t width, int32_t height)
{
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = x < width / 2 ? 255 : 0;
            p[2] = x < width / 2 ? 0 : 255;
        }
    auto bitmap = std::make_unique<TBitmapEx>();
    bitmap->LoadFromRawBuffer(width, height, 24, rgb.data(), rgb.size());
    return bitmap;
}

bool Reddish(QRgb c) { return qRed(c) > 180 && qBlue(c) < 80; }

} // namespace

TEST(ScanItemThumbnail, SavedThumbnailFitsTheBoxAndIsTurned)
{
    struct TCase {
        const char* name;
        int32_t angle, maxWidth, maxHeight;
        QSize size;
        QPoint redAt; // a point that the left half covers
    };
    const TCase cases[] = {
        {"no max width keeps even a higher picture", 0, 0, 10, {40, 20}, {2, 10}},
        {"wider than the box", 0, 20, 20, {20, 10}, {2, 5}},
        {"higher than the box", 0, 100, 5, {10, 5}, {1, 2}},
        {"reduced, then turned clockwise", 90, 20, 20, {10, 20}, {5, 2}},
        {"turned counter-clockwise", -90, 20, 20, {10, 20}, {5, 17}},
        {"turned half", 180, 0, 0, {40, 20}, {37, 10}},
    };
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    int n = 0;
    for (const TCase& c : cases) {
        TScanItem* item = rig.AddRecord(2, QStringLiteral("/thumbs"), QStringLiteral("v%1.mp4").arg(++n), 10);
        auto bitmap = HalvesBitmap(40, 20);
        ASSERT_EQ(TScanItem::SaveThumbnail(item, bitmap.get(), c.angle, c.maxWidth, c.maxHeight), 0) << c.name;
        QImage saved(TScanItem::GetThumbnailFile(item), "JPEG");
        ASSERT_FALSE(saved.isNull()) << c.name;
        EXPECT_EQ(saved.size(), c.size) << c.name;
        EXPECT_TRUE(Reddish(saved.pixel(c.redAt))) << c.name;
        EXPECT_EQ(bitmap->Width(), 40) << c.name << ": the given bitmap is not changed";
    }
}

TEST(ScanItemThumbnail, NoBitmapWritesNothing)
{
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    TScanItem* item = rig.AddRecord(2, QStringLiteral("/thumbs"), QStringLiteral("none.mp4"), 10);
    EXPECT_EQ(TScanItem::SaveThumbnail(item, nullptr, 0, 20, 20), 1);
    EXPECT_FALSE(QFileInfo::exists(TScanItem::GetThumbnailFile(item)));
}

TEST(ScanItemThumbnail, KeyIsTheSecondHalfFirstAndItsTwoDigitsNameTheFolder)
{
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    const QString key = QStringLiteral("0F0E0D0C0B0A09080706050403020100");
    const struct {
        int type;
        const char* folder;
    } kinds[] = {{1, "Image"}, {2, "Video"}, {3, "Audio"}};
    for (const auto& kind : kinds) {
        TScanItem* item = rig.AddRecord(kind.type, QStringLiteral("/k"), QStringLiteral("f"), 10);
        for (int i = 0; i < 16; ++i) item->PathHash[i] = uint8_t(i);
        EXPECT_EQ(TScanItem::GetThumbnailKey(item), key);
        EXPECT_TRUE(TScanItem::GetThumbnailFile(item).endsWith(QStringLiteral("/THUMB/%1/0F/").arg(QLatin1String(kind.folder)) +
                                                                key + QStringLiteral(".jpg")))
            << TScanItem::GetThumbnailFile(item).toStdString();
        EXPECT_EQ(TScanItem::GetThumbnailPath(item, QStringLiteral("AB12")).section(QLatin1Char('/'), -2),
                  QStringLiteral("AB/AB12.jpg"));
    }
}

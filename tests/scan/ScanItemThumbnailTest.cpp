// The shell thumbnail of a scan item comes from the item's own file.
#include "ItemRig.h"
#include "audiovideo/AVcodec.h"
#include "foundation/BitmapEx.h"
#include "foundation/JpegImage.h"
#include "metadata/ImageFileFixtures.h"
#include "metadata/Thumbnail2Image.h"
#include "settings/Settings.h"

#include "../foundation/LiveLog.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <vector>

#include <gtest/gtest.h>

TEST(ScanItemThumbnail, AnItemsThumbnailIsTheOneOfItsFile)
{
    // The limit is a process-wide setting; exchange stores the new value and hands back the old
    // one for the restore below.
    const int32_t oldMax = settings::ImageResolutionMax.exchange(50000000);
    // The embedded preview is larger than the picture and of another shape, so the size of the
    // result tells which of the two was taken.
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
    // Restored before the assertions, because a failing ASSERT leaves the test at once and would
    // skip a later restore.
    settings::ImageResolutionMax = oldMax;
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width(), 48);
    EXPECT_EQ(bitmap->Height(), 32);
}

namespace {

// Left half red, right half blue: a turn shows where the left side went.
std::unique_ptr<TBitmapEx> HalvesBitmap(int32_t width, int32_t height)
{
    // Widened to size_t before multiplying. The buffer starts at zero, so green is never written,
    // and the rows follow each other without padding.
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            // For a width of 40 the columns 0 to 19 are red and 20 to 39 blue. Red is the first
            // byte of a pixel and blue the third.
            p[0] = x < width / 2 ? 255 : 0;
            p[2] = x < width / 2 ? 0 : 255;
        }
    auto bitmap = std::make_unique<TBitmapEx>();
    bitmap->LoadFromRawBuffer(width, height, 24, rgb.data(), rgb.size());
    return bitmap;
}

// Limits instead of exact values, since JPEG compression shifts the colours a little.
bool Reddish(QRgb c) { return qRed(c) > 180 && qBlue(c) < 80; }

} // namespace

// The picture is first reduced to the box with its proportions kept, then turned, so the box
// applies to the unturned sides. A maximum width of 0 switches the reduction off, whatever the
// maximum height.
TEST(ScanItemThumbnail, SavedThumbnailFitsTheBoxAndIsTurned)
{
    struct TCase {
        const char* name;
        int32_t angle, maxWidth, maxHeight;
        QSize size;
        QPoint redAt; // a point that the left half covers
    };
    // The source is 40 x 20. A box of 100 x 5 is bound by its height, giving 10 x 5. For 90
    // degrees a 20 x 20 box gives 20 x 10, turned to 10 x 20, and the red left half ends up at the
    // top; at -90 it is at the bottom, at 180 on the right.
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
        // A new name for each case gives a new path key and so a new file. With a shared name, a
        // case that wrote nothing could read the file of the one before.
        TScanItem* item = rig.AddRecord(2, QStringLiteral("/thumbs"), QStringLiteral("v%1.mp4").arg(++n), 10);
        auto bitmap = HalvesBitmap(40, 20);
        ASSERT_EQ(TScanItem::SaveThumbnail(item, bitmap.get(), c.angle, c.maxWidth, c.maxHeight), 0) << c.name;
        QImage saved(TScanItem::GetThumbnailFile(item), "JPEG");
        // This is the proof of writing: SaveThumbnail also returns 0 when the file could not be
        // written.
        ASSERT_FALSE(saved.isNull()) << c.name;
        EXPECT_EQ(saved.size(), c.size) << c.name;
        EXPECT_TRUE(Reddish(saved.pixel(c.redAt))) << c.name;
        // Reducing and turning must work on a copy, as the caller may still need its bitmap.
        EXPECT_EQ(bitmap->Width(), 40) << c.name << ": the given bitmap is not changed";
    }
}

// A decoded JPEG within the own files' 512 x 512 and not turned is written as it is, even when
// the box given is smaller; a larger or turned one goes through the bitmap's way; no max width
// takes any size as it is.
TEST(ScanItemThumbnail, AJpegWithinTheOwnBoxIsStoredAsItIs)
{
    struct TCase {
        const char* name;
        QSize picture;
        int32_t angle, maxWidth, maxHeight;
        QSize size;
        QPoint redAt;
    };
    // The first case keeps 300 x 150 although the box is 100 x 100, which shows that the stream
    // was not scaled. 600 x 300 exceeds 512, so it shrinks to 512 x 256, unless the maximum width
    // is 0. The small picture passes the size test but has to be turned, so it cannot be stored
    // unchanged.
    const TCase cases[] = {
        {"within 512, a smaller box given", {300, 150}, 0, 100, 100, {300, 150}, {10, 75}},
        {"larger than 512", {600, 300}, 0, 512, 512, {512, 256}, {10, 128}},
        {"larger, no max width", {600, 300}, 0, 0, 512, {600, 300}, {10, 150}},
        {"turned", {40, 20}, 90, 512, 512, {20, 40}, {10, 5}},
    };
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    int n = 0;
    for (const TCase& c : cases) {
        TScanItem* item = rig.AddRecord(1, QStringLiteral("/thumbs"), QStringLiteral("p%1.psd").arg(++n), 10);
        const QByteArray stream =
            fixtures::EncodeJpeg(HalvesBitmap(c.picture.width(), c.picture.height())->ToImage().convertToFormat(QImage::Format_RGB888));
        TJPEGImage jpeg;
        ASSERT_EQ(jpeg.LoadFromBuffer(reinterpret_cast<const uint8_t*>(stream.constData()), size_t(stream.size())), 0);
        ASSERT_EQ(TScanItem::SaveThumbnailJpeg(item, &jpeg, c.angle, c.maxWidth, c.maxHeight), 0) << c.name;
        QImage saved(TScanItem::GetThumbnailFile(item), "JPEG");
        EXPECT_EQ(saved.size(), c.size) << c.name;
        EXPECT_TRUE(Reddish(saved.pixel(c.redAt))) << c.name;
    }
    TScanItem* none = rig.AddRecord(1, QStringLiteral("/thumbs"), QStringLiteral("none.psd"), 10);
    // Without a decoded JPEG the answer is 1 and no file appears.
    EXPECT_EQ(TScanItem::SaveThumbnailJpeg(none, nullptr, 0, 512, 512), 1);
    EXPECT_FALSE(QFileInfo::exists(TScanItem::GetThumbnailFile(none)));
}

TEST(ScanItemThumbnail, NoBitmapWritesNothing)
{
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    TScanItem* item = rig.AddRecord(2, QStringLiteral("/thumbs"), QStringLiteral("none.mp4"), 10);
    // 1 reports that there was nothing to save, in contrast to a failed write, which gives 0 and a
    // log entry.
    EXPECT_EQ(TScanItem::SaveThumbnail(item, nullptr, 0, 20, 20), 1);
    EXPECT_FALSE(QFileInfo::exists(TScanItem::GetThumbnailFile(item)));
}

// A thumbnail that cannot be written leaves the item as it is, and the log says why.
TEST(ScanItemThumbnail, AFailedWriteIsLogged)
{
    TLiveLog log;
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    // What stands in the way: a folder where the file goes, or a file where its folder goes.
    const struct {
        const char* Name;
        bool FileInPlaceOfFolder;
        std::vector<const char*> Messages;
    } cases[] = {
        {"blocked.mp4", false, {"Thumbnail not written"}},
        {"nofolder.mp4", true, {"Thumbnail folder not made", "Thumbnail not written"}},
    };
    for (const auto& c : cases) {
        TScanItem* item = rig.AddRecord(2, QStringLiteral("/thumbs"), QLatin1String(c.Name), 10);
        const QString file = TScanItem::GetThumbnailFile(item);
        const QString folder = QFileInfo(file).path();
        if (c.FileInPlaceOfFolder) {
            // Makes the parent only, so that the name of the last folder is free for the blocking
            // file.
            ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
            QFile blocker(folder);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        } else {
            // Makes a folder with the thumbnail's own name, .jpg included. Its parent then exists,
            // so just the write fails.
            ASSERT_TRUE(QDir().mkpath(file));
        }
        const auto ours = [&](const char* message) {
            // Counts entries that hold both the message and this item's log text, so messages
            // about other items do not disturb the expected single hit.
            return log.With(QLatin1String(message)).filter(TScanItem::ToLogText(item)).size();
        };
        auto bitmap = HalvesBitmap(40, 20);
        EXPECT_EQ(TScanItem::SaveThumbnail(item, bitmap.get(), 0, 20, 20), 0) << c.Name;
        for (const char* message : c.Messages) EXPECT_EQ(ours(message), 1) << c.Name << ": " << message;
        // Thumbnails whose keys begin with the same two digits share this folder, so the blocking
        // file must not stay.
        if (c.FileInPlaceOfFolder) QFile::remove(folder);
    }
}

// The 16 key bytes are written from last to first in upper-case hex, so bytes 0 to 15 give a name
// that starts with 0F. These two digits also name the subfolder, which spreads the files over many
// folders.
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
        // Overwrites the key made from the path, so all three kinds share one key and differ just
        // in the folder of their kind.
        for (int i = 0; i < 16; ++i) item->PathHash[i] = uint8_t(i);
        EXPECT_EQ(TScanItem::GetThumbnailKey(item), key);
        EXPECT_TRUE(TScanItem::GetThumbnailFile(item).endsWith(QStringLiteral("/THUMB/%1/0F/").arg(QLatin1String(kind.folder)) +
                                                                key + QStringLiteral(".jpg")))
            << TScanItem::GetThumbnailFile(item).toStdString();
        // Looks at the last two parts of the path. The key given is used as it is, even one
        // shorter than 32 digits.
        EXPECT_EQ(TScanItem::GetThumbnailPath(item, QStringLiteral("AB12")).section(QLatin1Char('/'), -2),
                  QStringLiteral("AB/AB12.jpg"));
    }
}

// The codec object's thumbnail reaches the item's own file through the hook its owner sets.
TEST(ScanItemThumbnail, CodecThumbnailsFitTheScreenAndFollowTheRotation)
{
    settings::SetDefaultSettings(true);
    // The loader returns true on failure, hence the negated check. The codec calls below need the
    // libraries.
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    QImage halves = HalvesBitmap(64, 32)->ToImage();
    QByteArray png, bmp;
    QBuffer pngOut(&png), bmpOut(&bmp);
    ASSERT_TRUE(pngOut.open(QIODevice::WriteOnly) && halves.save(&pngOut, "PNG"));
    // The video path takes a frame as BMP bytes; converting to RGB888 first gives it plain pixels
    // without an alpha channel.
    ASSERT_TRUE(bmpOut.open(QIODevice::WriteOnly) && halves.convertToFormat(QImage::Format_RGB888).save(&bmpOut, "BMP"));
    TScanItem* picture = rig.AddFile(1, QStringLiteral("halves.png"), png);
    TScanItem* video = rig.AddRecord(2, QStringLiteral("/codec"), QStringLiteral("turned.mp4"), 10);

    TAVcodec codec(true, nullptr, nullptr);
    // 64 x 32 fitted into this box becomes 16 x 8.
    codec.ThumbnailBox = QSize(16, 16);
    // Without a hook there is nowhere to keep it.
    EXPECT_EQ(codec.ProcessImage(TScanItem::FullPath(picture), QStringLiteral("item"), true, 0, nullptr, nullptr), 4);

    TScanItem* current = picture;
    // The lambda holds current by reference, so changing that variable sends the next thumbnail to
    // another item. The variable must outlive the codec's use of the hook.
    codec.ThumbnailSaver = [&current](TBitmapEx& bitmap, int32_t angle, int32_t maxWidth, int32_t maxHeight) {
        TScanItem::SaveThumbnail(current, &bitmap, angle, maxWidth, maxHeight);
    };
    ASSERT_EQ(codec.ProcessImage(TScanItem::FullPath(picture), QStringLiteral("item"), true, 0, nullptr, nullptr), 0);
    QImage saved(TScanItem::GetThumbnailFile(picture), "JPEG");
    EXPECT_EQ(saved.size(), QSize(16, 8));
    EXPECT_TRUE(Reddish(saved.pixel(2, 4))) << "the colours keep their order";
    EXPECT_EQ(codec.ThumbnailState(), 1);

    current = video;
    // Set before the frame is handed over, so that the reduced 16 x 8 picture is turned to 8 x 16.
    codec.SetRotation(90);
    // False means success here. The last argument marks the frame as flat, and ThumbnailState then
    // answers -1 although the file was written.
    EXPECT_FALSE(codec.CreateVideoThumbnail(reinterpret_cast<const uint8_t*>(bmp.constData()), int32_t(bmp.size()), true));
    saved = QImage(TScanItem::GetThumbnailFile(video), "JPEG");
    EXPECT_EQ(saved.size(), QSize(8, 16));
    EXPECT_TRUE(Reddish(saved.pixel(4, 2))) << "the left side is turned to the top";
    EXPECT_EQ(codec.ThumbnailState(), -1) << "a flat frame's thumbnail";

    // Bytes that are no BMP fail without a file.
    TScanItem* broken = rig.AddRecord(2, QStringLiteral("/codec"), QStringLiteral("broken.mp4"), 10);
    current = broken;
    // Begins with the BMP signature but ends inside the header, so a check of the first two bytes
    // alone would let it through.
    const uint8_t junk[] = {'B', 'M', 1, 2, 3};
    EXPECT_TRUE(codec.CreateVideoThumbnail(junk, int32_t(sizeof junk), false));
    EXPECT_FALSE(QFileInfo::exists(TScanItem::GetThumbnailFile(broken)));
}

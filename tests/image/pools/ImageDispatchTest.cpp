#include "ImageStoreRig.h"

#include "PhotoFiles.h"

#include "foundation/BitmapEx.h"
#include "image/ImagePreview.h"
#include "metadata/MetadataImage.h"
#include "support/Patience.h"
#include "support/ProcessMemory.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

// What the dispatch made of one item: the picture it recorded, or what it raised.
struct TOutcome {
    bool Hashed = false;
    QString Function;
    QString Message;
    QString Detail;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Depth = 0;
    int32_t Orientation = 0;
    int32_t DecodedWidth = 0; // of what reached the grid: the full picture, a preview or a scaled decode
};

// Runs the workers' dispatch alone over the rig's files.
class TDispatchRig : public TStoreRig {
public:
    explicit TDispatchRig(bool exifThumb = true) : TStoreRig(false, exifThumb) {}

    std::map<const TScanItem*, TOutcome> Dispatch()
    {
        R.Pool().RetrieveData = [this](TScanFileImageTh& worker, TScanItem* item) {
            TOutcome outcome;
            TScanItem::AllocHashBuffer(item, 9);
            try {
                worker.File2Hash(item);
                outcome.Hashed = true;
                outcome.Width = worker.ImageBuffer->SourceWidth;
                outcome.Height = worker.ImageBuffer->SourceHeight;
                outcome.Depth = worker.ImageBuffer->SourceBitDepth;
                outcome.Orientation = worker.ImageBuffer->Orientation;
                outcome.DecodedWidth = worker.ImageBuffer->Width;
            } catch (const ExceptionEx& e) {
                outcome.Function = e.Function;
                outcome.Message = e.Message;
                outcome.Detail = e.Detail;
            }
            std::lock_guard<std::mutex> guard(mLock);
            mOutcomes[item] = outcome;
        };
        Run();
        return mOutcomes;
    }
    TOutcome DispatchOne(const QString& name, const QByteArray& bytes, uint8_t code)
    {
        const TScanItem* item = File(name, bytes, code);
        return Dispatch()[item];
    }

private:
    std::mutex mLock;
    std::map<const TScanItem*, TOutcome> mOutcomes;
};

QByteArray Jpeg(int width, int height) { return fixtures::EncodeJpeg(fixtures::CornerPicture(width, height)); }

// A JPEG file whose own frame header claims width x height, with an EXIF preview.
QByteArray JpegWithPreview(int width, int height, const QByteArray& preview, uint16_t orientation = 1)
{
    QByteArray main = Jpeg(64, 48);
    fixtures::SetFrameSize(main, unsigned(width), unsigned(height));
    return fixtures::WithApp1(main, fixtures::ExifWithThumbnail(true, preview, orientation));
}

// A Photoshop file of width x height with a JPEG thumbnail resource.
QByteArray PsdWithThumbnail(const QByteArray& thumbnail, uint32_t width = 640, uint32_t height = 480)
{
    QByteArray file = fixtures::PsdFile({fixtures::PsdResource(0x040C, QByteArray(), fixtures::PsdThumbnailData(thumbnail))});
    file.replace(14, 4, fixtures::Be32(height));
    file.replace(18, 4, fixtures::Be32(width));
    return file;
}

// A stream whose headers are whole but which holds no picture.
QByteArray HeadersOnly(const QByteArray& jpeg)
{
    return jpeg.left(fixtures::FindMarker(jpeg, 0xDA)) + QByteArray("\xFF\xD9", 2);
}

// The stream with its frame header declaring width x height.
QByteArray Declaring(QByteArray jpeg, unsigned width, unsigned height)
{
    fixtures::SetFrameSize(jpeg, width, height);
    return jpeg;
}

// The file's own full decode ran: it hashed the picture at its full width, or refused it.
bool DecodedInFull(const TOutcome& o, int32_t width)
{
    return o.Hashed ? o.DecodedWidth == width : o.Function == QStringLiteral("File2HashMethod_TJPEGImage");
}

} // namespace

// Every format code goes to its route; the preview paths fall back to the file's own route
// when the file holds no usable preview.
TEST(ImageDispatch, EachFormatTakesItsRoute)
{
    const QByteArray junk("not a picture of any kind, just bytes");
    const struct {
        const char* File;
        uint8_t Code;
        bool ExifThumb;
        const char* Route;
    } cases[] = {
        {"a.jpg", 2, false, "File2HashMethod_TJPEGImage"},
        {"a.jpg", 2, true, "File2HashMethod_TJPEGImage"},
        {"a.png", 3, true, "File2HashMethod_TPngImage"},
        {"a.bmp", 4, true, "File2HashMethod_TBitmap"},
        {"a.tif", 5, false, "File2HashMethod_TWICImage"},
        {"a.tif", 5, true, "File2HashMethod_TWICImage"},
        {"a.gif", 6, true, "File2HashMethod_TGIFImage"},
        {"a.ico", 7, true, "File2HashMethod_TWICImage"},
        {"a.jp2", 8, true, "File2HashMethod_LibAvCodec"},
        {"a.tga", 11, true, "File2HashMethod_LibAvCodec"},
        {"a.nef", 14, false, "File2HashMethod_Thumbnail2Image"},
        {"a.nef", 14, true, "File2HashMethod_Thumbnail2Image"},
        {"a.mrw", 14, true, "File2HashMethod_Thumbnail2Image"},
        {"a.heic", 15, true, "File2HashMethod_TWICImage"},
        {"a.xyz", 0, true, "File2HashMethod_TWICImage"},
    };
    for (const auto& c : cases) {
        TDispatchRig rig(c.ExifThumb);
        const TOutcome outcome = rig.DispatchOne(QString::fromLatin1(c.File), junk, c.Code);
        EXPECT_FALSE(outcome.Hashed) << c.File;
        EXPECT_EQ(outcome.Function, QString::fromLatin1(c.Route)) << c.File << " " << c.ExifThumb;
    }
}

// The full picture's size, as the EXIF reader tells it and as shown, must pass the guards
// before anything is decoded; a preview too small for them sends the file to its full decode.
TEST(ImageDispatch, JpegPreviewGuards)
{
    const QByteArray preview = Jpeg(160, 120);
    const struct {
        const char* Name;
        QByteArray Bytes;
        int32_t SizeMin;
        int32_t ResolutionMax;
        const char* Function; // "File2Hash": refused for its size; empty: hashed from its preview
        int32_t FullWidth;    // not 0: decoded in full instead, at this width
        const char* DetailEnd;
    } cases[] = {
        {"4000 x 20", JpegWithPreview(4000, 20, preview), 8, 50000000, "File2Hash", 0, " 4000x20"},
        {"20 x 4000 turned a quarter", JpegWithPreview(20, 4000, preview, 6), 8, 50000000, "File2Hash", 0, " 4000x20"},
        {"preview 20 high", JpegWithPreview(4000, 3000, Jpeg(160, 20)), 8, 50000000, "", 4000, ""},
        {"preview under the minimum", JpegWithPreview(4000, 3000, preview), 121, 50000000, "", 4000, ""},
        {"preview over the maximum", JpegWithPreview(100, 100, preview), 8, 15000, "", 100, ""},
        {"preview that holds no picture", JpegWithPreview(4000, 3000, HeadersOnly(preview)), 8, 50000000, "", 4000,
         ""},
        {"preview declaring 7000 x 7000", JpegWithPreview(4000, 3000, Declaring(preview, 7000, 7000)), 8, 50000000, "",
         4000, ""},
        {"usable preview", photos::Jpeg(photos::Scene(800, 600), photos::Preview(photos::Scene(800, 600))), 8,
         50000000, "", 0, ""},
    };
    for (const auto& c : cases) {
        TDispatchRig rig;
        THeldSetting<std::atomic<int32_t>, int32_t> sizeMin(settings::ImageSizeMin, c.SizeMin);
        THeldSetting<std::atomic<int32_t>, int32_t> sizeMax(settings::ImageResolutionMax, c.ResolutionMax);
        const TOutcome outcome = rig.DispatchOne(QStringLiteral("a.jpg"), c.Bytes, 2);
        if (c.FullWidth != 0) {
            EXPECT_TRUE(DecodedInFull(outcome, c.FullWidth)) << c.Name << outcome.Message.toStdString();
            continue;
        }
        EXPECT_EQ(outcome.Function, QString::fromLatin1(c.Function)) << c.Name << outcome.Message.toStdString() << outcome.Detail.toStdString();
        if (QString::fromLatin1(c.Function) == QStringLiteral("File2Hash")) {
            EXPECT_EQ(outcome.Message, QStringLiteral("Bad image dimension!")) << c.Name;
            EXPECT_TRUE(outcome.Detail.endsWith(QString::fromLatin1(c.DetailEnd))) << c.Name << outcome.Detail.toStdString();
            EXPECT_TRUE(outcome.Detail.startsWith(QStringLiteral("[Filename="))) << c.Name;
        } else {
            EXPECT_TRUE(outcome.Hashed && outcome.DecodedWidth < 800) << c.Name;
        }
    }
}

// A Photoshop file is hashed from its thumbnail or not at all: a thumbnail that is missing,
// too small for the guards or holds no picture fails the file, whatever ExifThumb_F says; so
// does one that declares more than an EXIF preview may hold, refused before it is decoded.
// Photoshop's own of 160 x 120 and a full-HD one of a 48 Mpx picture are hashed.
TEST(ImageDispatch, PhotoshopThumbnails)
{
    const QByteArray thumbnail = Jpeg(160, 120);
    const struct {
        const char* Name;
        QByteArray Bytes;
        const char* Message;
        const char* DetailEnd;
    } cases[] = {
        {"no thumbnail", fixtures::PsdFile({}), "No thumbnail found in psd!", "]"},
        {"not a Photoshop file", QByteArray("8BPX and more"), "No thumbnail found in psd!", "]"},
        {"thumbnail of 16 x 16", PsdWithThumbnail(Jpeg(16, 16)), "No thumbnail found in psd!", "]"},
        {"thumbnail without a picture", PsdWithThumbnail(HeadersOnly(thumbnail)), "No thumbnail found in psd!", "]"},
        {"4000 x 20", PsdWithThumbnail(thumbnail, 4000, 20), "Bad image dimension!", " 4000x20"},
        {"thumbnail declaring 7000 x 7000", PsdWithThumbnail(Declaring(thumbnail, 7000, 7000), 7000, 7000),
         "No thumbnail found in psd!", "]"},
        {"thumbnail declaring more than its picture", PsdWithThumbnail(Declaring(thumbnail, 640, 480), 320, 240),
         "No thumbnail found in psd!", "]"},
    };
    for (const bool exifThumb : {true, false}) {
        for (const auto& c : cases) {
            TDispatchRig rig(exifThumb);
            const TPeakGrowth growth;
            ASSERT_TRUE(growth.Reset());
            const TOutcome outcome = rig.DispatchOne(QStringLiteral("a.psd"), c.Bytes, 16);
            EXPECT_EQ(outcome.Function, QStringLiteral("File2Hash")) << c.Name;
            EXPECT_EQ(outcome.Message, QString::fromLatin1(c.Message)) << c.Name << outcome.Detail.toStdString();
            EXPECT_TRUE(outcome.Detail.endsWith(QString::fromLatin1(c.DetailEnd))) << c.Name;
            // What 7000 x 7000 decoded would take, 196 MB, is never allocated.
            EXPECT_LT(growth.Kb(), (kSanitized ? 96 : 48) * 1024) << c.Name;
        }
    }
    const struct {
        const char* Name;
        QByteArray Bytes;
        int32_t Width;
    } honest[] = {
        {"Photoshop's 160 x 120 of 8000 x 6000", PsdWithThumbnail(thumbnail, 8000, 6000), 160},
        {"full HD of 8000 x 4500", PsdWithThumbnail(Jpeg(1920, 1080), 8000, 4500), 1920},
    };
    for (const auto& h : honest) {
        TDispatchRig rig(true);
        const TOutcome outcome = rig.DispatchOne(QStringLiteral("a.psd"), h.Bytes, 16);
        EXPECT_TRUE(outcome.Hashed) << h.Name << ": " << outcome.Message.toStdString();
        EXPECT_EQ(outcome.DecodedWidth, h.Width) << h.Name;
    }
}

TEST(ImageDispatch, HistogramBits)
{
    auto histogram = [](std::initializer_list<std::pair<int, int32_t>> bins) {
        std::array<int32_t, 64> h{};
        for (const auto& [bin, count] : bins) h[size_t(bin)] = count;
        return h;
    };
    const struct {
        const char* Name;
        std::array<int32_t, 64> Histogram;
        uint64_t Bits;
    } cases[] = {
        {"all in bin 32", histogram({{32, 576}}), uint64_t(1) << 32},
        {"empty", histogram({}), ~uint64_t(0)},
        {"bins 0 and 63", histogram({{0, 300}, {63, 276}}), uint64_t(1) | uint64_t(1) << 63},
        {"at the mean", histogram({{1, 64}, {2, 1}}), uint64_t(1) << 1 | uint64_t(1) << 2},
    };
    for (const auto& c : cases) EXPECT_EQ(TScanFileImageTh::HistogramBits(c.Histogram), c.Bits) << c.Name;
}

// A usable preview is hashed in place of the picture, and the item is recorded with the full
// picture's size, depth and rotation; with ExifThumb_F off, or a preview that does not decode,
// the file's own route runs.
TEST(ImageDispatch, PreviewsStandForThePicture)
{
    const QByteArray preview = fixtures::EncodeJpeg(pictures::Smooth(160, 120).convertToFormat(QImage::Format_RGB888));
    const QImage photo = photos::Scene(800, 600);
    auto tiff = [](const QByteArray& jpeg, uint32_t width, uint32_t height, uint16_t orientation) {
        fixtures::TTiffBuilder b(true);
        const uint32_t stream = b.Add(jpeg);
        const uint32_t ifd1 = b.AddIfd({b.Long(513, stream), b.Long(514, uint32_t(jpeg.size()))});
        b.SetFirst(b.AddIfd({b.Long(256, width), b.Long(257, height), b.Short(274, orientation)}, ifd1));
        return b.Bytes();
    };
    const struct {
        const char* Name;
        const char* File;
        uint8_t Code;
        QByteArray Bytes;
        bool ExifThumb;
        const char* Route; // empty: hashed
        int32_t Width = 0, Height = 0, Rotation = 0;
    } cases[] = {
        {"JPEG", "a.jpg", 2, photos::Jpeg(photo, photos::Preview(photo)), true, "", 800, 600, 0},
        {"JPEG turned a quarter", "a.jpg", 2, photos::Jpeg(photo, photos::Preview(photo), 6), true, "", 600, 800, 270},
        {"JPEG with previews off", "a.jpg", 2, JpegWithPreview(400, 300, preview), false, "", 400, 300, 0},
        {"TIFF", "a.tif", 5, tiff(preview, 4000, 3000, 8), true, "", 3000, 4000, 90},
        {"TIFF whose preview holds no picture", "a.tif", 5, tiff(HeadersOnly(preview), 4000, 3000, 1), true,
         "File2HashMethod_TWICImage"},
        {"camera raw", "a.nef", 14, tiff(preview, 4000, 3000, 1), true, "", 4000, 3000, 0},
        {"camera raw, preview of another shape", "a.nef", 14, tiff(preview, 6000, 3000, 1), true,
         "File2HashMethod_Thumbnail2Image"},
        {"camera raw, metadata only", "a.mrw", 14, tiff(preview, 6000, 3000, 1), true, "File2HashMethod_Thumbnail2Image"},
        {"Photoshop", "a.psd", 16, PsdWithThumbnail(preview), false, "", 640, 480, 0},
    };
    for (const auto& c : cases) {
        TDispatchRig rig(c.ExifThumb);
        const TOutcome outcome = rig.DispatchOne(QString::fromLatin1(c.File), c.Bytes, c.Code);
        if (*c.Route) {
            EXPECT_EQ(outcome.Function, QString::fromLatin1(c.Route)) << c.Name;
            continue;
        }
        ASSERT_TRUE(outcome.Hashed) << c.Name << " " << outcome.Function.toStdString() << " "
                                    << outcome.Message.toStdString();
        EXPECT_EQ(outcome.Width, c.Width) << c.Name;
        EXPECT_EQ(outcome.Height, c.Height) << c.Name;
        EXPECT_EQ(outcome.Orientation, c.Rotation) << c.Name;
    }
}

// A JPEG's preview stands for the picture only where it shows it: bands around it are cut
// away; a preview of another shape, or one that an editor left behind when it changed or
// turned the picture, sends the file to its full decode (which groups such a file is shown by
// the searches in ImagePreviewSearchTest).
TEST(ImageDispatch, AJpegPreviewMustShowThePicture)
{
    const QImage photo = photos::Scene(900, 600);
    const struct {
        const char* Name;
        QByteArray Bytes;
        bool FullDecode;
    } cases[] = {
        {"the picture's preview", photos::Jpeg(photo, photos::Preview(photo)), false},
        {"a banded preview", photos::Jpeg(photo, photos::BandedPreview(photo)), false},
        {"a preview squeezed to another shape", photos::Jpeg(photo, photo.scaled(160, 120)), true},
        {"painted over, the old preview kept", photos::Jpeg(photos::PaintedOver(photo), photos::Preview(photo)), true},
        // Of another shape once turned.
        {"turned a quarter, the old preview kept", photos::Jpeg(photos::Turned(photo, 90), photos::Preview(photo)),
         true},
        {"turned a half, the old preview kept", photos::Jpeg(photos::Turned(photo, 180), photos::Preview(photo)), true},
    };
    for (const auto& c : cases) {
        TDispatchRig rig;
        const TOutcome outcome = rig.DispatchOne(QStringLiteral("a.jpg"), c.Bytes, 2);
        ASSERT_TRUE(outcome.Hashed) << c.Name << " " << outcome.Message.toStdString();
        // The picture is 900 x 600 either way up; its preview 160 wide.
        EXPECT_EQ(outcome.DecodedWidth >= 600, c.FullDecode) << c.Name << " " << outcome.DecodedWidth;
    }
}

// A JPEG's EXIF preview is held to no more pixels than its picture and than a camera's largest
// preview, by its own frame header, before it is decoded: where the guards' limit alone decodes
// such a preview, the bound gives nothing.
TEST(ImageDispatch, APreviewLargerThanAPreviewIsRefusedBeforeDecoding)
{
    const struct {
        const char* Name;
        int32_t StreamWidth, StreamHeight; // the preview's frame header
        int32_t Width, Height;             // the photo's
        bool Refused;
    } cases[] = {
        {"a camera's preview", 160, 120, 400, 300, false},
        {"larger than the picture", 700, 700, 400, 300, true},
        {"larger than a preview", 2000, 1500, 4000, 3000, true},
    };
    const QByteArray preview = Jpeg(160, 120);
    THeldSetting<std::atomic<int32_t>, int32_t> sizeMin(settings::ImageSizeMin, 8);
    THeldSetting<std::atomic<int32_t>, int32_t> sizeMax(settings::ImageResolutionMax, 50000000);
    for (const auto& c : cases) {
        const QByteArray file =
            JpegWithPreview(c.Width, c.Height, Declaring(preview, unsigned(c.StreamWidth), unsigned(c.StreamHeight)));
        TExif exif;
        exif.SetData(reinterpret_cast<const uint8_t*>(file.constData()), uint64_t(file.size()), QString());
        TExifPreview found;
        ASSERT_TRUE(AnalyseExifPreview(exif, found) && HasPreviewAndSize(found)) << c.Name;
        const std::unique_ptr<TBitmapEx> guarded = LoadPreviewBitmap(*found.Picture);
        ASSERT_TRUE(guarded) << c.Name;
        EXPECT_EQ(QSize(guarded->Width(), guarded->Height()), QSize(c.StreamWidth, c.StreamHeight)) << c.Name;
        const std::unique_ptr<TBitmapEx> bounded =
            LoadPreviewBitmap(*found.Picture, JpegPreviewBound(found.StoredWidth, found.StoredHeight));
        EXPECT_EQ(bounded == nullptr, c.Refused) << c.Name;
    }
}

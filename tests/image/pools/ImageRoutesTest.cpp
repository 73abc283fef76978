// The PNG, JPEG-preview, BMP, raw-pixel and GIF routes on a real image worker, over files made
// in the test.
#include "PictureFiles.h"
#include "RouteRig.h"

#include "foundation/BitmapEx.h"
#include "foundation/JpegImage.h"
#include "image/ImageSizeGuards.h"
#include "settings/Settings.h"
#include "support/JpegFixture.h"

#include <QImageReader>

#include <gtest/gtest.h>

using namespace pictures;

namespace {

TMatrix2D<int32_t> Turned(TMatrix2D<int32_t> grid, int32_t degrees)
{
    if (degrees == 90) RotateMatrix90(grid);
    if (degrees == 180) RotateMatrix180(grid);
    if (degrees == 270) RotateMatrix270(grid);
    return grid;
}

// Every cell of the grid in one histogram bin.
void ExpectOneBin(const TRouteOutcome& o, int bin)
{
    EXPECT_EQ(o.Histogram[size_t(bin)], 576) << "bin " << bin;
}

struct TFailureCase {
    const char* name;
    QByteArray bytes;
    const char* message; // empty: any message of the decoder
    const char* detailEnd;
};

// A file for each case, decoded by the route.
std::vector<TScanItem*> AddFailures(TRouteRig& rig, const std::vector<TFailureCase>& cases, const TRouteCall& route)
{
    std::vector<TScanItem*> items;
    for (const TFailureCase& c : cases) items.push_back(rig.File(QString::fromUtf8(c.name), c.bytes, route));
    return items;
}

// Each case failed as a bad picture, with its message and the item's text, before anything
// reached the buffer.
void ExpectFailures(TRouteRig& rig, const std::vector<TFailureCase>& cases, const std::vector<TScanItem*>& items,
                    const char* function)
{
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const TRouteOutcome& o = rig[items[i]];
        ASSERT_TRUE(o.Raised);
        if (*cases[i].message) {
            EXPECT_EQ(o.Message, QString::fromUtf8(cases[i].message));
        }
        EXPECT_FALSE(o.Message.isEmpty());
        EXPECT_EQ(o.Function, QString::fromUtf8(function));
        EXPECT_EQ(o.Level, 64);
        EXPECT_EQ(o.Error, -1) << "a bad picture, not a read error";
        EXPECT_TRUE(o.Detail.startsWith(TScanItem::ToLogText(items[i]))) << o.Detail.toStdString();
        EXPECT_TRUE(o.Detail.endsWith(QString::fromUtf8(cases[i].detailEnd))) << o.Detail.toStdString();
        EXPECT_EQ(o.Width, TRouteRig::kUnset) << "nothing handed to the buffer";
    }
}

} // namespace

// Each kind of PNG reaches the grid as its picture: the colour types the buffer cannot read
// are turned into colour first, alpha is laid over mid grey, and the file's own depth is
// what is stored.
TEST(ImageRoutes, PngOfEveryKindGivesItsPicture)
{
    TRouteRig rig;
    const QImage smooth = Smooth(48, 48);
    const QImage two = TwoColours(48, 48);
    QImage clear(48, 48, QImage::Format_ARGB32);
    clear.fill(qRgba(250, 10, 10, 0));
    QImage opaque(48, 48, QImage::Format_ARGB32);
    opaque.fill(qRgba(255, 255, 255, 255));
    struct Case {
        const char* name;
        QImage picture;       // written by Qt
        int32_t sourceBits;   // stored for the file
        int32_t bits;         // handed to the grid: Qt's own 32-bit rows, or converted to 24
        QImage same;          // a picture of the same grid
    };
    const Case cases[] = {
        {"rgb8.png", smooth, 24, 32, smooth},
        {"grey8.png", smooth.convertToFormat(QImage::Format_Grayscale8), 8, 24,
         smooth.convertToFormat(QImage::Format_Grayscale8)},
        {"palette8.png", two, 8, 24, two},
        {"rgb16.png", smooth.convertToFormat(QImage::Format_RGBX64), 0, 24, smooth},
        {"mono.png", two.convertToFormat(QImage::Format_Mono), 0, 24, two.convertToFormat(QImage::Format_Mono)},
        {"transparent.png", clear, 32, 32, {}},
        // An alpha channel opaque everywhere: the picture without it.
        {"opaque.png", opaque, 32, 32, opaque.convertToFormat(QImage::Format_RGB32)},
    };
    std::vector<TScanItem*> items;
    for (const Case& c : cases)
        items.push_back(rig.File(QString::fromUtf8(c.name), Saved(c.picture, "PNG"), TRouteRig::Png()));
    TScanItem* greyAlpha = rig.File(QStringLiteral("greyalpha.png"), PngGreyAlpha(48, 48, [](int x, int) {
                                        return std::pair<uint8_t, uint8_t>(200, x < 24 ? 0 : 255);
                                    }),
                                    TRouteRig::Png());
    rig.Run();

    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const TRouteOutcome& o = rig[items[i]];
        ASSERT_FALSE(o.Raised) << o.Message.toStdString();
        EXPECT_EQ(o.SourceBits, cases[i].sourceBits);
        EXPECT_EQ(o.SourceWidth, 48);
        EXPECT_EQ(o.SourceHeight, 48);
        EXPECT_EQ(o.Orientation, 0);
        EXPECT_EQ(o.Width, 48);
        EXPECT_EQ(o.Bits, cases[i].bits);
        if (!cases[i].same.isNull()) {
            EXPECT_EQ(o.Grid, GridOf(cases[i].same));
        }
    }
    // Transparent pixels are mid grey whatever their colour.
    ExpectOneBin(rig[items[5]], 128 / 3 / 4);

    const TRouteOutcome& g = rig[greyAlpha];
    ASSERT_FALSE(g.Raised) << g.Message.toStdString();
    EXPECT_EQ(g.Bits, 8);
    EXPECT_EQ(g.Bytes, 1);
    EXPECT_EQ(g.SourceBits, 16);
    EXPECT_EQ(g.Histogram[128 / 4], 288) << "the transparent half";
    EXPECT_EQ(g.Histogram[200 / 4], 288) << "the opaque half";
}

// A PNG is refused by its header before it is decoded: a claimed size beyond the guards and a
// colour type that has no depth fail as such even when the rest of the file is no picture.
TEST(ImageRoutes, PngFailuresNameTheirCause)
{
    TRouteRig rig;
    const QByteArray png = Saved(Smooth(48, 48), "PNG");
    QByteArray typeFive = png;
    typeFive[25] = 5;
    const std::vector<TFailureCase> cases = {
        {"narrow.png", Saved(Smooth(23, 100), "PNG"), "Bad image dimension!", " 23x100"},
        {"huge.png", WithPngSize(png.left(33), 60000, 60000), "Bad image dimension!", " 60000x60000"},
        {"wide.png", WithPngSize(png.left(33), 2000000000, 24), "Bad image dimension!", " 2000000000x24"},
        {"typefive.png", typeFive, "Image: bad BitsPerPixel!", " 0"},
        {"text.png", QByteArray("just some text, long enough to hold a header"), "Not a valid PNG picture", ""},
        {"cut.png", png.left(60), "", ""},
    };
    const std::vector<TScanItem*> items = AddFailures(rig, cases, TRouteRig::Png());
    TScanItem* gone = rig.File(QStringLiteral("gone.png"), png, TRouteRig::Png());
    QFile::remove(rig.r.Rig.Dir.File(QStringLiteral("gone.png")));
    rig.Run();

    ExpectFailures(rig, cases, items, "File2HashMethod_TPngImage");
    EXPECT_TRUE(rig[gone].Raised);
    EXPECT_EQ(rig[gone].Message, QStringLiteral("Cannot read file!"));
    EXPECT_NE(rig[gone].Error, -1) << "a read error carries the system's code";
}

// The smallest side and the setting for it: a side of exactly the bound passes.
TEST(ImageRoutes, SizeGuardsFollowTheMinimumSetting)
{
    TRouteRig rig(40);
    TScanItem* png30 = rig.File(QStringLiteral("a.png"), Saved(Smooth(30, 30), "PNG"), TRouteRig::Png());
    TScanItem* png40 = rig.File(QStringLiteral("b.png"), Saved(Smooth(40, 40), "PNG"), TRouteRig::Png());
    TScanItem* bmp30 = rig.File(QStringLiteral("c.bmp"), Bmp(Smooth(30, 40), 24), TRouteRig::Bmp());
    TScanItem* bmp40 = rig.File(QStringLiteral("d.bmp"), Bmp(Smooth(40, 40), 24), TRouteRig::Bmp());
    rig.Run();
    EXPECT_EQ(rig[png30].Message, QStringLiteral("Bad image dimension!"));
    EXPECT_TRUE(rig[png30].Detail.endsWith(QStringLiteral(" 30x30")));
    EXPECT_FALSE(rig[png40].Raised);
    EXPECT_EQ(rig[bmp30].Message, QStringLiteral("Bad image dimension!"));
    EXPECT_TRUE(rig[bmp30].Detail.endsWith(QStringLiteral(" 30x40")));
    EXPECT_FALSE(rig[bmp40].Raised);
}

// A picture above Qt's own allocation limit (36 megapixels at four bytes, over the 128 MB
// of Qt 6.4) decodes once the search has set the limit from the largest resolution allowed.
TEST(ImageRoutes, ReaderLimitFollowsTheLargestResolution)
{
    {
        TSettingScope most(settings::ImageResolutionMax, 1000);
        const int before = QImageReader::allocationLimit();
        ApplyImageReaderLimit();
        EXPECT_GE(QImageReader::allocationLimit(), std::min(before, 128)) << "never below Qt's own";
    }
    TRouteRig rig(8, 40000000);
    // Decoded, more than Qt's own limit (128 MB): 6000 x 6000 x 4 bytes.
    TScanItem* item = rig.File(QStringLiteral("big.png"), PngFlat(6000, 6000, qRgb(90, 120, 150)), TRouteRig::Png());
    rig.Run();
    EXPECT_GE(QImageReader::allocationLimit(), 40000000 * 8 / (1 << 20));
    EXPECT_FALSE(rig[item].Raised) << rig[item].Message.toStdString();
    EXPECT_EQ(rig[item].SourceWidth, 6000);
}

// BMPs of every depth reach the grid as the same picture; what is stored is the depth of the
// file, and only 32-bit rows are sampled as they are.
TEST(ImageRoutes, BmpOfEveryDepthGivesItsPicture)
{
    TRouteRig rig;
    const QImage two = TwoColours(48, 48);
    const int depths[] = {1, 4, 8, 24, 32};
    std::vector<TScanItem*> items;
    for (int bits : depths)
        items.push_back(rig.File(QStringLiteral("two%1.bmp").arg(bits), Bmp(two, bits), TRouteRig::Bmp()));
    const QImage smooth = Smooth(48, 36);
    TScanItem* bmp = rig.File(QStringLiteral("smooth.bmp"), Bmp(smooth, 24), TRouteRig::Bmp());
    TScanItem* png = rig.File(QStringLiteral("smooth.png"), Saved(smooth, "PNG"), TRouteRig::Png());
    rig.Run();

    const TMatrix2D<int32_t> expected = GridOf(two);
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(depths[i]);
        const TRouteOutcome& o = rig[items[i]];
        ASSERT_FALSE(o.Raised) << o.Message.toStdString();
        EXPECT_EQ(o.SourceBits, depths[i]);
        EXPECT_EQ(o.Bits, depths[i] == 32 ? 32 : 24);
        EXPECT_EQ(o.Orientation, 0);
        EXPECT_EQ(o.Grid, expected);
    }
    // Neither route turns or mirrors a file's picture.
    ASSERT_FALSE(rig[bmp].Raised);
    EXPECT_EQ(rig[bmp].Grid, GridOf(smooth));
    EXPECT_EQ(rig[png].Grid, rig[bmp].Grid);
}

TEST(ImageRoutes, BmpFailuresNameTheirCause)
{
    TRouteRig rig;
    const QByteArray bmp = Bmp(Smooth(48, 48), 24);
    QByteArray huge = bmp.left(54);
    huge.replace(18, 8, Little32(60000) + Little32(uint32_t(-60000)));
    QByteArray sevenBits = bmp;
    sevenBits.replace(28, 2, Little16(7));
    const std::vector<TFailureCase> cases = {
        {"narrow.bmp", Bmp(Smooth(23, 100), 24), "Bad image dimension!", " 23x100"},
        {"huge.bmp", huge, "Bad image dimension!", " 60000x60000"},
        {"text.bmp", QByteArray("BA just some text, long enough to hold a header"), "Not a valid bitmap picture", ""},
        {"sevenbits.bmp", sevenBits, "", ""},
    };
    const std::vector<TScanItem*> items = AddFailures(rig, cases, TRouteRig::Bmp());
    TScanItem* square = rig.File(QStringLiteral("square.bmp"), Bmp(Smooth(24, 24), 24), TRouteRig::Bmp());
    rig.Run();

    ExpectFailures(rig, cases, items, "File2HashMethod_TBitmap");
    EXPECT_FALSE(rig[square].Raised) << "24 x 24 is the smallest picture";
}

// A preview's bitmap: the full picture's properties are stored, the preview is turned by its
// own rotation, and it is left converted to 24 bits for its owner. A preview too small for
// the grid is refused.
TEST(ImageRoutes, BitmapPreviewKeepsTheFullPicturesProperties)
{
    TRouteRig rig;
    const QImage smooth = Smooth(48, 36);
    std::vector<std::unique_ptr<TBitmapEx>> bitmaps;
    const auto preview = [&](const QImage& picture, int32_t rotation) -> TRouteCall {
        bitmaps.push_back(std::make_unique<TBitmapEx>());
        TBitmapEx* bitmap = bitmaps.back().get();
        bitmap->AssignImage(picture);
        bitmap->UpdateScanLineInfo(true);
        return [bitmap, rotation](TScanFileImageTh& w, TScanItem* i) {
            TImagePreview p;
            p.Bitmap = bitmap;
            p.PreviewRotation = rotation;
            p.ImageWidth = 3000;
            p.ImageHeight = 4000;
            p.ImageBitsPerPixel = 12;
            p.ImageRotation = 270;
            w.File2HashMethod_TBitmap(i, &p);
        };
    };
    TScanItem* upright = rig.Item(preview(smooth.convertToFormat(QImage::Format_ARGB32), 0));
    TScanItem* turned = rig.Item(preview(smooth, 90));
    TScanItem* low = rig.Item(preview(Smooth(48, 20), 0));
    TScanItem* none = rig.Item([](TScanFileImageTh& w, TScanItem* i) {
        TImagePreview p;
        w.File2HashMethod_TBitmap(i, &p);
    });
    rig.Run();

    const TRouteOutcome& o = rig[upright];
    ASSERT_FALSE(o.Raised) << o.Message.toStdString();
    EXPECT_EQ(o.SourceWidth, 3000);
    EXPECT_EQ(o.SourceHeight, 4000);
    EXPECT_EQ(o.SourceBits, 12);
    EXPECT_EQ(o.Orientation, 270);
    EXPECT_EQ(o.Bits, 24);
    EXPECT_EQ(o.Grid, GridOf(smooth));
    EXPECT_EQ(bitmaps[0]->PixelFormat(), pf24bit) << "converted where it is, and still there";
    EXPECT_EQ(rig[turned].Grid, Turned(GridOf(smooth), 90));
    EXPECT_EQ(rig[low].Message, QStringLiteral("Bad image dimension!"));
    EXPECT_TRUE(rig[low].Detail.endsWith(QStringLiteral(" 48x20")));
    EXPECT_EQ(rig[low].Width, TRouteRig::kUnset);
    EXPECT_EQ(rig[none].Message, QStringLiteral("Bad image dimension!"));
}

// A JPEG preview: guarded on the full picture's size and on its own, handed as decoded (grey
// as grey bytes), turned by the preview's rotation; a stream that did not decode fails as a
// warning with no detail.
TEST(ImageRoutes, JpegPreviewIsGuardedOnBothSizes)
{
    TRouteRig rig;
    const QImage colour = Smooth(160, 120).convertToFormat(QImage::Format_RGB888);
    std::vector<std::unique_ptr<TJPEGImage>> jpegs;
    const auto preview = [&](const QByteArray& stream, int32_t width, int32_t height, int32_t rotation) -> TRouteCall {
        jpegs.push_back(std::make_unique<TJPEGImage>());
        TJPEGImage* jpeg = jpegs.back().get();
        jpeg->Performance = TJpegPerformance::BestSpeed;
        jpeg->LoadFromBuffer(reinterpret_cast<const uint8_t*>(stream.constData()), size_t(stream.size()));
        return [jpeg, width, height, rotation](TScanFileImageTh& w, TScanItem* i) {
            TImagePreview p;
            p.Jpeg = jpeg;
            p.PreviewRotation = rotation;
            p.ImageWidth = width;
            p.ImageHeight = height;
            p.ImageBitsPerPixel = 24;
            p.ImageRotation = 90;
            w.File2HashMethod_TJPEGImage(i, p);
        };
    };
    const QByteArray stream = fixtures::EncodeJpeg(colour);
    TScanItem* full = rig.Item(preview(stream, 4000, 3000, 0));
    TScanItem* half = rig.Item(preview(stream, 4000, 3000, 180));
    TScanItem* grey = rig.Item(preview(fixtures::EncodeJpeg(colour.convertToFormat(QImage::Format_Grayscale8)), 4000,
                                       3000, 0));
    TScanItem* row = rig.Item(preview(fixtures::EncodeJpeg(Smooth(160, 1).convertToFormat(QImage::Format_RGB888)),
                                      4000, 3000, 0));
    TScanItem* small = rig.Item(preview(stream, 4000, 20, 0));
    TScanItem* broken = rig.Item(preview(stream.left(2) + QByteArray(200, 'x'), 4000, 3000, 0));
    rig.Run();

    const TRouteOutcome& o = rig[full];
    ASSERT_FALSE(o.Raised) << o.Message.toStdString();
    EXPECT_EQ(o.SourceWidth, 4000);
    EXPECT_EQ(o.SourceHeight, 3000);
    EXPECT_EQ(o.Orientation, 90);
    EXPECT_EQ(o.Width, 160);
    EXPECT_EQ(o.Bits, 24);
    EXPECT_EQ(rig[half].Grid, Turned(o.Grid, 180));
    EXPECT_EQ(rig[grey].Bits, 8);
    EXPECT_EQ(rig[grey].Bytes, 1);
    for (TScanItem* refused : {row, small}) {
        const TRouteOutcome& r = rig[refused];
        EXPECT_EQ(r.Message, QStringLiteral("Bad image dimension!"));
        EXPECT_EQ(r.Level, 64);
        EXPECT_EQ(r.Width, TRouteRig::kUnset) << "nothing handed to the buffer";
    }
    EXPECT_EQ(rig[row].Detail, QStringLiteral("160x1")) << "the preview's own size";
    EXPECT_EQ(rig[small].Detail, QStringLiteral("4000x20")) << "the full picture's size";
    const TRouteOutcome& b = rig[broken];
    EXPECT_TRUE(b.Raised);
    EXPECT_EQ(b.Level, 2);
    EXPECT_TRUE(b.Detail.isEmpty());
    EXPECT_FALSE(b.Message.isEmpty());
    EXPECT_EQ(b.Function, QStringLiteral("File2HashMethod_TJPEGImage"));
}

// Uncompressed preview pixels (R,G,B from the top row down, as the metadata reader keeps
// them) give the picture's grid; the flag tells where the rows start. A block shorter than
// its rows, a depth the grid cannot read and a preview too small are refused untouched.
TEST(ImageRoutes, RawPixelsAreReadOnlyInsideTheirBlock)
{
    TRouteRig rig;
    const QImage smooth = Smooth(48, 36);
    const QImage rgb = smooth.convertToFormat(QImage::Format_RGB888);
    QByteArray topDown, bottomUp;
    for (int y = 0; y < rgb.height(); ++y) {
        topDown += QByteArray(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
        bottomUp.prepend(QByteArray(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3));
    }
    const auto raw = [](const QByteArray& block, size_t size, int32_t width, int32_t height, int32_t bits,
                        int32_t rotation, bool fromTop) -> TRouteCall {
        return [=](TScanFileImageTh& w, TScanItem*) {
            TImagePreview p;
            p.ImageWidth = 640;
            p.ImageHeight = 480;
            p.ImageBitsPerPixel = 24;
            p.ImageRotation = 180;
            w.File2HashMethod_RawPixels(reinterpret_cast<const uint8_t*>(block.constData()), size, width, height, bits,
                                        rotation, fromTop, p);
        };
    };
    const size_t size = size_t(topDown.size());
    TScanItem* top = rig.Item(raw(topDown, size, 48, 36, 24, 0, true));
    TScanItem* bottom = rig.Item(raw(bottomUp, size, 48, 36, 24, 0, false));
    TScanItem* turned = rig.Item(raw(topDown, size, 48, 36, 24, 270, true));
    TScanItem* flipped = rig.Item(raw(topDown, size, 48, 36, 24, 0, false));
    TScanItem* grey = rig.Item(raw(topDown, size, 144, 36, 8, 0, true));
    TScanItem* shortBlock = rig.Item(raw(topDown, size - 1, 48, 36, 24, 0, true));
    TScanItem* deep = rig.Item(raw(topDown, size, 24, 36, 16, 0, true));
    TScanItem* small = rig.Item(raw(topDown, size, 48, 20, 24, 0, true));
    rig.Run();

    const TRouteOutcome& o = rig[top];
    ASSERT_FALSE(o.Raised) << o.Message.toStdString();
    EXPECT_EQ(o.Grid, GridOf(smooth));
    EXPECT_EQ(o.SourceWidth, 640);
    EXPECT_EQ(o.SourceHeight, 480);
    EXPECT_EQ(o.SourceBits, 24);
    EXPECT_EQ(o.Orientation, 180);
    EXPECT_EQ(rig[bottom].Grid, o.Grid);
    EXPECT_EQ(rig[turned].Grid, Turned(o.Grid, 270));
    EXPECT_EQ(rig[flipped].Grid, GridOf(smooth.mirrored(false, true)));
    EXPECT_FALSE(rig[grey].Raised);
    EXPECT_EQ(rig[grey].Bits, 8);
    const std::pair<TScanItem*, const char*> refused[] = {
        {shortBlock, "Image: pixel block too short!"},
        {deep, "Image: bad BitsPerPixel!"},
        {small, "Bad image dimension!"},
    };
    for (const auto& [item, message] : refused) {
        SCOPED_TRACE(message);
        const TRouteOutcome& r = rig[item];
        EXPECT_EQ(r.Message, QString::fromUtf8(message));
        EXPECT_EQ(r.Function, QStringLiteral("File2HashMethod_RawPixels"));
        EXPECT_TRUE(r.Detail.startsWith(TScanItem::ToLogText(item)));
        EXPECT_EQ(r.Width, TRouteRig::kUnset) << "the buffer is not resampled";
        EXPECT_EQ(r.Grid[0][0], TRouteRig::kUnset);
    }
}

// A GIF is hashed from its first frame, whatever follows, its transparent colour flattened
// over mid grey as every format's alpha is; it is stored as 8 bits, never turned.
TEST(ImageRoutes, GifGivesItsFirstFrameOverMidGrey)
{
    TRouteRig rig;
    const int w = 48, h = 36;
    const QList<QRgb> palette{qRgb(20, 40, 60), qRgb(230, 120, 10), qRgb(0, 0, 255), qRgb(255, 255, 255)};
    // Dark left of the diagonal, orange right of it; the same with a transparent right side.
    TGifFrame first, clear, other;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool right = x * h > y * w;
            first.Indices.push_back(right ? 1 : 0);
            clear.Indices.push_back(right ? 2 : 0);
            other.Indices.push_back(y < h / 2 ? 2 : 1);
        }
    clear.Transparent = 2;
    QImage firstPicture(w, h, QImage::Format_RGB32), overGrey(w, h, QImage::Format_RGB32);
    const int dark = (3 * 20 + 6 * 40 + 60) / 30; // a third of its grey, as a PNG with alpha
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool right = x * h > y * w;
            firstPicture.setPixel(x, y, right ? palette[1] : palette[0]);
            overGrey.setPixel(x, y, right ? qRgb(128, 128, 128) : qRgb(dark, dark, dark));
        }
    const auto gif = [&](const char* name, const QByteArray& bytes) {
        return rig.File(QString::fromUtf8(name), bytes, TRouteRig::Gif());
    };
    TScanItem* animated = gif("animated.gif", Gif(w, h, palette, {first, other, other}));
    TScanItem* transparent = gif("transparent.gif", Gif(w, h, palette, {clear}));
    // The logical screen is the size decided on, before any decoding.
    const std::vector<TFailureCase> cases = {
        {"narrow.gif", Gif(23, 100, palette, {TGifFrame{std::vector<uint8_t>(2300, 1), -1}}), "Bad image dimension!",
         " 23x100"},
        {"huge.gif", Gif(w, h, palette, {first}, 60000, 60000), "Bad image dimension!", " 60000x60000"},
        {"text.gif", QByteArray("GIF90a but not a picture"), "Not a valid GIF picture", ""},
    };
    const std::vector<TScanItem*> failures = AddFailures(rig, cases, TRouteRig::Gif());
    rig.Run();

    const TRouteOutcome& o = rig[animated];
    ASSERT_FALSE(o.Raised) << o.Message.toStdString();
    EXPECT_EQ(o.Grid, GridOf(firstPicture));
    EXPECT_EQ(o.SourceBits, 8);
    EXPECT_EQ(o.Orientation, 0);
    EXPECT_EQ(o.SourceWidth, w);
    EXPECT_EQ(o.SourceHeight, h);
    ASSERT_FALSE(rig[transparent].Raised) << rig[transparent].Message.toStdString();
    EXPECT_EQ(rig[transparent].Grid, GridOf(overGrey));
    ExpectFailures(rig, cases, failures, "File2HashMethod_TGIFImage");
}

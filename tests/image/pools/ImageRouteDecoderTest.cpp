// The route of the pictures without a route of their own: TIFF, HEIF, ICO and whatever else
// the installed readers take.
#include "PictureFiles.h"
#include "RouteRig.h"

#include "../../metadata/HeifFixture.h"
#include "../../metadata/TiffBuilder.h"
#include "foundation/Logs.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace pictures;

namespace {

TRouteCall Decoded(int32_t rotation = 0)
{
    return [rotation](TScanFileImageTh& w, TScanItem* i) { w.File2HashMethod_TWICImage(i, rotation); };
}

// An uncompressed 8-bit RGB directory of the picture.
uint32_t AddTiffPage(fixtures::TTiffBuilder& t, const QImage& page, uint32_t next)
{
    const QImage rgb = page.convertToFormat(QImage::Format_RGB888);
    QByteArray pixels;
    for (int y = 0; y < rgb.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    const uint32_t strip = t.Add(pixels);
    const uint32_t bits = t.Add(t.U16(8) + t.U16(8) + t.U16(8));
    return t.AddIfd({t.Long(256, uint32_t(rgb.width())), t.Long(257, uint32_t(rgb.height())), t.At(258, 3, 3, bits),
                     t.Short(259, 1), t.Short(262, 2), t.Long(273, strip), t.Short(277, 3),
                     t.Long(278, uint32_t(rgb.height())), t.Long(279, uint32_t(pixels.size())), t.Short(284, 1)},
                    next);
}

// Two pages; the second would give another grid.
QByteArray TwoPageTiff(const QImage& first, const QImage& second)
{
    fixtures::TTiffBuilder t(true);
    const uint32_t last = AddTiffPage(t, second, 0);
    t.SetFirst(AddTiffPage(t, first, last));
    return t.Bytes();
}

// An icon of 32-bit pictures, in the order given.
QByteArray Ico(const std::vector<QImage>& images)
{
    QByteArray head = Little16(0) + Little16(1) + Little16(uint32_t(images.size()));
    QByteArray body;
    uint32_t offset = uint32_t(6 + 16 * images.size());
    for (const QImage& image : images) {
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        const int w = argb.width(), h = argb.height();
        QByteArray entry = Little32(40) + Little32(uint32_t(w)) + Little32(uint32_t(2 * h)) + Little16(1) +
                           Little16(32) + Little32(0) + Little32(uint32_t(w * h * 4)) + QByteArray(16, '\0');
        for (int y = h - 1; y >= 0; --y) entry.append(reinterpret_cast<const char*>(argb.constScanLine(y)), w * 4);
        entry.append(QByteArray((w + 31) / 32 * 4 * h, '\0')); // the mask: every pixel shown
        head += Bytes({uint32_t(w), uint32_t(h), 0, 0}) + Little16(1) + Little16(32) +
                Little32(uint32_t(entry.size())) + Little32(offset);
        offset += uint32_t(entry.size());
        body += entry;
    }
    return head + body;
}

QByteArray HeifBytes(int width, int height, heif_orientation orientation = heif_orientation_normal)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.heic"));
    if (!fixtures::WriteHeif(path, width, height, QByteArray(), orientation)) return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fixture's gradient: black at the top row, light at the bottom.
QImage HeifGradient(int width, int height)
{
    QImage p(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) std::memset(p.scanLine(y), y * 255 / height, size_t(width) * 4);
    return p;
}

// A lossy picture's grid against the picture it was made from.
void ExpectNear(const TMatrix2D<int32_t>& got, const TMatrix2D<int32_t>& want, int32_t tolerance)
{
    ASSERT_EQ(got.Cols(), want.Cols());
    ASSERT_EQ(got.Rows(), want.Rows());
    for (int32_t y = 0; y < want.Rows(); ++y)
        for (int32_t x = 0; x < want.Cols(); ++x)
            EXPECT_NEAR(got[y][x], want[y][x], tolerance) << "cell " << x << "," << y;
}

} // namespace

// Each format's first picture reaches the grid; TIFF and HEIF are stored as 24 bits, the rest
// as the 32 bits they are decoded to.
TEST(ImageRouteDecoder, EachFormatGivesItsFirstPicture)
{
    TRouteRig rig;
    const QImage first = Smooth(40, 30);
    const QImage other = TwoColours(40, 30);
    const QByteArray heif = HeifBytes(64, 48);
    ASSERT_FALSE(heif.isEmpty()) << "libheif cannot encode HEVC here";
    TScanItem* tiff = rig.File(QStringLiteral("a.tif"), TwoPageTiff(first, other), Decoded());
    TScanItem* ico = rig.File(QStringLiteral("a.ico"), Ico({Smooth(32, 32), TwoColours(48, 48)}), Decoded());
    TScanItem* ppm = rig.File(QStringLiteral("a.ppm"), Saved(first, "PPM"), Decoded());
    TScanItem* heic = rig.File(QStringLiteral("a.heic"), heif, Decoded());
    tiff->FormatCode = 5;
    ico->FormatCode = 7;
    heic->FormatCode = 15;
    rig.Run();

    struct TCase {
        TScanItem* Item;
        int32_t Width, Height, SourceBits;
        QImage Picture;
    };
    for (const TCase& c : {TCase{tiff, 40, 30, 24, first}, TCase{ico, 32, 32, 32, Smooth(32, 32)},
                           TCase{ppm, 40, 30, 32, first}}) {
        const TRouteOutcome& o = rig[c.Item];
        SCOPED_TRACE(TScanItem::ToLogText(c.Item).toStdString());
        ASSERT_FALSE(o.Raised) << o.Message.toStdString();
        EXPECT_EQ(o.Bits, 32);
        EXPECT_EQ(o.Bytes, 4);
        EXPECT_EQ(o.SourceWidth, c.Width);
        EXPECT_EQ(o.SourceHeight, c.Height);
        EXPECT_EQ(o.SourceBits, c.SourceBits);
        EXPECT_EQ(o.Orientation, 0);
        EXPECT_EQ(o.Grid, GridOf(c.Picture));
    }
    const TRouteOutcome& h = rig[heic];
    ASSERT_FALSE(h.Raised) << h.Message.toStdString();
    EXPECT_EQ(h.SourceWidth, 64);
    EXPECT_EQ(h.SourceHeight, 48);
    EXPECT_EQ(h.SourceBits, 24);
    ExpectNear(h.Grid, GridOf(HeifGradient(64, 48)), 12);
}

// A HEIF's rotation property is applied: the picture is hashed as it is shown.
TEST(ImageRouteDecoder, HeifIsDecodedAsShown)
{
    TRouteRig rig;
    const QByteArray turned = HeifBytes(64, 48, heif_orientation_rotate_90_cw);
    ASSERT_FALSE(turned.isEmpty());
    TScanItem* item = rig.File(QStringLiteral("a.heic"), turned, Decoded());
    rig.Run();
    const TRouteOutcome& o = rig[item];
    ASSERT_FALSE(o.Raised) << o.Message.toStdString();
    EXPECT_EQ(o.SourceWidth, 48);
    EXPECT_EQ(o.SourceHeight, 64);
    ExpectNear(o.Grid, GridOf(HeifGradient(64, 48).transformed(QTransform().rotate(90))), 12);
}

// The caller's rotation turns the grid; the orientation stays 0.
TEST(ImageRouteDecoder, RotationTurnsTheGrid)
{
    TRouteRig rig;
    const QImage picture = Smooth(40, 30);
    std::vector<std::pair<int32_t, TScanItem*>> items;
    for (int32_t degrees : {0, 90, 180, 270})
        items.emplace_back(degrees, rig.File(QStringLiteral("a%1.tif").arg(degrees),
                                             TwoPageTiff(picture, picture), Decoded(degrees)));
    rig.Run();
    for (const auto& [degrees, item] : items) {
        EXPECT_FALSE(rig[item].Raised);
        EXPECT_EQ(rig[item].Grid, GridOf(picture, degrees)) << degrees;
        EXPECT_EQ(rig[item].Orientation, 0);
    }
}

// The header's size is refused before any pixel is decoded: a picture that declares ten
// billion pixels and holds none fails on its size, not on its missing data.
TEST(ImageRouteDecoder, SizeIsGuardedBeforeDecoding)
{
    TRouteRig rig(24);
    TScanItem* fits = rig.File(QStringLiteral("a.ppm"), Saved(Smooth(24, 24), "PPM"), Decoded());
    TScanItem* shortOne = rig.File(QStringLiteral("b.ppm"), Saved(Smooth(24, 23), "PPM"), Decoded());
    const QByteArray header = QByteArray("\x89PNG\r\n\x1A\n", 8) +
                              PngChunk("IHDR", Big32(100000) + Big32(100000) + Bytes({8, 2, 0, 0, 0})) +
                              PngChunk("IDAT", QByteArray(4, '\0')) + PngChunk("IEND", QByteArray());
    TScanItem* huge = rig.File(QStringLiteral("c.png"), header, Decoded());
    TScanItem* noise = rig.File(QStringLiteral("d.xyz"), QByteArray(300, '\x5A'), Decoded());
    rig.Run();
    EXPECT_FALSE(rig[fits].Raised) << rig[fits].Message.toStdString();
    for (const auto& [item, size] : {std::pair{shortOne, " 24x23"}, std::pair{huge, " 100000x100000"}}) {
        const TRouteOutcome& o = rig[item];
        EXPECT_EQ(o.Message, QStringLiteral("Bad image dimension!"));
        EXPECT_TRUE(o.Detail.startsWith(TScanItem::ToLogText(item)));
        EXPECT_TRUE(o.Detail.endsWith(QLatin1String(size))) << o.Detail.toStdString();
        EXPECT_EQ(o.Level, llInfoData);
        EXPECT_EQ(o.Function, QStringLiteral("File2HashMethod_TWICImage"));
        EXPECT_EQ(o.Grid.Rows() ? o.Grid[0][0] : TRouteRig::kUnset, TRouteRig::kUnset) << "no grid from a refusal";
    }
    // A format nothing reads fails like a missing codec.
    const TRouteOutcome& n = rig[noise];
    EXPECT_TRUE(n.Raised);
    EXPECT_FALSE(n.Message.isEmpty());
    EXPECT_EQ(n.Level, llInfoData);
    EXPECT_EQ(n.Detail, TScanItem::ToLogText(noise));
    EXPECT_EQ(n.Function, QStringLiteral("File2HashMethod_TWICImage"));
}

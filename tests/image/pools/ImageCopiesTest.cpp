// A picture and its copies in other formats, all holding the same pixels, hashed by the
// workers' own routes: whatever the route that decodes a file, its signature matches every
// other copy's from the default level up to the strictest that still compares content.
#include "ImageStoreRig.h"
#include "PictureFiles.h"

#include "audiovideo/AVcodec.h"
#include "metadata/FileKind.h"
#include "../../metadata/HeifFixture.h"
#include "../../metadata/HeifGridFixture.h"
#include "../HeifReference.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QList>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

constexpr int32_t kDefaultLevel = 3;
constexpr int32_t kStrictestContentLevel = 5; // level 6 compares files as they are
constexpr int32_t kStrictestLossyLevel = 4;   // level 5 tells a JPEG copy from its original

// Slow waves in each channel, with phases from the seed: near-flat cells whose signature bits
// lie close to their thresholds.
QImage SmoothField(int width, int height, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> phase(0.0, 6.283);
    double phases[3][2];
    for (auto& channel : phases)
        for (double& p : channel) p = phase(random);
    QImage p(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int level[3];
            for (int c = 0; c < 3; ++c)
                level[c] = int(127.5 + 60 * std::sin(2.1 * x / width + phases[c][0]) +
                               60 * std::cos(1.7 * y / height + phases[c][1]));
            p.setPixel(x, y, qRgb(level[0], level[1], level[2]));
        }
    return p;
}

// A gradient under strong noise from the seed.
QImage Textured(int width, int height, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-60, 60);
    QImage p(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int base = 40 + 170 * x / width;
            p.setPixel(x, y, qRgb(qBound(0, base + noise(random), 255), qBound(0, 200 - base / 2 + noise(random), 255),
                                  qBound(0, 60 + 150 * y / height + noise(random), 255)));
        }
    return p;
}

QByteArray Encoded(const QImage& picture, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    return writer.write(picture) ? bytes : QByteArray();
}

// 320 x 240 in at most 216 colours (a GIF holds them all) with a hole of full transparency and
// a band fading out: hard and soft transparency; or the same colours opaque everywhere, still
// with an alpha channel. The band lies within one column of the grid's cells and fades evenly,
// so that what the GIF, which can only keep or drop a pixel, keeps of it balances what it drops.
QImage TransparentScene(bool opaque)
{
    QImage p = SmoothField(320, 240, 17).convertToFormat(QImage::Format_ARGB32);
    const auto level = [](int v) { return (v + 25) / 51 * 51; };
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) {
            const QRgb c = p.pixel(x, y);
            const double dx = (x - 90) / 45.0, dy = (y - 120) / 40.0;
            int alpha = 255;
            if (dx * dx + dy * dy < 1) alpha = 0;
            else if (x >= 200 && x < 212 && y >= 30 && y < 210) alpha = 255 - (x - 200) * 255 / 11;
            p.setPixel(x, y, qRgba(level(qRed(c)), level(qGreen(c)), level(qBlue(c)), opaque ? 255 : alpha));
        }
    return p;
}

// The picture as a GIF: its colours (at most 255) after index 0, its one transparent colour,
// which every pixel of alpha below 128 takes; named even where no pixel takes it.
QByteArray GifOf(const QImage& picture)
{
    QList<QRgb> palette{0};
    QHash<QRgb, int> index;
    pictures::TGifFrame frame{{}, 0};
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = picture.pixel(x, y);
            const QRgb colour = c | 0xFF000000u;
            if (qAlpha(c) >= 128 && !index.contains(colour)) {
                index.insert(colour, int(palette.size()));
                palette.push_back(colour);
            }
            frame.Indices.push_back(uint8_t(qAlpha(c) < 128 ? 0 : index.value(colour)));
        }
    return palette.size() > 256 ? QByteArray() : pictures::Gif(picture.width(), picture.height(), palette, {frame});
}

// HEVC or AV1 without loss. Empty when the installed libheif cannot encode so.
QByteArray LosslessHeif(const QImage& picture, heif_compression_format format)
{
    return fixtures::EncodedHeif(picture, QByteArray(), heif_orientation_normal, format, true);
}

struct TCopy {
    const char* Name;
    uint8_t FormatCode;
    QByteArray Bytes;
};

// The JPEG and the copies of the pixels it decodes to, as a converter writes them.
std::vector<TCopy> Copies(const QImage& picture, int quality)
{
    const QByteArray jpeg = Encoded(picture, "jpeg", quality);
    const QImage pixels = QImage::fromData(jpeg, "jpeg");
    std::vector<TCopy> copies = {
        {"a.jpg", uint8_t(formatcode::kJpeg), jpeg},
        {"a.png", uint8_t(formatcode::kPng), Encoded(pixels, "png")},
        {"a.webp", 0, Encoded(pixels, "webp", 100)}, // lossless at 100
        {"a.bmp", uint8_t(formatcode::kBmp), Encoded(pixels, "bmp")},
        {"a.tif", uint8_t(formatcode::kTiff), Encoded(pixels, "tiff")},
        {"a.heic", uint8_t(formatcode::kHeif), LosslessHeif(pixels, heif_compression_HEVC)},
    };
    return copies;
}

std::string Levels(const uint32_t* a, const uint32_t* b)
{
    const TImageDistances d = ImageSignatureDistances(a, b);
    return "histogram " + std::to_string(d.Histogram) + ", difference " + std::to_string(d.Difference) + ", DCT " +
           std::to_string(d.Dct);
}

// The rig's files, run through the search: every two signatures match from the default level
// to `strictest`, and the default level makes one group of them all.
void ExpectOneGroup(TStoreRig& rig, const std::vector<TScanItem*>& items, const std::vector<const char*>& names,
                    int32_t strictest)
{
    rig.Run();
    std::vector<std::vector<uint64_t>> signatures;
    for (size_t i = 0; i < items.size(); ++i) {
        // The histogram, difference and DCT hashes: all a comparison without turns reads.
        signatures.push_back(TStoreRig::Words(items[i], 4));
        ASSERT_EQ(signatures.back().size(), 4u) << names[i] << " not hashed";
    }
    for (size_t i = 0; i < items.size(); ++i)
        for (size_t j = i + 1; j < items.size(); ++j) {
            const auto* a = reinterpret_cast<const uint32_t*>(signatures[i].data());
            const auto* b = reinterpret_cast<const uint32_t*>(signatures[j].data());
            for (int32_t level = kDefaultLevel; level <= strictest; ++level)
                EXPECT_TRUE(ImageSignaturesMatch(a, b, SensitivityLevels[size_t(level)], false, false) &&
                            ImageSignaturesMatch(b, a, SensitivityLevels[size_t(level)], false, false))
                    << names[i] << " and " << names[j] << " at level " << level << ": " << Levels(a, b);
        }
    ASSERT_EQ(rig.R.Pool().Groups.Count(), 1);
    EXPECT_EQ(rig.R.Pool().Groups.Get(0)->Count(), int32_t(items.size()));
}

} // namespace

TEST(ImageCopies, EveryFormatOfTheSamePixelsMatches)
{
    const struct {
        const char* Name;
        QImage Picture;
    } pictures[] = {
        {"smooth", SmoothField(400, 300, 7)},
        {"smooth, odd size", SmoothField(333, 251, 11)},
        {"smooth grey", SmoothField(320, 240, 3).convertToFormat(QImage::Format_Grayscale8)},
        {"textured", Textured(360, 270, 5)},
    };
    for (const auto& p : pictures)
        for (const int quality : {90, 100}) {
            SCOPED_TRACE(std::string(p.Name) + ", JPEG quality " + std::to_string(quality));
            const std::vector<TCopy> copies = Copies(p.Picture, quality);
            TStoreRig rig(false, true, true, true);
            std::vector<TScanItem*> items;
            for (const TCopy& copy : copies) {
                ASSERT_FALSE(copy.Bytes.isEmpty()) << copy.Name;
                items.push_back(rig.File(QString::fromLatin1(copy.Name), copy.Bytes, copy.FormatCode));
            }
            std::vector<const char*> names;
            for (const TCopy& copy : copies) names.push_back(copy.Name);
            ExpectOneGroup(rig, items, names, kStrictestContentLevel);
        }
}

// One picture with soft and hard transparency in every format that holds alpha: the same
// pixels give the same signature whatever the route that decodes them, the GIF's one
// transparent colour too, and in grey and in CMYK its PNG and TIFFs. Opaque everywhere, its
// copies with an alpha channel and without one match too. libheif writes colour beside alpha
// with loss, so a HEIC or AVIF is held to the PNG of the very pixels libheif's own decoders
// make of it.
TEST(ImageCopies, EveryFormatOfAPictureWithAlphaMatches)
{
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries())); // the TGA's route
    const QImage soft = TransparentScene(false);
    const QImage opaque = TransparentScene(true);
    const QImage rgb = opaque.convertToFormat(QImage::Format_RGB32);
    const auto heif = [](const QImage& p, heif_compression_format format, const char* name, bool withRgb) {
        const QByteArray bytes = LosslessHeif(p, format);
        const THeifDecodeBound bound{1024, 1u << 20, 1u << 20};
        const QImage pixels =
            fixtures::DecodedBy(bytes, format == heif_compression_HEVC ? "libde265" : "dav1d", &bound);
        std::vector<TCopy> copies = {{name, uint8_t(formatcode::kHeif), bytes},
                                     {"its.png", uint8_t(formatcode::kPng), Encoded(pixels, "png")}};
        if (withRgb)
            copies.push_back(
                {"its_rgb.png", uint8_t(formatcode::kPng), Encoded(pixels.convertToFormat(QImage::Format_RGB32), "png")});
        return copies;
    };
    // Every format with alpha that Qt or the test writes exactly; without alpha when `rgb` is
    // given, its copies in those formats that have no alpha channel too.
    const auto written = [](const QImage& p, const QImage& rgb) {
        std::vector<TCopy> copies = {{"a.png", uint8_t(formatcode::kPng), Encoded(p, "png")},
                                     {"a.webp", 0, Encoded(p, "webp", 100)},
                                     {"a.tif", uint8_t(formatcode::kTiff), Encoded(p, "tiff")},
                                     {"a.bmp", uint8_t(formatcode::kBmp), pictures::BmpWithAlpha(p)},
                                     {"a.tga", uint8_t(formatcode::kTga), pictures::Tga(p, true)},
                                     {"a.gif", uint8_t(formatcode::kGif), GifOf(p)}};
        if (rgb.isNull()) return copies;
        const std::vector<TCopy> without = {
            {"b.png", uint8_t(formatcode::kPng), Encoded(rgb, "png")},
            {"b.webp", 0, Encoded(rgb, "webp", 100)},
            {"b.tif", uint8_t(formatcode::kTiff), Encoded(rgb, "tiff")},
            {"b.bmp", uint8_t(formatcode::kBmp), Encoded(rgb, "bmp")},
            {"b.tga", uint8_t(formatcode::kTga), pictures::Tga(rgb, false)},
            {"b.heic", uint8_t(formatcode::kHeif), LosslessHeif(rgb, heif_compression_HEVC)}};
        copies.insert(copies.end(), without.begin(), without.end());
        return copies;
    };
    // In grey: a PNG of grey and alpha, and TIFFs of grey and alpha at 8 bits and, LZW-coded,
    // at 16, which Qt's TIFF reader reads without their alpha; one in a tile larger than the
    // picture, and one whose alpha is an extra sample marked unspecified.
    using pictures::TTiffLayout;
    const auto grey = [](const QImage& p) {
        const auto at = [&p](int x, int y) {
            const QRgb c = p.pixel(x, y);
            return std::pair<uint8_t, uint8_t>{uint8_t(qGray(c)), uint8_t(qAlpha(c))};
        };
        const auto tiff = [&](const TTiffLayout& layout) {
            return pictures::TiffWithAlpha(p.width(), p.height(), layout, [&](int x, int y) {
                const auto [g, a] = at(x, y);
                const uint32_t scale = layout.Bits == 16 ? 257 : 1;
                return std::vector<uint32_t>{g * scale, a * scale};
            });
        };
        return std::vector<TCopy>{
            {"a.png", uint8_t(formatcode::kPng), pictures::PngGreyAlpha(p.width(), p.height(), at)},
            {"a.tif", uint8_t(formatcode::kTiff), tiff({1, 8, 2, 1})},
            {"b.tif", uint8_t(formatcode::kTiff), tiff({1, 16, 2, 5, true})},
            {"c.tif", uint8_t(formatcode::kTiff), tiff({1, 8, 2, 5, true, false, true, true, 1, 1, 512})},
            {"d.tif", uint8_t(formatcode::kTiff), tiff({1, 8, 0, 8})}};
    };
    // In CMYK, black left out: its PNG, and TIFFs of CMYK and alpha at 8 bits, with the alpha
    // marked unspecified, and at 16 bits in tiles larger than the picture.
    const auto cmyk = [](const QImage& p) {
        const auto tiff = [&](const TTiffLayout& layout) {
            return pictures::TiffWithAlpha(p.width(), p.height(), layout, [&](int x, int y) {
                const QRgb c = p.pixel(x, y);
                const uint32_t scale = layout.Bits == 16 ? 257 : 1;
                return std::vector<uint32_t>{uint32_t(255 - qRed(c)) * scale, uint32_t(255 - qGreen(c)) * scale,
                                             uint32_t(255 - qBlue(c)) * scale, 0, uint32_t(qAlpha(c)) * scale};
            });
        };
        return std::vector<TCopy>{{"a.png", uint8_t(formatcode::kPng), Encoded(p, "png")},
                                  {"a.tif", uint8_t(formatcode::kTiff), tiff({5, 8, 2, 5, true})},
                                  {"b.tif", uint8_t(formatcode::kTiff), tiff({5, 8, 0, 8})},
                                  {"c.tif", uint8_t(formatcode::kTiff),
                                   tiff({5, 16, 2, 8, true, false, true, true, 1, 1, 512})}};
    };
    const struct {
        const char* Name;
        std::vector<TCopy> Copies;
    } cases[] = {
        {"soft and hard transparency", written(soft, QImage())},
        {"grey with soft and hard transparency", grey(soft)},
        {"CMYK with soft and hard transparency", cmyk(soft)},
        {"opaque, with and without an alpha channel", written(opaque, rgb)},
        {"HEIC with soft and hard transparency", heif(soft, heif_compression_HEVC, "a.heic", false)},
        {"AVIF with soft and hard transparency", heif(soft, heif_compression_AV1, "a.avif", false)},
        {"HEIC with an opaque alpha channel", heif(opaque, heif_compression_HEVC, "a.heic", true)},
        {"AVIF with an opaque alpha channel", heif(opaque, heif_compression_AV1, "a.avif", true)},
    };
    for (const auto& c : cases)
        for (const int32_t level : {kDefaultLevel, kStrictestContentLevel}) {
            SCOPED_TRACE(std::string(c.Name) + ", grouped at level " + std::to_string(level));
            TStoreRig rig(false, true, true, false, {}, level);
            std::vector<TScanItem*> items;
            std::vector<const char*> names;
            for (const TCopy& copy : c.Copies) {
                ASSERT_FALSE(copy.Bytes.isEmpty()) << copy.Name;
                items.push_back(rig.File(QString::fromLatin1(copy.Name), copy.Bytes, copy.FormatCode));
                names.push_back(copy.Name);
            }
            ExpectOneGroup(rig, items, names, kStrictestContentLevel);
        }
}

// Honest HEIF and AVIF photos of other encoders, each beside the JPEG a converter makes of
// libheif's own decode of it, match up to the strictest level a lossy copy meets, and group: x265 streams that tell
// their colours only in the stream, at full and at limited range, an ffmpeg AVIF with and
// without its colr box, and a grid photo as phones write it (libheif hands a grid's tiles to
// our decoders whatever decoder it is asked for, so the grid's copy is of libheif with ours).
TEST(ImageCopies, HonestHeifPhotosGroupWithTheirJpegCopies)
{
    const QByteArray avif = fixtures::SourceFixture("avif-ffmpeg-full-header-520x260.avif");
    const struct {
        const char* Name;
        QByteArray Bytes;
        const char* Reference;
    } cases[] = {
        {"full_x265.heic", fixtures::StreamHeif(fixtures::SourceFixture("hevc-full-range-64x64.hevc")), "libde265"},
        {"limited_x265.heic", fixtures::StreamHeif(fixtures::SourceFixture("hevc-limited-range-64x64.hevc")),
         "libde265"},
        {"ffmpeg.avif", avif, "dav1d"},
        {"ffmpeg_without_colr.avif", fixtures::WithoutColr(avif), "dav1d"},
        {"grid.heic", fixtures::GridPhotoHeif(SmoothField(700, 500, 13), 256), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_FALSE(c.Bytes.isEmpty());
        const THeifDecodeBound bound{1024, 1u << 20, 1u << 20};
        const QByteArray jpeg = Encoded(fixtures::DecodedBy(c.Bytes, c.Reference, &bound), "jpeg", 90);
        ASSERT_FALSE(jpeg.isEmpty());
        TStoreRig rig;
        const std::vector<TScanItem*> items = {
            rig.File(QString::fromLatin1(c.Name), c.Bytes, uint8_t(formatcode::kHeif)),
            rig.File(QStringLiteral("copy.jpg"), jpeg, uint8_t(formatcode::kJpeg))};
        ExpectOneGroup(rig, items, {c.Name, "copy.jpg"}, kStrictestLossyLevel);
    }
}

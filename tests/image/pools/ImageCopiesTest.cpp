// A picture and its copies in other formats, all holding the same pixels, hashed by the
// workers' own routes: whatever the route that decodes a file, its signature matches every
// other copy's from the default level up to the strictest that still compares content.
#include "ImageStoreRig.h"

#include "metadata/FileKind.h"
#include "../../metadata/HeifFixture.h"
#include "../../metadata/HeifGridFixture.h"
#include "../HeifReference.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QFile>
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

// HEVC without loss. Empty when the installed libheif cannot encode so.
QByteArray LosslessHeic(const QImage& picture)
{
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("a.heic"));
    if (!fixtures::WriteHeif(path, picture, QByteArray(), heif_orientation_normal, heif_compression_HEVC, true))
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
        {"a.heic", uint8_t(formatcode::kHeif), LosslessHeic(pixels)},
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

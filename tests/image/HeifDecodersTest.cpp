// libheif hands every HEVC and AV1 picture it decodes to the program's own decoders, a grid's
// tiles too, and those hold each coded picture to the bound of the decode under way: a
// parameter set beyond it is refused before the decoder allocates the picture it codes.
#include "../metadata/HeifFixture.h"
#include "../metadata/HeifGridFixture.h"
#include "../metadata/HeifItemsFixture.h"
#include "../metadata/HevcUnitsFixture.h"
#include "HeifReference.h"
#include "image/HeifDecoders.h"
#include "image/PictureDecoder.h"
#include "settings/Settings.h"
#include "support/Patience.h"
#include "support/ProcessMemory.h"
#include "support/SourceDir.h"
#include "support/TempDir.h"

#include <QFile>

#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr char kRefusal[] = "HEIF picture coded larger than its file lets it be";
constexpr char kBeyondGuard[] = "HEIF picture coded larger than the largest picture allowed";
constexpr char kDeeper[] = "HEIF picture coded deeper than the largest picture allowed takes";

using fixtures::DecodedBy;
using fixtures::SourceFixture;
using fixtures::StreamHeif;
using fixtures::THeifContextFree;
using fixtures::TTiles;
using fixtures::WithoutColr;

// The primary picture of the file decoded by libheif alone with our decoders, under `bound`
// when given: the error's message, empty when it decoded.
std::string DecodeDirectly(const QByteArray& bytes, const THeifDecodeBound* bound, TTiles tiles = TTiles::Here)
{
    return fixtures::LibheifDecode(bytes, nullptr, bound, tiles).Error;
}

// Whether the bytes were written whole at that path.
bool Written(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// The size guard at its default while a test decodes, put back after.
class HeifDecoders : public ::testing::Test {
protected:
    void SetUp() override { settings::ImageResolutionMax = 50000000; }
    void TearDown() override { settings::ImageResolutionMax = mOld; }

private:
    int32_t mOld = settings::ImageResolutionMax.load();
};

// A HEIC photo, an AVIF one and a grid of four HEVC tiles each decode through the program's
// decoder at their size; libheif alone, outside any decode's bound, gets the decoders' refusal
// for each, tiles on libheif's own threads too, so every decoder it used was ours. Under a
// bound, on this thread or lent to libheif's threads, they decode, unless its side is too
// short for the coded pictures; a grid's tiles on libheif's threads without the loan are
// refused, as they run outside any scope.
TEST_F(HeifDecoders, LibheifDecodesEveryPictureWithOurs)
{
    TTestDir dir;
    const struct {
        const char* Name;
        std::function<bool(const QString&)> Make;
        QSize Size;
    } cases[] = {
        {"photo.heic", [](const QString& p) { return fixtures::WriteHeif(p, 200, 120); }, {200, 120}},
        {"photo.avif", [](const QString& p) { return fixtures::WriteAvif(p, 200, 120); }, {200, 120}},
        {"grid.heic",
         [](const QString& p) {
             const QByteArray grid = fixtures::GridHeif(2, 64, 128);
             return !grid.isEmpty() && Written(p, grid);
         },
         {128, 128}},
    };
    for (const auto& c : cases) {
        const QString path = dir.File(QString::fromLatin1(c.Name));
        ASSERT_TRUE(c.Make(path)) << c.Name;
        TPictureDecoder decoder;
        ASSERT_TRUE(decoder.Open(path, true)) << c.Name << ": " << decoder.ErrorText().toStdString();
        EXPECT_EQ(decoder.Read().size(), c.Size) << c.Name << ": " << decoder.ErrorText().toStdString();

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_NE(DecodeDirectly(bytes, nullptr).find(kRefusal), std::string::npos) << c.Name;
        const THeifDecodeBound wide{256, 1u << 20, 1u << 20}, tooShort{32, 1u << 20, 1u << 20};
        EXPECT_EQ(DecodeDirectly(bytes, &wide), "") << c.Name;
        EXPECT_NE(DecodeDirectly(bytes, &tooShort).find(kRefusal), std::string::npos) << c.Name;
        EXPECT_EQ(DecodeDirectly(bytes, &wide, TTiles::LentThreads), "") << c.Name;
        EXPECT_NE(DecodeDirectly(bytes, &tooShort, TTiles::LentThreads).find(kRefusal), std::string::npos) << c.Name;
        const bool tiled = std::string(c.Name) == "grid.heic";
        EXPECT_EQ(DecodeDirectly(bytes, &wide, TTiles::Threads).find(kRefusal) != std::string::npos, tiled) << c.Name;
    }
    // libheif lists its decoders by priority, the one it picks first.
    for (const auto& [format, name] : {std::pair{heif_compression_HEVC, kHevcDecoderName},
                                       std::pair{heif_compression_AV1, kAv1DecoderName}}) {
        const heif_decoder_descriptor* first = nullptr;
        ASSERT_EQ(heif_get_decoder_descriptors(format, &first, 1), 1);
        EXPECT_STREQ(heif_decoder_descriptor_get_id_name(first), name);
    }
}

// The units of a 64 x 64 picture, its SPS coding width x height (in another chroma format and
// bit depth when given), each behind its length and followed by its coded picture, as libheif
// pushes them; the picture `pictures` times.
QByteArray HevcStream(uint32_t width, uint32_t height, int pictures = 1, int chromaFormat = -1, int bitDepth = 0)
{
    fixtures::TUnits units;
    QByteArray slice;
    if (!fixtures::EncodedUnits(width, height, units, slice, chromaFormat, bitDepth)) return {};
    QByteArray stream;
    for (const auto& unit : units) stream += fixtures::Be32(uint32_t(unit.second.size())) + unit.second;
    return stream + slice.repeated(pictures);
}

// A 64 x 64 AV1 picture's units, its sequence header coding width x height, and its frame
// `frames` times, and `redundant` times more labelled a redundant frame header.
QByteArray Av1Stream(uint32_t width, uint32_t height, int frames = 1, int redundant = 0)
{
    const fixtures::TAv1Units units = fixtures::Av1Units(width, height);
    return units.Header.isEmpty() ? QByteArray()
                                  : units.Header + units.Frames.repeated(frames) +
                                        fixtures::AsRedundantHeaders(units.Frames).repeated(redundant);
}

constexpr char kManyPictures[] = "HEIF item holds more than one coded picture";

// Each decoder driven as libheif drives it, under a bound that lets a 64 x 64 picture of 4:2:0
// and its coding blocks through: a parameter set of one side too long, of 16384 x 12288, or of
// 64 x 64 at 4:4:4 and 12 bits (more bytes than the bound holds) is refused, each worded by its
// cause, and a stream of more than one picture; the decode makes nothing, and the process's
// peak stays where it was, while the largest picture alone would take 300 MB. A picture the
// file's sizes let through but the size guard does not is refused for the guard.
TEST_F(HeifDecoders, AStreamBeyondTheBoundIsRefusedBeforeItsPictureIsMade)
{
    const THeifDecodeBound bound{128, 64 * 64, 50000000, 64 * 64 * 4};
    const heif_decoder_plugin& hevc = HevcDecoderPlugin();
    const heif_decoder_plugin& av1 = Av1DecoderPlugin();
    const struct {
        const char* Name;
        const heif_decoder_plugin& Plugin;
        QByteArray Stream;
        const char* Refusal; // none: it decodes
    } cases[] = {
        {"hevc 64x64", hevc, HevcStream(64, 64), nullptr},
        {"hevc 16384x64", hevc, HevcStream(16384, 64), kRefusal},
        {"hevc 64x16384", hevc, HevcStream(64, 16384), kRefusal},
        {"hevc 16384x12288", hevc, HevcStream(16384, 12288), kRefusal},
        {"hevc 64x64 4:4:4 12-bit", hevc, HevcStream(64, 64, 1, 3, 12), kDeeper},
        {"hevc two pictures", hevc, HevcStream(64, 64, 2), kManyPictures},
        {"hevc eight pictures of 7008x7008", hevc, HevcStream(7008, 7008, 8), kRefusal},
        {"av1 64x64", av1, Av1Stream(64, 64), nullptr},
        {"av1 16384x12288", av1, Av1Stream(16384, 12288), kRefusal},
        {"av1 eight frames", av1, Av1Stream(64, 64, 8), kManyPictures},
        {"av1 seven frames as redundant headers", av1, Av1Stream(64, 64, 1, 7), kManyPictures},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.Stream.isEmpty()) << c.Name;
        const THeifDecodeScope scope(bound);
        const TPeakGrowth growth;
        ASSERT_TRUE(growth.Reset());
        void* decoder = nullptr;
        ASSERT_EQ(c.Plugin.new_decoder(&decoder).code, heif_error_Ok);
        const heif_error pushed = c.Plugin.push_data(decoder, c.Stream.constData(), size_t(c.Stream.size()));
        heif_image* image = nullptr;
        const heif_error decoded = c.Plugin.decode_image(decoder, &image);
        c.Plugin.free_decoder(decoder);
        const int64_t grewKb = growth.Kb();
        RecordProperty(std::string("peak_growth_kb_") + c.Name, std::to_string(grewKb));
        if (c.Refusal) {
            // HEVC refuses as the units are pushed, AV1 when the run is decoded.
            if (pushed.code != heif_error_Ok) {
                EXPECT_STREQ(pushed.message, c.Refusal) << c.Name;
            }
            EXPECT_STREQ(decoded.message, c.Refusal) << c.Name;
            EXPECT_EQ(image, nullptr) << c.Name;
            // The sanitizer build's shadow and quarantine add to its peak.
            EXPECT_LT(grewKb, (kSanitized ? 64 : 16) * 1024) << c.Name;
        } else {
            EXPECT_EQ(pushed.code, heif_error_Ok) << c.Name << ": " << pushed.message;
            EXPECT_EQ(decoded.code, heif_error_Ok) << c.Name << ": " << decoded.message;
            ASSERT_NE(image, nullptr) << c.Name;
            EXPECT_EQ(heif_image_get_width(image, heif_channel_Y), 64) << c.Name;
            EXPECT_EQ(heif_image_get_height(image, heif_channel_Y), 64) << c.Name;
        }
        if (image) heif_image_release(image);
    }
    const THeifDecodeBound guarded{16384 + 64, ~uint64_t(0), 64 * 64};
    for (const auto& [plugin, stream] : {std::pair<const heif_decoder_plugin&, QByteArray>{hevc, HevcStream(128, 128)},
                                         {av1, Av1Stream(128, 128)}}) {
        const THeifDecodeScope scope(guarded);
        void* decoder = nullptr;
        ASSERT_EQ(plugin.new_decoder(&decoder).code, heif_error_Ok);
        plugin.push_data(decoder, stream.constData(), size_t(stream.size()));
        heif_image* image = nullptr;
        EXPECT_STREQ(plugin.decode_image(decoder, &image).message, kBeyondGuard) << plugin.get_plugin_name();
        plugin.free_decoder(decoder);
        if (image) heif_image_release(image);
    }
}

// Peak signal to noise of b against a over their red, green and blue; 0 when their sizes differ,
// 100 when they are the same.
double Psnr(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull()) return 0;
    double squares = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            for (const int shift : {16, 8, 0}) {
                const double d = double(p[x] >> shift & 0xFF) - double(q[x] >> shift & 0xFF);
                squares += d * d;
            }
    }
    const double mean = squares / (3.0 * a.width() * a.height());
    return mean == 0 ? 100 : 10 * std::log10(255.0 * 255.0 / mean);
}

// A photo of smooth colours, its alpha a slope when asked, painted row by row.
QImage SmoothPhoto(int width, int height, bool alpha)
{
    QImage photo(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = qRgba(x * 7 % 256, y * 5 % 256, (x + y) / 3 % 256, alpha ? 64 + (x + 2 * y) % 192 : 255);
    }
    return photo;
}

// Honest photos decode to the pixels libheif's own decoders give them (its converter's): x265
// streams in BT.709 at full and at limited range without a colr box, in the colours the
// stream tells; and an AVIF written by ffmpeg with libaom, with its colr box and without,
// whose full sequence header gives its sides 10 and 9 bits: it counts as its own 520 x 260,
// not the 1024 x 512 those bits could hold, under a size guard between the two. A photo whose
// sides are not whole 8-pixel blocks (but even, as the encoder codes 4:2:0), just under the
// guard, decodes though its coded picture, padded to those blocks, is over it; one just over
// the guard is refused.
TEST_F(HeifDecoders, HonestPicturesDecodeToTheReferenceDecodersPixels)
{
    TTestDir dir;
    const QImage underGuard = SmoothPhoto(610, 406, false), overGuard = SmoothPhoto(612, 406, false);
    const struct {
        const char* Name;
        QByteArray Bytes;
        const char* Reference;
        QSize Size, Coded;
        int32_t Guard;
        const char* Error; // at its open; none: it decodes
    } cases[] = {
        {"full_x265.heic", StreamHeif(SourceFixture("hevc-full-range-64x64.hevc")), "libde265", {64, 64}, {64, 64},
         50000000, nullptr},
        {"limited_x265.heic", StreamHeif(SourceFixture("hevc-limited-range-64x64.hevc")), "libde265", {64, 64},
         {64, 64}, 50000000, nullptr},
        {"ffmpeg.avif", SourceFixture("avif-ffmpeg-full-header-520x260.avif"), "dav1d", {520, 260}, {520, 260}, 150000,
         nullptr},
        {"ffmpeg_without_colr.avif", WithoutColr(SourceFixture("avif-ffmpeg-full-header-520x260.avif")), "dav1d",
         {520, 260}, {520, 260}, 150000, nullptr},
        {"610x406 under a guard of 248000.heic", fixtures::EncodedHeif(underGuard), "libde265", {610, 406},
         {616, 408}, 248000, nullptr},
        {"612x406 over a guard of 248000.heic", fixtures::EncodedHeif(overGuard), "libde265", {612, 406},
         {616, 408}, 248000, "HEIF canvas larger than the largest picture allowed"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.Bytes.isEmpty()) << c.Name;
        settings::ImageResolutionMax = c.Guard;
        EXPECT_EQ(HeifLargestCodedArea(reinterpret_cast<const uint8_t*>(c.Bytes.constData()), uint64_t(c.Bytes.size())),
                  uint64_t(c.Coded.width()) * uint64_t(c.Coded.height()))
            << c.Name;
        const QString path = dir.File(QString::fromLatin1(c.Name));
        ASSERT_TRUE(Written(path, c.Bytes)) << c.Name;
        TPictureDecoder decoder;
        ASSERT_EQ(decoder.Open(path, true), c.Error == nullptr) << c.Name << ": " << decoder.ErrorText().toStdString();
        if (c.Error) {
            EXPECT_EQ(decoder.ErrorText().toStdString(), c.Error) << c.Name;
            continue;
        }
        const QImage ours = decoder.ReadArgb32();
        ASSERT_EQ(ours.size(), c.Size) << c.Name << ": " << decoder.ErrorText().toStdString();
        const QImage reference = DecodedBy(c.Bytes, c.Reference);
        ASSERT_EQ(reference.size(), c.Size) << c.Name;
        EXPECT_GE(Psnr(reference, ours), 45) << c.Name;
    }
}

// A grid of tiles whose x265 stream tells its colours only in the stream, at limited range,
// decodes in those colours: each tile as libheif's own decoder gives the stream alone.
TEST_F(HeifDecoders, AGridOfStreamColouredTilesDecodesInTheirColours)
{
    const QByteArray single = StreamHeif(SourceFixture("hevc-limited-range-64x64.hevc"));
    const fixtures::TEncodedTile tile = fixtures::TileOf(single);
    ASSERT_FALSE(tile.Slice.isEmpty());
    const QByteArray grid = fixtures::GridHeif(2, 64, 128, {}, 0, 0, 0, 0, tile);
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("grid.heic"));
    ASSERT_TRUE(Written(path, grid));
    TPictureDecoder decoder;
    ASSERT_TRUE(decoder.Open(path, true)) << decoder.ErrorText().toStdString();
    const QImage ours = decoder.ReadArgb32();
    ASSERT_EQ(ours.size(), QSize(128, 128)) << decoder.ErrorText().toStdString();
    const QImage reference = DecodedBy(single, "libde265");
    ASSERT_EQ(reference.size(), QSize(64, 64));
    for (const QPoint corner : {QPoint(0, 0), QPoint(64, 0), QPoint(0, 64), QPoint(64, 64)})
        EXPECT_GE(Psnr(reference, ours.copy(QRect(corner, QSize(64, 64)))), 45) << corner.x() << "," << corner.y();
}

// A photo written as phones write it, a grid of tiles each coding its own part (the right and
// bottom ones past the photo's edge), decodes in the program to the photo's size and pixels:
// libheif's own, whether its tiles went side by side or, while decodes of another bound hold
// the loan to libheif's threads, one after another. Decodes of one bound share the loan.
TEST_F(HeifDecoders, AGridPhotoDecodesToThePhoto)
{
    QImage photo(700, 500, QImage::Format_RGB888);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb(x * 255 / 700, y * 255 / 500, int(128 + 100 * std::sin((x + 2 * y) / 90.0))));
    const QByteArray bytes = fixtures::GridPhotoHeif(photo, 256);
    ASSERT_FALSE(bytes.isEmpty());
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("grid.heic"));
    ASSERT_TRUE(Written(path, bytes));
    const auto decode = [&] {
        TPictureDecoder decoder;
        EXPECT_TRUE(decoder.Open(path, false)) << decoder.ErrorText().toStdString();
        EXPECT_EQ(decoder.Size(), photo.size());
        const QImage picture = decoder.Read();
        EXPECT_EQ(picture.size(), photo.size()) << decoder.ErrorText().toStdString();
        return picture;
    };
    const QImage sideBySide = decode();
    EXPECT_GE(Psnr(photo.convertToFormat(QImage::Format_RGB32), sideBySide), 30);
    const THeifDecodeBound bound{1024, 1u << 20, 1u << 20};
    EXPECT_EQ(sideBySide, DecodedBy(bytes, nullptr, &bound).convertToFormat(QImage::Format_RGB32));
    const THeifDecodeBound other{2048, 1u << 20, 1u << 20};
    {
        const THeifTileThreads held(bound);
        ASSERT_TRUE(held.Lent());
        EXPECT_TRUE(THeifTileThreads(bound).Lent());
        EXPECT_FALSE(THeifTileThreads(other).Lent());
        EXPECT_EQ(decode(), sideBySide);
    }
    EXPECT_TRUE(THeifTileThreads(other).Lent());
    // The tiles hidden behind the grid: one picture to show.
    const std::unique_ptr<heif_context, THeifContextFree> context(heif_context_alloc());
    ASSERT_EQ(heif_context_read_from_memory_without_copy(context.get(), bytes.constData(), size_t(bytes.size()), nullptr)
                  .code,
              heif_error_Ok);
    EXPECT_EQ(heif_context_get_number_of_top_level_images(context.get()), 1);
}

// A grid's tiles decoded side by side take no more together than the bound of one picture's
// bytes: four tiles of 2048 x 2048 on a canvas of 16.8 Mpx, the size guard's, go one at a
// time, so the decode peaks within its canvas (libheif's planes and the picture made of them,
// 7 bytes a pixel) and that bound (4 bytes a pixel of the guard), where all four at once
// took 60 MB more. Two such grids decoded at once each keep to theirs.
TEST_F(HeifDecoders, AGridsTilesInFlightStayWithinTheBound)
{
    constexpr int kSide = 4096;
    constexpr int64_t kPixels = int64_t(kSide) * kSide;
    settings::ImageResolutionMax = int32_t(kPixels);
    const QByteArray bytes = fixtures::GridHeif(2, kSide / 2, kSide);
    ASSERT_FALSE(bytes.isEmpty());
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("grid.heic"));
    ASSERT_TRUE(Written(path, bytes));
    const auto decode = [&] {
        TPictureDecoder decoder;
        return decoder.Open(path, false) ? decoder.Read() : QImage();
    };
    const int64_t boundKb = (7 * kPixels + 4 * kPixels) / 1024;
    QImage alone;
    {
        const TPeakGrowth growth;
        ASSERT_TRUE(growth.Reset());
        alone = decode();
        RecordProperty("peak_growth_kb_alone", std::to_string(growth.Kb()));
        ASSERT_EQ(alone.size(), QSize(kSide, kSide));
        // The sanitizer build's shadow and quarantine add to its peak.
        if (!kSanitized) {
            EXPECT_LE(growth.Kb(), boundKb);
        }
    }
    QImage first, second;
    {
        const TPeakGrowth growth;
        ASSERT_TRUE(growth.Reset());
        std::thread other([&] { second = decode(); });
        first = decode();
        other.join();
        RecordProperty("peak_growth_kb_two", std::to_string(growth.Kb()));
        if (!kSanitized) {
            EXPECT_LE(growth.Kb(), 2 * boundKb);
        }
    }
    EXPECT_EQ(first, alone);
    EXPECT_EQ(second, alone);
}

// Honest grids near the size guard, cut into tiles as phones and cameras cut them (the last
// row and column reaching past the photo, so that the tiles together are over the guard),
// decode in the program to the pixels libheif gives them: photos of 3:2, 16:9 and a panorama
// of 8:1 within a guard of 5 Mpx, 4.2 Mpx at 4:4:4 and 12 bits (six bytes a pixel in its
// planes), and a photo with an alpha grid. Tiles of 256, the smallest a tile is counted as,
// under the smallest guard whose whole tiles are more than a small grid may cost: the same
// checks as full-size photos in tiles of 512 under 50 Mpx meet, which bench_heif_grid decodes
// (`compare`). libheif hands a grid's tiles to the decoder of highest priority, ours,
// whatever it is asked for: its own decoder gives each tile alone the same pixels.
TEST_F(HeifDecoders, HonestGridsNearTheGuardDecodeToLibheifsPixels)
{
    constexpr int kTile = 256;
    settings::ImageResolutionMax = 5000000;
    const struct {
        const char* Name;
        int Width, Height;
        fixtures::TGridCoding Coding;
    } cases[] = {
        {"2732x1821.heic", 2732, 1821, {8, false, false, 2}},
        {"2975x1673.heic", 2975, 1673, {8, false, false, 2}},
        {"6324x790.heic", 6324, 790, {8, false, false, 2}},
        {"2050x2050_444_12bit.heic", 2050, 2050, {12, true, false, 2}},
        {"1024x768_alpha.heic", 1024, 768, {8, false, true, 2}},
    };
    TTestDir dir;
    for (const auto& c : cases) {
        const QSize size(c.Width, c.Height);
        const QByteArray bytes =
            fixtures::GridPhotoHeif(SmoothPhoto(size.width(), size.height(), c.Coding.Alpha), kTile, c.Coding);
        ASSERT_FALSE(bytes.isEmpty()) << c.Name;
        const QString path = dir.File(QString::fromLatin1(c.Name));
        ASSERT_TRUE(Written(path, bytes)) << c.Name;
        QImage ours;
        {
            TPictureDecoder decoder;
            ASSERT_TRUE(decoder.Open(path, false)) << c.Name << ": " << decoder.ErrorText().toStdString();
            ours = decoder.ReadArgb32();
            ASSERT_EQ(ours.size(), size) << c.Name << ": " << decoder.ErrorText().toStdString();
        }
        const THeifDecodeBound unbound{32768, ~uint64_t(0), ~uint64_t(0)};
        const fixtures::TLibheifDecode reference = fixtures::LibheifDecode(bytes, nullptr, &unbound, TTiles::LentThreads);
        ASSERT_EQ(reference.Picture.size(), size) << c.Name << ": " << reference.Error;
        EXPECT_EQ(qAlpha(ours.pixel(0, 0)), c.Coding.Alpha ? 64 : 255) << c.Name;
        EXPECT_TRUE(ours == reference.Picture.convertToFormat(ours.format())) << c.Name;
        // The tiles coded apart, and their alpha's (ids from 1, the alpha's after the colour's),
        // shown rather than hidden: libheif decodes only pictures it shows alone.
        QByteArray shown = bytes;
        shown.replace(QByteArray("infe\x02\0\0\x01", 8), QByteArray("infe\x02\0\0\0", 8));
        const auto tiles = heif_item_id(((size.width() + kTile - 1) / kTile) * ((size.height() + kTile - 1) / kTile));
        const heif_item_id distinct = std::min(tiles, heif_item_id(c.Coding.Distinct));
        for (heif_item_id layer = 0; layer < (c.Coding.Alpha ? 2u : 1u); ++layer) {
            for (heif_item_id id = layer * tiles + 1; id <= layer * tiles + distinct; ++id) {
                const fixtures::TLibheifDecode own = fixtures::LibheifDecode(shown, "libde265", nullptr, TTiles::Here, id);
                const fixtures::TLibheifDecode tile = fixtures::LibheifDecode(shown, nullptr, &unbound, TTiles::Here, id);
                ASSERT_EQ(own.Picture.size(), QSize(kTile, kTile)) << c.Name << " tile " << id << ": " << own.Error;
                EXPECT_TRUE(tile.Picture == own.Picture) << c.Name << " tile " << id << ": " << tile.Error;
            }
        }
    }
}

// A single picture coded at 4:4:4 and 12 bits, six bytes a pixel in its planes, as avifenc
// writes a 16-bit PNG by default, is decoded whenever its pixels are within the guard: the
// decoders are handed a bound of those bytes, not of the 8-bit picture it becomes. One beyond
// the guard is refused for its size. The sanitizer build decodes them at a quarter of their
// sides, under a guard a sixteenth as large.
TEST_F(HeifDecoders, ADeepPictureWithinTheGuardIsDecodedAtItsDepth)
{
    const uint32_t scale = kSanitized ? 4 : 1;
    settings::ImageResolutionMax = int32_t(50000000 / (scale * scale));
    TTestDir dir;
    const struct {
        const char* Name;
        uint32_t Width, Height;
        const char* Error; // at its open; none: it opens and decodes at its size
    } cases[] = {
        // Sides of whole 8-pixel blocks, as the fixture's stream codes them uncropped.
        {"36 Mpx", 6000 / scale / 8 * 8, 6000 / scale / 8 * 8, nullptr},
        {"51.8 Mpx", 7200 / scale, 7200 / scale, "HEIF canvas larger than the largest picture allowed"},
    };
    for (const auto& c : cases) {
        fixtures::TUnits units;
        QByteArray slice;
        ASSERT_TRUE(fixtures::EncodedUnits(c.Width, c.Height, units, slice, 3, 12)) << c.Name;
        QByteArray bytes = fixtures::HevcItemsHeif(units, slice, nullptr, c.Width, c.Height);
        // Its configuration tells the stream's chroma format and depths, as an encoder's does.
        const qsizetype hvcc = bytes.indexOf("hvcC") + 4;
        ASSERT_GT(hvcc, 4) << c.Name;
        bytes.replace(hvcc + 16, 3, QByteArray("\xFF\xFC\xFC", 3));
        const QString path = dir.File(QString::fromLatin1(c.Name) + QStringLiteral(".heic"));
        ASSERT_TRUE(Written(path, bytes)) << c.Name;
        TPictureDecoder decoder;
        ASSERT_EQ(decoder.Open(path, false), c.Error == nullptr) << c.Name << ": " << decoder.ErrorText().toStdString();
        if (c.Error) {
            EXPECT_EQ(decoder.ErrorText().toStdString(), c.Error) << c.Name;
            continue;
        }
        EXPECT_EQ(decoder.Read().size(), QSize(int(c.Width), int(c.Height))) << c.Name << ": "
                                                                             << decoder.ErrorText().toStdString();
    }
}

// The bound is met by a picture within a coding block of the coded size the checks found, on
// each side, up to its longest side and the pixel limit.
TEST_F(HeifDecoders, ABoundLetsThroughItsCodedSizePaddedToTheBlocks)
{
    const THeifDecodeBound bound{4096 + 64, 4032 * 3024, 13000000};
    const struct {
        uint64_t Width, Height;
        bool Fits;
    } cases[] = {
        {4032, 3024, true},  {4032 + 64, 3024 + 64, true}, {4032 + 65, 3024 + 64, false},
        {4160, 64, true},    {4161, 64, false},            {3024, 4032, true},
        {0, 64, false},      {64, 0, false},               {4160, 4160, false},
    };
    for (const auto& c : cases) EXPECT_EQ(bound.Fits(c.Width, c.Height, 64), c.Fits) << c.Width << "x" << c.Height;
    const THeifDecodeBound tight{4160, 4032 * 3024, 4032 * 3024};
    EXPECT_TRUE(tight.Fits(4032, 3024, 64));
    EXPECT_FALSE(tight.Fits(4032 + 64, 3024 + 64, 64));
    EXPECT_FALSE(THeifDecodeBound{}.Fits(64, 64, 64));
    // Against the guard, each side may be cut by less than one of the smallest blocks it is
    // coded in: 1222 x 818 coded in blocks of 8 is 1224 x 824.
    const THeifDecodeBound guarded{2048, ~uint64_t(0), 1000000};
    EXPECT_TRUE(guarded.Fits(1224, 824, 64, 8));
    EXPECT_FALSE(guarded.Fits(1232, 824, 64, 8));
    EXPECT_FALSE(guarded.Fits(1224, 824, 64));
    // Its planes likewise: six bytes a pixel of what it shows.
    const TCodedPicture deep{1224, 824, 1224 * 824 * 6, 8};
    EXPECT_TRUE((THeifDecodeBound{2048, ~uint64_t(0), 1000000, 6000000}.Fits(deep, 64)));
    EXPECT_FALSE((THeifDecodeBound{2048, ~uint64_t(0), 1000000, 5000000}.Fits(deep, 64)));
}

} // namespace

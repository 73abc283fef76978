// libheif hands every HEVC and AV1 picture it decodes to the program's own decoders, a grid's
// tiles too, and those hold each coded picture to the bound of the decode under way: a
// parameter set beyond it is refused before the decoder allocates the picture it codes.
#include "../metadata/HeifFixture.h"
#include "../metadata/HeifGridFixture.h"
#include "../metadata/HevcUnitsFixture.h"
#include "image/HeifDecoders.h"
#include "image/PictureDecoder.h"
#include "settings/Settings.h"
#include "support/Patience.h"
#include "support/ProcessMemory.h"
#include "support/TempDir.h"

#include <QFile>

#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

constexpr char kRefusal[] = "HEIF picture coded larger than its file lets it be";

struct THeifContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};

// The primary picture of the file decoded by libheif alone, under `bound` when given: the
// error's message, empty when it decoded.
std::string DecodeDirectly(const QByteArray& bytes, const THeifDecodeBound* bound)
{
    const std::unique_ptr<heif_context, THeifContextFree> context(heif_context_alloc());
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), bytes.constData(),
                                                                  size_t(bytes.size()), nullptr);
    heif_image_handle* handle = nullptr;
    if (error.code == heif_error_Ok) error = heif_context_get_primary_image_handle(context.get(), &handle);
    if (error.code != heif_error_Ok) return error.message;
    // Under a bound, as the program decodes: every decoder made on this thread.
    if (bound) heif_context_set_max_decoding_threads(context.get(), 0);
    heif_image* image = nullptr;
    {
        std::unique_ptr<THeifDecodeScope> scope(bound ? new THeifDecodeScope(*bound) : nullptr);
        error = heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
    }
    if (image) heif_image_release(image);
    heif_image_handle_release(handle);
    return error.code == heif_error_Ok ? std::string() : std::string(error.message);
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
// bound, on this thread, they decode, unless its side is too short for the coded pictures.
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
             QFile file(p);
             return !grid.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(grid) == grid.size();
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
    }
    // libheif lists its decoders by priority, the one it picks first.
    for (const auto& [format, name] : {std::pair{heif_compression_HEVC, kHevcDecoderName},
                                       std::pair{heif_compression_AV1, kAv1DecoderName}}) {
        const heif_decoder_descriptor* first = nullptr;
        ASSERT_EQ(heif_get_decoder_descriptors(format, &first, 1), 1);
        EXPECT_STREQ(heif_decoder_descriptor_get_id_name(first), name);
    }
}

// The units of a 64 x 64 picture, its SPS coding width x height, each behind its length and
// followed by its coded picture, as libheif pushes them.
QByteArray HevcStream(uint32_t width, uint32_t height)
{
    fixtures::TUnits units;
    QByteArray slice;
    if (!fixtures::EncodedUnits(width, height, units, slice)) return {};
    QByteArray stream;
    for (const auto& unit : units) stream += fixtures::Be32(uint32_t(unit.second.size())) + unit.second;
    return stream + slice;
}

// The HEVC decoder driven as libheif drives it, under a bound that lets the 64 x 64 picture and
// its coding blocks through: a parameter set of one side too long, or of 16384 x 12288, is
// refused as it is pushed, and the decode that follows makes nothing; the process's peak
// stays where it was, while that picture alone would take 300 MB.
TEST_F(HeifDecoders, AParameterSetBeyondTheBoundIsRefusedBeforeThePictureIsMade)
{
    const THeifDecodeBound bound{128, 64 * 64, 50000000};
    const heif_decoder_plugin& plugin = HevcDecoderPlugin();
    const struct {
        uint32_t Width, Height;
        bool Refused;
    } cases[] = {{64, 64, false}, {16384, 64, true}, {64, 16384, true}, {16384, 12288, true}};
    for (const auto& c : cases) {
        const QByteArray stream = HevcStream(c.Width, c.Height);
        ASSERT_FALSE(stream.isEmpty());
        const THeifDecodeScope scope(bound);
        const TPeakGrowth growth;
        ASSERT_TRUE(growth.Reset());
        void* decoder = nullptr;
        ASSERT_EQ(plugin.new_decoder(&decoder).code, heif_error_Ok);
        const heif_error pushed = plugin.push_data(decoder, stream.constData(), size_t(stream.size()));
        heif_image* image = nullptr;
        const heif_error decoded = plugin.decode_image(decoder, &image);
        plugin.free_decoder(decoder);
        const int64_t grewKb = growth.Kb();
        RecordProperty("peak_growth_kb_" + std::to_string(c.Width) + "x" + std::to_string(c.Height),
                       std::to_string(grewKb));
        if (c.Refused) {
            EXPECT_STREQ(pushed.message, kRefusal) << c.Width << "x" << c.Height;
            EXPECT_STREQ(decoded.message, kRefusal) << c.Width << "x" << c.Height;
            EXPECT_EQ(image, nullptr);
            // The sanitizer build's shadow and quarantine add to its peak.
            EXPECT_LT(grewKb, (kSanitized ? 64 : 16) * 1024) << c.Width << "x" << c.Height;
        } else {
            EXPECT_EQ(pushed.code, heif_error_Ok) << pushed.message;
            EXPECT_EQ(decoded.code, heif_error_Ok) << decoded.message;
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(heif_image_get_width(image, heif_channel_Y), 64);
            EXPECT_EQ(heif_image_get_height(image, heif_channel_Y), 64);
        }
        if (image) heif_image_release(image);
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
}

} // namespace

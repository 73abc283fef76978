// The picture size guards, read against the two settings.
#include "image/ImageSizeGuards.h"

#include "../metadata/HeifGridFixture.h"
#include "metadata/FileKind.h"
#include "metadata/RawLibrary.h"
#include "settings/Settings.h"
#include "support/JpegFixture.h"
#include "support/TempDir.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Sets the two settings for one test and puts the old values back.
struct SizeSettings {
    int32_t OldMin = settings::ImageSizeMin.load();
    int32_t OldMax = settings::ImageResolutionMax.load();
    SizeSettings(int32_t minimum, int32_t maximum)
    {
        settings::ImageSizeMin = minimum;
        settings::ImageResolutionMax = maximum;
    }
    ~SizeSettings()
    {
        settings::ImageSizeMin = OldMin;
        settings::ImageResolutionMax = OldMax;
    }
};

TEST(ScanFileImage, SizeGuards)
{
    const struct {
        int32_t Min, Max, Width, Height;
        bool Small, Large;
    } cases[] = {
        // The fixed bound of 24 holds whatever the setting says.
        {8, 50000000, 24, 24, false, false},
        {8, 50000000, 23, 4000, true, false},
        {8, 50000000, 4000, 23, true, false},
        {0, 50000000, 16, 16, true, false},
        // The setting, strictly.
        {100, 50000000, 99, 500, true, false},
        {100, 50000000, 500, 99, true, false},
        {100, 50000000, 100, 100, false, false},
        // Exactly the maximum passes; the product never wraps.
        {8, 50000000, 7071, 7071, false, false},
        {8, 50000000, 7072, 7072, false, true},
        {8, 50000000, 50000, 50000, false, true},
        {8, 50000000, 65536, 65536, false, true},
        {8, 2147483647, 46341, 46341, false, true},
        {8, 2147483647, 46340, 46340, false, false},
        {8, 100, 10, 10, true, false},
        {8, 100, 10, 11, true, true},
        // Negative sides are small, never large.
        {8, 50000000, -1, 100, true, false},
    };
    for (const auto& c : cases) {
        SizeSettings settings(c.Min, c.Max);
        EXPECT_EQ(IsImageTooSmall(c.Width, c.Height), c.Small) << c.Min << " " << c.Width << "x" << c.Height;
        EXPECT_EQ(IsImageTooLarge(c.Width, c.Height), c.Large) << c.Max << " " << c.Width << "x" << c.Height;
    }
}

// A camera raw file whose header LibRaw would read as this size.
class TRawOfSize final : public IRawLibrary {
public:
    TRawOfSize() { SetRawLibrary(this); }
    ~TRawOfSize() override { SetRawLibrary(nullptr); }
    bool ReadHeader(const QString&, TRawHeader& header) override
    {
        header.Width = Width;
        header.Height = Height;
        return Width != 0;
    }
    bool ReadPreview(const QString&, TRawPreview&, bool) override { return false; }
    uint32_t Width = 0;
    uint32_t Height = 0;
};

// A Photoshop file's header declaring width x height, and nothing after it.
QByteArray PsdHeader(uint32_t width, uint32_t height)
{
    QByteArray header("8BPS\0\x01", 6);
    header += QByteArray(6, '\0');
    header += fixtures::Be16(3) + fixtures::Be32(height) + fixtures::Be32(width) + fixtures::Be16(8) +
              fixtures::Be16(3) + fixtures::Be32(0) + fixtures::Be32(0);
    return header;
}

// The size of a picture file comes from the reader the search decodes its format with, read
// without decoding: a HEIF picture's from libheif (Qt has no reader for it), a camera raw
// file's from LibRaw, a Photoshop file's from its own header; more bytes than the limit is too
// large whatever the content.
TEST(ScanFileImage, APictureFileIsTooLargeByTheSizeItsOwnDecoderReads)
{
    SizeSettings sizes(8, 50000000);
    struct TByteLimit {
        const int32_t Bytes = settings::ImageFileSizeMax.exchange(100000000);
        ~TByteLimit() { settings::ImageFileSizeMax = Bytes; }
    } byteLimit;
    TRawOfSize raw;
    const TTestDir dir;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.File(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    const QByteArray hugeHeif = fixtures::GridHeif(1, 64, 16384, {}, 0, 12288);
    ASSERT_FALSE(hugeHeif.isEmpty());
    ASSERT_TRUE(write(QStringLiteral("huge.heic"), hugeHeif));
    ASSERT_TRUE(fixtures::WriteHeif(dir.File(QStringLiteral("small.heic")), 64, 48));
    ASSERT_GT(fixtures::WriteDeclaringJpeg(dir.File(QStringLiteral("huge.jpg")), 12000, 6750), 0);
    ASSERT_GT(fixtures::WriteDeclaringJpeg(dir.File(QStringLiteral("fits.jpg")), 7000, 7000), 0);
    ASSERT_TRUE(write(QStringLiteral("huge.psd"), PsdHeader(10000, 6000)));
    ASSERT_TRUE(write(QStringLiteral("fits.psd"), PsdHeader(6000, 4000)));
    ASSERT_TRUE(write(QStringLiteral("photo.raf"), QByteArray(64, 'r')));
    struct TCase {
        const char* Name;
        const char* File;
        uint8_t Code;
        std::function<void()> Arrange;
        uint64_t Bytes;
        bool TooLarge;
    };
    const std::function<void()> none = [] {};
    const TCase cases[] = {
        {"HEIF declaring 16384 x 12288", "huge.heic", formatcode::kHeif, none, 600, true},
        {"HEIF content whatever its code", "huge.heic", 0, none, 600, true},
        {"HEIF of 64 x 48", "small.heic", formatcode::kHeif, none, 600, false},
        {"JPEG declaring 12000 x 6750", "huge.jpg", formatcode::kJpeg, none, 600, true},
        {"JPEG declaring 7000 x 7000", "fits.jpg", formatcode::kJpeg, none, 600, false},
        {"Photoshop declaring 10000 x 6000", "huge.psd", formatcode::kPhotoshop, none, 600, true},
        {"Photoshop declaring 6000 x 4000", "fits.psd", formatcode::kPhotoshop, none, 600, false},
        {"raw of 12000 x 8000", "photo.raf", formatcode::kCameraRaw, [&] { raw.Width = 12000, raw.Height = 8000; },
         600, true},
        {"raw of 6000 x 4000", "photo.raf", formatcode::kCameraRaw, [&] { raw.Width = 6000, raw.Height = 4000; },
         600, false},
        {"raw LibRaw does not read", "photo.raf", formatcode::kCameraRaw, [&] { raw.Width = 0; }, 600, false},
        {"one byte over the byte limit", "fits.jpg", formatcode::kJpeg, none, 100000001, true},
        {"no such file", "gone.heic", formatcode::kHeif, none, 600, false},
    };
    for (const TCase& c : cases) {
        c.Arrange();
        EXPECT_EQ(IsPictureFileTooLarge(dir.File(QString::fromLatin1(c.File)), c.Bytes, c.Code), c.TooLarge) << c.Name;
    }
}

} // namespace

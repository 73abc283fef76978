// The TIFF pictures whose alpha Qt's reader drops reach the program with it: grey, palette and
// CMYK pictures with an alpha sample, in each way their samples may be stored.
#include "image/ImageSizeGuards.h"
#include "image/PictureDecoder.h"
#include "pools/PictureFiles.h"
#include "settings/Settings.h"
#include "support/ForkedReport.h"
#include "support/Patience.h"
#include "support/ProcessMemory.h"
#include "support/TempDir.h"

#include <QFile>
#include <QImage>
#include <QTransform>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// A sample of 8 or 16 bits that varies from pixel to pixel, in the low byte of a 16-bit one too.
uint32_t Sample(int x, int y, int salt, int bits)
{
    const auto high = uint32_t(x * 131 + y * 71 + x * y * salt + salt * 40) % 256;
    return bits == 8 ? high : high << 8 | uint32_t(x * 7 + y * 13 + salt) % 256;
}

// The palette's 16-bit red, green and blue entries.
std::vector<uint16_t> ColourMap()
{
    std::vector<uint16_t> map(3 * 256);
    for (int i = 0; i < 256; ++i) {
        map[size_t(i)] = uint16_t(i * 257);
        map[size_t(256 + i)] = uint16_t((255 - i) * 257);
        map[size_t(512 + i)] = uint16_t(i * 3 % 256 * 257);
    }
    return map;
}

// The samples of each pixel (colour, then alpha) and the picture they make in 8-bit ARGB,
// premultiplied when the alpha is associated.
struct TSamples {
    pictures::TTiffLayout Layout;
    std::vector<uint32_t> At(int x, int y) const
    {
        const int bits = Layout.Bits;
        const uint32_t max = (1u << bits) - 1, alpha = Sample(x, y, 5, bits);
        std::vector<uint32_t> samples;
        for (int k = 0; k < (Layout.Photometric == 5 ? 4 : 1); ++k) samples.push_back(Sample(x, y, k + 1, bits));
        if (Layout.Alpha == 1) samples[0] = samples[0] * alpha / max;
        samples.push_back(alpha);
        return samples;
    }
    QImage Expected(int width, int height) const
    {
        const std::vector<uint16_t> map = ColourMap();
        QImage p(width, height, Layout.Alpha == 1 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::vector<uint32_t> s = At(x, y);
                for (uint32_t& v : s) v = Layout.Bits == 8 ? v * 257 : v; // 16 bits each
                uint32_t rgb[3] = {s[0], s[0], s[0]};
                if (Layout.Photometric == 0) rgb[0] = rgb[1] = rgb[2] = 65535 - s[0];
                if (Layout.Photometric == 3)
                    for (int c = 0; c < 3; ++c) rgb[c] = map[size_t(256 * c) + (s[0] >> 8)];
                if (Layout.Photometric == 5)
                    for (int c = 0; c < 3; ++c) rgb[c] = (65535 - s[size_t(c)]) * (65535 - s[3]) / 65535;
                const uint32_t alpha = s.back();
                p.setPixel(x, y, qRgba(int(rgb[0] >> 8), int(rgb[1] >> 8), int(rgb[2] >> 8), int(alpha >> 8)));
            }
        return p;
    }
};

// The largest difference of two pictures' channels in 8-bit ARGB; 256 when their sizes differ.
int Difference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull()) return 256;
    const QImage p = a.convertToFormat(QImage::Format_ARGB32), q = b.convertToFormat(QImage::Format_ARGB32);
    int most = 0;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            for (const int shift : {0, 8, 16, 24}) {
                const int a8 = int(p.pixel(x, y) >> shift & 0xFF), b8 = int(q.pixel(x, y) >> shift & 0xFF);
                most = std::max(most, std::abs(a8 - b8));
            }
    return most;
}

// Each kind and storing decodes to its pixels with their alpha, at 8 bits and at 16 (as 64-bit
// RGBA), turned as its orientation says when the caller asks; the pictures cross strips of 7
// rows and tiles of 16, tiles reach past the picture, a first extra sample marked unspecified
// is the alpha, and the largest pictures fill LZW's table more than once.
TEST(TiffAlpha, EveryKindWithAnAlphaSampleIsReadWithIt)
{
    using pictures::TTiffLayout;
    const struct {
        const char* Name;
        TTiffLayout Layout;
        int Width = 37, Height = 23;
    } cases[] = {
        {"grey, 8 bits", {1, 8, 2, 1}},
        {"grey, 16 bits, big-endian, Deflate, differences", {1, 16, 2, 8, true, false, false, false}},
        {"white as zero, 8 bits, PackBits", {0, 8, 2, 32773}},
        {"grey premultiplied, 8 bits, LZW", {1, 8, 1, 5}},
        {"grey, 16 bits, LZW, differences, planes, tiles", {1, 16, 2, 5, true, true, true}},
        {"grey, 8 bits, LZW, 300 x 200", {1, 8, 2, 5}, 300, 200},
        {"palette, 8 bits, LZW", {3, 8, 2, 5}},
        {"CMYK, 8 bits, Deflate, planes", {5, 8, 2, 8, false, true}},
        {"CMYK, 16 bits, big-endian, tiles, LZW, differences", {5, 16, 2, 5, true, false, true, false}},
        {"grey, 8 bits, turned a quarter", {1, 8, 2, 1, false, false, false, true, 6}},
        {"grey, 8 bits, LZW, one tile larger than the picture", {1, 8, 2, 5, false, false, true, true, 1, 1, 256}},
        {"CMYK, 16 bits, planes, tiles larger than the picture",
         {5, 16, 2, 8, true, true, true, true, 1, 1, 64},
         37,
         70},
        {"grey, alpha unspecified", {1, 8, 0, 1}},
        {"CMYK, alpha unspecified, Deflate", {5, 8, 0, 8}},
        {"grey, 16 bits, planes, two more extra samples", {1, 16, 2, 5, false, true, false, true, 1, 3}},
        // More than a strip may hold at once beside its picture: read a row at a time.
        {"CMYK, 16 bits, LZW, differences, three more extra samples, one strip",
         {5, 16, 2, 5, true, false, false, true, 1, 4, 16, 0},
         1100,
         1000},
    };
    TTestDir dir;
    for (const auto& c : cases) {
        const TSamples samples{c.Layout};
        const QByteArray bytes = pictures::TiffWithAlpha(
            c.Width, c.Height, c.Layout, [&](int x, int y) { return samples.At(x, y); }, ColourMap());
        const QString path = dir.File(QStringLiteral("a.tif"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) << c.Name;
        file.close();
        const QImage expected = samples.Expected(c.Width, c.Height);
        for (const bool turned : {false, true}) {
            TPictureDecoder decoder;
            ASSERT_TRUE(decoder.Open(path, turned)) << c.Name << ": " << decoder.ErrorText().toStdString();
            EXPECT_EQ(decoder.Size(), QSize(c.Width, c.Height)) << c.Name;
            const QImage ours = decoder.Read();
            ASSERT_FALSE(ours.isNull()) << c.Name << ": " << decoder.ErrorText().toStdString();
            EXPECT_TRUE(ours.hasAlphaChannel()) << c.Name;
            EXPECT_EQ(ours.depth(), c.Layout.Bits == 16 ? 64 : 32) << c.Name;
            const bool quarter = turned && c.Layout.Orientation == 6;
            EXPECT_LE(Difference(ours, quarter ? expected.transformed(QTransform().rotate(90)) : expected), 1)
                << c.Name << (turned ? ", turned" : "");
        }
    }
}

// Files of a few hundred bytes whose one tile or strip claims far more than their picture are
// refused, or decoded as the viewer decodes them with no more memory than their picture and
// a chunk as large as an honest tiled picture's; a refusal says why.
TEST(TiffAlpha, ChunksLargerThanThePictureCostNoMoreThanIt)
{
    // An honest picture's tile or strip beside it, and what the allocator and libtiff keep.
    constexpr int64_t kChunkKb = 16 * 1024, kSlackKb = 8 * 1024;
    // The size guard at its default, which lets every one of them through.
    struct TGuard {
        int32_t Old = settings::ImageResolutionMax.exchange(50000000);
        ~TGuard() { settings::ImageResolutionMax = Old; }
    } held;
    TTestDir dir;
    for (const pictures::THostileTiff& h : pictures::HostileTiffs()) {
        const QByteArray bytes = pictures::HostileTiff(h);
        EXPECT_LT(bytes.size(), 1024) << h.Name;
        const QString path = dir.File(QString::fromLatin1(h.Name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) << h.Name;
        file.close();
        const TPeakGrowth growth;
        ASSERT_TRUE(growth.Reset());
        {
            TPictureDecoder decoder;
            ASSERT_TRUE(decoder.Open(path, true)) << h.Name << ": " << decoder.ErrorText().toStdString();
            ASSERT_EQ(decoder.Size(), QSize(int(h.Width), int(h.Height))) << h.Name;
            ASSERT_FALSE(IsImageTooLarge(int(h.Width), int(h.Height))) << h.Name;
            const QImage picture = decoder.Read();
            if (picture.isNull()) EXPECT_FALSE(decoder.ErrorText().isEmpty()) << h.Name;
            else EXPECT_EQ(picture.size(), QSize(int(h.Width), int(h.Height))) << h.Name;
        }
        const int64_t pictureKb = int64_t(h.Width) * h.Height * (h.Bits == 16 ? 8 : 4) / 1024;
        RecordProperty(std::string("peak_growth_kb_") + h.Name, std::to_string(growth.Kb()));
        // The sanitizer build's shadow and quarantine add to its peak.
        if (!kSanitized) {
            EXPECT_LE(growth.Kb(), pictureKb + kChunkKb + kSlackKb) << h.Name;
        }
    }
}

// A picture whose memory cannot be had is refused with the cause, and the program goes on: in a
// child whose address space holds 64 MB more than it uses, a picture of 196 MB.
TEST(TiffAlpha, APictureWhoseMemoryCannotBeHadIsRefused)
{
    if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory takes the address space";
    struct TGuard {
        int32_t Old = settings::ImageResolutionMax.exchange(50000000);
        ~TGuard() { settings::ImageResolutionMax = Old; }
    } held;
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("large.tif"));
    const QByteArray bytes = pictures::HostileTiff({"large.tif", 7000, 7000, 8, 2});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    int status = -1;
    const QByteArray report = ForkedReport(
        [&] {
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = rlim_t(StatusKb("VmSize:") * 1024 + (int64_t(64) << 20));
            if (setrlimit(RLIMIT_AS, &limit) != 0) return QByteArray("no limit");
            TPictureDecoder decoder;
            if (!decoder.Open(path, false)) return "not opened: " + decoder.ErrorText().toUtf8();
            return decoder.Read().isNull() ? decoder.ErrorText().toUtf8() : QByteArray("decoded");
        },
        status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(report.toStdString(), "Out of memory");
}

} // namespace

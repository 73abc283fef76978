/*
 * Checks the JPEG decoder class against streams built in memory. Each table row pairs a stream
 * with the result it must give, and the loop below the table runs the row through the loading,
 * size-reading and coding-check calls. The helpers at the top turn one valid stream into awkward
 * ones by repeating scans, putting bytes before scan markers or changing the frame header.
 * Throughout, a load result of 0 means a picture was decoded and 2 means the stream was refused.
 */
#include "foundation/JpegImage.h"

#include "foundation/BitmapEx.h"
#include "support/JpegFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace fixtures;

namespace {

int32_t Load(TJPEGImage& image, const QByteArray& bytes)
{
    return image.LoadFromBuffer(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

// The tolerance applies to each channel on its own, not to their sum, and alpha is not compared.
// With 16, (240, 10, 5) still counts as red (255, 0, 0), while a single channel off by 17 fails.
bool Near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The progressive stream with its last scan repeated until it holds `scans` scans.
QByteArray WithScans(const QByteArray& progressive, int scans)
{
    // The end marker is two bytes long. It is cut off here and put back last, so the added scans
    // land inside the picture.
    const qsizetype end = progressive.size() - 2; // EOI
    qsizetype at = 0;
    int held = 0;
    // Stepping by 2 moves past the marker just found. When the search returns -1, `at` still holds
    // the position of the last scan and `held` the number of scans. Compressed data cannot produce
    // a false match, because JPEG follows an FF data byte with 00.
    for (qsizetype i = 0; (i = progressive.indexOf("\xFF\xDA", i)) >= 0; i += 2) at = i, ++held;
    QByteArray out = progressive.left(end);
    // The copied piece runs from the last scan's marker up to the end marker, so it holds the scan
    // header and its data.
    const QByteArray last = progressive.mid(at, end - at);
    // A stream holding 10 scans gets 90 copies to reach 100. One that already holds `scans` or
    // more comes back unchanged.
    for (int k = held; k < scans; ++k) out += last;
    return out + progressive.mid(end);
}

// Every scan preceded by `before`: markers without a length, fill bytes.
QByteArray BeforeEachScan(QByteArray jpeg, const QByteArray& before)
{
    return jpeg.replace(QByteArray("\xFF\xDA", 2), before + QByteArray("\xFF\xDA", 2));
}

// The stream is taken by value, so the caller's copy stays as it was and can serve several table
// rows.
QByteArray Recoded(QByteArray jpeg, unsigned char marker, unsigned char precision)
{
    SetFrameKind(jpeg, marker, precision);
    return jpeg;
}

} // namespace

TEST(JpegImage, DecodesColourGreyAndCmykStreams)
{
    const QImage corners = CornerPicture(32, 16);
    const QImage grey = corners.convertToFormat(QImage::Format_Grayscale8);
    // Inverted, 255 means no ink and 0 means full ink. Only the second channel, magenta, is inked,
    // which gives red 255, green 0, blue 255.
    const unsigned char magentaInk[4] = {255, 0, 255, 255}; // stored inverted, as Adobe writes it
    const struct {
        const char* Label;
        QByteArray Stream;
        TJpegPerformance Performance;
        int32_t Bits;
        QRgb TopLeft, BottomRight;
    } cases[] = {
        {"baseline", EncodeJpeg(corners, 100), TJpegPerformance::BestQuality, 24, qRgb(255, 0, 0), qRgb(255, 255, 255)},
        {"baseline at best speed", EncodeJpeg(corners, 100), TJpegPerformance::BestSpeed, 24, qRgb(255, 0, 0),
         qRgb(255, 255, 255)},
        {"progressive", EncodeJpeg(corners, 100, TJpegKind::Progressive), TJpegPerformance::BestQuality, 24,
         qRgb(255, 0, 0), qRgb(255, 255, 255)},
        {"grey", EncodeJpeg(grey, 100), TJpegPerformance::BestQuality, 8, grey.pixel(0, 0), grey.pixel(31, 15)},
        {"CMYK", EncodeCmykJpeg(32, 16, magentaInk), TJpegPerformance::BestQuality, 24, qRgb(255, 0, 255),
         qRgb(255, 0, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        TJPEGImage image;
        // Set before loading, as is `BgrColour` below, so that the decode runs with it.
        image.Performance = c.Performance;
        ASSERT_EQ(Load(image, c.Stream), 0) << image.ErrorText().toStdString();
        EXPECT_EQ(image.Width(), 32);
        EXPECT_EQ(image.Height(), 16);
        EXPECT_EQ(image.BitsPerPixel(), c.Bits);
        // JPEG is lossy even at quality 100, so the corners are compared within 16 levels a
        // channel.
        EXPECT_TRUE(Near(image.Image().pixel(0, 0), c.TopLeft, 16)) << std::hex << image.Image().pixel(0, 0);
        EXPECT_TRUE(Near(image.Image().pixel(31, 15), c.BottomRight, 16)) << std::hex << image.Image().pixel(31, 15);

        TBitmapEx bitmap;
        image.AssignTo(bitmap);
        EXPECT_EQ(bitmap.PixelFormat(), c.Bits == 8 ? pf8bit : pf24bit);
        EXPECT_EQ(bitmap.Width(), 32);
        EXPECT_EQ(bitmap.firstScanLine, bitmap.ScanLine(0));

        // The same pixels as B,G,R bytes, a grey picture as colour: what the signature reads.
        TJPEGImage bgr;
        bgr.Performance = c.Performance;
        bgr.BgrColour = true;
        ASSERT_EQ(Load(bgr, c.Stream), 0) << bgr.ErrorText().toStdString();
        EXPECT_EQ(bgr.Image().format(), QImage::Format_BGR888);
        // Both sides are converted to RGB32 because images of different formats do not compare
        // equal. No tolerance is allowed: the two loads must give identical pixels.
        EXPECT_EQ(bgr.Image().convertToFormat(QImage::Format_RGB32), image.Image().convertToFormat(QImage::Format_RGB32));
        int32_t width = 0, height = 0;
        EXPECT_TRUE(TJPEGImage::ReadSize(reinterpret_cast<const uint8_t*>(c.Stream.constData()), size_t(c.Stream.size()),
                                         width, height));
        EXPECT_EQ(QSize(width, height), QSize(32, 16));
    }
}

TEST(JpegImage, RefusesWhatItCannotDecodeAndKeepsItsPicture)
{
    const QByteArray good = EncodeJpeg(CornerPicture(16, 8));
    QByteArray huge = good;
    SetFrameSize(huge, 60000, 60000);
    const QByteArray progressive = EncodeJpeg(CornerPicture(16, 8), 90, TJpegKind::Progressive);
    const QByteArray restarts = EncodeJpeg(CornerPicture(16, 8), 90, TJpegKind::ProgressiveWithRestarts);
    const QByteArray tem("\xFF\x01", 2);
    const QByteArray fill("\xFF\xFF\xFF", 3);
    // Without a restart marker in the stream, the restart row below would pass without testing
    // anything.
    ASSERT_GE(FindMarker(restarts, 0xD0), 0);
    const struct {
        const char* Label;
        QByteArray Stream;
        // The limit counts pixels and is inclusive: 16 x 8 is 128, so a limit of 128 accepts the
        // picture and 127 refuses it.
        uint64_t Limit;
        int32_t Result;
        // Separate from `Result`: a stream with too many pixels or scans is refused, yet its size
        // still reads.
        bool HeaderReads; // its size can be had without decoding
    } cases[] = {
        {"a picture of exactly the limit", good, 128, 0, true},
        {"one pixel over the limit", good, 127, 2, true},
        {"a frame of 60,000 x 60,000 under the default limit", huge, kJpegDefaultMaxPixels, 2, true},
        {"an empty stream", QByteArray(), kJpegDefaultMaxPixels, 2, false},
        {"not a JPEG stream", QByteArray("\x89PNG\r\n\x1A\n", 8), kJpegDefaultMaxPixels, 2, false},
        {"a stream cut inside its header", good.left(FindMarker(good, 0xC0) + 6), kJpegDefaultMaxPixels, 2, false},
        {"a stream cut inside its scan still decodes", good.left(good.size() - 40), kJpegDefaultMaxPixels, 0, true},
        // Held to what honest encoders write, before the picture is allocated.
        {"a progressive stream of 100 scans", WithScans(progressive, 100), kJpegDefaultMaxPixels, 0, true},
        {"a progressive stream of 101 scans", WithScans(progressive, 101), kJpegDefaultMaxPixels, 2, true},
        // Markers without a length and fill bytes hide no scan from the count.
        {"restart markers, fill bytes before each scan", BeforeEachScan(restarts, fill), kJpegDefaultMaxPixels, 0,
         true},
        {"100 scans, each after a TEM marker and fill bytes", BeforeEachScan(WithScans(progressive, 100), tem + fill),
         kJpegDefaultMaxPixels, 0, true},
        {"101 scans, each after a TEM marker", BeforeEachScan(WithScans(progressive, 101), tem), kJpegDefaultMaxPixels,
         2, true},
        {"504 scans, each after a TEM marker", BeforeEachScan(WithScans(progressive, 504), tem), kJpegDefaultMaxPixels,
         2, true},
        {"504 scans, each after fill bytes", BeforeEachScan(WithScans(progressive, 504), fill), kJpegDefaultMaxPixels,
         2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        TJPEGImage image(c.Limit);
        // A 3 x 2 picture is loaded first, so a refused stream can be shown to leave it in place.
        // Its 6 pixels fit under every limit in the table.
        const QImage before = CornerPicture(3, 2);
        ASSERT_EQ(Load(image, EncodeJpeg(before)), 0);
        EXPECT_EQ(Load(image, c.Stream), c.Result);
        int32_t width = 0, height = 0;
        EXPECT_EQ(TJPEGImage::ReadSize(reinterpret_cast<const uint8_t*>(c.Stream.constData()), size_t(c.Stream.size()),
                                       width, height),
                  c.HeaderReads);
        if (c.Result == 0) {
            EXPECT_EQ(image.Width(), 16);
            EXPECT_TRUE(image.ErrorText().isEmpty());
            continue;
        }
        EXPECT_FALSE(image.ErrorText().isEmpty());
        EXPECT_EQ(image.Width(), 3);
        EXPECT_EQ(image.Height(), 2);
        // Refused at open: the decoder never asks where its rows go (asked, it is told nowhere).
        TJPEGImage opened(c.Limit);
        // A fresh object fed through the row interface must refuse with the same code and the same
        // message as the ordinary load.
        EXPECT_EQ(opened.DecodeBgrRows(reinterpret_cast<const uint8_t*>(c.Stream.constData()),
                                       size_t(c.Stream.size()), TJPEGImage::TRowTarget()),
                  2);
        EXPECT_EQ(opened.ErrorText().toStdString(), image.ErrorText().toStdString());
    }
}

// 12- and 16-bit, lossless and hierarchical frames read but are not decoded: told apart from a
// stream that is no JPEG or is damaged.
TEST(JpegImage, TellsCodingsItDoesNotDecode)
{
    const QByteArray good = EncodeJpeg(CornerPicture(16, 8));
    const struct {
        const char* Label;
        QByteArray Stream;
        // True only for a readable frame header with an undecoded coding. The last two rows are
        // false although they cannot be decoded either.
        bool NotDecoded;
    } cases[] = {
        {"baseline", good, false},
        {"progressive", EncodeJpeg(CornerPicture(16, 8), 90, TJpegKind::Progressive), false},
        {"12 bits", Recoded(good, 0xC1, 12), true},
        {"16 bits", Recoded(good, 0xC1, 16), true},
        {"lossless", Recoded(good, 0xC3, 8), true},
        {"hierarchical", Recoded(good, 0xC5, 8), true},
        {"not a JPEG stream", QByteArray("\x89PNG\r\n\x1A\n", 8), false},
        {"a stream cut inside its header", good.left(FindMarker(good, 0xC0) + 6), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        const auto* data = reinterpret_cast<const uint8_t*>(c.Stream.constData());
        EXPECT_EQ(TJPEGImage::CodingNotDecoded(data, size_t(c.Stream.size())), c.NotDecoded);
        // Loading returns 2 for these codings just as for damaged streams, so the result code
        // alone cannot tell them apart; `CodingNotDecoded` does.
        if (!c.NotDecoded) continue;
        TJPEGImage image;
        EXPECT_EQ(Load(image, c.Stream), 2);
    }
}

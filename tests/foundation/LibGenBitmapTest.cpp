/*
 * These tests pin down how a bitmap class lays out its buffer, caches its scan-line geometry, and
 * turns, crops, flips, stretches, loads and saves pictures. Most of them paint a small picture of
 * letters with Fill, run one operation, and compare the letters that Read finds with the expected
 * rows. Read goes through ScanLine and not through the cached fields, so a wrong cache cannot hide
 * a wrong picture; ExpectCacheMatches then compares the two views. The cached fields go stale when
 * the buffer is resized directly, so tests that use them refresh the cache first or check that the
 * operation did. The JPEG tests read the saved file back with libjpeg itself and compare its
 * tables with ones libjpeg builds for the same quality.
 */
#include "foundation/LibGenBitmap.h"
#include "platform/SysError.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTransform>

#include <gtest/gtest.h>

#include <climits>
#include <csetjmp>
#include <string>
#include <thread>
#include <vector>

#include <cstdio>
#include <jpeglib.h>

namespace {

using TRows = std::vector<std::string>;

// Returns 0 for formats outside these four. Fill would then write no pixels and Read would look at
// the first byte of a row over and over, so the letter helpers work for these four formats alone.
int BytesOf(TPixelFormat format)
{
    switch (format) {
    case pf8bit: return 1;
    case pf16bit: return 2;
    case pf24bit: return 3;
    case pf32bit: return 4;
    default: return 0;
    }
}

// A picture of pixel ids, one character each; pixel id c is stored as the bytes c, c+1, ...
// so that a pixel whose bytes were split up or reordered reads back as '?'.
void Fill(TBitmapEx& bitmap, TPixelFormat format, const TRows& rows)
{
    // The width comes from the first row, so there must be at least one row and none may be longer
    // than the first; a longer one would write past the pixels of its line.
    const int bpp = BytesOf(format);
    bitmap.SetPixelFormat(format);
    bitmap.SetSize(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y) {
        uint8_t* line = bitmap.ScanLine(static_cast<int32_t>(y));
        for (size_t x = 0; x < rows[y].size(); ++x)
            for (int k = 0; k < bpp; ++k) line[x * bpp + k] = static_cast<uint8_t>(rows[y][x] + k);
    }
    // Forced, because the bitmap may already hold a cache from an earlier buffer, which an
    // unforced update would leave in place.
    bitmap.UpdateScanLineInfo(true);
}

// Reads through the class's own scan lines, independent of the cache.
TRows Read(const TBitmap& bitmap)
{
    const int bpp = BytesOf(bitmap.PixelFormat());
    TRows rows;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* line = bitmap.ScanLine(y);
        std::string row;
        for (int32_t x = 0; x < bitmap.Width(); ++x) {
            const uint8_t* p = line + x * bpp;
            // At 24 bits 'a' is stored as 97, 98, 99. Were the outer bytes exchanged, p[0] would
            // be 99 and p[1] would have to be 100 but is 98, so the pixel reads as '?'.
            bool whole = true;
            for (int k = 1; k < bpp; ++k) whole = whole && p[k] == static_cast<uint8_t>(p[0] + k);
            row += whole ? static_cast<char>(p[0]) : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// Row y must lie y strides below firstScanLine, because rows run downwards in memory from the top
// row. The ASSERT leaves this helper and not the test that called it, so a caller that goes on to
// use the cache has to check for itself.
void ExpectCacheMatches(const TBitmapEx& bitmap)
{
    ASSERT_NE(bitmap.firstScanLine, nullptr);
    EXPECT_EQ(bitmap.bytesPerPixel, BytesOf(bitmap.PixelFormat()));
    for (int32_t y = 0; y < bitmap.Height(); ++y)
        EXPECT_EQ(bitmap.firstScanLine - static_cast<ptrdiff_t>(y) * bitmap.rowStride, bitmap.ScanLine(y)) << y;
}

// Three by two, so a turn that forgets to exchange width and height shows up. The odd width also
// forces padding: rows of 3, 6 and 9 bytes become 4, 8 and 12.
const TRows kPicture = {"abc", "def"};
const TPixelFormat kTurnFormats[] = {pf8bit, pf16bit, pf24bit, pf32bit};

} // namespace

// --- Layout of the buffer --------------------------------------------------------------------

TEST(BitmapLayout, BottomRowFirstBgrPixelsRowsPaddedToFourBytes)
{
    QImage image(3, 2, QImage::Format_RGB888);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(1, 0, qRgb(0, 255, 0));
    image.setPixel(2, 0, qRgb(0, 0, 255));
    for (int x = 0; x < 3; ++x) image.setPixel(x, 1, qRgb(10, 20, 30));

    TBitmapEx bitmap;
    bitmap.AssignImage(image);
    // No cache of an earlier buffer exists here, so an unforced update is enough.
    bitmap.UpdateScanLineInfo(false);
    ASSERT_EQ(bitmap.PixelFormat(), pf24bit);
    EXPECT_EQ(bitmap.rowStride, 12); // 9 bytes of pixels, padded
    EXPECT_EQ(bitmap.bytesPerPixel, 3);
    // The bottom row lies first in memory, one stride below the top row.
    EXPECT_EQ(bitmap.ScanLine(1), bitmap.ScanLine(0) - 12);
    ExpectCacheMatches(bitmap);

    const uint8_t* top = bitmap.firstScanLine;
    // Red, green and blue in the top row come out as 0 0 255, 0 255 0 and 255 0 0, that is blue
    // byte first. Copying into vectors makes the comparison go by value and lets a failure print
    // the bytes.
    const std::vector<uint8_t> topBytes(top, top + 9);
    EXPECT_EQ(topBytes, (std::vector<uint8_t>{0, 0, 255, 0, 255, 0, 255, 0, 0}));
    const uint8_t* bottom = bitmap.ScanLine(1);
    EXPECT_EQ(std::vector<uint8_t>(bottom, bottom + 3), (std::vector<uint8_t>{30, 20, 10}));

    // QImage equality also compares the pixel format, hence the conversion back to that of the
    // original.
    EXPECT_EQ(bitmap.ToImage().convertToFormat(QImage::Format_RGB888), image);
}

TEST(BitmapLayout, ThirtyTwoBitPixelsKeepTheirAlphaByte)
{
    QImage image(1, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(1, 2, 3, 0x80));
    TBitmapEx bitmap;
    bitmap.AssignImage(image);
    ASSERT_EQ(bitmap.PixelFormat(), pf32bit);
    const uint8_t* p = bitmap.ScanLine(0);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{3, 2, 1, 0x80}));
}

TEST(BitmapLayout, ResizeKeepsTheTopLeftPixels)
{
    TBitmapEx bitmap;
    Fill(bitmap, pf24bit, kPicture);
    // Narrower and taller at once: the stride falls from 12 to 8 (6 bytes padded), so copying the
    // old buffer as one block would shift the second row. The content of the new third row is left
    // open.
    bitmap.SetSize(2, 3);
    const TRows rows = Read(bitmap);
    EXPECT_EQ(rows[0], "ab");
    EXPECT_EQ(rows[1], "de");
}

// --- Scan-line cache ---------------------------------------------------------------------------

TEST(BitmapScanLineCache, EmptyBitmapsHaveAnEmptyCache)
{
    TBitmapEx fresh;
    fresh.UpdateScanLineInfo(false);
    EXPECT_EQ(fresh.firstScanLine, nullptr);
    EXPECT_EQ(fresh.rowStride, 0);
    EXPECT_EQ(fresh.bytesPerPixel, 0);

    TBitmapEx shrunk;
    Fill(shrunk, pf24bit, kPicture);
    ASSERT_NE(shrunk.firstScanLine, nullptr);
    // Fill left a filled cache, so this shows that a forced update also clears the three fields
    // and does not merely skip an empty bitmap.
    shrunk.SetSize(0, 0);
    shrunk.UpdateScanLineInfo(true);
    EXPECT_EQ(shrunk.firstScanLine, nullptr);
    EXPECT_EQ(shrunk.rowStride, 0);
    EXPECT_EQ(shrunk.bytesPerPixel, 0);
}

TEST(BitmapScanLineCache, OnlyAForcedUpdateRefreshesAFilledCache)
{
    TBitmapEx bitmap;
    Fill(bitmap, pf24bit, kPicture);
    ASSERT_EQ(bitmap.rowStride, 12);
    // Five pixels take 15 bytes, padded to 16. Until the forced update the cache still describes
    // the old buffer, so the test looks at the stride alone and does not follow firstScanLine.
    bitmap.SetSize(5, 2);
    bitmap.UpdateScanLineInfo(false);
    EXPECT_EQ(bitmap.rowStride, 12);
    bitmap.UpdateScanLineInfo(true);
    EXPECT_EQ(bitmap.rowStride, 16);
    ExpectCacheMatches(bitmap);
}

// --- Turns ---------------------------------------------------------------------------------------

TEST(BitmapTurn, EveryAngleAndPixelFormat)
{
    // Positive angles turn clockwise: at 90 the left column, read upwards as "da", becomes the top
    // row. An angle and its counterpart 360 degrees away must agree, as 90 and -270 do.
    const struct {
        int32_t angle;
        TRows expected;
    } cases[] = {
        {90, {"da", "eb", "fc"}},  {-270, {"da", "eb", "fc"}}, {180, {"fed", "cba"}},
        {-180, {"fed", "cba"}},    {270, {"cf", "be", "ad"}},  {-90, {"cf", "be", "ad"}},
    };
    for (const TPixelFormat format : kTurnFormats) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "format " << format << " angle " << c.angle);
            TBitmapEx source;
            Fill(source, format, kPicture);
            TBitmapEx turned;
            turned.RotateFrom(source, c.angle);
            EXPECT_EQ(turned.PixelFormat(), format);
            EXPECT_EQ(Read(turned), c.expected);
            ExpectCacheMatches(turned);
            // The source must come through unchanged, since a turn writes into a separate bitmap.
            EXPECT_EQ(Read(source), kPicture);
        }
    }
}

TEST(BitmapTurn, HalfTurnOfOneRowReversesIt)
{
    TBitmapEx source;
    // With a single row there is no second row to exchange with, so the pixels themselves have to
    // be reversed within the row.
    Fill(source, pf24bit, {"abcd"});
    TBitmapEx turned;
    turned.Rotate180From(source);
    EXPECT_EQ(Read(turned), (TRows{"dcba"}));
}

TEST(BitmapTurn, EightBitTurnTakesThePalette)
{
    TBitmapEx source;
    Fill(source, pf8bit, kPicture);
    QList<QRgb> palette;
    // Red runs through 0 to 255, so no two entries are equal and a lost or shifted one is noticed.
    for (int i = 0; i < 256; ++i) palette.append(qRgb(i, 255 - i, 7));
    source.SetPalette(palette);
    TBitmapEx turned;
    turned.Rotate270From(source);
    EXPECT_EQ(turned.Palette(), palette);
}

TEST(BitmapTurn, OtherAnglesLeaveTheDestinationAlone)
{
    // 0 and 360 belong here too: they do not copy the source. The destination differs from the
    // source in size and in format, so that a partial change would be visible.
    for (const int32_t angle : {0, 45, 360, -45}) {
        TBitmapEx source;
        Fill(source, pf24bit, kPicture);
        TBitmapEx dest;
        Fill(dest, pf32bit, {"z"});
        uint8_t* const first = dest.firstScanLine;
        dest.RotateFrom(source, angle);
        EXPECT_EQ(Read(dest), (TRows{"z"})) << angle;
        EXPECT_EQ(dest.PixelFormat(), pf32bit);
        EXPECT_EQ(dest.firstScanLine, first);
        EXPECT_EQ(dest.bytesPerPixel, 4);
    }
}

TEST(BitmapTurn, UnsupportedSourceOnlyClearsBytesPerPixel)
{
    TBitmapEx source;
    source.SetPixelFormat(pf15bit);
    // RotateFrom ignores odd angles without a trace, but here a supported angle meets an
    // unsupported source format, and the destination shows it by a cached bytesPerPixel of 0.
    source.SetSize(3, 2);
    TBitmapEx dest;
    Fill(dest, pf24bit, {"z"});
    uint8_t* const first = dest.firstScanLine;
    dest.Rotate90From(source);
    EXPECT_EQ(dest.bytesPerPixel, 0);
    EXPECT_EQ(dest.firstScanLine, first);
    // One 24-bit pixel takes 3 bytes, padded to 4. Read still finds the "z" because it asks
    // PixelFormat() for the pixel size and not the cleared field.
    EXPECT_EQ(dest.rowStride, 4);
    EXPECT_EQ(dest.PixelFormat(), pf24bit);
    EXPECT_EQ(Read(dest), (TRows{"z"}));
}

// --- Crop ------------------------------------------------------------------------------------------

TEST(BitmapCrop, RectanglesInsideAndOutside)
{
    const TRows unchanged = {"z"};
    // Right and Bottom belong to the rectangle: {1, 0, 2, 1} takes columns 1 to 2 and rows 0 to 1,
    // giving "bc" and "ef". The largest valid corner of this picture is therefore 2, 1. Rectangles
    // that reach outside are refused as a whole and not clipped.
    const struct {
        TRect rect;
        TRows expected;
    } cases[] = {
        {{0, 0, 2, 1}, kPicture},
        {{1, 0, 2, 1}, {"bc", "ef"}},
        {{0, 1, 1, 1}, {"de"}},
        {{1, 1, 1, 1}, {"e"}},
        {{0, 0, 3, 1}, unchanged},  // right on the width
        {{0, 0, 2, 2}, unchanged},  // bottom on the height
        {{-1, 0, 1, 1}, unchanged},
        {{0, -1, 1, 1}, unchanged},
        {{2, 0, 1, 1}, unchanged},  // inside out
        {{0, 1, 2, 0}, unchanged},
    };
    for (const TPixelFormat format : {pf8bit, pf24bit, pf32bit}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "format " << format << " rect " << c.rect.Left << ','
                                            << c.rect.Top << ',' << c.rect.Right << ',' << c.rect.Bottom);
            TBitmapEx source;
            Fill(source, format, kPicture);
            TBitmapEx dest;
            // The destination starts as a lone "z", so a refused crop can be told from one that
            // produced an empty or partial picture.
            Fill(dest, format, unchanged);
            dest.CropFrom(source, c.rect);
            EXPECT_EQ(Read(dest), c.expected);
            ExpectCacheMatches(dest);
        }
    }
}

TEST(BitmapCrop, SixteenBitSourceIsRefused)
{
    TBitmapEx source;
    // Turns accept 16 bits but crops do not, which is why the crop loop above leaves that format
    // out.
    Fill(source, pf16bit, kPicture);
    TBitmapEx dest;
    Fill(dest, pf24bit, {"z"});
    dest.CropFrom(source, {0, 0, 1, 1});
    EXPECT_EQ(dest.PixelFormat(), pf24bit);
    EXPECT_EQ(Read(dest), (TRows{"z"}));
}

// --- Flip ----------------------------------------------------------------------------------------

TEST(BitmapFlip, ExchangesRowsAroundTheMiddle)
{
    // One row stays as it is, and with three rows the middle one keeps its place; the even counts
    // check that the exchange stops at the middle and does not swap rows back.
    const struct {
        TRows before;
        TRows after;
    } cases[] = {
        {{"abc"}, {"abc"}},
        {{"abc", "def"}, {"def", "abc"}},
        {{"ab", "cd", "ef"}, {"ef", "cd", "ab"}},
        {{"a", "b", "c", "d"}, {"d", "c", "b", "a"}},
    };
    for (const TPixelFormat format : {pf8bit, pf24bit, pf32bit}) {
        for (const auto& c : cases) {
            TBitmapEx bitmap;
            Fill(bitmap, format, c.before);
            bitmap.FlipVertical();
            EXPECT_EQ(Read(bitmap), c.after) << format << ' ' << c.before.size();
        }
    }
}

// --- Raw buffers ---------------------------------------------------------------------------------

TEST(BitmapRawBuffer, ChannelsAreReorderedRowsTakenFromTheTop)
{
    // 2 x 2 pixels; rows of 8 + 1 spare bytes for 32 bits, 6 + 2 for 24 bits.
    const std::vector<uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8, 99, 11, 12, 13, 14, 15, 16, 17, 18, 99};
    TBitmapEx b32;
    // No row length is passed, so it has to follow from the size: 18 bytes over 2 rows make 9 a
    // row. Taking 8 instead would start the second row at the spare 99. Red and blue change
    // places, and the fourth byte stays put.
    b32.LoadFromRawBuffer(2, 2, 32, rgba.data(), rgba.size());
    ASSERT_EQ(b32.PixelFormat(), pf32bit);
    ASSERT_EQ(b32.Width(), 2);
    ASSERT_EQ(b32.Height(), 2);
    ExpectCacheMatches(b32);
    EXPECT_EQ(std::vector<uint8_t>(b32.ScanLine(0), b32.ScanLine(0) + 8), (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
    EXPECT_EQ(std::vector<uint8_t>(b32.ScanLine(1), b32.ScanLine(1) + 8),
              (std::vector<uint8_t>{13, 12, 11, 14, 17, 16, 15, 18}));

    const std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6, 99, 99, 11, 12, 13, 14, 15, 16, 99, 99};
    TBitmapEx b24;
    // Here 16 bytes over 2 rows make 8 a row, of which 6 hold pixels.
    b24.LoadFromRawBuffer(2, 2, 24, rgb.data(), rgb.size());
    ASSERT_EQ(b24.PixelFormat(), pf24bit);
    ExpectCacheMatches(b24);
    EXPECT_EQ(std::vector<uint8_t>(b24.ScanLine(0), b24.ScanLine(0) + 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(std::vector<uint8_t>(b24.ScanLine(1), b24.ScanLine(1) + 6),
              (std::vector<uint8_t>{13, 12, 11, 16, 15, 14}));
}

TEST(BitmapRawBuffer, EightBitRowsAreCopiedAsTheyAre)
{
    // 3 pixels a row in rows of 5 bytes: a row's stride of 4 bytes is filled from the buffer.
    const std::vector<uint8_t> grey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    TBitmapEx bitmap;
    // 10 bytes over 2 rows make 5 a row. The padding byte of each bitmap row carries the 4 or the
    // 9 from the buffer, while the fifth byte, 5 or 10, is dropped.
    bitmap.LoadFromRawBuffer(3, 2, 8, grey.data(), grey.size());
    ASSERT_EQ(bitmap.PixelFormat(), pf8bit);
    ExpectCacheMatches(bitmap);
    EXPECT_EQ(std::vector<uint8_t>(bitmap.ScanLine(0), bitmap.ScanLine(0) + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<uint8_t>(bitmap.ScanLine(1), bitmap.ScanLine(1) + 4), (std::vector<uint8_t>{6, 7, 8, 9}));
}

TEST(BitmapRawBuffer, UnusableInputLeavesAnEmptyBitmap)
{
    const std::vector<uint8_t> bytes(64, 7);
    // The short cases miss their need by one byte: 2 x 2 x 4 is 16, 3 x 2 x 3 is 18 and 4 x 4 x 1
    // is 16. The largest case needs 2^64 - 2^34 + 4 bytes, beyond the signed 64-bit range, where a
    // wrapped product would turn negative and seem to fit into 64.
    const struct {
        const char* name;
        int32_t width, height, bits;
        const void* buffer;
        size_t size;
    } cases[] = {
        {"16 bits", 2, 2, 16, bytes.data(), 64},
        {"4 bits", 2, 2, 4, bytes.data(), 64},
        {"height 0", 2, 0, 24, bytes.data(), 64},
        {"32 bits one byte short", 2, 2, 32, bytes.data(), 15},
        {"24 bits one byte short", 3, 2, 24, bytes.data(), 17},
        {"8 bits one byte short", 4, 4, 8, bytes.data(), 15},
        {"sizes overflow 64 bits", INT32_MAX, INT32_MAX, 32, bytes.data(), 64},
        {"negative width", -2, 2, 24, bytes.data(), 64},
        {"no buffer", 1, 1, 24, nullptr, 64},
    };
    for (const auto& c : cases) {
        TBitmapEx bitmap;
        // Filled beforehand, so that an empty result proves that the load cleared both the picture
        // and the cache.
        Fill(bitmap, pf24bit, kPicture);
        bitmap.LoadFromRawBuffer(c.width, c.height, c.bits, c.buffer, c.size);
        EXPECT_TRUE(bitmap.Empty()) << c.name;
        EXPECT_EQ(bitmap.firstScanLine, nullptr) << c.name;
    }
}

TEST(BitmapRawBuffer, ExactlyEnoughBytesAreAccepted)
{
    // 2 x 2 x 3 is 12, with no spare bytes. The buffer's rows are 6 bytes apart although the
    // bitmap's own stride is 8, so the input need not be padded.
    const std::vector<uint8_t> bytes(12, 7);
    TBitmapEx bitmap;
    bitmap.LoadFromRawBuffer(2, 2, 24, bytes.data(), bytes.size());
    EXPECT_EQ(bitmap.Width(), 2);
    EXPECT_EQ(bitmap.Height(), 2);
}

// --- Encoded pictures ----------------------------------------------------------------------------

namespace {

QImage TestPicture()
{
    QImage image(3, 2, QImage::Format_RGB32);
    // Three pure colours on top and a different bottom row reveal swapped channels, mirrored
    // columns and an upside-down picture.
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(1, 0, qRgb(0, 255, 0));
    image.setPixel(2, 0, qRgb(0, 0, 255));
    for (int x = 0; x < 3; ++x) image.setPixel(x, 1, qRgb(40 * x, 50, 60));
    return image;
}

QByteArray BmpBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // EXPECT and not ASSERT, because ASSERT can be used only in functions that return void.
    EXPECT_TRUE(QImageWriter(&buffer, "bmp").write(image));
    return bytes;
}

} // namespace

TEST(BitmapEncoded, LoadsBmpFromMemory)
{
    const QByteArray bmp = BmpBytes(TestPicture());
    // Offset 28 holds the low byte of the bits per pixel: 14 bytes of file header, then 14 into
    // the info header. If the input had another depth, the format check below would say nothing
    // about the loader.
    ASSERT_EQ(static_cast<uint8_t>(bmp[28]), 24); // Qt writes 24-bit BMPs for opaque pictures

    TBitmapEx bitmap;
    bitmap.LoadFromBuffer(bmp.constData(), static_cast<size_t>(bmp.size()));
    EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
    ExpectCacheMatches(bitmap);
    EXPECT_EQ(std::vector<uint8_t>(bitmap.firstScanLine, bitmap.firstScanLine + 9),
              (std::vector<uint8_t>{0, 0, 255, 0, 255, 0, 255, 0, 0}));
    EXPECT_EQ(bitmap.ToImage().convertToFormat(QImage::Format_RGB32), TestPicture());
}

TEST(BitmapEncoded, IndexedBmpKeepsItsDepthAndPalette)
{
    // Qt writes pictures of up to 16 colours as 4-bit BMPs, larger palettes as 8-bit ones.
    const struct {
        int colours;
        TPixelFormat format;
    } cases[] = {{2, pf4bit}, {20, pf8bit}};
    for (const auto& c : cases) {
        QList<QRgb> table;
        // The factor 9 keeps the channels in range: the last of 20 entries has red 171 and blue
        // 84.
        for (int i = 0; i < c.colours; ++i) table.append(qRgb(9 * i, 100, 255 - 9 * i));
        QImage image(2, 1, QImage::Format_Indexed8);
        image.setColorTable(table);
        image.setPixel(0, 0, 1);
        image.setPixel(1, 0, 0);
        const QByteArray bmp = BmpBytes(image);

        TBitmapEx bitmap;
        bitmap.LoadFromBuffer(bmp.constData(), static_cast<size_t>(bmp.size()));
        ASSERT_EQ(bitmap.PixelFormat(), c.format) << c.colours;
        const QList<QRgb> palette = bitmap.Palette();
        // One index is read from each byte at both depths, so a picture that reports pf4bit is
        // expected to hold a whole byte per pixel. Colours are compared through the palette, so
        // the index numbers themselves may change on the way. value() gives 0 for an index beyond
        // the palette.
        const uint8_t* row = bitmap.ScanLine(0);
        EXPECT_EQ(palette.value(row[0]), table[1]) << c.colours;
        EXPECT_EQ(palette.value(row[1]), table[0]) << c.colours;
    }
}

TEST(BitmapEncoded, BytesThatAreNoBmpRaise)
{
    // The text begins with the BMP signature "BM", so a check of those two letters alone would let
    // it through. Unlike LoadFromRawBuffer, which leaves an empty bitmap for bad input, this
    // loader throws.
    const QByteArray junk("BM this is not a bitmap at all");
    TBitmapEx bitmap;
    EXPECT_THROW(bitmap.LoadFromBuffer(junk.constData(), static_cast<size_t>(junk.size())), EBitmapError);
    EXPECT_THROW(bitmap.LoadFromBuffer(nullptr, 0), EBitmapError);
}

TEST(BitmapEncoded, LoadsFromFileAndRefreshesTheCache)
{
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("picture.bmp"));
    ASSERT_TRUE(TestPicture().save(path, "BMP"));

    TBitmapEx bitmap;
    // The old cache describes a single 8-bit pixel, so the load itself has to replace it; the test
    // makes no update of its own.
    Fill(bitmap, pf8bit, {"z"});
    bitmap.LoadFromFile(path);
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(bitmap.Height(), 2);
    ExpectCacheMatches(bitmap);

    // A plain EXPECT_THROW would check the type but not the error code that the exception carries.
    try {
        bitmap.LoadFromFile(dir.File(QStringLiteral("missing.bmp")));
        FAIL() << "no exception";
    } catch (const EBitmapError& e) {
        EXPECT_EQ(e.Error, syserr::kFileNotFound);
    }
}

// --- Stretching ----------------------------------------------------------------------------------

TEST(BitmapStretch, FillsTheNewSizeTheRightWayUp)
{
    QImage image(1, 2, QImage::Format_RGB888);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(0, 1, qRgb(0, 0, 255));
    TBitmap source;
    source.AssignImage(image);
    TBitmap dest;

    StretchBitmap(dest, source, 3, 6, false);
    ASSERT_EQ(dest.Width(), 3);
    ASSERT_EQ(dest.Height(), 6);
    EXPECT_EQ(dest.PixelFormat(), pf24bit);
    const QImage result = dest.ToImage();
    // Only the outermost rows are compared, because the rows between may be blended where red
    // meets blue.
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(result.pixel(x, 0), qRgb(255, 0, 0)) << x;
        EXPECT_EQ(result.pixel(x, 5), qRgb(0, 0, 255)) << x;
    }
}

TEST(BitmapStretch, EightBitSourceGivesEightBitDestination)
{
    QImage image(2, 2, QImage::Format_Grayscale8);
    image.fill(200);
    TBitmap source;
    source.AssignImage(image);
    TBitmap dest;
    StretchBitmap(dest, source, 4, 4, false);
    ASSERT_EQ(dest.PixelFormat(), pf8bit);
    // The last pixel of the last row is looked up through the palette, so both the stored index
    // and the palette have to be right.
    EXPECT_EQ(dest.Palette().value(dest.ScanLine(3)[3]), qRgb(200, 200, 200));
}

TEST(BitmapStretch, BitmapExDestinationGetsAFreshCache)
{
    // A filled cache before the stretch points into the buffer that the resize replaced.
    TBitmap source;
    source.AssignImage(TestPicture());
    for (const TPixelFormat before : {pf8bit, pf24bit, pf32bit}) {
        TBitmapEx dest;
        Fill(dest, before, kPicture);
        StretchBitmap(dest, source, 30, 20, false);
        ASSERT_EQ(dest.Width(), 30) << before;
        // The source is a 32-bit picture, so the stride is 120 whatever format the destination had
        // before.
        EXPECT_EQ(dest.rowStride, 30 * 4) << before;
        ExpectCacheMatches(dest);
        // ExpectCacheMatches does not end this test when it fails, and the turn below would read
        // through the stale pointer.
        if (dest.firstScanLine != dest.ScanLine(0)) continue; // a stale cache is not read
        TBitmapEx turned;
        turned.Rotate90From(dest);
        // Turning the result with Qt as well checks that the new cache works for reading and not
        // just that its numbers agree.
        EXPECT_EQ(turned.ToImage(), dest.ToImage().transformed(QTransform().rotate(90))) << before;
    }
}

TEST(BitmapStretch, CanvasesAreFreeAfterwards)
{
    TBitmap source;
    source.AssignImage(TestPicture());
    TBitmap dest;
    StretchBitmap(dest, source, 6, 4, true);
    bool sourceFree = false;
    bool destFree = false;
    // The question is put by a second thread because a recursive lock would let its own holder in
    // again and so look free.
    std::thread other([&] {
        sourceFree = source.Canvas().TryLock();
        if (sourceFree) source.Canvas().Unlock();
        destFree = dest.Canvas().TryLock();
        if (destFree) dest.Canvas().Unlock();
    });
    // Joining first makes the plain bool flags written by the other thread readable here without a
    // data race.
    other.join();
    EXPECT_TRUE(sourceFree);
    EXPECT_TRUE(destFree);
}

// --- Aspect rectangle ----------------------------------------------------------------------------

TEST(FitRectKeepAspect, Table)
{
    // The corners are inclusive. 6000 x 4000 in 160 x 120 gives a height of 160 * 4000 / 6000 =
    // 106 after truncation, 14 rows are left over, so it starts at 7 and ends at 7 + 106 - 1 =
    // 112. Proportions that differ by less than 0.01 fill the whole box, while 1020 to 1000 leaves
    // one row above and below. A zero in any size yields a default rectangle.
    const struct {
        int32_t aw, ah, bw, bh;
        TRect expected;
    } cases[] = {
        {6000, 4000, 160, 120, {0, 7, 159, 112}},  // wider picture: bars above and below
        {4000, 3000, 160, 120, {0, 0, 159, 119}},  // same proportions
        {3000, 4000, 160, 120, {35, 0, 124, 119}}, // taller picture: bars left and right
        {1000, 1000, 100, 50, {25, 0, 74, 49}},
        {1000, 1000, 50, 100, {0, 25, 49, 74}},
        {1003, 1000, 100, 100, {0, 0, 99, 99}},    // off by less than 0.01
        {1010, 1000, 100, 100, {0, 0, 99, 99}},    // 1.01 in single precision lies just below
        {1020, 1000, 100, 100, {0, 1, 99, 98}},
        {0, 4000, 160, 120, {}},
        {6000, 0, 160, 120, {}},
        {6000, 4000, 0, 120, {}},
        {6000, 4000, 160, 0, {}},
    };
    for (const auto& c : cases) {
        const TRect r = FitRectKeepAspect(c.aw, c.ah, c.bw, c.bh);
        EXPECT_EQ(r, c.expected) << c.aw << 'x' << c.ah << " in " << c.bw << 'x' << c.bh << " gave " << r.Left
                                 << ',' << r.Top << ',' << r.Right << ',' << r.Bottom;
    }
}

// --- JPEG thumbnails -----------------------------------------------------------------------------

namespace {

// Manager has to stay the first member: libjpeg hands back a pointer to it, and OnReadError casts
// that to the whole struct to reach Jump.
struct TReadError {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
};

// libjpeg does not expect error_exit to return, and its standard handler ends the process. Jumping
// back into ReadJpeg turns a broken file into a failed test.
void OnReadError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<TReadError*>(info->err)->Jump, 1);
}

// The defaults describe a failed read: Read is false and Progressive is true, so facts that were
// never filled in cannot pass for a baseline file.
struct TJpegFacts {
    bool Read = false;
    bool Progressive = true;
    int Width = 0;
    int Height = 0;
    std::vector<UINT16> Tables[2];
    uint8_t Rgb[3] = {};
};

// Header, quantisation tables and first pixel of a JPEG file image.
TJpegFacts ReadJpeg(const QByteArray& bytes)
{
    TJpegFacts facts;
    jpeg_decompress_struct info{};
    TReadError error{};
    info.err = jpeg_std_error(&error.Manager);
    // Has to follow jpeg_std_error, which fills in the whole manager, error_exit included.
    error.Manager.error_exit = OnReadError;
    // Returns 0 when called and 1 when OnReadError jumps here. It stands before the first libjpeg
    // call that can fail, and info starts zeroed so that destroying it is allowed even if its
    // creation failed.
    if (setjmp(error.Jump)) {
        jpeg_destroy_decompress(&info);
        return facts;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    facts.Progressive = info.progressive_mode != FALSE;
    facts.Width = static_cast<int>(info.image_width);
    facts.Height = static_cast<int>(info.image_height);
    // A slot is null when the file defines no table for it; that table then stays empty and
    // differs from the reference.
    for (int t = 0; t < 2; ++t)
        if (info.quant_tbl_ptrs[t]) facts.Tables[t].assign(info.quant_tbl_ptrs[t]->quantval, info.quant_tbl_ptrs[t]->quantval + DCTSIZE2);
    // jpeg_read_header picks a default output colour space and jpeg_start_decompress acts on it,
    // so the choice has to be made between the two.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    std::vector<JSAMPLE> row(static_cast<size_t>(info.output_width) * 3);
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    std::copy(row.begin(), row.begin() + 3, facts.Rgb);
    // jpeg_finish_decompress would raise an error because only one row has been read; aborting is
    // the way to stop early.
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    facts.Read = true;
    return facts;
}

// The tables a baseline encoder uses at the given quality.
void ReferenceTables(int quality, std::vector<UINT16> (&tables)[2])
{
    // No picture is compressed: setting the quality already fills the tables. The input colour
    // space has to be set before jpeg_set_defaults, which depends on it, and TRUE limits the
    // entries to the 255 that baseline allows.
    jpeg_compress_struct info{};
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    info.in_color_space = JCS_RGB;
    info.input_components = 3;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    for (int t = 0; t < 2; ++t) tables[t].assign(info.quant_tbl_ptrs[t]->quantval, info.quant_tbl_ptrs[t]->quantval + DCTSIZE2);
    jpeg_destroy_compress(&info);
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, which then fails the caller's comparison or its
    // Read check.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList FilesIn(const QString& folder)
{
    // Hidden and system files are listed as well, so that a temporary file left behind under such
    // a name is found.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

TEST(SaveBitmapAsJpeg, BaselineFileWithTheTablesOfItsQuality)
{
    // Two qualities, so an encoder that ignored the argument would fail at least one of them.
    for (const int quality : {80, 50}) {
        SCOPED_TRACE(quality);
        TTestDir dir;
        const QString path = dir.File(QStringLiteral("thumb.jpg"));
        // A single flat colour loses little in compression, so the limits on red and blue further
        // down need little slack.
        QImage image(16, 8, QImage::Format_RGB888);
        image.fill(qRgb(255, 0, 0));
        TBitmapEx bitmap;
        bitmap.AssignImage(image);

        QString error;
        ASSERT_TRUE(SaveBitmapAsJpeg(bitmap, path, quality, &error)) << error.toStdString();
        const QByteArray bytes = ReadAll(path);
        EXPECT_TRUE(bytes.contains(QByteArray("\xFF\xC0", 2))); // baseline frame
        EXPECT_FALSE(bytes.contains(QByteArray("\xFF\xC2", 2))); // no progressive frame

        const TJpegFacts facts = ReadJpeg(bytes);
        ASSERT_TRUE(facts.Read);
        EXPECT_FALSE(facts.Progressive);
        EXPECT_EQ(facts.Width, 16);
        EXPECT_EQ(facts.Height, 8);
        std::vector<UINT16> expected[2];
        ReferenceTables(quality, expected);
        EXPECT_EQ(facts.Tables[0], expected[0]);
        EXPECT_EQ(facts.Tables[1], expected[1]);
        EXPECT_GT(facts.Rgb[0], 230); // red stays red: no swapped channels
        EXPECT_LT(facts.Rgb[2], 25);
        // The finished file must be alone in the folder, with no temporary file beside it.
        EXPECT_EQ(FilesIn(dir.Path()), QStringList{QStringLiteral("thumb.jpg")});
    }
}

TEST(SaveBitmapAsJpeg, TopOfThePictureIsTheTopOfTheFile)
{
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("thumb.jpg"));
    QImage image(16, 16, QImage::Format_RGB888);
    image.fill(qRgb(0, 0, 255));
    // ReadJpeg returns the first pixel of the top row, so green means the right way up and blue
    // upside down. The edge lies on a boundary of 8-row blocks, but chroma at reduced resolution
    // may still mix the halves, hence the looser limits.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) image.setPixel(x, y, qRgb(0, 255, 0));
    TBitmapEx bitmap;
    bitmap.AssignImage(image);
    ASSERT_TRUE(SaveBitmapAsJpeg(bitmap, path, 80));
    const TJpegFacts facts = ReadJpeg(ReadAll(path));
    ASSERT_TRUE(facts.Read);
    EXPECT_GT(facts.Rgb[1], 200);
    EXPECT_LT(facts.Rgb[2], 60);
}

TEST(SaveBitmapAsJpeg, FailuresAreReportedAndLeaveTheOldFile)
{
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("thumb.jpg"));
    {
        // The block closes the file, which writes out the buffered "old" before the saves below
        // are tried.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    TBitmapEx empty;
    TBitmapEx tooWide; // wider than a JPEG frame can be: the library itself refuses it
    tooWide.SetPixelFormat(pf24bit);
    // A JPEG frame stores its width in 16 bits, so 70000 cannot be expressed. The failure
    // therefore arises inside libjpeg and has to come back as a return value and a message.
    tooWide.SetSize(70000, 1);
    TBitmapEx fine;
    Fill(fine, pf24bit, kPicture);
    const struct {
        const char* name;
        // Held by reference, so the three bitmaps have to outlive the table.
        TBitmapEx& bitmap;
        QString path;
    } cases[] = {
        {"empty picture", empty, path},
        {"library error", tooWide, path},
        {"missing folder", fine, dir.File(QStringLiteral("no/such/folder/thumb.jpg"))},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(SaveBitmapAsJpeg(c.bitmap, c.path, 80, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
        // Also checked for the missing folder, where the target is another path: no failure may
        // touch the existing file or leave a partial one next to it.
        EXPECT_EQ(ReadAll(path), QByteArray("old")) << c.name;
        EXPECT_EQ(FilesIn(dir.Path()), QStringList{QStringLiteral("thumb.jpg")}) << c.name;
    }
}

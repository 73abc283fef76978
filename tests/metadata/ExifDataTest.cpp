/*
 * Checks how a record of EXIF tags hands out its values and looks after the pictures found beside
 * them. Tag lookups come first, then the path of a picture: its directory fields are checked
 * against the block and turned into a pointer and size, separate strips are joined in a second
 * step, the smallest and largest offered are kept, and the result is loaded into a bitmap or JPEG
 * object. Test blocks are laid out by hand at fixed offsets, so the expected pointers can be
 * worked out. Several cases use sums or products that wrap in 32 bits, to hold the size checks to
 * wider arithmetic.
 */
#include "ExifFixtures.h"

#include "foundation/BitmapEx.h"
#include "foundation/JpegImage.h"
#include "support/JpegFixture.h"

#include <cstring>
#include <functional>

using namespace fixtures;

namespace {

// A record over a block of its own, for pictures made by hand.
struct TBlockRecord {
    // Block keeps its own reference to the bytes, so the raw pointer put into Record stays valid
    // even when the argument was a temporary. Changing Block afterwards could move the bytes and
    // leave Record.Data behind.
    explicit TBlockRecord(const QByteArray& block, bool little = true) : Block(block)
    {
        Record.Data = reinterpret_cast<const uint8_t*>(Block.constData());
        Record.Length = static_cast<uint64_t>(Block.size());
        Record.LittleEndian = little;
    }
    // Does no range check; callers pass offsets already known to lie inside the block.
    const uint8_t* At(uint32_t offset) const { return Record.Data + offset; }

    QByteArray Block;
    TExifData Record;
};

// Builds a picture with a size but no data, which is enough where pictures are compared by area
// alone.
std::unique_ptr<TExifPicture> Picture(TExifData& owner, int32_t width, int32_t height, uint32_t tag = 0)
{
    auto p = std::make_unique<TExifPicture>(&owner);
    p->Width = width;
    p->Height = height;
    p->JpegOffset = tag; // marks the picture for the test only
    return p;
}

} // namespace

// Lookups of present and absent tags alternate, so the flag has to be written both ways: a getter
// that set it only on success would leave the true of the lookup before.
TEST(ExifData, GettersGiveTheEmptyValueForATagNeverRead)
{
    TExifData r;
    r.Texts[271] = QStringLiteral("Canon");
    r.Integers[274] = 6;
    r.Rationals[33434] = {1, 250};
    r.Floats[20482] = 48.5f;
    bool found = true;
    EXPECT_EQ(r.GetTagText(271, &found), QStringLiteral("Canon"));
    EXPECT_TRUE(found);
    EXPECT_EQ(r.GetTagText(272, &found), QString());
    EXPECT_FALSE(found);
    EXPECT_EQ(r.GetTagInteger(274, &found), 6);
    EXPECT_TRUE(found);
    EXPECT_EQ(r.GetTagInteger(275, &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(r.GetTagRational(33434, &found), std::make_pair(uint64_t(1), uint64_t(250)));
    EXPECT_TRUE(found);
    EXPECT_EQ(r.GetTagRational(33437, &found), std::make_pair(uint64_t(0), uint64_t(0)));
    EXPECT_FALSE(found);
    // 48.5 has an exact binary form, so the stored float equals the double without a tolerance.
    EXPECT_EQ(r.GetTagFloat(20482, &found), 48.5);
    EXPECT_TRUE(found);
    EXPECT_EQ(r.GetTagFloat(20481, &found), 0.0);
    EXPECT_FALSE(found);
    // Without a flag nothing is written, and nothing is inserted into the maps.
    EXPECT_EQ(r.GetTagInteger(276), 0);
    // Five absent tags have been asked for by now, one of them in Texts and two in Integers. A
    // lookup through the map's operator[] would have added entries and raised these counts.
    EXPECT_EQ(r.Integers.size(), 1u);
    EXPECT_EQ(r.Texts.size(), 1u);

    // Orientation comes from its own field and not from the tag map: Integers[274] has been 6
    // since the start, yet the answer is 1 until the field is set.
    EXPECT_EQ(r.GetOrientation(), 1u);
    r.Orientation = 6;
    EXPECT_EQ(r.GetOrientation(), 6u);
}

TEST(ExifData, FinishPictureAcceptsOnlyPicturesItCanLoadFromInsideTheBlock)
{
    const QByteArray jpeg = EncodeJpeg(CornerPicture(16, 8));
    // Grayscale8 gives a JPEG with one component, for the case that expects 8 bits a pixel instead
    // of 24.
    const QByteArray grey = EncodeJpeg(CornerPicture(6, 4).convertToFormat(QImage::Format_Grayscale8));
    QByteArray sof1 = jpeg;
    // FindMarker gives the place of the marker's FF byte, so the code to change is one further on.
    // The stream then holds an SOF1 header where the SOF0 was.
    sof1[FindMarker(sof1, 0xC0) + 1] = char(0xC1);
    QByteArray noFF = jpeg;
    // Byte 2 is the FF that opens the first marker after FF D8; without it the start no longer
    // looks like a JPEG stream.
    noFF[2] = 0;

    // The block: pictures and strip tables at fixed places.
    // Room behind the pictures for 196,608 bytes of pixels at kPixels.
    constexpr uint32_t kEnd = 0x40000;
    QByteArray block(kEnd, '\0');
    constexpr uint32_t kPixels = 100, kJpeg = 600, kNoFF = 1400, kGrey = 2200, kSof1 = 2600;
    constexpr uint32_t kStripTable = 3400, kBadStripTable = 3450, kCountTable = 3500, kStrips = 3600;
    for (int i = 0; i < 400; ++i) block[kPixels + i] = char(i);
    block.replace(kJpeg, jpeg.size(), jpeg);
    block.replace(kGrey, grey.size(), grey);
    block.replace(kSof1, sof1.size(), sof1);
    block.replace(kNoFF, noFF.size(), noFF);
    // The places are fixed but the encoder decides the lengths. These checks stop the test if one
    // stream has run into the next, which would spoil the cases that follow.
    ASSERT_LT(kJpeg + jpeg.size(), kNoFF);
    ASSERT_LT(kNoFF + noFF.size(), kGrey);
    ASSERT_LT(kGrey + grey.size(), kSof1);
    ASSERT_LT(kSof1 + sof1.size(), kStripTable);
    // Three strips of 100, 200 and 50 bytes, the first lying behind the second.
    const uint32_t stripAt[3] = {kStrips + 200, kStrips, kStrips + 300};
    // With these lengths the strips fill 3800 to 3899, 3600 to 3799 and 3900 to 3949. They touch
    // but are out of order, so copying 350 bytes from the lowest offset would give the wrong
    // picture.
    const uint32_t stripBytes[3] = {100, 200, 50};
    for (int i = 0; i < 3; ++i) {
        // The values are copied in the host's byte order, which matches the record's little-endian
        // default on a little-endian host.
        std::memcpy(block.data() + kStripTable + 4 * i, &stripAt[i], 4);
        std::memcpy(block.data() + kCountTable + 4 * i, &stripBytes[i], 4);
        for (uint32_t k = 0; k < stripBytes[i]; ++k) block[stripAt[i] + k] = char('a' + i);
    }
    // The same with the second strip at the block's end.
    const uint32_t badAt[3] = {kStrips, kEnd - 100, kStrips};
    // With the shared count table the second strip claims 200 bytes where 100 are left, while the
    // other two still fit.
    std::memcpy(block.data() + kBadStripTable, badAt, sizeof badAt);

    const auto pair = [](uint32_t offset, uint32_t length) {
        return [=](TExifPicture& p) {
            p.JpegOffset = offset;
            p.JpegLength = length;
        };
    };
    const auto rgb = [](uint16_t compression, int32_t w, int32_t h) {
        return [=](TExifPicture& p) {
            p.Compression = compression;
            p.Photometric = 2;
            p.Width = w;
            p.Height = h;
        };
    };
    // As in TIFF, a LONG entry with a count of 1 holds the value itself, so one strip passes its
    // offset and length directly. With more strips the same two arguments are the offsets of the
    // tables.
    const auto strips = [](uint32_t n, uint32_t offsets, uint32_t counts) {
        return [=](TExifPicture& p) {
            p.StripOffsets = {273, 4, n, offsets};
            p.StripByteCounts = {279, 4, n, counts};
        };
    };
    using TSetup = std::vector<std::function<void(TExifPicture&)>>;
    // Depth follows from bytes over area: 24 bytes for 4 x 2 pixels are 3 a pixel, hence 24 bits,
    // and 350 bytes for 35 x 10 are 1, hence 8 bits. Two of the rows that leave the block would
    // wrap back into it in 32 bits: 0xFFFFFF00 + 0x200 gives 0x100, and a 12-byte table at
    // 0xFFFFFFFC ends at 8.
    const struct {
        const char* Label;
        TSetup Setup;
        bool Accepted;
        int32_t Width, Height, BitsPerPixel;
        uint32_t Size;
        int64_t At; // offset of Jpeg or Pixels in the block; -1 owned
    } cases[] = {
        {"16 bits per sample, uncompressed", {rgb(1, 4, 2), pair(kPixels, 24), [](auto& p) { p.BitsPerSample = 16; }},
         false, 0, 0, 0, 0, 0},
        {"16 bits per sample, JPEG", {pair(kJpeg, jpeg.size()), [](auto& p) { p.BitsPerSample = 16; }}, false, 0, 0, 0,
         0, 0},
        {"uncompressed, not RGB", {rgb(1, 4, 2), pair(kPixels, 24), [](auto& p) { p.Photometric = 6; }}, false, 0, 0,
         0, 0, 0},
        {"3 bytes a pixel", {rgb(1, 4, 2), pair(kPixels, 24)}, true, 4, 2, 24, 24, kPixels},
        {"4 bytes a pixel", {rgb(1, 4, 2), pair(kPixels, 32)}, true, 4, 2, 32, 32, kPixels},
        {"1 byte a pixel", {rgb(1, 4, 2), pair(kPixels, 8), [](auto& p) { p.BitsPerSample = 8; }}, true, 4, 2, 8, 8,
         kPixels},
        {"2 bytes a pixel", {rgb(1, 4, 2), pair(kPixels, 16)}, false, 0, 0, 0, 0, 0},
        {"no pixel data", {rgb(1, 4, 2)}, false, 0, 0, 0, 0, 0},
        {"no area", {rgb(1, 0, 2), pair(kPixels, 24)}, false, 0, 0, 0, 0, 0},
        {"one strip", {rgb(1, 4, 2), strips(1, kPixels, 24)}, true, 4, 2, 24, 24, kPixels},
        {"three strips joined in strip order", {rgb(1, 35, 10), strips(3, kStripTable, kCountTable)}, true, 35, 10, 8,
         350, -1},
        {"strip counts that differ are one strip", {rgb(1, 4, 2), strips(2, kPixels, 24),
                                                    [](auto& p) { p.StripByteCounts.Count = 3; }},
         true, 4, 2, 24, 24, kPixels},
        {"no Compression tag, a JPEG pair: JPEG with the frame's size", {pair(kJpeg, jpeg.size())}, true, 16, 8, 24,
         uint32_t(jpeg.size()), kJpeg},
        {"a grey JPEG takes 8 bits", {pair(kGrey, grey.size())}, true, 6, 4, 8, uint32_t(grey.size()), kGrey},
        {"a JPEG whose directory gave a size keeps it", {pair(kJpeg, jpeg.size()), [](auto& p) { p.Width = 160; }}, true,
         160, 0, 0, uint32_t(jpeg.size()), kJpeg},
        {"a JPEG in one strip", {[](auto& p) { p.Compression = 6; }, strips(1, kJpeg, jpeg.size())}, true, 16, 8, 24,
         uint32_t(jpeg.size()), kJpeg},
        {"FF D8 without FF after it", {pair(kNoFF, noFF.size())}, false, 0, 0, 0, 0, 0},
        {"only an SOF1 frame", {pair(kSof1, sof1.size())}, false, 0, 0, 0, 0, 0},
        {"another compression", {rgb(5, 4, 2), pair(kPixels, 24)}, false, 0, 0, 0, 0, 0},
        // Nothing is taken from outside the block.
        {"a JPEG pair that leaves the block", {pair(kEnd - 100, 200)}, false, 0, 0, 0, 0, 0},
        {"a JPEG pair past the block", {pair(0xFFFFFF00u, 0x200)}, false, 0, 0, 0, 0, 0},
        {"one strip that leaves the block", {rgb(1, 4, 2), strips(1, kEnd - 6, 24)}, false, 0, 0, 0, 0, 0},
        {"a strip table that leaves the block", {rgb(1, 10, 10), strips(3, kEnd - 6, kCountTable)}, false, 0, 0, 0, 0,
         0},
        {"a count table that leaves the block", {rgb(1, 10, 10), strips(3, kStripTable, 0xFFFFFFFCu)}, false, 0, 0, 0,
         0, 0},
        {"a strip that leaves the block", {rgb(1, 10, 10), strips(3, kBadStripTable, kCountTable)}, false, 0, 0, 0, 0,
         0},
        // 65,537 x 65,536 is 65,536 in 32 bits: three bytes a pixel for that would be 196,608.
        {"an area past 32 bits", {rgb(1, 65537, 65536), pair(kPixels, 0), [](auto& p) { p.JpegLength = 196608; }},
         false, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        TBlockRecord r(block);
        TExifPicture p(&r.Record);
        // The setters run in the order listed, so a later one can overwrite what an earlier one
        // set, as the row with JpegLength 196608 does.
        for (const auto& set : c.Setup) set(p);
        EXPECT_EQ(r.Record.FinishPicture(p, r.Record.Data, true), c.Accepted);
        // A refused picture must carry no size and no pointer, so that nobody can load from it by
        // mistake.
        if (!c.Accepted) {
            EXPECT_EQ(p.Size, 0u);
            EXPECT_EQ(p.Jpeg, nullptr);
            EXPECT_EQ(p.Pixels, nullptr);
            EXPECT_EQ(p.Owned, nullptr);
            continue;
        }
        // Several strips are joined only for a picture that is kept.
        EXPECT_EQ(p.StripsPending, c.At < 0);
        // FinishPicture just marks several strips as pending; JoinStrips does the copying. It has
        // to run before the data is compared below.
        if (c.At < 0) {
            EXPECT_TRUE(r.Record.JoinStrips(p));
        }
        EXPECT_EQ(p.Width, c.Width);
        EXPECT_EQ(p.Height, c.Height);
        EXPECT_EQ(p.BitsPerPixel, c.BitsPerPixel);
        EXPECT_EQ(p.Size, c.Size);
        const uint8_t* data = p.Jpeg ? p.Jpeg : p.Pixels;
        EXPECT_EQ(p.OwnsData, c.At < 0);
        if (c.At >= 0) {
            // Data in one piece is not copied: the picture points into the record's block and must
            // not outlive it.
            EXPECT_EQ(data, r.At(uint32_t(c.At)));
        } else {
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(data), p.Size),
                      QByteArray(100, 'a') + QByteArray(200, 'b') + QByteArray(50, 'c'));
        }
    }
}

// Taken singly, the strips all fit, since bytes 0 to 65,535 lie inside a block of 589,824. The sum
// of their lengths is what goes too far.
TEST(ExifData, StripsThatAddUpToMoreThanTheBlockAreRefused)
{
    // 65,536 strips of 65,536 bytes, all over the same bytes: 4 GiB in all, 0 in 32 bits.
    constexpr uint32_t n = 65536, strip = 65536;
    QByteArray block(strip + 8 * n, 'x');
    // The offset table starts right behind the shared bytes, at 65,536, and the count table 4 * n
    // bytes later, at 327,680. Both places are multiples of 4, as the uint32_t access needs.
    auto* offsets = reinterpret_cast<uint32_t*>(block.data() + strip);
    auto* counts = offsets + n;
    for (uint32_t i = 0; i < n; ++i) offsets[i] = 0, counts[i] = strip;
    TBlockRecord r(block);
    TExifPicture p(&r.Record);
    p.Compression = 1;
    p.Photometric = 2;
    p.Width = 1;
    p.Height = 1;
    p.StripOffsets = {273, 4, n, strip};
    p.StripByteCounts = {279, 4, n, strip + 4 * n};
    EXPECT_FALSE(r.Record.FinishPicture(p, r.Record.Data, true));
    // The refusal has to come before any memory is taken for the joined strips.
    EXPECT_EQ(p.Owned, nullptr);
}

// The first picture offered fills the smallest slot. A later one that is smaller pushes it over to
// the largest slot, as when 160 x 120 follows 2500 x 2000. Ties go by area, not by shape: 2000 x
// 2500 has the same 5,000,000 pixels as the largest already held and is dropped.
TEST(ExifData, KeepsTheSmallestAndTheLargestPictureOffered)
{
    const struct {
        const char* Label;
        std::vector<std::pair<int32_t, int32_t>> Offered;
        int Smallest, Largest; // index offered, -1 none
    } cases[] = {
        {"one", {{160, 120}}, 0, -1},
        {"small then large", {{160, 120}, {2500, 2000}}, 0, 1},
        {"large then small", {{2500, 2000}, {160, 120}}, 1, 0},
        {"equal areas: the first stays smallest", {{160, 120}, {120, 160}}, 0, 1},
        {"a third between the two is dropped", {{160, 120}, {2500, 2000}, {640, 480}}, 0, 1},
        {"a third equal to the largest is dropped", {{160, 120}, {2500, 2000}, {2000, 2500}}, 0, 1},
        {"a third smaller than both", {{160, 120}, {2500, 2000}, {16, 12}}, 2, 1},
        {"a third larger than both", {{160, 120}, {2500, 2000}, {4000, 3000}}, 0, 2},
        // 65,536 x 65,536 is 0 in 32 bits, which would make it the smaller.
        {"areas past 32 bits", {{100, 100}, {65536, 65536}}, 0, 1},
        {"areas past 32 bits, larger first", {{65536, 65536}, {100, 100}}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        TExifData r;
        // Pictures are marked from 1, so that taking 1 off again gives the index offered and -1
        // stays free for an empty slot.
        for (size_t i = 0; i < c.Offered.size(); ++i)
            r.KeepPicture(Picture(r, c.Offered[i].first, c.Offered[i].second, uint32_t(i) + 1));
        const auto index = [](const std::unique_ptr<TExifPicture>& p) { return p ? int(p->JpegOffset) - 1 : -1; };
        EXPECT_EQ(index(r.SmallestPicture), c.Smallest);
        EXPECT_EQ(index(r.LargestPicture), c.Largest);
    }
}

TEST(ExifPicture, LoadsAJpegStreamOrRawPixelsIntoABitmap)
{
    const QByteArray jpeg = EncodeJpeg(CornerPicture(16, 8), 100);
    QByteArray huge = jpeg;
    SetFrameSize(huge, 60000, 60000);
    QByteArray corrupt = jpeg;
    // Six bytes cover the marker, the segment length, the sample precision and half of the height,
    // so no full frame size can be read.
    corrupt.truncate(FindMarker(corrupt, 0xC0) + 6); // the stream ends inside its frame header
    // 2 x 2 pixels: rows from the top, R, G, B (and a fourth byte).
    const QByteArray rgb("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 12);
    const QByteArray rgba("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16);

    TExifData owner;
    // The picture borrows the bytes, so the array passed in must live as long as the picture does.
    // The arrays used here are locals of the test.
    const auto stream = [&](const QByteArray& bytes) {
        TExifPicture p(&owner);
        p.Jpeg = reinterpret_cast<const uint8_t*>(bytes.constData());
        p.Size = uint32_t(bytes.size());
        return p;
    };
    // BitsPerPixel is not set here. The two pixel cases differ in their byte count alone, 12 or 16
    // for four pixels, and that must lead to the 24-bit or 32-bit format.
    const auto pixels = [&](const QByteArray& bytes) {
        TExifPicture p(&owner);
        p.Pixels = reinterpret_cast<const uint8_t*>(bytes.constData());
        p.Size = uint32_t(bytes.size());
        p.Width = 2;
        p.Height = 2;
        return p;
    };
    const struct {
        const char* Label;
        TExifPicture Picture;
        int32_t Result;
        int32_t Width, Height;
        TPixelFormat Format;
        QByteArray TopRow; // the bitmap's first row as stored (B, G, R order)
    } cases[] = {
        {"a JPEG thumbnail", stream(jpeg), 0, 16, 8, pf24bit, {}},
        {"24-bit pixels", pixels(rgb), 0, 2, 2, pf24bit, QByteArray("\x03\x02\x01\x06\x05\x04", 6)},
        {"32-bit pixels", pixels(rgba), 0, 2, 2, pf32bit, QByteArray("\x03\x02\x01\x04\x07\x06\x05\x08", 8)},
        {"a corrupt stream leaves the bitmap as it was", stream(corrupt), 2, 3, 3, pf24bit, {}},
        {"a frame of 60,000 x 60,000 is refused before it is allocated", stream(huge), 2, 3, 3, pf24bit, {}},
        {"neither stream nor pixels", TExifPicture(&owner), 1, 3, 3, pf24bit, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        // The bitmap starts as 3 x 3 in 24 bits, a size none of the loadable pictures has, so a
        // failed load that touched it would show.
        TBitmapEx bitmap;
        bitmap.SetPixelFormat(pf24bit);
        bitmap.SetSize(3, 3);
        bitmap.UpdateScanLineInfo(true);
        // 0 means loaded, 1 that there was neither stream nor pixels, and 2 that the stream could
        // not be decoded.
        EXPECT_EQ(c.Picture.LoadToBitmap(bitmap), c.Result);
        EXPECT_EQ(bitmap.Width(), c.Width);
        EXPECT_EQ(bitmap.Height(), c.Height);
        EXPECT_EQ(bitmap.PixelFormat(), c.Format);
        if (!c.TopRow.isEmpty()) {
            // The comparison covers the pixel bytes alone and leaves out any padding at the row's
            // end. In the 32-bit case the fourth byte keeps its place while R and B change sides:
            // 01 02 03 04 becomes 03 02 01 04.
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bitmap.ScanLine(0)), c.TopRow.size()), c.TopRow);
        }
        // The cached pointer must follow the bitmap's memory when a load gives it a new size, and
        // still be right after a refused load.
        EXPECT_EQ(bitmap.firstScanLine, bitmap.ScanLine(0));
    }
    // The decoded thumbnail's corners: red top left, white bottom right.
    TBitmapEx bitmap;
    ASSERT_EQ(stream(jpeg).LoadToBitmap(bitmap), 0);
    const QImage image = bitmap.ToImage();
    // JPEG is lossy, so the colours are compared with some slack even at quality 100. Blue tells
    // the corners apart, being near 0 in red and near 255 in white.
    EXPECT_GT(qRed(image.pixel(0, 0)), 240);
    EXPECT_LT(qBlue(image.pixel(0, 0)), 16);
    EXPECT_GT(qBlue(image.pixel(15, 7)), 240);

    TJPEGImage into;
    EXPECT_EQ(TExifPicture(&owner).LoadToJpeg(into), 1);
    // The same object is used again after the failure, so a corrupt stream must not keep it from
    // taking a good one next.
    EXPECT_EQ(stream(corrupt).LoadToJpeg(into), 2);
    EXPECT_EQ(stream(jpeg).LoadToJpeg(into), 0);
    EXPECT_EQ(into.Width(), 16);
}

// Blocks cut at every length: the readers stay inside the bytes they are given (the sanitizer
// build catches a read past the cut, each cut having a buffer of its own), never let an
// exception out, and keep no picture that leaves the cut block.
#include "ExifFixtures.h"

#include "foundation/BitmapEx.h"
#include "foundation/ExceptionEx.h"
#include "support/JpegFixture.h"

#include <cstring>

using namespace fixtures;

namespace {

// A whole block with the format number that AnalyseData is called with for it: 2 for the EXIF
// block, 5 for the TIFF file.
struct TFixture {
    QByteArray Block;
    uint16_t Format;
};

// The EXIF block of a JPEG file: IFD0, its Exif and GPS directories, and IFD1 with a thumbnail.
// Directories come first and the thumbnail last, so that most cuts leave something to read.
QByteArray App1Block(bool little, uint32_t* thumbOffset = nullptr)
{
    // Directories are added before the values they point to, so their entries start with offset 0
    // and SetValue(directory, index, offset) fills them in once Add has returned the place. The
    // index counts entries from 0 in list order: 3 in IFD0 is 34665, the Exif directory. Adding or
    // moving an entry means changing these indexes too.
    TTiffBuilder b(little);
    const QByteArray thumb = EncodeJpeg(CornerPicture(16, 8));
    const uint32_t ifd0 = b.AddIfd(
        {b.At(271, 2, 12, 0), b.Short(274, 6), b.At(282, 5, 1, 0), b.Long(34665, 0), b.Long(34853, 0)});
    b.SetFirst(ifd0);
    b.SetValue(ifd0, 0, b.Add(QByteArray("Sorvane Cam\0", 12)));
    // One 72/1 value serves two directories: IFD0 gets its offset here, IFD1 takes the same one in
    // its own entry 282.
    const uint32_t resolution = b.Add(b.Rational(72, 1));
    b.SetValue(ifd0, 2, resolution);
    const uint32_t exif = b.AddIfd({TTiffBuilder::Inline(36864, 7, 4, "0230"), b.At(36867, 2, 20, 0),
                                    b.At(37510, 7, 13, 0), b.Long(40962, 4000), b.Long(40963, 3000)});
    b.SetValue(ifd0, 3, exif);
    b.SetValue(exif, 1, b.Add(QByteArray("2024:05:06 07:08:09\0", 20)));
    // The first 8 bytes name the character code and the text follows: 8 + 5 = 13 bytes, the count
    // given in entry 37510.
    b.SetValue(exif, 2, b.Add(QByteArray("ASCII\0\0\0hello", 13)));
    const uint32_t gps = b.AddIfd({TTiffBuilder::Inline(1, 2, 2, "N"), b.At(2, 5, 3, 0),
                                   TTiffBuilder::Inline(3, 2, 2, "W"), b.At(4, 5, 3, 0),
                                   TTiffBuilder::Inline(5, 1, 1, QByteArray(1, '\0')), b.At(6, 5, 1, 0)});
    b.SetValue(ifd0, 4, gps);
    b.SetValue(gps, 1, b.Add(b.Rational(48, 1) + b.Rational(51, 1) + b.Rational(2994, 100)));
    // 2 + 17/60 + 40.20/3600 = 2.2945 degrees, and the "W" in entry 3 makes it the -2.2945
    // expected below.
    b.SetValue(gps, 3, b.Add(b.Rational(2, 1) + b.Rational(17, 1) + b.Rational(4020, 100)));
    b.SetValue(gps, 5, b.Add(b.Rational(1234, 10)));
    const uint32_t ifd1 = b.AddIfd({b.Short(259, 6), b.At(282, 5, 1, resolution), b.Long(513, 0),
                                    b.Long(514, uint32_t(thumb.size()))});
    b.Link(ifd0, ifd1);
    const uint32_t thumbAt = b.Add(thumb);
    b.SetValue(ifd1, 2, thumbAt);
    if (thumbOffset) *thumbOffset = thumbAt;
    return b.Bytes();
}

// A TIFF file: a main image of 10 x 10 in three strips, and a reduced one of 4 x 2 in one.
QByteArray TiffBlock(bool little)
{
    TTiffBuilder b(little);
    const uint32_t ifd0 = b.AddIfd({b.Long(254, 0), b.Short(256, 10), b.Short(257, 10), b.At(258, 3, 3, 0),
                                    b.Short(259, 1), b.Short(262, 2), b.At(273, 4, 3, 0), b.Short(277, 3),
                                    b.Short(278, 4), b.At(279, 4, 3, 0)});
    b.SetFirst(ifd0);
    const uint32_t ifd1 = b.AddIfd({b.Long(254, 1), b.Short(256, 4), b.Short(257, 2), b.Short(259, 1),
                                    b.Short(262, 2), b.Long(273, 0), b.Short(277, 3), b.Long(279, 24)});
    b.Link(ifd0, ifd1);
    b.SetValue(ifd0, 3, b.Add(b.U16(8) + b.U16(8) + b.U16(8)));
    // Twelve bytes are reserved for three 4-byte strip offsets, because the strips are added after
    // them. The replace further down puts in the same length, so no offset already handed out
    // moves.
    const uint32_t offsets = b.Add(QByteArray(12, '\0'));
    b.SetValue(ifd0, 6, offsets);
    b.SetValue(ifd0, 9, b.Add(b.U32(100) + b.U32(100) + b.U32(100)));
    QByteArray strips;
    for (int i = 0; i < 300; ++i) strips.append(char(i * 7));
    const uint32_t data = b.Add(strips);
    b.Bytes().replace(offsets, 12, b.U32(data) + b.U32(data + 100) + b.U32(data + 200));
    // 4 x 2 pixels of 3 bytes make the 24 bytes announced in entry 279.
    b.SetValue(ifd1, 5, b.Add(QByteArray(24, '\x55')));
    return b.Bytes();
}

// True when the picture's bytes lie inside [data, data + size) or in its own buffer.
bool InsideOrOwned(const TExifPicture& p, const uint8_t* data, size_t size)
{
    const uint8_t* bytes = p.Jpeg ? p.Jpeg : p.Pixels;
    if (bytes == nullptr) return false;
    if (p.OwnsData) return bytes == p.Owned.get();
    // The order of the tests matters: the first keeps the difference from being negative, the
    // second keeps size - p.Size from wrapping. In a block of 100 bytes a picture of 30 may start
    // at 70 at the latest.
    return bytes >= data && p.Size <= size && size_t(bytes - data) <= size - p.Size;
}

} // namespace

TEST(AnalyseData, ReadsTheWholeFixturesWithTheirPictures)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        uint32_t thumbAt = 0;
        const auto jpeg = ReadBlock(App1Block(little, &thumbAt), 2, 42, QStringLiteral("a.jpg"));
        ASSERT_EQ(jpeg->Result, 0);
        const TExifData& r = *jpeg->Record;
        EXPECT_EQ(r.GetTagText(271), QStringLiteral("Sorvane Cam"));
        EXPECT_EQ(r.GetTagText(36867), QStringLiteral("2024:05:06 07:08:09"));
        // The text ends at the first NUL of the 13 bytes, so "hello" is not part of it.
        EXPECT_EQ(r.GetTagText(37510), QStringLiteral("ASCII"));
        EXPECT_EQ(r.GetTagRational(282), std::make_pair(uint64_t(72), uint64_t(1)));
        EXPECT_FLOAT_EQ(float(r.GetTagFloat(20481)), -2.2945f);
        EXPECT_EQ(r.GetTagInteger(20483), 123);
        // Here the width comes from entry 40962 of the Exif directory; in the TIFF file below it
        // is that of the reduced image.
        EXPECT_EQ(r.ReducedWidth, 4000u);
        // IFD1's thumbnail is the only picture, read in place.
        ASSERT_NE(r.SmallestPicture, nullptr);
        EXPECT_EQ(r.LargestPicture, nullptr);
        EXPECT_EQ(r.SmallestPicture->Jpeg, r.Data + thumbAt);
        EXPECT_EQ(r.SmallestPicture->Width, 16);
        EXPECT_EQ(r.SmallestPicture->Height, 8);
        EXPECT_EQ(r.SmallestPicture->Owner, &r);

        const auto tiff = ReadBlock(TiffBlock(little), 5);
        ASSERT_EQ(tiff->Result, 0);
        const TExifData& t = *tiff->Record;
        EXPECT_EQ(t.MainWidth, 10u);
        EXPECT_EQ(t.MainBitsPerSample, 8u);
        EXPECT_EQ(t.ReducedWidth, 4u);
        ASSERT_NE(t.SmallestPicture, nullptr);
        ASSERT_NE(t.LargestPicture, nullptr);
        EXPECT_EQ(t.SmallestPicture->Width, 4);
        // IFD1 has no entry 258 for the bits per sample, yet its 3 samples must still come out as
        // 24 bits.
        EXPECT_EQ(t.SmallestPicture->BitsPerPixel, 24);
        // The three strips come out as one picture in a buffer of its own, 100 + 100 + 100 bytes.
        EXPECT_TRUE(t.LargestPicture->OwnsData);
        EXPECT_EQ(t.LargestPicture->Size, 300u);
        TBitmapEx bitmap;
        EXPECT_EQ(t.LargestPicture->LoadToBitmap(bitmap), 0);
        EXPECT_EQ(bitmap.Width(), 10);
        EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
    }
}

TEST(AnalyseData, StaysInsideABlockCutAtEveryLength)
{
    for (bool little : {true, false}) {
        const TFixture fixtures[] = {{App1Block(little), 2}, {TiffBlock(little), 5}};
        for (const TFixture& f : fixtures) {
            // The range includes 0, an empty buffer, and the full size, where the block is whole.
            for (qsizetype cut = 0; cut <= f.Block.size(); ++cut) {
                SCOPED_TRACE(testing::Message() << (little ? "II" : "MM") << " format " << f.Format << " cut at " << cut);
                const auto buffer = std::make_unique<uint8_t[]>(size_t(cut));
                std::memcpy(buffer.get(), f.Block.constData(), size_t(cut));
                // Declared after the buffer and so destroyed before it: pictures read in place
                // point into those bytes.
                TExifData r;
                // Neither of the accepted results, so a call that throws also fails the check on
                // the result.
                int32_t result = -1;
                EXPECT_NO_THROW(result = AnalyseData(r, buffer.get(), uint64_t(cut), 42, QStringLiteral("cut"), f.Format));
                // Result 1 is accepted for a real cut only; the whole block must give 0.
                EXPECT_TRUE(result == 0 || (result == 1 && cut < f.Block.size()));
                for (const TExifPicture* p : {r.SmallestPicture.get(), r.LargestPicture.get()}) {
                    if (p == nullptr) continue;
                    EXPECT_TRUE(InsideOrOwned(*p, buffer.get(), size_t(cut)));
                    TBitmapEx bitmap;
                    EXPECT_EQ(p->LoadToBitmap(bitmap), 0);
                    EXPECT_FALSE(bitmap.Empty());
                }
            }
        }
    }
}

TEST(JpegMarkerWalk, StaysInsideAFileCutAtEveryLength)
{
    const QByteArray app1 = App1Block(true);
    const QByteArray picture = EncodeJpeg(CornerPicture(16, 8));
    // The segment length counts its own 2 bytes, the 6 of the Exif signature and the block, but
    // not the FF E1 marker. It has 16 bits, so the block may take 65527 bytes at most.
    const auto length = uint16_t(app1.size() + 8);
    // The segment goes between the picture's first two bytes, its SOI marker, and the rest. The
    // length is written high byte first, whatever the byte order of the block inside.
    const QByteArray file = picture.left(2) + QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) +
                            QByteArray("Exif\0\0", 6) + app1 + picture.mid(2);
    for (qsizetype cut = 0; cut <= file.size(); ++cut) {
        SCOPED_TRACE(cut);
        const auto buffer = std::make_unique<uint8_t[]>(size_t(cut));
        std::memcpy(buffer.get(), file.constData(), size_t(cut));
        TJpegMarkers m;
        int32_t result = -1;
        // The walk may report a cut file by an ExceptionEx, which leaves result at -1. An
        // exception of another type gets through and fails the test.
        try {
            result = JpegMarkerWalk(m, buffer.get(), uint64_t(cut), QString(), TFrameHeader::Read);
        } catch (const ExceptionEx&) {
        }
        const qsizetype sos = file.lastIndexOf(QByteArray("\xFF\xDA", 2)); // the thumbnail has one too
        // The walk succeeds as soon as both bytes of the SOS marker are there: with the marker at
        // 700, a cut at 701 still fails and one at 702 gives 0.
        EXPECT_EQ(result, cut > sos + 1 ? 0 : -1);
        // Ten bytes are the marker, the length and the Exif signature: 2 + 2 + 6.
        if (m.APP1) {
            EXPECT_LE(m.APP1 + 10, buffer.get() + cut);
        }
        // Ten bytes reach from the marker through the height and width to the component count: 2 +
        // 2 + 1 + 2 + 2 + 1.
        if (m.SOF0) {
            EXPECT_LE(m.SOF0 + 10, buffer.get() + cut);
        }
        if (result == 0) {
            EXPECT_EQ(m.width, 16);
        }
    }
}

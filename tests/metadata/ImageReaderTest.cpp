/*
 * Checks how TExif recognises a picture file by its first bytes, finds the EXIF block inside it
 * and answers for size, depth, orientation and embedded pictures. Most tests build a file in
 * memory and pass it through TAnalysed, which sets the data and runs the analysis once; one test
 * goes through Open with files on disk instead. The helpers give the picture, its EXIF block and
 * its thumbnail different sizes, so an expected number also tells which source it was read from.
 * Where nothing was found, the getters are expected to answer 0 x 0, 32 bits and orientation 1.
 */
#include "ExifFixtures.h"
#include "ImageFileFixtures.h"

#include "foundation/BitmapEx.h"
#include "sources/Fileexttype.h"

#include <QImage>

#include <optional>

using namespace fixtures;

namespace {

// A reader over bytes it keeps, analysed once.
struct TAnalysed {
    // The reader is given a pointer into Bytes, not into the caller's array, so a temporary may be
    // passed in. Bytes is declared before Reader and is therefore destroyed after it; swapping the
    // two would turn that round.
    explicit TAnalysed(const QByteArray& file) : Bytes(file)
    {
        // Every file gets the same name without an extension, so the format can only come from the
        // bytes.
        Reader.SetData(reinterpret_cast<const uint8_t*>(Bytes.constData()), uint64_t(Bytes.size()),
                       QStringLiteral("t"));
        Result = Reader.Analyse();
    }
    QByteArray Bytes;
    TExif Reader;
    // No test expects -1, so it cannot pass for an answer of Analyse.
    int32_t Result = -1;
};

uint16_t Detect(const QByteArray& head)
{
    return TExif::DetectFormat(reinterpret_cast<const uint8_t*>(head.constData()), uint64_t(head.size()));
}

using TSize = std::optional<std::pair<int32_t, int32_t>>;

// A null picture becomes nullopt, which differs from every real size, so the tests can compare
// without dereferencing null.
TSize SizeOf(const TExifPicture* p)
{
    if (p == nullptr) return std::nullopt;
    return std::make_pair(p->Width, p->Height);
}

// 8 x 6 differs from the 32 x 24 of the main JPEG and the 640 x 480 claimed by its EXIF block.
QByteArray Thumbnail() { return EncodeJpeg(CornerPicture(8, 6)); }

QImage Grey(int width, int height)
{
    // One component of 8 bits, for which the reader should answer 8 bits per pixel instead of 24.
    QImage grey(width, height, QImage::Format_Grayscale8);
    grey.fill(128);
    return grey;
}

// A main-image directory first, so that size and depth count as the main picture's.
QByteArray MainTiff(bool little, uint16_t magic = 42, uint16_t orientation = 3)
{
    // Tag 254 with value 0 marks the full-size image. Depth is bits per sample times samples, 16 x
    // 3 = 48. The magic number also turns the block into an ORF head: 0x4F52 is written as OR in
    // big-endian order and as RO in little-endian, giving MMOR and IIRO, and 0x5352 gives IIRS.
    TTiffBuilder b(little, magic);
    b.SetFirst(b.AddIfd({b.Long(254, 0), b.Long(256, 300), b.Long(257, 200), b.Short(258, 16),
                         b.Short(274, orientation), b.Short(277, 3)}));
    return b.Bytes();
}

QByteArray Cr2()
{
    TTiffBuilder b(true);
    // Has to be added first, so that CR lands at offset 8, right behind the TIFF header, where
    // detection looks for it. After the directory it would leave a plain TIFF.
    b.Add(QByteArray("CR\x02\0\0\0\0\0", 8));
    b.SetFirst(b.AddIfd({b.Long(254, 0), b.Long(256, 300), b.Long(257, 200), b.Short(258, 16), b.Short(274, 8),
                         b.Short(277, 3)}));
    return b.Bytes();
}

QByteArray EmbeddedApp1(const QByteArray& signature, const QByteArray& block)
{
    // The filler on both sides means that the segment must be searched for by its marker, and that
    // its end comes from the length field, not from the end of the file.
    return signature + QByteArray(100, 'p') + ExifApp1(block) + QByteArray(50, 'r');
}

QByteArray Mrw(const QByteArray& block, uint32_t length)
{
    // The length is passed apart from the block so that a test can state a wrong one. The block
    // itself starts at offset 16, after two tags and two 32-bit numbers.
    return QByteArray("\0MRM", 4) + Be32(400) + QByteArray("\0TTW", 4) + Be32(length) + block;
}

// Extensions in this list give kind 14, the low byte 0x0E shared by the raw format codes.
const char kRawList[] = ".cr2|.crw|.x3f|.raf|.rw2|.mrw|.orf|";

} // namespace

TEST(ImageReader, DetectFormatByHead)
{
    // A box size of 24 followed by the box type; the brand is appended by each case. The literal
    // is split because the f of ftyp would otherwise extend the hex escape.
    const QByteArray ftyp24 = QByteArray("\0\0\0\x18" "ftyp", 8);
    struct TCase {
        QByteArray head;
        // The low byte is the kind of file and the high byte the variant within it: 0x030E and
        // 0x040E are both kind 14, but CR2 and CRW.
        uint16_t code;
        const char* extension; // the GetFileExtIndex kind the code's low byte must equal
    };
    // The explicit lengths matter, since a literal with zero bytes would otherwise be cut at the
    // first one. Many refused heads differ from an accepted one by a single byte or by being one
    // byte short, such as seven of the eight PNG bytes.
    const TCase cases[] = {
        {QByteArray("\xFF\xD8\xFF\xE0", 4), 0x0102, ".jpg"},
        {QByteArray("\xFF\xD8\xFF", 3), 0x0102, ".jpg"},
        {QByteArray("\xFF\xD8\x00\xE0", 4), 0, nullptr},
        {QByteArray("\x89PNG\r\n\x1A\n", 8), 0x0003, ".png"},
        {QByteArray("\x89PNG\r\n\x1A", 7), 0, nullptr},
        {QByteArray("BM"), 0x0004, ".bmp"},
        {QByteArray("II*\0\x08\0\0\0", 8), 0x0005, ".tif"},
        {QByteArray("MM\0*", 4), 0x0005, ".tiff"},
        {QByteArray("MM\0+", 4), 0, nullptr},
        {QByteArray("II+\0", 4), 0, nullptr}, // BigTIFF
        {QByteArray("GIF89a"), 0x0006, ".gif"},
        {QByteArray("GIF7"), 0, nullptr},
        {QByteArray("\0\0\0\x0CjP  \r\n\x87\n", 12), 0x0008, ".jp2"},
        {QByteArray("II*\0\x10\0\0\0CR\x02\0", 12), 0x030E, ".cr2"},
        {QByteArray("II*\0\x10\0\0\0CX", 10), 0x0005, ".tif"}, // not CR: plain TIFF
        {QByteArray("II\x1A\0\0\0HEAPCCDR\x02\0", 16), 0x040E, ".crw"},
        // Cut short: the missing 16th byte reads as the zero it should be, the 15th does not.
        {QByteArray("II\x1A\0\0\0HEAPCCDR\x02", 15), 0x040E, nullptr},
        {QByteArray("II\x1A\0\0\0HEAPCCDR", 14), 0, nullptr},
        {QByteArray("FOVb"), 0x060E, ".x3f"},
        {QByteArray("FUJIFILMCCD-RAW 0201"), 0x070E, ".raf"},
        {QByteArray("FUJIFILMCCD-RAW"), 0, nullptr}, // 15 bytes: the 16th reads as zero
        {QByteArray("IIU\0", 4), 0x080E, ".rw2"},
        {QByteArray("\0MRM", 4), 0x090E, ".mrw"},
        {QByteArray("MMOR"), 0x0B0E, ".orf"},
        {QByteArray("IIRO"), 0x0C0E, ".orf"},
        {QByteArray("IIRS"), 0x0D0E, ".orf"},
        {QByteArray("IIXX"), 0, nullptr},
        {ftyp24 + "heic", 0x000F, ".heic"},
        {ftyp24 + "mif1", 0x000F, ".heif"},
        {ftyp24 + "avif", 0, nullptr},
        {QByteArray("\0\0\0\x1C" "ftypheic", 12), 0, nullptr}, // a 28-byte box
        {QByteArray("\0\0\0\x20" "ftypheic", 12), 0, nullptr},
        {QByteArray("8BPS\0\x01", 6), 0x0010, ".psd"},
        {QByteArray("8BPX"), 0, nullptr},
        {QByteArray("\0\0", 2), 0, nullptr},
        {QByteArray(), 0, nullptr},
        {QByteArray("RIFF"), 0, nullptr},
    };
    for (const TCase& c : cases) {
        // Shown in hex because many heads hold zeros and other unprintable bytes.
        SCOPED_TRACE(c.head.toHex().toStdString());
        EXPECT_EQ(Detect(c.head), c.code);
        // Only the first bytes count: what follows them changes nothing.
        if (c.extension) {
            // The CRW head of 15 bytes has no extension for this reason: a 0x55 appended as its
            // 16th byte would take the place of the zero that detection needs there.
            EXPECT_EQ(Detect(c.head + QByteArray(48, '\x55')), c.code) << "only the signature counts";
        }
        if (c.extension) {
            EXPECT_EQ(c.code & 0xFF, GetFileExtIndex(QLatin1String(c.extension), QLatin1String(kRawList)));
        }
    }
    // An empty QByteArray still hands out a valid pointer, so null needs a call of its own.
    EXPECT_EQ(TExif::DetectFormat(nullptr, 0), 0);
}

TEST(ImageReader, GettersByKindOfFile)
{
    const QByteArray thumb = Thumbnail();
    const QByteArray main = EncodeJpeg(CornerPicture(32, 24));
    const QByteArray littleExif = ExifWithThumbnail(true, thumb);
    // Orientation 8 against the 6 of the little-endian block shows which of the two was read.
    const QByteArray bigExif = ExifWithThumbnail(false, thumb, 8);
    QByteArray sofOne = main;
    // The marker's second byte turns from C0 into C1. The frame then no longer supplies the size,
    // so this file is expected to answer with the 640 x 480 of its EXIF block instead of 32 x 24.
    sofOne[FindMarker(sofOne, 0xC0) + 1] = char(0xC1);
    const QByteArray sof1 = WithApp1(sofOne, littleExif);

    const QByteArray psdThumb = PsdResource(0x040C, "", PsdThumbnailData(thumb));
    struct TCase {
        const char* what;
        QByteArray file;
        uint16_t code;
        int32_t result;
        bool exif;
        std::pair<int32_t, int32_t> dimensions;
        int32_t bits;
        int32_t orientation;
        TSize picture; // smallest and largest alike: each file holds at most one
        const char* model = nullptr;
    };
    const TSize none;
    const TSize thumbSize = std::make_pair(8, 6);
    // In the Photoshop file with two EXIF resources the first one's 300 x 200, 48 bits and
    // orientation 3 stand against the second one's values, while the model, which only the second
    // has, is still taken. HEIF, CRW, BMP and the PNG named .jpg do contain an EXIF block, yet
    // none is expected: the detected format decides whether one is looked for.
    const TCase cases[] = {
        {"JPEG with IFD0, IFD1 and a thumbnail", WithApp1(main, littleExif), 0x0102, 0, true, {32, 24}, 24, 6,
         thumbSize, "Model X"},
        {"progressive grey JPEG", EncodeJpeg(Grey(20, 10), 90, TJpegKind::Progressive), 0x0102, 0, false, {20, 10}, 8,
         1, none},
        {"JPEG without EXIF", main, 0x0102, 0, false, {32, 24}, 24, 1, none},
        {"JPEG whose only frame is SOF1", sof1, 0x0102, 0, true, {640, 480}, 24, 6, thumbSize, "Model X"},
        {"TIFF little-endian", MainTiff(true), 0x0005, 0, true, {300, 200}, 48, 3, none},
        {"TIFF big-endian", MainTiff(false), 0x0005, 0, true, {300, 200}, 48, 3, none},
        {"BigTIFF", QByteArray("II+\0", 4) + MainTiff(true).mid(4), 0, 0, false, {0, 0}, 32, 1, none},
        {"CR2", Cr2(), 0x030E, 0, true, {300, 200}, 48, 8, none},
        {"ORF MMOR", MainTiff(false, 0x4F52, 6), 0x0B0E, 0, true, {300, 200}, 48, 6, none},
        {"ORF IIRO", MainTiff(true, 0x4F52, 6), 0x0C0E, 0, true, {300, 200}, 48, 6, none},
        {"ORF IIRS", MainTiff(true, 0x5352, 8), 0x0D0E, 0, true, {300, 200}, 48, 8, none},
        {"RAF", EmbeddedApp1("FUJIFILMCCD-RAW 0201FF129502", bigExif), 0x070E, 0, true, {640, 480}, 24, 8, thumbSize,
         "Model X"},
        {"RW2", EmbeddedApp1(QByteArray("IIU\0\x18\0\0\0", 8), littleExif), 0x080E, 0, true, {640, 480}, 24, 6,
         thumbSize, "Model X"},
        {"X3F", EmbeddedApp1("FOVb", littleExif), 0x060E, 0, true, {640, 480}, 24, 6, thumbSize, "Model X"},
        {"RAF without APP1 marker", EmbeddedApp1("FUJIFILMCCD-RAW 0201", littleExif).replace("\xFF\xE1", "\xFF\xE2"),
         0x070E, 0, false, {0, 0}, 32, 1, none},
        {"MRW", Mrw(bigExif, uint32_t(bigExif.size())), 0x090E, 0, true, {640, 480}, 24, 8, thumbSize, "Model X"},
        {"MRW block not MM", Mrw(littleExif, uint32_t(littleExif.size())), 0x090E, 0, false, {0, 0}, 32, 1, none},
        {"Photoshop with two EXIF resources and a thumbnail",
         PsdFile({PsdResource(0x0422, "abc", MainTiff(false)), psdThumb, PsdResource(0x0422, "", littleExif)}), 0x0010,
         0, true, {300, 200}, 48, 3, thumbSize, "Model X"},
        {"Photoshop version 2", PsdFile({PsdResource(0x0422, "", littleExif)}, 2), 0x0010, 1, false, {0, 0}, 32, 1,
         none},
        {"PNG", QByteArray("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16), 0x0003, 0, false, {0, 0}, 32, 1, none},
        {"PNG named .jpg", QByteArray("\x89PNG\r\n\x1A\n", 8) + WithApp1(main, littleExif), 0x0003, 0, false, {0, 0},
         32, 1, none},
        {"HEIF", QByteArray("\0\0\0\x18" "ftypheic", 12) + littleExif, 0x000F, 0, false, {0, 0}, 32, 1, none},
        {"CRW", QByteArray("II\x1A\0\0\0HEAPCCDR\x02\0", 16) + littleExif, 0x040E, 0, false, {0, 0}, 32, 1, none},
        {"BMP", QByteArray("BM") + littleExif, 0x0004, 0, false, {0, 0}, 32, 1, none},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TAnalysed a(c.file);
        // Bytes of no known format, like the BigTIFF head, still give 0; in this table only
        // Photoshop version 2 gives 1, and it keeps its format code.
        EXPECT_EQ(a.Result, c.result);
        EXPECT_EQ(a.Reader.FormatCode(), c.code);
        EXPECT_EQ(a.Reader.ExifData() != nullptr, c.exif);
        EXPECT_EQ(a.Reader.GetDimensions(), c.dimensions);
        EXPECT_EQ(a.Reader.GetBitsPerPixel(), c.bits);
        EXPECT_EQ(a.Reader.GetOrientation(), c.orientation);
        EXPECT_EQ(SizeOf(a.Reader.GetSmallestPicture()), c.picture);
        EXPECT_EQ(SizeOf(a.Reader.GetLargestPicture()), c.picture);
        if (c.model) {
            // Guards the dereference below; a failure here leaves the whole test, so the remaining
            // cases would not run.
            ASSERT_NE(a.Reader.ExifData(), nullptr);
            EXPECT_EQ(a.Reader.ExifData()->GetTagText(272), QLatin1String(c.model));
        }
    }
}

TEST(ImageReader, DamagedFiles)
{
    const QByteArray main = EncodeJpeg(CornerPicture(32, 24));
    const QByteArray exif = ExifWithThumbnail(true, Thumbnail());

    {
        SCOPED_TRACE("EXIF header neither II nor MM: an empty record");
        // Only the two byte-order letters change. The record then exists without any text, and the
        // size comes from the JPEG frame.
        TAnalysed a(WithApp1(main, QByteArray("XX") + exif.mid(2)));
        EXPECT_EQ(a.Result, 0);
        ASSERT_NE(a.Reader.ExifData(), nullptr);
        EXPECT_TRUE(a.Reader.ExifData()->Texts.empty());
        EXPECT_EQ(a.Reader.GetDimensions(), std::make_pair(32, 24));
    }
    {
        SCOPED_TRACE("EXIF block cut inside IFD0: the tags before the cut stay");
        TTiffBuilder b(true);
        const uint32_t model = b.Add(QByteArray("Kept\0", 5));
        b.SetFirst(b.AddIfd({b.At(272, 2, 5, model), b.Short(274, 8), b.Long(256, 640)}));
        // A directory ends with 12-byte entries and a 4-byte link, so taking off 14 bytes leaves
        // just 2 bytes of the last entry, the width. Model and orientation before it stay whole,
        // which is why the width is listed last.
        const QByteArray cut = b.Bytes().left(b.Bytes().size() - 14);
        TCapturedLog log;
        TAnalysed a(WithApp1(main, cut));
        EXPECT_EQ(a.Result, 0);
        ASSERT_NE(a.Reader.ExifData(), nullptr);
        EXPECT_EQ(a.Reader.ExifData()->GetTagText(272), QStringLiteral("Kept"));
        EXPECT_EQ(a.Reader.GetOrientation(), 8);
        EXPECT_EQ(log.Entries().filter(QStringLiteral("Exif Out of data!")).size(), 1);
    }
    {
        SCOPED_TRACE("marker walk past the end: nothing set, failure logged");
        TCapturedLog log;
        // Of the 40 bytes, 12 go to the SOI marker and the segment's head, so the stated length
        // leads far past the end. Unlike a cut inside the EXIF block alone, this fails the
        // analysis, and only the format code, known from the first bytes, remains.
        TAnalysed a(WithApp1(main, exif).left(40));
        EXPECT_EQ(a.Result, 1);
        EXPECT_EQ(a.Reader.FormatCode(), 0x0102);
        EXPECT_EQ(a.Reader.ExifData(), nullptr);
        EXPECT_EQ(a.Reader.GetDimensions(), std::make_pair(0, 0));
        EXPECT_EQ(a.Reader.GetBitsPerPixel(), 32);
        EXPECT_EQ(log.Entries().filter(QStringLiteral("Exif Out of data!")).size(), 1);
    }
    {
        SCOPED_TRACE("APP1 length below 8: no EXIF data");
        // The length of 6 covers itself and the four letters, but 8 are needed before a block can
        // begin. The next four bytes then read as a segment of length 2, which leads to FF DA, the
        // start of the scan.
        const QByteArray file = QByteArray("\xFF\xD8\xFF\xE1\0\x06" "Exif\0\0\0\x02\xFF\xDA", 16) + main.mid(2);
        TAnalysed a(file);
        EXPECT_EQ(a.Result, 0);
        EXPECT_EQ(a.Reader.ExifData(), nullptr);
    }
    {
        SCOPED_TRACE("embedded APP1 length below 8 or past the end");
        QByteArray small = EmbeddedApp1("FUJIFILMCCD-RAW ", exif);
        // The length field lies right before the Exif letters. The same offset serves the second
        // file below, as both are built alike.
        const qsizetype field = small.indexOf("Exif") - 2;
        small.replace(field, 2, Be16(7));
        EXPECT_EQ(TAnalysed(small).Reader.ExifData(), nullptr);
        QByteArray large = EmbeddedApp1("FUJIFILMCCD-RAW ", exif);
        large.replace(field, 2, Be16(0xFFFF));
        TAnalysed a(large);
        EXPECT_EQ(a.Result, 0);
        ASSERT_NE(a.Reader.ExifData(), nullptr);
        // The block starts 8 bytes after the field's offset, past the length and the six bytes of
        // the Exif mark. Its length is cut to what the data holds, so it takes in the trailing
        // filler as well.
        EXPECT_EQ(a.Reader.ExifData()->Length, uint64_t(large.size() - field - 8)) << "the block ends with the data";
        EXPECT_EQ(a.Reader.ExifData()->GetTagText(272), QStringLiteral("Model X"));
    }
    {
        SCOPED_TRACE("TTW block length past the end, and a hit at the very end");
        const QByteArray big = ExifWithThumbnail(false, Thumbnail());
        // Added to the block's offset of 16, this length makes exactly 2 to the power 32, which
        // would wrap to 0 in 32-bit arithmetic and look in range. The block is expected to end
        // with the data.
        TAnalysed a(Mrw(big, 0xFFFFFFF0u));
        ASSERT_NE(a.Reader.ExifData(), nullptr);
        EXPECT_EQ(a.Reader.ExifData()->Length, uint64_t(big.size()));
        // The tag is found at offset 6, but only two bytes follow it, too few for its 32-bit
        // length.
        EXPECT_EQ(TAnalysed(QByteArray("\0MRMxx\0TTW\0\0", 12)).Reader.ExifData(), nullptr);
        EXPECT_EQ(TAnalysed(QByteArray("\0MRM", 4)).Reader.ExifData(), nullptr);
    }
}

TEST(ImageReader, OpenMapsTheFile)
{
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("p.jpg"));
    Write(path, WithApp1(EncodeJpeg(CornerPicture(32, 24)), ExifWithThumbnail(true, Thumbnail())));
    TExif reader;
    ASSERT_EQ(reader.Open(path), 0);
    ASSERT_EQ(reader.Analyse(), 0);
    EXPECT_EQ(reader.GetDimensions(), std::make_pair(32, 24));
    ASSERT_NE(reader.GetLargestPicture(), nullptr);
    TBitmapEx bitmap;
    EXPECT_EQ(reader.GetLargestPicture()->LoadToBitmap(bitmap), 0);
    // Width 8 shows that the embedded thumbnail was decoded and not the main picture of width 32.
    EXPECT_EQ(bitmap.Width(), 8);

    const QString empty = dir.File(QStringLiteral("empty.jpg"));
    Write(empty, QByteArray());
    for (const QString& bad : {dir.File(QStringLiteral("none.jpg")), empty}) {
        TExif failed;
        EXPECT_EQ(failed.Open(bad), 1) << bad.toStdString();
        // Analysing after a failed Open gives 1, whereas data of an unknown format gives 0.
        EXPECT_EQ(failed.Analyse(), 1);
        EXPECT_EQ(failed.ExifData(), nullptr);
    }
}

TEST(ImageReader, KnownRawExtensions)
{
    struct TCase {
        // Numbered like the low byte of the format codes: 2 for JPEG, 5 for TIFF, 14 for raw
        // files, 16 for Photoshop.
        uint8_t kind;
        const char* extension;
        uint8_t answer;
    };
    // For kinds 2 and 5 even an unknown or empty extension gives 3, while for kind 14 the
    // extension decides. It must match in case and include the dot: .nef gives 3, but .NEF and nef
    // give 0.
    const TCase cases[] = {{2, ".xyz", 3},  {5, "", 3},      {16, ".psd", 3},  {14, ".dng", 3}, {14, ".nef", 3},
                           {14, ".x3f", 3}, {14, ".mrw", 1}, {14, ".NEF", 0},  {14, ".Cr2", 0}, {14, ".crw", 0},
                           {14, "nef", 0},  {3, ".png", 0},  {15, ".heic", 0}, {0, ".nef", 0}};
    // The kind is cast to int in the message because a uint8_t would be printed as a character.
    for (const TCase& c : cases)
        EXPECT_EQ(IsKnownRawExtension(c.kind, QLatin1String(c.extension)), c.answer)
            << int(c.kind) << c.extension;
}

// Files made to cost time and memory: each is read by an image worker and by the property
// readers (the grid's information and its thumbnail decoder), and neither may grow the
// process by 100 MB. Peak memory is the kernel's high-water mark, reset before each read.
#include "ImageStoreRig.h"

#include "../../metadata/ImageFileFixtures.h"
#include "../../metadata/HeifGridFixture.h"
#include "../../metadata/HeifItemsFixture.h"
#include "../../metadata/HevcUnitsFixture.h"
#include "PictureFiles.h"
#include "image/PictureDecoder.h"
#include "metadata/FileKind.h"
#include "metadata/HeifHeader.h"
#include "metadata/ShellProperties.h"
#include "sources/Fileexttype.h"
#include "support/FileKinds.h"
#include "support/Patience.h"
#include "support/ProcessMemory.h"
#include "support/SourceDir.h"
#include "support/TempDir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <mutex>
#include <unistd.h>

namespace {

// The sanitizer build keeps freed blocks in its quarantine (256 MB by default) and adds shadow
// memory, so its peak grows beyond what the reader holds; the faults these files show cost
// gigabytes in either build.
constexpr int64_t kMaxGrowthKb = (kSanitized ? 400 : 100) * 1024;
constexpr int64_t kGiB = int64_t(1) << 30;

QByteArray Le16(uint32_t v) { return QByteArray(1, char(v & 0xFF)) + char(v >> 8 & 0xFF); }
QByteArray Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
QByteArray Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
{
    return Le16(tag) + Le16(type) + Le32(count) + (type == 3 && count == 1 ? Le16(value) + Le16(0) : Le32(value));
}

// 16,380 chained directories, each an 8-bit RGB picture whose 1,024 strips cover the whole
// file: every directory points at the same strip tables.
QByteArray ChainedTiff()
{
    constexpr uint32_t kDirectories = 16380, kStrips = 1024, kStripBytes = 4096;
    constexpr uint32_t kSize = kStrips * kStripBytes, kEntries = 8, kDirectoryBytes = 2 + 12 * kEntries + 4;
    constexpr uint32_t kOffsets = 8, kCounts = kOffsets + 4 * kStrips, kFirst = kCounts + 4 * kStrips;
    QByteArray file = QByteArray("II*\0", 4) + Le32(kFirst);
    for (uint32_t i = 0; i < kStrips; ++i) file += Le32(i * kStripBytes);
    for (uint32_t i = 0; i < kStrips; ++i) file += Le32(kStripBytes);
    for (uint32_t d = 0; d < kDirectories; ++d) {
        const uint32_t next = d + 1 < kDirectories ? kFirst + (d + 1) * kDirectoryBytes : 0;
        file += Le16(kEntries) + Entry(256, 4, 1, 2048) + Entry(257, 4, 1, 2048) + Entry(258, 3, 1, 8) +
                Entry(259, 3, 1, 1) + Entry(262, 3, 1, 2) + Entry(273, 4, kStrips, kOffsets) +
                Entry(279, 4, kStrips, kCounts) + Entry(277, 3, 1, 1) + Le32(next);
    }
    file += QByteArray(kSize - file.size(), '\x40');
    return file;
}

uint32_t Crc(const QByteArray& bytes)
{
    uint32_t c = 0xFFFFFFFF;
    for (const char ch : bytes) {
        c ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

QByteArray Be32(uint32_t v) { return fixtures::Be32(v); }
using fixtures::Box;
using fixtures::FullBox;
using fixtures::GridCanvasSample;
using fixtures::GridHeif;
using fixtures::EncodedUnits;
using fixtures::Escape;
using fixtures::TBits;
using fixtures::TBitWriter;
using fixtures::TUnits;

// A PNG header and a text chunk claiming 2 GB, in a file of a few dozen bytes.
QByteArray PngWithHugeText()
{
    const QByteArray ihdr = QByteArray("IHDR") + Be32(100) + Be32(100) + QByteArray("\x08\x02\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + Be32(13) + ihdr + Be32(Crc(ihdr)) + Be32(0x7FFFFFF0) +
           QByteArray("tEXtComment\0lies", 16);
}

// A sequence parameter set whose pictures are width x height.
QByteArray Sps(uint32_t width, uint32_t height)
{
    TBitWriter w;
    w.Put(0, 4);
    w.Put(0, 3);
    w.Put(1, 1);
    w.Put(1, 8);          // profile space, tier, Main
    w.Put(0x40000000, 32); // compatible with Main
    w.Put(0, 48);
    w.Put(93, 8);
    w.Ue(0);
    w.Ue(1); // 4:2:0
    w.Ue(width);
    w.Ue(height);
    return QByteArray("\x42\x01", 2) + Escape(w.Finish());
}


// A file of one picture item of that type and 64 x 64 pixels by its size property (unless told
// otherwise): its decoder configuration property, then its data.
QByteArray OnePictureFile(const char* brand, const char* type, const QByteArray& configuration, const QByteArray& data,
                          uint32_t toldWidth = 64, uint32_t toldHeight = 64)
{
    const QByteArray ftyp = Box("ftyp", brand + Be32(0) + "mif1" + brand);
    const auto meta = [&](uint32_t dataAt) {
        // One picture item, 1 (an item entry of version 2).
        const QByteArray infe =
            Box("infe", QByteArray("\x02\0\0\0", 4) + fixtures::Be16(1) + fixtures::Be16(0) + type + QByteArray(1, '\0'));
        const QByteArray iinf = FullBox("iinf", fixtures::Be16(1) + infe);
        const QByteArray iloc = FullBox("iloc", QByteArray("\x44\x00", 2) + fixtures::Be16(1) + fixtures::Be16(1) +
                                                    fixtures::Be16(0) + fixtures::Be16(1) + Be32(dataAt) +
                                                    Be32(uint32_t(data.size())));
        const QByteArray ipco = Box("ipco", configuration + FullBox("ispe", Be32(toldWidth) + Be32(toldHeight)));
        const QByteArray ipma = FullBox("ipma", Be32(1) + fixtures::Be16(1) + QByteArray("\x02\x81\x02", 3));
        return FullBox("meta", FullBox("hdlr", Be32(0) + "pict" + QByteArray(13, '\0')) +
                                   FullBox("pitm", fixtures::Be16(1)) + iloc + iinf + Box("iprp", ipco + ipma));
    };
    const uint32_t dataAt = uint32_t(ftyp.size() + meta(0).size() + 8);
    return ftyp + meta(dataAt) + Box("mdat", data);
}

// A HEIF file of one picture of 64 x 64 pixels by its size property: the parameter-set units
// in its hvcC, the picture's units (length first) as its data.
QByteArray HeifFile(const TUnits& units, const QByteArray& slice, uint32_t toldWidth = 64, uint32_t toldHeight = 64)
{
    return OnePictureFile("heic", "hvc1", Box("hvcC", fixtures::Hvcc(units)), slice, toldWidth, toldHeight);
}

// A parameter set alone, and a slice that is no picture: enough for the size to be read.
QByteArray LyingHeif(uint32_t width, uint32_t height)
{
    return HeifFile({{33, Sps(width, height)}}, Be32(8) + QByteArray("\x26\x01\xAF\x00\x00\x00\x00\x00", 8));
}

// A 64 x 64 picture that libheif encoded, its parameter set changed to code width x height:
// the decoder makes a picture of that size from it.
QByteArray LyingEncodedHeif(uint32_t width, uint32_t height)
{
    TUnits units;
    QByteArray slice;
    return EncodedUnits(width, height, units, slice) ? HeifFile(units, slice) : QByteArray();
}

// The same picture with its own parameter sets in its hvcC, and those coding width x height at
// the head of its data, each behind its length, which the decoder reads after the hvcC's; its
// size property tells 16384 x 24 (one long side, a small area) unless the sets are its own.
QByteArray InBandHeif(uint32_t width, uint32_t height)
{
    TUnits honest, resized;
    QByteArray slice;
    if (!EncodedUnits(64, 64, honest, slice) || !EncodedUnits(width, height, resized, slice)) return {};
    QByteArray data;
    for (const auto& unit : resized) data += Be32(uint32_t(unit.second.size())) + unit.second;
    return HeifFile(honest, data + slice, width == 64 ? 64 : 16384, width == 64 ? 64 : 24);
}

// An AV1 item (an AVIF file's picture, under any name): a 64 x 64 picture that libheif encoded,
// its sequence headers, in its av1C and in its data, replaced by one of width x height; its
// size property tells 16384 x 24, one long side and a small area.
QByteArray Av1Heif(uint32_t width, uint32_t height)
{
    const fixtures::TAv1Units units = fixtures::Av1Units(width, height);
    return units.Header.isEmpty() ? QByteArray() : OnePictureFile("avif", "av01", units.Av1c(), units.Data, 16384, 24);
}

// A file of the test folder grown to `size` bytes by a hole: nothing is written past `bytes`.
bool WriteSparse(const QString& path, const QByteArray& bytes, int64_t size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.resize(size);
}

// A TIFF file of `size` bytes: a 3000 x 2000 RGB picture in one strip, in the hole.
QByteArray SparseTiffHead()
{
    return QByteArray("II*\0", 4) + Le32(8) + Le16(8) + Entry(256, 4, 1, 3000) + Entry(257, 4, 1, 2000) +
           Entry(258, 3, 1, 8) + Entry(259, 3, 1, 1) + Entry(262, 3, 1, 2) + Entry(273, 4, 1, 4096) +
           Entry(277, 3, 1, 3) + Entry(279, 4, 1, 3000 * 2000 * 3) + Le32(0);
}

// A JPEG of 4000 x 3000 by its frame header, with an EXIF preview; the hole follows it.
QByteArray SparseJpegHead()
{
    QByteArray main = fixtures::EncodeJpeg(fixtures::CornerPicture(64, 48));
    fixtures::SetFrameSize(main, 4000, 3000);
    const QByteArray preview = fixtures::EncodeJpeg(fixtures::CornerPicture(160, 120));
    return fixtures::WithApp1(main, fixtures::ExifWithThumbnail(true, preview, 1));
}

bool WriteWhole(const QString& path, const QByteArray& bytes)
{
    return !bytes.isEmpty() && WriteSparse(path, bytes, bytes.size());
}

// A grid declaring one long, thin side by its size property (16384 x 24, a small area) while its
// descriptor, in three extents in the file stored last first, declares 16384 x 12288.
QByteArray ThinIspeHeif() { return GridHeif(2, 64, 16384, {0, {2, 3, 7}}, 16384, 12288, 24); }

struct THostileFile {
    const char* Name;
    uint8_t FormatCode;
    std::function<bool(const QString& path)> Make;
};

const THostileFile kFiles[] = {
    {"chained.tif", 5, [](const QString& p) { return WriteSparse(p, ChainedTiff(), ChainedTiff().size()); }},
    {"text.png", 3, [](const QString& p) { return WriteSparse(p, PngWithHugeText(), PngWithHugeText().size()); }},
    {"lying.heic", 15,
     [](const QString& p) {
         const QByteArray lying = LyingEncodedHeif(16384, 12288);
         return !lying.isEmpty() && WriteSparse(p, lying, lying.size());
     }},
    // An SPS in an hvcC array labelled PPS or VPS, of the primary picture or of its alpha.
    {"spsinpps.heic", 15, [](const QString& p) { return WriteWhole(p, fixtures::MislabelledSpsHeif(34, false)); }},
    {"spsinvps.heic", 15, [](const QString& p) { return WriteWhole(p, fixtures::MislabelledSpsHeif(32, false)); }},
    {"alphaspsinpps.heic", 15, [](const QString& p) { return WriteWhole(p, fixtures::MislabelledSpsHeif(34, true)); }},
    {"alphaspsinvps.heic", 15, [](const QString& p) { return WriteWhole(p, fixtures::MislabelledSpsHeif(32, true)); }},
    {"gridcanvas.heic", 15,
     [](const QString& p) {
         const QByteArray sample = GridCanvasSample();
         return !sample.isEmpty() && WriteSparse(p, sample, sample.size());
     }},
    {"gridsplit.heic", 15,
     [](const QString& p) {
         const QByteArray split = fixtures::SplitGridCanvasSample();
         return !split.isEmpty() && WriteSparse(p, split, split.size());
     }},
    {"gridinidat.heic", 15,
     [](const QString& p) {
         const QByteArray grid = GridHeif(2, 256, 16384, {1, {4, 8}}, 512);
         return !grid.isEmpty() && WriteSparse(p, grid, grid.size());
     }},
    {"grid64tiles.heic", 15,
     [](const QString& p) {
         const QByteArray grid = GridHeif(8, 256, 16384);
         return !grid.isEmpty() && WriteSparse(p, grid, grid.size());
     }},
    {"twometa.heic", 15, [](const QString& p) { return WriteWhole(p, fixtures::TwoMetaHeif(false)); }},
    {"twometalargefirst.heic", 15, [](const QString& p) { return WriteWhole(p, fixtures::TwoMetaHeif(true)); }},
    {"inband.heic", 15, [](const QString& p) { return WriteWhole(p, InBandHeif(16384, 12288)); }},
    {"av1.heic", 15, [](const QString& p) { return WriteWhole(p, Av1Heif(16384, 12288)); }},
    {"av1.avif", 0, [](const QString& p) { return WriteWhole(p, Av1Heif(16384, 12288)); }},
    {"thinispe.heic", 15, [](const QString& p) { return WriteWhole(p, ThinIspeHeif()); }},
    {"repeatedtile.heic", 15, [](const QString& p) { return WriteWhole(p, fixtures::RepeatedTileHeif(255, 7000)); }},
    {"sparse.tif", 5, [](const QString& p) { return WriteSparse(p, SparseTiffHead(), kGiB); }},
    {"sparse.jpg", 2, [](const QString& p) { return WriteSparse(p, SparseJpegHead(), kGiB); }},
};

void PrintTo(const THostileFile& f, std::ostream* os) { *os << f.Name; }

class HostileFiles : public ::testing::TestWithParam<THostileFile> {};

TEST_P(HostileFiles, WorkerStaysWithinMemory)
{
    const THostileFile& f = GetParam();
    TStoreRig rig;
    const QString path = rig.R.Rig.Dir.File(QString::fromLatin1(f.Name));
    ASSERT_TRUE(f.Make(path));
    TScanItem* item = rig.R.Rig.AddExisting(1, rig.R.Rig.Dir.Path(), QString::fromLatin1(f.Name));
    item->FormatCode = f.FormatCode;
    std::mutex lock;
    bool done = false;
    rig.R.Pool().RetrieveData = [&](TScanFileImageTh& worker, TScanItem* it) {
        TScanItem::AllocHashBuffer(it, 9);
        try {
            worker.File2Hash(it);
        } catch (const ExceptionEx&) {
            // A refusal is one of the outcomes; what it cost is what is measured.
        }
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    };
    const TPeakGrowth growth;
    ASSERT_TRUE(growth.Reset());
    QElapsedTimer took; // reported beside the memory, never judged here
    took.start();
    rig.Run();
    EXPECT_TRUE(done);
    RecordProperty("elapsed_ms", std::to_string(took.elapsed()));
    RecordProperty("peak_growth_kb", std::to_string(growth.Kb()));
    EXPECT_LT(growth.Kb(), kMaxGrowthKb);
}

TEST_P(HostileFiles, PropertyReadersStayWithinMemory)
{
    const THostileFile& f = GetParam();
    TTestDir dir;
    const QString path = dir.File(QString::fromLatin1(f.Name));
    ASSERT_TRUE(f.Make(path));
    THeldSetting<std::atomic<int32_t>, int32_t> resolution(settings::ImageResolutionMax, 50000000);
    // Every file a picture of the kind its extension names, as the search's table tells.
    static const TFileKindFunction kinds(
        [](const QString& p) { return TFileKind{1, GetFileExtIndex(p)}; });
    const TPeakGrowth growth;
    ASSERT_TRUE(growth.Reset());
    {
        TMediaInfo info;
        ReadShellProperties(info, path, 0xFFFFFFFFu, &kinds);
    }
    {
        // As the grid makes a thumbnail: the header first, then a picture of 256 pixels at most.
        TPictureDecoder decoder;
        if (decoder.Open(path, true) && decoder.Size().isValid() &&
            int64_t(decoder.Size().width()) * decoder.Size().height() <= 128LL * 1024 * 1024)
            decoder.Read(decoder.Size().scaled(256, 256, Qt::KeepAspectRatio));
    }
    RecordProperty("peak_growth_kb", std::to_string(growth.Kb()));
    EXPECT_LT(growth.Kb(), kMaxGrowthKb);
}

std::string HostileFileName(const ::testing::TestParamInfo<THostileFile>& info)
{
    return std::string(QByteArray(info.param.Name).replace('.', '_'));
}

INSTANTIATE_TEST_SUITE_P(Crafted, HostileFiles, ::testing::ValuesIn(kFiles), HostileFileName);

// Grey TIFFs of a few hundred bytes whose one tile or strip claims far more than the picture.
std::vector<THostileFile> TiffChunksBeyondThePicture()
{
    std::vector<THostileFile> files;
    for (const pictures::THostileTiff& h : pictures::HostileTiffs())
        files.push_back({h.Name, 5, [h](const QString& p) { return WriteWhole(p, pictures::HostileTiff(h)); }});
    return files;
}

INSTANTIATE_TEST_SUITE_P(TiffChunks, HostileFiles, ::testing::ValuesIn(TiffChunksBeyondThePicture()),
                         HostileFileName);

// A file of more bytes than the checks read (a hole past a small grid).
bool WriteOverTheLargestRead(const QString& path)
{
    return WriteSparse(path, GridHeif(2, 64, 128), int64_t(kHeifMaxFileBytes) + 1);
}

// Forms libheif read otherwise than the checks, and a file larger than they read.
std::vector<THostileFile> HiddenFromTheChecks()
{
    std::vector<THostileFile> files;
    for (const fixtures::TCraftedHeif& c : fixtures::kCraftedHeifs)
        files.push_back({c.Name, 15, [make = c.Make](const QString& p) { return WriteWhole(p, make()); }});
    files.push_back({"over_the_largest_read.heic", 15, WriteOverTheLargestRead});
    return files;
}

INSTANTIATE_TEST_SUITE_P(HiddenFromTheChecks, HostileFiles, ::testing::ValuesIn(HiddenFromTheChecks()), HostileFileName);

// The coded size comes from the stream's parameter set, for a file libheif wrote and for one
// made by hand; a picture coded larger than it declares is refused before it is decoded.
TEST(HostileHeif, CodedSizeIsReadFromTheParameterSet)
{
    TTestDir dir;
    const QString real = dir.File(QStringLiteral("real.heic"));
    ASSERT_TRUE(fixtures::WriteHeif(real, 256, 128));
    EXPECT_EQ(HeifLargestCodedArea(real), 256u * 128u);
    const QByteArray lying = LyingHeif(16384, 12288);
    EXPECT_EQ(HeifLargestCodedArea(reinterpret_cast<const uint8_t*>(lying.constData()), uint64_t(lying.size())),
              16384u * 12288u);
    const QByteArray encoded = LyingEncodedHeif(16384, 12288);
    EXPECT_EQ(HeifLargestCodedArea(reinterpret_cast<const uint8_t*>(encoded.constData()), uint64_t(encoded.size())),
              16384u * 12288u);

    THeldSetting<std::atomic<int32_t>, int32_t> resolution(settings::ImageResolutionMax, 50000000);
    const QString path = dir.File(QStringLiteral("lying.heic"));
    ASSERT_TRUE(WriteSparse(path, lying, lying.size()));
    TPictureDecoder decoder;
    EXPECT_FALSE(decoder.Open(path, true));
    EXPECT_EQ(decoder.ErrorText(), QStringLiteral("HEIF picture larger than it declares"));
    TPictureDecoder honest;
    ASSERT_TRUE(honest.Open(real, true));
    EXPECT_EQ(honest.Read().size(), QSize(256, 128));
    // libheif writes a turned picture's size property as shown, the coded sides crossed.
    const QString turned = dir.File(QStringLiteral("turned.heic"));
    ASSERT_TRUE(fixtures::WriteHeif(turned, 256, 128, QByteArray(), heif_orientation_rotate_90_cw));
    TPictureDecoder shown;
    ASSERT_TRUE(shown.Open(turned, true)) << shown.ErrorText().toStdString();
    EXPECT_EQ(shown.Read().size(), QSize(128, 256));
}

// The canvas of a grid comes from its descriptor, joined from every extent of its data in idat
// or in the file as libheif joins them, and from the size properties, read from memory and
// from the file alike; a canvas beyond the size guard, or a descriptor that cannot be read
// whole, is refused before anything is decoded, while a real picture of 48 megapixels, under
// the guard, still decodes.
TEST(HostileHeif, AGridCanvasBeyondTheGuardIsRefusedBeforeDecoding)
{
    TTestDir dir;
    THeldSetting<std::atomic<int32_t>, int32_t> resolution(settings::ImageResolutionMax, 50000000);
    constexpr uint64_t kUnreadable = std::numeric_limits<uint64_t>::max();
    const QString tooLarge = QStringLiteral("HEIF canvas larger than the largest picture allowed");
    const QString unreadable = QStringLiteral("HEIF file not readable the way it is decoded");
    using fixtures::TDescriptorAt;
    struct TCase {
        const char* Name;
        QByteArray Bytes;
        uint64_t Canvas;
        QString Error; // none: this libheif refuses the file itself before the checks are asked
    };
    const TCase cases[] = {
        {"sample.heic", GridCanvasSample(), 16384ull * 12288, tooLarge},
        {"sample split in idat (2 + 6).heic", fixtures::SplitGridCanvasSample(), 16384ull * 12288, tooLarge},
        {"grid.heic", GridHeif(8, 256, 16384), 16384ull * 16384, tooLarge},
        {"idat extents stored last first.heic", GridHeif(2, 256, 16384, {1, {4, 8}}, 512), 16384ull * 16384,
         tooLarge},
        {"three file extents.heic", GridHeif(2, 256, 16384, {0, {2, 3, 7}}, 512), 16384ull * 16384, tooLarge},
        {"construction method 2.heic", GridHeif(2, 256, 16384, {2, {}}, 512), kUnreadable, {}},
        {"idat extent past the box.heic", GridHeif(2, 256, 16384, {1, {4, 8}, 64}, 512), kUnreadable, unreadable},
        {"file extent past the end.heic", GridHeif(2, 256, 16384, {0, {2, 10}, 1 << 20}, 512), kUnreadable, {}},
        {"descriptor shorter than one.heic", GridHeif(2, 256, 16384, {1, {4}}, 512), kUnreadable, unreadable},
        {"grid without data.heic", GridHeif(2, 256, 16384, {1, {}, 0, false}, 512), kUnreadable, {}},
        {"two-byte iloc fields.heic", GridHeif(2, 256, 16384, {1, {}, 0, true, 2}, 512), kUnreadable, {}},
    };
    for (const TCase& c : cases) {
        ASSERT_FALSE(c.Bytes.isEmpty()) << c.Name;
        const QString path = dir.File(QString::fromLatin1(c.Name));
        ASSERT_TRUE(WriteSparse(path, c.Bytes, c.Bytes.size()));
        EXPECT_EQ(HeifLargestCanvasArea(reinterpret_cast<const uint8_t*>(c.Bytes.constData()), uint64_t(c.Bytes.size())),
                  c.Canvas)
            << c.Name;
        EXPECT_EQ(HeifLargestCanvasArea(path), c.Canvas) << c.Name;
        TPictureDecoder decoder;
        EXPECT_FALSE(decoder.Open(path, true)) << c.Name;
        if (!c.Error.isEmpty()) {
            EXPECT_EQ(decoder.ErrorText(), c.Error) << c.Name;
        }
    }
    // The same grid on the canvas its tiles fill is opened and decoded, its descriptor whole
    // or in extents.
    const struct {
        const char* Name;
        TDescriptorAt At;
    } fitting[] = {{"small-grid.heic", {}}, {"small-grid-idat.heic", {1, {4, 8}}}, {"small-grid-file.heic", {0, {5, 7}}}};
    for (const auto& f : fitting) {
        const QString small = dir.File(QString::fromLatin1(f.Name));
        const QByteArray bytes = GridHeif(2, 256, 512, f.At);
        ASSERT_TRUE(WriteSparse(small, bytes, bytes.size())) << f.Name;
        EXPECT_EQ(HeifLargestCanvasArea(small), 512u * 512u) << f.Name;
        TPictureDecoder grid;
        EXPECT_TRUE(grid.Open(small, true)) << f.Name << ": " << grid.ErrorText().toStdString();
        EXPECT_EQ(grid.Size(), QSize(512, 512)) << f.Name;
        EXPECT_EQ(grid.Read().size(), QSize(512, 512)) << f.Name << ": " << grid.ErrorText().toStdString();
    }

    const QString real = dir.File(QStringLiteral("real.heic"));
    ASSERT_TRUE(fixtures::WriteHeif(real, 8000, 6000));
    EXPECT_EQ(HeifLargestCanvasArea(real), 8000u * 6000u);
    TPictureDecoder honest;
    ASSERT_TRUE(honest.Open(real, true)) << honest.ErrorText().toStdString();
    EXPECT_EQ(honest.Read().size(), QSize(8000, 6000));
}

// libheif itself is held to the sides the checks before decoding found, never to a size
// property: a banner whose canvas they read decodes at its size, while a grid whose size
// property tells one long side (16384 x 24) beside its 512 x 512 canvas is not let through to
// that side.
TEST(HostileHeif, LibheifIsBoundToTheSidesTheChecksFound)
{
    TTestDir dir;
    THeldSetting<std::atomic<int32_t>, int32_t> resolution(settings::ImageResolutionMax, 50000000);
    const QString banner = dir.File(QStringLiteral("banner.heic"));
    ASSERT_TRUE(WriteWhole(banner, GridHeif(2, 256, 16000, {}, 512, 100)));
    EXPECT_EQ(HeifLargestCanvasArea(banner), 16000u * 100u);
    TPictureDecoder decoder;
    ASSERT_TRUE(decoder.Open(banner, true)) << decoder.ErrorText().toStdString();
    EXPECT_EQ(decoder.Read().size(), QSize(16000, 100)) << decoder.ErrorText().toStdString();

    const QString thin = dir.File(QStringLiteral("thin.heic"));
    ASSERT_TRUE(WriteWhole(thin, GridHeif(2, 256, 512, {}, 16384, 0, 24)));
    TPictureDecoder bound;
    if (bound.Open(thin, true)) {
        const QImage picture = bound.Read();
        EXPECT_LE(int64_t(picture.width()) * picture.height(), 576 * 576) << bound.ErrorText().toStdString();
    }
}

// Files that hide the size libheif would decode from what the checks used to read: each is
// refused at its open, read from memory and from the file alike, before anything is decoded;
// the same forms with honest sizes are refused as before, and small real ones still decode.
TEST(HostileHeif, HiddenSizesAreRefusedAtOpen)
{
    TTestDir dir;
    THeldSetting<std::atomic<int32_t>, int32_t> resolution(settings::ImageResolutionMax, 50000000);
    const QString unreadable = QStringLiteral("HEIF file not readable the way it is decoded");
    const QString coded = QStringLiteral("HEIF picture larger than it declares");
    const QString canvas = QStringLiteral("HEIF canvas larger than the largest picture allowed");
    const QString tiles = QStringLiteral("HEIF grid decodes more tiles than its canvas holds");
    const struct {
        const char* Name;
        QByteArray Bytes;
        QString Error;
    } refused[] = {
        {"two meta boxes, the large last.heic", fixtures::TwoMetaHeif(false), unreadable},
        {"two meta boxes, the large first.heic", fixtures::TwoMetaHeif(true), unreadable},
        {"parameter sets in the data.heic", InBandHeif(16384, 12288), coded},
        {"av1.heic", Av1Heif(16384, 12288), coded},
        {"av1.avif", Av1Heif(16384, 12288), coded},
        {"thin size property.heic", ThinIspeHeif(), canvas},
        {"one tile 65025 times.heic", fixtures::RepeatedTileHeif(255, 7000), tiles},
        {"one tile 1089 times.heic", fixtures::RepeatedTileHeif(33, 2048), tiles},
        // Honest sizes, refused as before.
        {"thin grid told whole.heic", GridHeif(2, 64, 16384, {0, {2, 3, 7}}, 16384, 12288), canvas},
        {"lying parameter set.heic", LyingEncodedHeif(16384, 12288), coded},
    };
    for (const auto& c : refused) {
        ASSERT_FALSE(c.Bytes.isEmpty()) << c.Name;
        const QString path = dir.File(QString::fromLatin1(c.Name));
        ASSERT_TRUE(WriteWhole(path, c.Bytes)) << c.Name;
        const auto* data = reinterpret_cast<const uint8_t*>(c.Bytes.constData());
        EXPECT_EQ(HeifLargestCodedArea(data, uint64_t(c.Bytes.size())), HeifLargestCodedArea(path)) << c.Name;
        EXPECT_EQ(HeifLargestCanvasArea(data, uint64_t(c.Bytes.size())), HeifLargestCanvasArea(path)) << c.Name;
        TPictureDecoder decoder;
        EXPECT_FALSE(decoder.Open(path, true)) << c.Name;
        EXPECT_EQ(decoder.ErrorText(), c.Error) << c.Name << ": " << decoder.ErrorText().toStdString();
    }

    const struct {
        const char* Name;
        std::function<bool(const QString&)> Make;
        QSize Size;
    } decoded[] = {
        {"photo.heic", [](const QString& p) { return fixtures::WriteHeif(p, 256, 128); }, {256, 128}},
        {"photo.avif", [](const QString& p) { return fixtures::WriteAvif(p, 256, 128); }, {256, 128}},
        {"avif named.heic", [](const QString& p) { return fixtures::WriteAvif(p, 200, 120); }, {200, 120}},
        {"in-band parameter sets.heic", [](const QString& p) { return WriteWhole(p, InBandHeif(64, 64)); }, {64, 64}},
        {"one tile four times.heic", [](const QString& p) { return WriteWhole(p, fixtures::RepeatedTileHeif(2, 128)); },
         {128, 128}},
        {"grid.heic", [](const QString& p) { return WriteWhole(p, GridHeif(4, 64, 256)); }, {256, 256}},
    };
    for (const auto& d : decoded) {
        const QString path = dir.File(QString::fromLatin1(d.Name));
        ASSERT_TRUE(d.Make(path)) << d.Name;
        TPictureDecoder decoder;
        ASSERT_TRUE(decoder.Open(path, true)) << d.Name << ": " << decoder.ErrorText().toStdString();
        EXPECT_EQ(decoder.Read().size(), d.Size) << d.Name << ": " << decoder.ErrorText().toStdString();
    }
}

// Forms libheif reads otherwise than the checks once did: an av1C associated through a second
// ipma box (libheif merges them), alone or as a grid's tile beside an HEVC tile; grids nested
// past the bound whichever way their ids run; one tile named by a whole grid, whose decodes cost
// more than its canvas holds; a file larger than the checks read, refused before it is read.
// Each is refused at its open; the sizes the checks give the decoders are read from every ipma
// alike; the honest forms decode.
TEST(HostileHeif, FormsLibheifReadsOtherwiseAreRefusedAtOpen)
{
    TTestDir dir;
    THeldSetting<std::atomic<int32_t>, int32_t> resolution(settings::ImageResolutionMax, 50000000);
    const auto open = [&](const char* name, const QByteArray& bytes, TPictureDecoder& decoder) {
        const QString path = dir.File(QString::fromLatin1(name));
        return WriteWhole(path, bytes) && decoder.Open(path, true);
    };
    for (const fixtures::TCraftedHeif& c : fixtures::kCraftedHeifs) {
        const QByteArray bytes = c.Make();
        ASSERT_FALSE(bytes.isEmpty()) << c.Name;
        TPictureDecoder decoder;
        EXPECT_FALSE(open(c.Name, bytes, decoder)) << c.Name;
        EXPECT_EQ(decoder.ErrorText().toStdString(), c.Error) << c.Name;
    }
    {
        // 81 decodes of a tile cost more than a grid of 576 x 576 and the few a small picture's take.
        TPictureDecoder decoder;
        EXPECT_FALSE(open("one tile 81 times.heic", fixtures::RepeatedTileHeif(9, 576), decoder));
        EXPECT_EQ(decoder.ErrorText().toStdString(), fixtures::kHeifTooManyTiles);
    }

    const struct {
        const char* Name;
        QByteArray Bytes, AsRead; // the form, and as the checks read it: its av1C in the first ipma
        bool Readable;
    } bounds[] = {
        {"av1C in a second ipma", fixtures::Av1ItemHeif(16384, 12288), fixtures::Av1ItemHeif(16384, 12288, false), true},
        {"beside an HEVC tile", fixtures::MixedGridHeif(16384, 12288), fixtures::MixedGridHeif(16384, 12288, false),
         true},
        {"17 nested grids, ids rising outward", fixtures::NestedGridsHeif(17, true), fixtures::NestedGridsHeif(1, true),
         true},
        {"17 nested grids, ids falling", fixtures::NestedGridsHeif(17, false), fixtures::NestedGridsHeif(1, false), true},
        {"18 nested grids, ids rising outward", fixtures::NestedGridsHeif(18, true), {}, false},
        {"18 nested grids, ids falling", fixtures::NestedGridsHeif(18, false), {}, false},
    };
    const auto boundsOf = [](const QByteArray& bytes) {
        return HeifBounds(reinterpret_cast<const uint8_t*>(bytes.constData()), uint64_t(bytes.size()));
    };
    for (const auto& b : bounds) {
        const THeifBounds read = boundsOf(b.Bytes);
        EXPECT_EQ(read.Readable, b.Readable) << b.Name;
        if (!b.Readable) continue;
        const THeifBounds expected = boundsOf(b.AsRead);
        EXPECT_EQ(read.CodedArea, expected.CodedArea) << b.Name;
        EXPECT_EQ(read.LongestSide, expected.LongestSide) << b.Name;
        EXPECT_EQ(read.TileDecodes, expected.TileDecodes) << b.Name;
    }
    EXPECT_GE(boundsOf(fixtures::Av1ItemHeif(16384, 12288)).CodedArea, 16384u * 12288u);

    const struct {
        const char* Name;
        QByteArray Bytes;
        QSize Size;
    } decoded[] = {
        {"av1C in a second ipma.heic", fixtures::Av1ItemHeif(64, 64), {64, 64}},
        {"beside an HEVC tile.heic", fixtures::MixedGridHeif(64, 64), {128, 64}},
        {"2 nested grids, ids rising outward.heic", fixtures::NestedGridsHeif(2, true), {64, 64}},
        {"2 nested grids, ids falling.heic", fixtures::NestedGridsHeif(2, false), {64, 64}},
        {"one tile 64 times.heic", fixtures::RepeatedTileHeif(8, 512), {512, 512}},
    };
    for (const auto& d : decoded) {
        TPictureDecoder decoder;
        ASSERT_TRUE(open(d.Name, d.Bytes, decoder)) << d.Name << ": " << decoder.ErrorText().toStdString();
        EXPECT_EQ(decoder.Read().size(), d.Size) << d.Name << ": " << decoder.ErrorText().toStdString();
    }

    const QString large = dir.File(QStringLiteral("over the largest read.heic"));
    ASSERT_TRUE(WriteOverTheLargestRead(large));
    const TPeakGrowth growth;
    ASSERT_TRUE(growth.Reset());
    TPictureDecoder decoder;
    EXPECT_FALSE(decoder.Open(large, true));
    EXPECT_EQ(decoder.ErrorText(), QStringLiteral("HEIF file larger than the largest read"));
    EXPECT_EQ(HeifLargestCodedArea(large), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(HeifLargestCanvasArea(large), std::numeric_limits<uint64_t>::max());
    EXPECT_LT(growth.Kb(), 64 * 1024) << "nothing read";
}

// A grid's tiles are counted together before any is decoded: a grid reaches past its canvas by
// less than a tile each way, as a phone's does (4032 x 3024 in 8 x 6 tiles of 512), and its
// tiles, counted as no longer than an encoder cuts them, cover no more than its canvas rounded
// up to whole tiles. Tiles of 5600 x 5600 on a wide canvas of 50 Mpx are refused at open
// whether eight reach past it or six cover it four times over, at 4:2:0, 4:4:4 and 12 bits;
// phones' grids of 12 and 48 Mpx open, and so do grids of tiles of 2048 on 48 Mpx at 8 bits
// and at 4:4:4 and 12 bits, whatever bytes their planes take.
TEST(HostileHeif, AGridsTilesAreHeldToTheBoundTogether)
{
    TTestDir dir;
    THeldSetting<std::atomic<int32_t>, int32_t> resolution(settings::ImageResolutionMax, 50000000);
    constexpr uint64_t kTile5600 = 5600 * 5600, kTile2048 = 2048 * 2048, kTile512 = 512 * 512;
    using fixtures::LargeTilesGridHeif;
    const struct {
        const char* Name;
        QByteArray Bytes;
        uint64_t Pixels, Bytes420; // the tiles' together, and their bytes
        const char* Error;          // none: it opens
    } cases[] = {
        {"8 of 5600 past 32700 x 1529, 4:2:0", LargeTilesGridHeif(1, 8, 32700, 1529, 5600, 1, 8), 8 * kTile5600,
         8 * kTile5600 * 3 / 2, fixtures::kHeifTooManyTiles},
        {"8 of 5600 past 32700 x 1529, 4:4:4", LargeTilesGridHeif(1, 8, 32700, 1529, 5600, 3, 8), 8 * kTile5600,
         8 * kTile5600 * 3, fixtures::kHeifTooManyTiles},
        {"8 of 5600 past 32700 x 1529, 4:4:4 12-bit", LargeTilesGridHeif(1, 8, 32700, 1529, 5600, 3, 12),
         8 * kTile5600, 8 * kTile5600 * 6, fixtures::kHeifTooManyTiles},
        {"6 of 5600 on 32700 x 1529, 4:2:0", LargeTilesGridHeif(1, 6, 32700, 1529, 5600, 1, 8), 6 * kTile5600,
         6 * kTile5600 * 3 / 2, fixtures::kHeifGridTooLarge},
        {"6 of 5600 on 32700 x 1529, 4:4:4", LargeTilesGridHeif(1, 6, 32700, 1529, 5600, 3, 8), 6 * kTile5600,
         6 * kTile5600 * 3, fixtures::kHeifGridTooLarge},
        {"6 of 5600 on 32700 x 1529, 4:4:4 12-bit", LargeTilesGridHeif(1, 6, 32700, 1529, 5600, 3, 12),
         6 * kTile5600, 6 * kTile5600 * 6, fixtures::kHeifGridTooLarge},
        {"12 of 2048 on 8000 x 6000, 4:4:4 12-bit", LargeTilesGridHeif(3, 4, 8000, 6000, 2048, 3, 12),
         12 * kTile2048, 12 * kTile2048 * 6, nullptr},
        {"12 of 2048 on 8000 x 6000, 4:4:4", LargeTilesGridHeif(3, 4, 8000, 6000, 2048, 3, 8), 12 * kTile2048,
         12 * kTile2048 * 3, nullptr},
        {"48 of 512 on 4032 x 3024, 4:2:0", LargeTilesGridHeif(6, 8, 4032, 3024, 512, 1, 8), 48 * kTile512,
         48 * kTile512 * 3 / 2, nullptr},
        {"192 of 512 on 8000 x 6000, 4:2:0", LargeTilesGridHeif(12, 16, 8000, 6000, 512, 1, 8), 192 * kTile512,
         192 * kTile512 * 3 / 2, nullptr},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.Bytes.isEmpty()) << c.Name;
        const THeifBounds bounds = HeifBounds(reinterpret_cast<const uint8_t*>(c.Bytes.constData()), uint64_t(c.Bytes.size()));
        EXPECT_EQ(bounds.TilePixels, c.Pixels) << c.Name;
        EXPECT_EQ(bounds.TileBytes, c.Bytes420) << c.Name;
        const QString path = dir.File(QString::fromLatin1(c.Name));
        ASSERT_TRUE(WriteWhole(path, c.Bytes)) << c.Name;
        TPictureDecoder decoder;
        EXPECT_EQ(decoder.Open(path, true), c.Error == nullptr) << c.Name;
        EXPECT_EQ(decoder.ErrorText().toStdString(), c.Error ? c.Error : "") << c.Name;
    }
}

// Sets the decoder's hook for one test.
class THeldHeifHook {
public:
    explicit THeldHeifHook(std::function<void(const QString&)> hook) { TPictureDecoder::SetHeifReadHook(std::move(hook)); }
    ~THeldHeifHook() { TPictureDecoder::SetHeifReadHook({}); }
    THeldHeifHook(const THeldHeifHook&) = delete;
    THeldHeifHook& operator=(const THeldHeifHook&) = delete;
};

// A file replaced under its name between its reading and its checks: the checks and libheif
// read the bytes that were read, so a canvas beyond the guard is never decoded, whichever way
// round the swap goes.
TEST(HostileHeif, AFileSwappedUnderItsNameIsCheckedAsItWasRead)
{
    TTestDir dir;
    THeldSetting<std::atomic<int32_t>, int32_t> resolution(settings::ImageResolutionMax, 50000000);
    const QString path = dir.File(QStringLiteral("photo.heic"));
    const QString small = dir.File(QStringLiteral("small.heic")), large = dir.File(QStringLiteral("large.heic"));
    const auto swapIn = [](const QString& replacement) {
        return [replacement](const QString& name) { ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(name).constData()), 0); };
    };
    const TPeakGrowth growth;
    ASSERT_TRUE(growth.Reset());
    {
        ASSERT_TRUE(WriteWhole(path, GridHeif(2, 64, 128)));
        ASSERT_TRUE(WriteWhole(large, GridCanvasSample()));
        const THeldHeifHook hook(swapIn(large));
        TPictureDecoder decoder;
        ASSERT_TRUE(decoder.Open(path, true)) << decoder.ErrorText().toStdString();
        EXPECT_EQ(decoder.Read().size(), QSize(128, 128)) << decoder.ErrorText().toStdString();
    }
    {
        ASSERT_TRUE(WriteWhole(path, GridCanvasSample()));
        ASSERT_TRUE(WriteWhole(small, GridHeif(2, 64, 128)));
        const THeldHeifHook hook(swapIn(small));
        TPictureDecoder decoder;
        EXPECT_FALSE(decoder.Open(path, true));
        EXPECT_EQ(decoder.ErrorText(), QStringLiteral("HEIF canvas larger than the largest picture allowed"));
    }
    EXPECT_LT(growth.Kb(), kMaxGrowthKb);
}

} // namespace

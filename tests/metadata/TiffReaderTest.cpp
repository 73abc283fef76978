/*
 * Builds TIFF blocks in memory, runs AnalyseData over them and compares the filled record, the
 * result code and the log with expected values. Case tables drive much of it, and several tests
 * build their block once as II and once as MM. A block is put together back to front: values and
 * child directories are appended first, because the entry that points to them needs their offset,
 * and SetFirst then makes the outermost directory reachable. The earlier tests go through
 * ReadBlock, while the last two call AnalyseData directly because they set the record's byte
 * budget or pass a stop flag. Stored and MapsEmpty reduce the record's tag maps to one comparable
 * answer.
 */
#include "ExifFixtures.h"

#include <bit>
#include <cstring>
#include <functional>

using namespace fixtures;

namespace {

// The value a tag was stored with, whichever map holds it, as text.
QString Stored(const TExifData& r, uint16_t tag)
{
    // The maps are asked in a fixed order, so a tag held by two of them would show only its text,
    // or failing that its integer.
    if (r.Texts.count(tag)) return r.Texts.at(tag);
    if (r.Integers.count(tag)) return QString::number(r.Integers.at(tag));
    // The fraction is shown as stored, without reducing it or dividing, so a denominator of 0 does
    // no harm here.
    if (r.Rationals.count(tag))
        return QStringLiteral("%1/%2").arg(r.Rationals.at(tag).first).arg(r.Rationals.at(tag).second);
    // With 17 significant digits the rounding of a float stays visible: 0.1 narrowed to float
    // prints as 0.10000000149011612, while 1.5, which is exact, prints as 1.5.
    if (r.Floats.count(tag)) return QString::number(double(r.Floats.at(tag)), 'g', 17);
    return QStringLiteral("<none>");
}

// The builder writes at most 32 bits at a time, so the 64-bit pattern is split into two words:
// their order is chosen here, the order inside each word by U32. The flag must match the one the
// builder was made with, or the halves end up swapped. For 1.5 the words are 0x3FF80000 and 0,
// which gives 00 00 00 00 00 00 F8 3F in II order.
QByteArray DoubleBytes(const TTiffBuilder& b, bool little, double v)
{
    const auto bits = std::bit_cast<uint64_t>(v);
    const auto low = uint32_t(bits), high = uint32_t(bits >> 32);
    return little ? b.U32(low) + b.U32(high) : b.U32(high) + b.U32(low);
}

// Looks at the four tag maps and nothing else: widths, orientations, GPS fields and pictures may
// be set while this returns true.
bool MapsEmpty(const TExifData& r)
{
    return r.Texts.empty() && r.Integers.empty() && r.Rationals.empty() && r.Floats.empty();
}

} // namespace

// Stores one tag per block and reads it back as text, so that a value landing in the wrong map or
// with the wrong sign shows up as different text. Negative SBYTE, SSHORT, SLONG and SRATIONAL
// inputs are expected as their unsigned bit patterns, for example SSHORT -1 as 65535.
TEST(AnalyseData, StoresEachTypeInItsMapInBothByteOrders)
{
    struct TCase {
        const char* Label;
        // Gets the builder so that a case can append a value too long for the 4-byte field and
        // point to its offset. The flag is there for DoubleBytes, which cannot ask the builder for
        // its order.
        std::function<TEntry(TTiffBuilder&, bool little)> Entry;
        uint16_t Tag;
        // The two expectations differ where a case writes raw bytes that do not follow the block's
        // order: 01 02 read as a SHORT is 0x0201 = 513 in II and 0x0102 = 258 in MM.
        const char* II;
        const char* MM;
    };
    // FileSource and ComponentsConfiguration are read as one 32-bit number whatever their count:
    // 03 00 00 00 is 3 in II but 0x03000000 = 50331648 in MM. UserComment ends at the first zero
    // byte, so "Hi" behind the 8-byte prefix is not reached. Values with zero bytes inside are
    // built as QByteArray with an explicit size, because a plain literal would be cut at its first
    // zero.
    const TCase cases[] = {
        {"SHORT with the value bytes 01 02", [](auto&, bool) { return TTiffBuilder::Inline(296, 3, 1, "\x01\x02"); },
         296, "513", "258"},
        {"BYTE", [](auto&, bool) { return TTiffBuilder::Inline(0x9001, 1, 1, "\xC8"); }, 0x9001, "200", "200"},
        {"SBYTE -1 is zero-extended", [](auto&, bool) { return TTiffBuilder::Inline(0x9001, 6, 1, "\xFF"); }, 0x9001,
         "255", "255"},
        {"SSHORT -1 is zero-extended", [](auto& b, bool) { return b.Short(0x9001, 0xFFFF, 8); }, 0x9001, "65535",
         "65535"},
        {"SLONG -1 is zero-extended", [](auto& b, bool) { return b.Long(0x9001, 0xFFFFFFFF, 9); }, 0x9001,
         "4294967295", "4294967295"},
        {"LONG with two values keeps the first",
         [](auto& b, bool) { return b.At(0x9001, 4, 2, b.Add(b.U32(7) + b.U32(9))); }, 0x9001, "7", "7"},
        {"RATIONAL", [](auto& b, bool) { return b.At(33434, 5, 1, b.Add(b.Rational(1, 3))); }, 33434, "1/3", "1/3"},
        {"SRATIONAL -1/2 is zero-extended", [](auto& b, bool) { return b.At(37380, 10, 1, b.Add(b.Rational(0xFFFFFFFF, 2))); },
         37380, "4294967295/2", "4294967295/2"},
        {"FLOAT",
         [](auto& b, bool) { return TTiffBuilder::Inline(0x9001, 11, 1, b.U32(std::bit_cast<uint32_t>(1.5f))); },
         0x9001, "1.5", "1.5"},
        {"DOUBLE narrowed to float",
         [](auto& b, bool little) { return b.At(0x9001, 12, 1, b.Add(DoubleBytes(b, little, 0.1))); }, 0x9001,
         "0.10000000149011612", "0.10000000149011612"},
        {"ASCII up to its zero byte",
         [](auto& b, bool) { return b.At(272, 2, 20, b.Add(QByteArray("Canon\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20))); },
         272, "Canon", "Canon"},
        {"ASCII inline", [](auto&, bool) { return TTiffBuilder::Inline(271, 2, 4, QByteArray("abc\0", 4)); }, 271, "abc",
         "abc"},
        {"ASCII without a zero byte stops at its count",
         [](auto& b, bool) { return b.At(271, 2, 5, b.Add("abcdefgh")); }, 271, "abcde", "abcde"},
        {"ASCII in the 8-bit code page", [](auto&, bool) { return TTiffBuilder::Inline(271, 2, 2, "\x80"); }, 271,
         "\u20AC", "\u20AC"},
        {"ExifVersion as text", [](auto&, bool) { return TTiffBuilder::Inline(36864, 7, 4, "0230"); }, 36864, "0230",
         "0230"},
        {"FlashpixVersion as text", [](auto&, bool) { return TTiffBuilder::Inline(40960, 7, 4, "0100"); }, 40960,
         "0100", "0100"},
        {"UserComment as text",
         [](auto& b, bool) { return b.At(37510, 7, 10, b.Add(QByteArray("ASCII\0\0\0Hi", 10))); }, 37510, "ASCII",
         "ASCII"},
        {"FileSource as LONG", [](auto&, bool) { return TTiffBuilder::Inline(41728, 7, 1, QByteArray("\x03\0\0\0", 4)); },
         41728, "3", "50331648"},
        {"ComponentsConfiguration as LONG",
         [](auto&, bool) { return TTiffBuilder::Inline(37121, 7, 4, QByteArray("\x01\x02\x03\0", 4)); }, 37121,
         "197121", "16909056"},
        {"MakerNote stores nothing", [](auto& b, bool) { return b.At(37500, 7, 8, b.Add("makernot")); }, 37500,
         "<none>", "<none>"},
        {"IPTC-NAA of type UNDEFINED stores nothing", [](auto& b, bool) { return b.At(33723, 7, 8, b.Add("iptc-naa")); },
         33723, "<none>", "<none>"},
        {"IPTC-NAA of type LONG stores its first value", [](auto& b, bool) { return b.Long(33723, 77); }, 33723, "77",
         "77"},
        {"the Interoperability pointer is stored, not followed", [](auto& b, bool) { return b.Long(40965, 9999); },
         40965, "9999", "9999"},
    };
    for (const TCase& c : cases) {
        for (bool little : {true, false}) {
            // The trace names the case and the byte order, since the checks below are shared by
            // the whole table.
            SCOPED_TRACE(std::string(c.Label) + (little ? " (II)" : " (MM)"));
            const auto read = ReadBlock(OneDirectory(little, [&](TTiffBuilder& b) {
                return std::vector<TEntry>{c.Entry(b, little)};
            }));
            EXPECT_EQ(read->Result, 0);
            EXPECT_EQ(read->Record->LittleEndian, little);
            // The expected texts are decoded as UTF-8 because one of them holds the euro sign, the
            // character that byte 0x80 has to become.
            EXPECT_EQ(Stored(*read->Record, c.Tag), QString::fromUtf8(little ? c.II : c.MM));
        }
    }
}

// A wrong byte-order mark or magic number must give 1, and the magic number is the caller's
// choice: the same 0x4F52 block passes when that number is expected and fails when 42 is. The
// first case changes just the byte at offset 2, turning 2A 00 into 2B 00, so its directory is
// intact and the header alone causes the refusal.
TEST(AnalyseData, ChecksTheHeaderAgainstTheExpectedMagicNumber)
{
    const struct {
        const char* Label;
        QByteArray Block;
        uint16_t Magic;
        int32_t Result;
        // Kept apart from Result because success does not imply data: a valid header whose first
        // directory offset is 0 gives 0 and leaves the maps empty.
        bool Read;
    } cases[] = {
        {"II with magic 43 where 42 is expected",
         OneDirectory(true, [](auto& b) { return std::vector<TEntry>{b.Short(274, 6)}; }).replace(2, 1, "\x2B"), 42, 1,
         false},
        {"MM with magic 42", OneDirectory(false, [](auto& b) { return std::vector<TEntry>{b.Short(274, 6)}; }), 42, 0,
         true},
        {"a raw container's own magic", TTiffBuilder(true, 0x4F52).Bytes(), 0x4F52, 0, false},
        {"the same container read as a TIFF", TTiffBuilder(true, 0x4F52).Bytes(), 42, 1, false},
        {"first directory offset 0", TTiffBuilder(false).Bytes(), 42, 0, false},
        {"neither II nor MM", QByteArray("IM*\0\x08\0\0\0", 8), 42, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        const auto read = ReadBlock(c.Block, 0, c.Magic);
        EXPECT_EQ(read->Result, c.Result);
        EXPECT_EQ(MapsEmpty(*read->Record), !c.Read);
    }
}

// Shows how a directory's role is decided while its entries are being read. In the JPEG cases the
// first directory is main unless NewSubfileType 1 says otherwise. In the TIFF cases values count
// as reduced until a NewSubfileType of 0 has been seen, so with the entries 256, 254, 257 the
// width 640 goes to the reduced fields and the height 480 to the main ones.
TEST(AnalyseData, FillsTheMainOrTheReducedImageFieldsByDirectory)
{
    struct TFields {
        uint32_t MainWidth, MainHeight, ReducedWidth, ReducedHeight, Orientation, MainOrientation, ReducedOrientation;
        // The value left in the integer map under tag 274, which a later directory overwrites; 0
        // when there is none. Orientation behaves differently: 6 followed by 1 leaves 6 there but
        // 1 here.
        int64_t LastOrientation;
    };
    // Directories given by their entries, chained in order; a second list goes behind an
    // Exif pointer of the first directory.
    using TDirs = std::vector<std::vector<std::pair<uint16_t, uint32_t>>>;
    const struct {
        const char* Label;
        // The format number passed to the parser: 2 in the JPEG cases, 5 in the TIFF ones. It
        // changes the outcome for equal tags, as a lone directory with a width is main or reduced
        // depending on it.
        uint16_t Format;
        TDirs Chain;
        std::vector<std::pair<uint16_t, uint32_t>> Exif;
        // Listed in the order of the TFields members. The two cases with widths 4000 and 160
        // expect 4000 in either order, so a smaller reduced width must not replace a larger one.
        TFields Expected;
    } cases[] = {
        {"JPEG: IFD0 main, IFD1 reduced",
         2,
         {{{256, 4000}, {257, 3000}, {274, 6}}, {{256, 160}, {257, 120}, {274, 1}}},
         {},
         {4000, 3000, 160, 120, 6, 6, 1, 1}},
        {"JPEG: orientation 1 then 8", 2, {{{274, 1}}, {{274, 8}}}, {}, {0, 0, 0, 0, 8, 1, 8, 8}},
        {"JPEG: the Exif directory is not main", 2, {{{274, 3}}}, {{40962, 4000}, {40963, 3000}},
         {0, 0, 4000, 3000, 3, 3, 0, 3}},
        {"JPEG: NewSubfileType 1 makes IFD0 reduced", 2, {{{254, 1}, {256, 640}}}, {}, {0, 0, 640, 0, 0, 0, 0, 0}},
        {"TIFF: no NewSubfileType, reduced", 5, {{{256, 640}, {257, 480}}}, {}, {0, 0, 640, 480, 0, 0, 0, 0}},
        {"TIFF: NewSubfileType 0 first, main", 5, {{{254, 0}, {256, 640}, {257, 480}}}, {},
         {640, 480, 0, 0, 0, 0, 0, 0}},
        {"TIFF: NewSubfileType 0 after ImageWidth", 5, {{{256, 640}, {254, 0}, {257, 480}}}, {},
         {0, 480, 640, 0, 0, 0, 0, 0}},
        {"TIFF: widths 4000 then 160", 5, {{{256, 4000}}, {{256, 160}}}, {}, {0, 0, 4000, 0, 0, 0, 0, 0}},
        {"TIFF: widths 160 then 4000", 5, {{{256, 160}}, {{256, 4000}}}, {}, {0, 0, 4000, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        for (bool little : {true, false}) {
            SCOPED_TRACE(std::string(c.Label) + (little ? " (II)" : " (MM)"));
            TTiffBuilder b(little);
            // Keeps the entries in the order given instead of sorting them by tag, which the case
            // with NewSubfileType behind ImageWidth depends on. Every value is written as a LONG.
            const auto entries = [&](const std::vector<std::pair<uint16_t, uint32_t>>& values) {
                std::vector<TEntry> list;
                for (const auto& [tag, value] : values) list.push_back(b.Long(tag, value));
                return list;
            };
            uint32_t next = 0;
            // Runs from the last directory to the first, because AddIfd needs the offset of the
            // next one. The index is unsigned, so it is compared before it is decremented: with
            // two directories the body sees 1, then 0, and the loop ends.
            for (size_t i = c.Chain.size(); i-- > 0;) {
                auto list = entries(c.Chain[i]);
                // The Exif directory is appended while its pointer is being made, so it lies in
                // the block before its parent. The pointer is the parent's last entry, hence the
                // parent's own tags are read first.
                if (i == 0 && !c.Exif.empty()) list.push_back(b.Long(34665, b.AddIfd(entries(c.Exif))));
                next = b.AddIfd(list, next);
            }
            // After the loop this is the offset of the chain's first directory, the last one
            // written.
            b.SetFirst(next);
            const auto read = ReadBlock(b.Bytes(), c.Format);
            ASSERT_EQ(read->Result, 0);
            const TExifData& r = *read->Record;
            // Gathers the result in the shape of the expectation; the initialisers must stay in
            // the order of the TFields members.
            const TFields got{r.MainWidth, r.MainHeight, r.ReducedWidth, r.ReducedHeight, r.Orientation,
                              r.MainOrientation, r.ReducedOrientation, r.GetTagInteger(274)};
            EXPECT_EQ(got.MainWidth, c.Expected.MainWidth);
            EXPECT_EQ(got.MainHeight, c.Expected.MainHeight);
            EXPECT_EQ(got.ReducedWidth, c.Expected.ReducedWidth);
            EXPECT_EQ(got.ReducedHeight, c.Expected.ReducedHeight);
            EXPECT_EQ(got.Orientation, c.Expected.Orientation);
            EXPECT_EQ(got.MainOrientation, c.Expected.MainOrientation);
            EXPECT_EQ(got.ReducedOrientation, c.Expected.ReducedOrientation);
            EXPECT_EQ(got.LastOrientation, c.Expected.LastOrientation);
        }
    }
}

// Checks that a pointer's target is read at the point where the pointer stands, and that the
// parent is then resumed. The orientations act as markers for the order: IFD0 holds 1, the Exif
// directory 8 and IFD1 3.
TEST(AnalyseData, FollowsTheSubDirectoryPointersDepthFirst)
{
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        TTiffBuilder b(little);
        const uint32_t exif = b.AddIfd({b.Long(36867, 1), b.Short(274, 8)});
        const uint32_t sub1 = b.AddIfd({b.Long(0x9101, 11)});
        const uint32_t sub2 = b.AddIfd({b.Long(0x9102, 12)});
        // Two offsets take 8 bytes and do not fit the value field, so the SubIFDs entry points to
        // this list instead of holding a directory offset itself.
        const uint32_t subs = b.Add(b.U32(sub1) + b.U32(sub2));
        const uint32_t ifd1 = b.AddIfd({b.Short(274, 3)});
        // A SubIFDs entry of an undefined type is passed over without a failure.
        const uint32_t ifd0 = b.AddIfd({b.Short(274, 1), b.Long(34665, exif), b.At(330, 4, 2, subs),
                                        b.At(330, 13, 1, sub1), b.Short(0x9103, 5)},
                                       ifd1);
        b.SetFirst(ifd0);
        const auto read = ReadBlock(b.Bytes(), 2);
        ASSERT_EQ(read->Result, 0);
        const TExifData& r = *read->Record;
        EXPECT_EQ(r.GetTagInteger(0x9101), 11);
        EXPECT_EQ(r.GetTagInteger(0x9102), 12);
        // This entry stands behind the pointers in IFD0, so finding it shows that reading went on
        // in the parent after the children and after the skipped entry.
        EXPECT_EQ(r.GetTagInteger(0x9103), 5);
        // Pointers that are followed leave no number in the map, unlike the Interoperability
        // pointer, which is stored.
        EXPECT_FALSE(r.Integers.count(34665));
        EXPECT_FALSE(r.Integers.count(330));
        // Exif's 8 came before IFD1's 3 and after IFD0's 1.
        EXPECT_EQ(r.Orientation, 8u);
        // The map keeps the last value written, and IFD1 is read after everything that hangs below
        // IFD0.
        EXPECT_EQ(r.GetTagInteger(274), 3);
    }
}

// The angle is degrees + minutes / 60 + seconds / 3600, negated for S and W: 48 + 51/60 +
// 29.94/3600 is about 48.858317. The signed results are stored under the tags 20482 for latitude,
// 20481 for longitude and 20483 for altitude, next to the separate GPS fields of the record.
TEST(AnalyseData, TurnsTheGpsDirectoryIntoDegreesAndMetres)
{
    struct TGps {
        char LatRef, LonRef;
        // 0 is above sea level and 1 below; it is written as a single BYTE in the value field.
        uint32_t AltRef;
        std::pair<uint32_t, uint32_t> Altitude;
    };
    const struct {
        const char* Label;
        TGps In;
        float Latitude, Longitude;
        // The altitude field carries no sign, so 1234/10 gives 123 above and below sea level
        // alike.
        int32_t Altitude;
        // The value under tag 20483, which does carry the sign: 1234/10 below sea level is -123.
        // The clamp comes before the sign, so the lowest value in the table is -2147483647.
        int64_t Stored;
    } cases[] = {
        {"north and west", {'N', 'W', 0, {1234, 10}}, 48.858318f, -2.2945f, 123, 123},
        {"south and east", {'S', 'E', 0, {1234, 10}}, -48.858318f, 2.2945f, 123, 123},
        {"below sea level", {'N', 'E', 1, {1234, 10}}, 48.858318f, 2.2945f, 123, -123},
        {"altitude with denominator 0", {'N', 'E', 0, {1234, 0}}, 48.858318f, 2.2945f, 0, 0},
        // Past the signed 32-bit range: clamped, not converted out of range.
        {"altitude beyond 32 bits", {'N', 'E', 0, {4294967295u, 1}}, 48.858318f, 2.2945f, 2147483647, 2147483647},
        {"altitude beyond 32 bits, below sea level", {'N', 'E', 1, {4294967295u, 1}}, 48.858318f, 2.2945f, 2147483647,
         -2147483647},
    };
    for (const auto& c : cases) {
        for (bool little : {true, false}) {
            SCOPED_TRACE(std::string(c.Label) + (little ? " (II)" : " (MM)"));
            TTiffBuilder b(little);
            // Three rationals take 24 bytes and therefore lie outside the directory. Seconds are
            // given in hundredths: 2994/100 is 29.94.
            const uint32_t lat = b.Add(b.Rational(48, 1) + b.Rational(51, 1) + b.Rational(2994, 100));
            const uint32_t lon = b.Add(b.Rational(2, 1) + b.Rational(17, 1) + b.Rational(4020, 100));
            const uint32_t alt = b.Add(b.Rational(c.In.Altitude.first, c.In.Altitude.second));
            // The reference letters are ASCII values of count 2: Inline pads the single character
            // with zeros, which supplies the terminator.
            const uint32_t gps = b.AddIfd({
                TTiffBuilder::Inline(1, 2, 2, QByteArray(1, c.In.LatRef)),
                b.At(2, 5, 3, lat),
                TTiffBuilder::Inline(3, 2, 2, QByteArray(1, c.In.LonRef)),
                b.At(4, 5, 3, lon),
                TTiffBuilder::Inline(5, 1, 1, QByteArray(1, char(c.In.AltRef))),
                b.At(6, 5, 1, alt),
                b.At(7, 5, 3, lat), // the time stamp: not read
            });
            b.SetFirst(b.AddIfd({b.Long(34853, gps)}));
            const auto read = ReadBlock(b.Bytes(), 2);
            ASSERT_EQ(read->Result, 0);
            const TExifData& r = *read->Record;
            // Holds for the altitude with denominator 0 as well: it counts as present, with the
            // value 0.
            EXPECT_TRUE(r.GpsLatitudePresent && r.GpsLongitudePresent && r.GpsAltitudePresent);
            EXPECT_EQ(r.GpsLatitudeRef, c.In.LatRef);
            EXPECT_EQ(r.GpsLongitudeRef, c.In.LonRef);
            EXPECT_FLOAT_EQ(r.GpsLatitudeDeg, 48);
            EXPECT_FLOAT_EQ(r.GpsLatitudeMin, 51);
            EXPECT_FLOAT_EQ(r.GpsLatitudeSec, 29.94f);
            EXPECT_FLOAT_EQ(r.GpsLongitudeSec, 40.2f);
            // Compared with a tolerance of a few float steps, since the sum of the three parts is
            // rounded along the way.
            EXPECT_FLOAT_EQ(float(r.GetTagFloat(20482)), c.Latitude);
            EXPECT_FLOAT_EQ(float(r.GetTagFloat(20481)), c.Longitude);
            EXPECT_EQ(r.GpsAltitude, c.Altitude);
            EXPECT_EQ(r.GetTagInteger(20483), c.Stored);
            // GPS tags go to none of the maps under their own numbers.
            for (uint16_t tag : {1, 2, 3, 4, 5, 6, 7}) EXPECT_EQ(Stored(r, tag), QStringLiteral("<none>")) << tag;
        }
    }
}

// The limit is inclusive: 1,000 entries are accepted and 1,001 are not. An oversized directory is
// passed over, not treated as a failure, so the result stays 0 and what follows it, in the chain
// or in the parent, is still read.
TEST(AnalyseData, SkipsADirectoryOfMoreThanAThousandEntriesWithAWarning)
{
    // Repeats one entry, so however many are read the map ends up with a single key, and the count
    // checked below is 1 or 0.
    const auto many = [](TTiffBuilder& b, int count) {
        return std::vector<TEntry>(static_cast<size_t>(count), b.Short(0x9001, 1));
    };
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        // In the main chain: 1,000 entries are read, 1,001 skipped, and the next directory
        // is still found after them.
        for (int count : {1000, 1001}) {
            SCOPED_TRACE(count);
            TCapturedLog log;
            TTiffBuilder b(little);
            // Reaching this directory takes the next offset behind the skipped entries, which for
            // 1,001 of them lies 2 + 12 * 1001 = 12014 bytes into the directory.
            const uint32_t ifd1 = b.AddIfd({b.Short(274, 5)});
            b.SetFirst(b.AddIfd(many(b, count), ifd1));
            const auto read = ReadBlock(b.Bytes(), 2, 42, QStringLiteral("big.jpg"));
            EXPECT_EQ(read->Result, 0);
            EXPECT_EQ(read->Record->Integers.count(0x9001), count == 1000 ? 1u : 0u);
            EXPECT_EQ(read->Record->GetTagInteger(274), 5);
            const QStringList entries = log.Entries();
            if (count == 1000) {
                EXPECT_TRUE(entries.isEmpty());
                continue;
            }
            ASSERT_EQ(entries.size(), 1);
            EXPECT_TRUE(entries[0].startsWith(QStringLiteral("[Warning]")));
            // A directory in the main chain has no pointer tag to name, so the warning carries tag
            // 0x0000 and the name "<NOT FOUND>".
            EXPECT_TRUE(entries[0].contains(
                QStringLiteral("Dump: [EXIF TAG 0x0000 \"<NOT FOUND>\" SKIPPED: Too much entries. #=1001 entries! "
                               "Filename=big.jpg\r\n]\r\n")));
        }
        // Behind the Exif pointer the warning names the pointer.
        TCapturedLog log;
        TTiffBuilder b(little);
        const uint32_t exif = b.AddIfd(many(b, 1001));
        // The orientation stands behind the pointer, so reading it shows that the parent goes on
        // after its child was skipped. The warning's 0x8769 is 34665, the pointer's tag.
        b.SetFirst(b.AddIfd({b.Long(34665, exif), b.Short(274, 6)}));
        const auto read = ReadBlock(b.Bytes(), 2, 42, QStringLiteral("big.jpg"));
        EXPECT_EQ(read->Result, 0);
        EXPECT_EQ(read->Record->GetTagInteger(274), 6);
        const QStringList entries = log.Entries();
        ASSERT_EQ(entries.size(), 1);
        EXPECT_TRUE(entries[0].contains(QStringLiteral("Dump: [EXIF TAG 0x8769 \"ExifOffset\" SKIPPED: Too much "
                                                       "entries. #=1001 entries! Filename=big.jpg\r\n]")));
    }
}

// A failure gives 1 and ends the whole block, the rest of the chain included, but tags stored
// before it remain in the record. The table pairs each block with its result, its log entry and a
// check of what must have survived.
TEST(AnalyseData, EndsTheBlockOnAFailureLogsItOnceAndKeepsWhatWasRead)
{
    struct TCase {
        const char* Label;
        // Returns a copy of the builder's bytes, so a case can shorten or patch the block after
        // the directories are in place.
        std::function<QByteArray(TTiffBuilder&)> Block;
        int32_t Result;
        // The three texts below are matched against the Fct, Desc and Dump lines of the entry.
        const char* Function; // nullptr: nothing is logged
        const char* Message;
        const char* Detail;
        std::function<void(const TExifData&)> Kept;
    };
    // Makes a check for one expected orientation; the value is captured by copy because the check
    // outlives this call.
    const auto orientationKept = [](int64_t v) { return [v](const TExifData& r) { EXPECT_EQ(r.GetTagInteger(274), v); }; };
    const auto nothingKept = [](const TExifData& r) { EXPECT_TRUE(MapsEmpty(r)); };
    // A JPEG thumbnail whose first segment claims more bytes than its stream holds.
    const QByteArray shortStream("\xFF\xD8\xFF\xE0\x00\x40JFIF", 10);
    const TCase cases[] = {
        {"neither II nor MM", [](auto& b) { return b.Bytes().replace(0, 2, "XY"); }, 1, nullptr, "", "", nothingKept},
        {"another magic number", [](auto& b) { return b.Bytes().replace(2, 2, b.U16(43)); }, 1, nullptr, "", "",
         nothingKept},
        {"a block shorter than its header", [](auto& b) { return b.Bytes().left(6); }, 1, "CheckOutOfData",
         "Exif Out of data!", "Filename=t.tif", nothingKept},
        {"a value offset past the block",
         [](auto& b) {
             // The entries are ordered around the bad one: the orientation in front is kept, the
             // text at offset 5000 fails, and 0x9001 behind it must not be reached.
             b.SetFirst(b.AddIfd({b.Short(274, 6), b.At(271, 2, 10, 5000), b.Short(0x9001, 1)}));
             return b.Bytes();
         },
         1, "CheckOutOfData", "Exif Out of data!", "Filename=t.tif",
         [](const TExifData& r) {
             EXPECT_EQ(r.GetTagInteger(274), 6);
             EXPECT_FALSE(r.Integers.count(0x9001));
         }},
        {"a next-directory offset past the block",
         [](auto& b) {
             b.SetFirst(b.AddIfd({b.Short(274, 3)}));
             // Cuts the next-directory offset in half. The entries are still complete, so the
             // orientation is stored before the failure.
             return b.Bytes().chopped(2);
         },
         1, "CheckOutOfData", "Exif Out of data!", "Filename=t.tif", orientationKept(3)},
        {"an entry of type 13",
         [](auto& b) {
             // A sound directory that must stay unread, which shows that the failure stops the
             // chain and not just the directory it happens in.
             const uint32_t ifd1 = b.AddIfd({b.Short(0x9002, 2)});
             b.SetFirst(b.AddIfd({b.Short(274, 6), b.Long(0x9001, 1, 13)}, ifd1));
             return b.Bytes();
         },
         1, "ReadIFD", "Undefined EXIF type!", "Filename=t.tif",
         [](const TExifData& r) {
             EXPECT_EQ(r.GetTagInteger(274), 6);
             EXPECT_FALSE(r.Integers.count(0x9002)); // the chain ends with the failure
         }},
        {"an entry of type 0",
         [](auto& b) {
             b.SetFirst(b.AddIfd({b.Short(274, 2), b.Long(0x9001, 1, 0)}));
             return b.Bytes();
         },
         1, "ReadIFD", "Undefined EXIF type!", "Filename=t.tif", orientationKept(2)},
        {"a directory of 1,001 entries: logged, not a failure",
         [](auto& b) {
             b.SetFirst(b.AddIfd(std::vector<TEntry>(1001, b.Short(0x9001, 1))));
             return b.Bytes();
         },
         0, "ReadIFD", "Exif",
         "EXIF TAG 0x0000 \"<NOT FOUND>\" SKIPPED: Too much entries. #=1001 entries! Filename=t.tif\r\n", nothingKept},
        {"a thumbnail whose markers run past its stream",
         [&](auto& b) {
             const uint32_t thumb = b.Add(shortStream);
             // Compression 6 with an offset and a length of 10 describes the thumbnail. The
             // expected detail has an empty file name, unlike the failures in the block itself.
             const uint32_t ifd1 = b.AddIfd({b.Short(259, 6), b.Long(513, thumb), b.Long(514, 10)});
             b.SetFirst(b.AddIfd({b.Short(274, 8)}, ifd1));
             return b.Bytes();
         },
         1, "CheckOutOfData", "Exif Out of data!", "Filename=",
         [](const TExifData& r) {
             // The tags of both directories survive although the thumbnail fails, and no picture
             // is kept.
             EXPECT_EQ(r.GetTagInteger(274), 8);
             EXPECT_EQ(r.GetTagInteger(259), 6);
             EXPECT_EQ(r.SmallestPicture, nullptr);
         }},
        // Nothing in a block stops a directory from leading back to itself.
        {"a chain that leads back to its first directory",
         [](auto& b) {
             // The directory's own offset is known only after it has been appended, so the loop is
             // closed afterwards through Link.
             const uint32_t ifd0 = b.AddIfd({b.Short(274, 4)});
             b.Link(ifd0, ifd0);
             b.SetFirst(ifd0);
             return b.Bytes();
         },
         1, "ReadIFD", "Exif directory loop!", "Filename=t.tif", orientationKept(4)},
        {"an Exif pointer that leads back to its parent",
         [](auto& b) {
             const uint32_t ifd0 = b.AddIfd({b.Short(274, 7), b.Long(34665, 0)});
             // Patches the value field of the second entry: 2 bytes of count, 12 of the first
             // entry and 8 into the second, which is ifd0 + 22. The offset could not be given
             // earlier because the directory did not exist yet.
             b.Bytes().replace(ifd0 + 2 + 12 + 8, 4, b.U32(ifd0));
             b.SetFirst(ifd0);
             return b.Bytes();
         },
         1, "ReadIFD", "Exif directory loop!", "Filename=t.tif", orientationKept(7)},
        {"Exif pointers nested 40 deep",
         [](auto& b) {
             // The orientation sits in the innermost directory, below 40 pointers, so it is not
             // reached. Each level has an offset of its own, which is why the depth limit must
             // stop this one and not the loop check. Followed pointers are not stored either, so
             // the maps stay empty.
             uint32_t inner = b.AddIfd({b.Short(274, 5)});
             for (int i = 0; i < 40; ++i) inner = b.AddIfd({b.Long(34665, inner)});
             b.SetFirst(inner);
             return b.Bytes();
         },
         1, "ReadIFD", "Exif directories nested too deep!", "Filename=t.tif", nothingKept},
    };
    for (const TCase& c : cases) {
        for (bool little : {true, false}) {
            SCOPED_TRACE(std::string(c.Label) + (little ? " (II)" : " (MM)"));
            TCapturedLog log;
            TTiffBuilder b(little);
            const auto read = ReadBlock(c.Block(b), 2);
            EXPECT_EQ(read->Result, c.Result);
            c.Kept(*read->Record);
            const QStringList entries = log.Entries();
            // The header cases fail with 1 but silently: a block that is not of the expected kind
            // is not worth a warning.
            if (c.Function == nullptr) {
                EXPECT_TRUE(entries.isEmpty());
                continue;
            }
            // One entry at most, even when the failure has to pass up through nested directories.
            // The assertion also guards the access to entries[0].
            ASSERT_EQ(entries.size(), 1) << entries.join(QString()).toStdString();
            const QString& e = entries[0];
            EXPECT_TRUE(e.startsWith(QStringLiteral("[Warning]"))) << e.toStdString();
            EXPECT_TRUE(e.contains(QStringLiteral("Fct:\"%1\"\r\n").arg(QLatin1String(c.Function)))) << e.toStdString();
            EXPECT_TRUE(e.contains(QStringLiteral("\r\nDesc: %1\r\n").arg(QLatin1String(c.Message)))) << e.toStdString();
            EXPECT_TRUE(e.contains(QStringLiteral("Dump: [%1]\r\n").arg(QLatin1String(c.Detail)))) << e.toStdString();
            EXPECT_FALSE(e.contains(QStringLiteral("GetLastError"))) << e.toStdString();
        }
    }
}

namespace {

// Three chained directories, each an 8-bit grey picture of 16 x 16 in four strips over the
// same pixels, and a text.
QByteArray ChainOfStripPictures()
{
    // The pixels, strip tables and text are written once and shared by the three directories, yet
    // each directory is charged for reading them again.
    TTiffBuilder b(true);
    const uint32_t pixels = b.Add(QByteArray(256, '\x55'));
    QByteArray offsets, counts;
    // Each strip holds 4 rows of 16 pixels, 64 bytes, so the offsets are pixels + 0, 64, 128 and
    // 192 and together cover the 256 bytes.
    for (uint32_t i = 0; i < 4; ++i) offsets += b.U32(pixels + 64 * i), counts += b.U32(64);
    const uint32_t offsetTable = b.Add(offsets), countTable = b.Add(counts);
    const uint32_t text = b.Add(QByteArray("a camera\0", 9));
    uint32_t next = 0;
    // Each pass links to the directory made before it, so the one made last is the head of the
    // chain.
    for (int i = 0; i < 3; ++i)
        next = b.AddIfd({b.Long(256, 16), b.Long(257, 16), b.Short(258, 8), b.Short(259, 1), b.Short(262, 2),
                         b.At(273, 4, 4, offsetTable), b.At(279, 4, 4, countTable), b.At(272, 2, 9, text)},
                        next);
    b.SetFirst(next);
    return b.Bytes();
}

} // namespace

// Chained directories cost what their tables, joined strips and texts cost, from one budget
// of the block: only the two pictures kept are joined, and once the budget cannot pay, it is
// spent: no later picture is kept, while the tags read before stay.
TEST(AnalyseData, StripsAndTextsAreReadWithinTheBlocksBudget)
{
    const QByteArray block = ChainOfStripPictures();
    const auto* data = reinterpret_cast<const uint8_t*>(block.constData());
    // Per directory: two tables of 16 bytes and 9 bytes of text; per picture kept 256 bytes.
    const struct {
        const char* Label;
        // Tables and texts come to 3 * 41 = 123 bytes. A budget of 479 then pays one join of 256
        // but not the second, which would need 635 in all; 223 does not pay even one.
        uint64_t Budget;
        bool Smallest, Largest;
        // With enough budget 10000 - 123 - 512 = 9365 remains. A join that cannot be paid takes
        // the rest with it, hence 0 in the other two cases and not the 100 left over.
        uint64_t Left;
    } cases[] = {
        {"enough", 10000, true, true, 10000 - 3 * (32 + 9) - 2 * 256},
        {"one join", 3 * (32 + 9) + 256 + 100, true, false, 0},
        {"no join", 3 * (32 + 9) + 100, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        TExifData record;
        // The budget travels in the record, so it has to be set before the call; the parser counts
        // it down in place.
        record.BytesLeft = c.Budget;
        // Running out of budget is not a failure: the result is 0 in all three cases.
        EXPECT_EQ(AnalyseData(record, data, uint64_t(block.size()), 42, QStringLiteral("chain.tif"), 5), 0);
        EXPECT_EQ(record.SmallestPicture != nullptr, c.Smallest);
        EXPECT_EQ(record.LargestPicture != nullptr, c.Largest);
        if (record.SmallestPicture) {
            // The picture is 16 x 16 at 8 bits, so 256 bytes can be read from it.
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(record.SmallestPicture->Pixels), 256),
                      QByteArray(256, '\x55'));
        }
        EXPECT_EQ(record.BytesLeft, c.Left);
        // The text must be there even when no picture could be paid for.
        EXPECT_EQ(record.GetTagText(272), QStringLiteral("a camera"));
    }
}

// The worker's stop flag is looked at before each directory: raised, the parse ends at once,
// with 1 and nothing logged.
TEST(AnalyseData, EndsAtTheNextDirectoryWhenTheStopFlagIsRaised)
{
    const QByteArray block = ChainOfStripPictures();
    const auto* data = reinterpret_cast<const uint8_t*>(block.constData());
    // The run with 0 is the control: the same block with the flag lowered gives 0, a picture and
    // the text.
    for (const uint8_t stop : {0, 1}) {
        SCOPED_TRACE(int(stop));
        // The flag is set before the parse begins, so this covers the check ahead of the very
        // first directory.
        const std::atomic<uint8_t> flag{stop};
        TExifData record;
        EXPECT_EQ(AnalyseData(record, data, uint64_t(block.size()), 42, QStringLiteral("chain.tif"), 5, &flag),
                  stop ? 1 : 0);
        EXPECT_EQ(record.SmallestPicture != nullptr, stop == 0);
        // An empty text with the flag raised shows that not even the first directory was read.
        EXPECT_EQ(record.GetTagText(272).isEmpty(), stop != 0);
    }
}

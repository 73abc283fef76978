/*
 * Reads the TIFF-style directories (IFDs) of image files and raw containers and keeps their tags,
 * GPS position, sizes and embedded preview pictures. TExif takes its bytes from Open or SetData,
 * and Analyse then names the format from the first 16 bytes and finds the block that holds the
 * directories. AnalyseData runs a TIfdReader over that block, which fills one TExifData and offers
 * the picture of each directory it reads through to FinishPicture and KeepPicture. Pictures mostly
 * point into the analysed bytes, so those bytes must outlive the record. The getters at the end
 * choose between frame, main and reduced values, so they are useful after Analyse.
 */
#include "metadata/MetadataImage.h"

#include "foundation/BitmapEx.h"
#include "foundation/ExceptionEx.h"
#include "foundation/JpegImage.h"
#include "foundation/Logs.h"
#include "metadata/ExifTagNames.h"
#include "metadata/Psd.h"
#include "platform/AnsiCodePage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <set>

namespace {

constexpr QLatin1String kSourceUnit("MetadataImage");

// The numbers are the ones stored in a directory entry, and they also index kTypeBytes, so neither
// can be reordered alone.
enum TIfdType : uint16_t {
    itByte = 1,
    itAscii = 2,
    itShort = 3,
    itLong = 4,
    itRational = 5,
    itSByte = 6,
    itUndefined = 7,
    itSShort = 8,
    itSLong = 9,
    itSRational = 10,
    itFloat = 11,
    itDouble = 12,
};

// Bytes of one value by type; 0 for the types TIFF does not define.
constexpr uint32_t kTypeBytes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// An unknown type counts as 0 bytes rather than reading past the table.
uint32_t BytesPerValue(uint16_t type) { return type < std::size(kTypeBytes) ? kTypeBytes[type] : 0; }

bool IsValidType(uint16_t type) { return type != 0 && type < std::size(kTypeBytes); }

// The UNDEFINED entries we read as another type.
uint16_t UndefinedReadAs(uint16_t tag)
{
    switch (tag) {
    case 36864: // ExifVersion
    case 40960: // FlashpixVersion
    case 37510: // UserComment
        return itAscii;
    // Read as a LONG, the four bytes become one integer in the block's byte order: 1, 2, 3, 0 in a
    // little-endian block gives 0x00030201.
    case 37121: // ComponentsConfiguration
    case 41728: // FileSource
        return itLong;
    default: return itUndefined;
    }
}

// Entries with these three tags lead to further directories, which ReadIFD enters by calling
// itself.
constexpr uint16_t kExifPointer = 34665;
constexpr uint16_t kGpsPointer = 34853;
constexpr uint16_t kSubIfdsPointer = 330;

// Our own keys for the decoded GPS position.
constexpr uint16_t kGpsLongitudeKey = 20481;
constexpr uint16_t kGpsLatitudeKey = 20482;
// This key goes into Integers as whole metres, while the two angles go into Floats as degrees.
constexpr uint16_t kGpsAltitudeKey = 20483;

// A directory of more entries is skipped with a warning.
constexpr uint16_t kMaxEntries = 1000;
// Crafted blocks can nest pointers without end or chain directories by the thousand; real
// files nest a few levels and hold a few pages.
constexpr int32_t kMaxDepth = 32;
// Counts the distinct directory offsets of the whole pass, chained and nested together.
constexpr size_t kMaxDirectories = 16384;

// Built byte by byte, so the address needs no alignment and the host's byte order plays no part.
// The caller has checked that the bytes exist.
uint16_t Get16(const uint8_t* p, bool little)
{
    return little ? static_cast<uint16_t>(p[0] | p[1] << 8) : static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t Get32(const uint8_t* p, bool little)
{
    // Each byte is widened to unsigned first, because a byte of 0x80 or more shifted by 24 as an
    // int would reach the sign bit.
    return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                  : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint64_t Get64(const uint8_t* p, bool little)
{
    const uint64_t first = Get32(p, little);
    const uint64_t second = Get32(p + 4, little);
    // The block's byte order governs the two halves as well as the bytes within them: the low half
    // comes first in a little-endian block.
    return little ? second << 32 | first : first << 32 | second;
}

bool InsideBlock(uint64_t length, uint64_t offset, uint64_t count)
{
    // Subtracting instead of adding keeps a huge offset or count from wrapping round. With a
    // length of 100, offset 90 and count 20 the test is 20 <= 10, which fails; offset 100 with
    // count 0 passes.
    return offset <= length && count <= length - offset;
}

double RationalValue(uint32_t numerator, uint32_t denominator)
{
    // A zero denominator yields 0, so the GPS arithmetic never meets an infinity or a NaN.
    return denominator == 0 ? 0.0 : double(numerator) / double(denominator);
}

// One pass over a block: the record it fills and the directories met so far.
// Thrown when the caller's stop flag is raised between two directories: the parse ends quietly.
struct TStopped {};

// Serves a single pass: the set of visited directories and the depth are shared by the chain and
// all nested pointers. The record's Name, Data and Length must be set before ReadChain, since
// every bounds check uses them.
class TIfdReader {
public:
    TIfdReader(TExifData& record, uint16_t formatCode, const std::atomic<uint8_t>* stop)
        : mRecord(record), mFormatCode(formatCode), mStop(stop)
    {
    }

    // Returns 0 when the chain ended with a zero link and 1 when the byte-order mark or magic does
    // not match; reads beyond the block leave by exception.
    int32_t ReadChain(uint16_t magic);
    // Returns the entry count, also for a directory it skipped, because the caller needs it to
    // find the link behind the entries.
    uint16_t ReadIFD(uint64_t start, uint16_t parentTag, uint32_t index);

private:
    // At, U16 and U32 test nothing themselves, so a call of this has to come before each read at
    // an offset taken from the block.
    void CheckOutOfData(uint64_t offset, uint64_t count) const
    {
        if (!InsideBlock(mRecord.Length, offset, count)) RaiseExifOutOfData(mRecord.Name);
    }
    const uint8_t* At(uint64_t offset) const { return mRecord.Data + offset; }
    uint16_t U16(uint64_t offset) const { return Get16(At(offset), mRecord.LittleEndian); }
    uint32_t U32(uint64_t offset) const { return Get32(At(offset), mRecord.LittleEndian); }
    // Where an entry's values lie, checked to hold them and the first value read as readType.
    uint64_t LocateValues(uint64_t entry, uint16_t type, uint32_t count, uint16_t readType) const;
    double RationalAt(uint64_t offset) const { return RationalValue(U32(offset), U32(offset + 4)); }
    void ReadGpsEntry(uint16_t tag, uint64_t entry);
    void ReadGpsAngle(uint64_t entry, char ref, char negativeRef, float& deg, float& min, float& sec, uint16_t key);

    TExifData& mRecord;
    // A low byte of 2 lets the first directory of the chain count as the main image.
    uint16_t mFormatCode;
    // May be null; otherwise it is polled once on entry to each directory.
    const std::atomic<uint8_t>* mStop;
    // Offsets stay in the set after their directory is finished, so two pointers to the same
    // directory are refused just like a true loop.
    std::set<uint64_t> mDirectories;
    // Current nesting only: directories that follow each other in the chain do not add to it.
    int32_t mDepth = 0;
};

int32_t TIfdReader::ReadChain(uint16_t magic)
{
    CheckOutOfData(0, 2);
    // The mark has to be settled before anything else, because U16 and U32 take their byte order
    // from the record.
    if (At(0)[0] == 'I' && At(0)[1] == 'I')
        mRecord.LittleEndian = true;
    else if (At(0)[0] == 'M' && At(0)[1] == 'M')
        mRecord.LittleEndian = false;
    else
        return 1;
    CheckOutOfData(2, 2);
    // Plain TIFF blocks and the Olympus containers differ in this number, so the caller passes the
    // one it expects.
    if (U16(2) != magic) return 1;
    CheckOutOfData(4, 4);
    uint64_t offset = U32(4);
    for (uint32_t index = 0; offset != 0; ++index) {
        const uint16_t n = ReadIFD(offset, 0, index);
        // The link follows the 2-byte count and the 12-byte entries: a directory at 8 with 3
        // entries has its link at 8 + 2 + 36 = 46.
        const uint64_t next = offset + 2 + 12 * uint64_t(n);
        CheckOutOfData(next, 4);
        offset = U32(next);
    }
    return 0;
}

uint64_t TIfdReader::LocateValues(uint64_t entry, uint16_t type, uint32_t count, uint16_t readType) const
{
    // Computed in 64 bits, so that a count near 4 billion times 8 bytes cannot wrap to a small
    // number that passes the check.
    const uint64_t bytes = uint64_t(count) * BytesPerValue(type);
    // Up to 4 bytes sit in the entry itself: two SHORTs do, three (6 bytes) lie at the offset. The
    // 8-byte types are named apart because with a count of 0 their byte total would wrongly
    // suggest the entry.
    const bool atOffset = bytes > 4 || type == itRational || type == itSRational || type == itDouble;
    const uint64_t at = atOffset ? U32(entry + 8) : entry + 8;
    // A count of 0 still has its first value read; ASCII reads no more than its count.
    const uint64_t first = readType == itAscii ? 0 : BytesPerValue(readType);
    // The larger need wins: one UNDEFINED byte that is read as a LONG still has 4 bytes checked.
    CheckOutOfData(at, std::max(bytes, first));
    return at;
}

// Reads degrees, minutes and seconds as three rationals of 8 bytes each, stores them singly and
// also joins them into one signed angle under the key. The reference letter must have been read
// already, as it decides the sign.
void TIfdReader::ReadGpsAngle(uint64_t entry, char ref, char negativeRef, float& deg, float& min, float& sec,
                              uint16_t key)
{
    const uint64_t at = U32(entry + 8);
    CheckOutOfData(at, 24);
    const double d = RationalAt(at);
    const double m = RationalAt(at + 8);
    const double s = RationalAt(at + 16);
    deg = float(d);
    min = float(m);
    sec = float(s);
    // For 8, 30 and 36 this gives 8 + 0.5 + 0.01 = 8.51, stored as -8.51 when the letter is the
    // negative one.
    const double angle = d + m / 60 + s / 3600;
    mRecord.Floats[key] = float(ref == negativeRef ? -angle : angle);
}

// Tag numbers in the GPS directory have their own meaning, so they are handled here and do not
// reach the maps under those numbers. References (1, 3, 5) have to come before the values they
// qualify (2, 4, 6), which is the ascending order TIFF asks for.
void TIfdReader::ReadGpsEntry(uint16_t tag, uint64_t entry)
{
    TExifData& r = mRecord;
    switch (tag) {
    case 1: r.GpsLatitudeRef = static_cast<char>(*At(entry + 8)); break;
    case 2:
        ReadGpsAngle(entry, r.GpsLatitudeRef, 'S', r.GpsLatitudeDeg, r.GpsLatitudeMin, r.GpsLatitudeSec,
                     kGpsLatitudeKey);
        r.GpsLatitudePresent = true;
        break;
    case 3: r.GpsLongitudeRef = static_cast<char>(*At(entry + 8)); break;
    case 4:
        ReadGpsAngle(entry, r.GpsLongitudeRef, 'W', r.GpsLongitudeDeg, r.GpsLongitudeMin, r.GpsLongitudeSec,
                     kGpsLongitudeKey);
        r.GpsLongitudePresent = true;
        break;
    // Read as little-endian whatever the block's order, so a first byte of 1 followed by zeros
    // gives 1 in both kinds of block.
    case 5: r.GpsAltitudeRef = Get32(At(entry + 8), true); break;
    case 6: {
        const uint64_t at = U32(entry + 8);
        CheckOutOfData(at, 8);
        // Up to 4,294,967,295 metres: an integer conversion out of range would be undefined.
        const double metres = std::trunc(RationalAt(at));
        r.GpsAltitude = metres >= double(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                              : int32_t(metres);
        // The sign is applied in the map only; GpsAltitude itself stays positive and is read
        // together with GpsAltitudeRef.
        r.Integers[kGpsAltitudeKey] = r.GpsAltitudeRef != 0 ? -int64_t(r.GpsAltitude) : int64_t(r.GpsAltitude);
        r.GpsAltitudePresent = true;
        break;
    }
    default: break;
    }
}

// Reads one directory: scalar tags go into the record, pointers are followed at once by recursion,
// and the picture fields gather in a candidate that is offered at the end. An exception from here
// ends the whole pass, but what earlier entries stored in the record remains.
uint16_t TIfdReader::ReadIFD(uint64_t start, uint16_t parentTag, uint32_t index)
{
    TExifData& r = mRecord;
    const QString detail = QStringLiteral("Filename=") + r.Name;
    // Tested before the directory is touched, so a stop takes effect between directories and not
    // inside one.
    if (mStop && mStop->load(std::memory_order_relaxed) != 0) throw TStopped{};
    CheckOutOfData(start, 2);
    // Nothing in a block stops a chain or a pointer from leading back to a directory.
    if (!mDirectories.insert(start).second) SV_RAISE(QStringLiteral("Exif directory loop!"), llWarning, detail, -1);
    if (mDirectories.size() > kMaxDirectories)
        SV_RAISE(QStringLiteral("Exif too many directories!"), llWarning, detail, -1);
    if (mDepth >= kMaxDepth) SV_RAISE(QStringLiteral("Exif directories nested too deep!"), llWarning, detail, -1);
    // A guard object, so that the depth also falls on the early return below and when an exception
    // passes.
    struct TDepth {
        int32_t& Depth;
        explicit TDepth(int32_t& depth) : Depth(depth) { ++Depth; }
        ~TDepth() { --Depth; }
    } depth(mDepth);

    // Each directory has its own candidate, so a nested one cannot mix its strips or size with
    // those of its parent.
    auto candidate = std::make_unique<TExifPicture>(&r);
    const uint16_t n = U16(start);
    if (n > kMaxEntries) {
        SV_LOG(QStringLiteral("Exif"), llWarning,
               QStringLiteral("EXIF TAG 0x%1 \"%2\" SKIPPED: Too much entries. #=%3 entries! Filename=%4\r\n")
                   .arg(QString::number(parentTag, 16).toUpper().rightJustified(4, QLatin1Char('0')),
                        ExifTagName(parentTag), QString::number(n), r.Name),
               -1);
        // Nothing of the directory was read, yet the true count goes back, so ReadChain can step
        // over its entries to the next link.
        return n;
    }
    // A first guess, true for the chain's first directory at most; a tag 254 entry met later
    // overrides it for the entries that follow.
    bool main = (mFormatCode & 0xFF) == 2 && parentTag == 0 && index == 0;

    for (uint16_t k = 0; k < n; ++k) {
        const uint64_t entry = start + 2 + 12 * uint64_t(k);
        // Checked entry by entry, so the entries in front of a truncation still count.
        CheckOutOfData(entry, 12);
        const uint16_t tag = U16(entry);
        const uint16_t type = U16(entry + 2);
        const uint32_t count = U32(entry + 4);
        const uint16_t readType = type == itUndefined ? UndefinedReadAs(tag) : type;

        if (tag == kExifPointer || tag == kSubIfdsPointer || tag == kGpsPointer) {
            // A pointer of another type, or one without values, is passed over without an error.
            if (readType != itLong || count == 0) continue;
            const uint64_t values = LocateValues(entry, type, count, readType);
            // One entry may list several directories. The non-zero parent tag keeps them from
            // starting out as the main image.
            for (uint32_t i = 0; i < count; ++i) ReadIFD(U32(values + 4 * uint64_t(i)), tag, i);
            continue;
        }
        // Placed before the type check, so an odd type in the GPS directory does not raise.
        if (parentTag == kGpsPointer) {
            ReadGpsEntry(tag, entry);
            continue;
        }
        // An undefined type is taken as a sign of damage and ends the pass, whereas the UNDEFINED
        // type just skips its entry below.
        if (!IsValidType(type)) SV_RAISE(QStringLiteral("Undefined EXIF type!"), llWarning, detail, -1);
        if (readType == itUndefined) continue;

        const uint64_t at = LocateValues(entry, type, count, readType);
        bool integer = false;
        uint32_t value = 0;
        // Only the first value of an entry is kept: bits per sample of 8, 8, 8 are stored as 8.
        // Signed integers keep their bit pattern, so a 16-bit -1 is stored as 65535.
        switch (readType) {
        case itByte:
        case itSByte: value = *At(at), integer = true; break;
        case itShort:
        case itSShort: value = U16(at), integer = true; break;
        case itLong:
        case itSLong: value = U32(at), integer = true; break;
        case itAscii: {
            // Thousands of directories may each point at the same long text.
            if (!r.Spend(count)) break;
            // When the budget does not cover the text, the tag stays without one and the walk goes
            // on.
            const auto* text = reinterpret_cast<const char*>(At(at));
            const void* zero = std::memchr(text, 0, count);
            // The text ends at its first zero byte, or at the count when there is none; a count of
            // 0 gives an empty text.
            const auto length = zero ? static_cast<const char*>(zero) - text : qsizetype(count);
            r.Texts[tag] = AnsiToUnicode(text, length);
            break;
        }
        case itRational:
        // Kept as the raw pair, so a zero denominator reaches the caller unchanged.
        case itSRational: r.Rationals[tag] = {U32(at), U32(at + 4)}; break;
        // U32 has already put the bits in host order, so they are reinterpreted here and not
        // converted.
        case itFloat: r.Floats[tag] = std::bit_cast<float>(U32(at)); break;
        case itDouble: r.Floats[tag] = float(std::bit_cast<double>(Get64(At(at), r.LittleEndian))); break;
        default: break;
        }
        // Texts, rationals and floats are finished here; the picture fields below take integers
        // only.
        if (!integer) continue;
        r.Integers[tag] = value;

        // Keeps the raw value field beside the first value read: for two or more LONGs that field
        // is the offset of the table, which LocatePictureData needs.
        const auto entryCopy = [&] { return TIfdEntry{tag, type, count, U32(entry + 8)}; };
        // A main image's size as read; of the reduced ones the largest met.
        const auto dimension = [&](int32_t& picture, uint32_t& mainField, uint32_t& reducedField) {
            picture = static_cast<int32_t>(value);
            if (main)
                mainField = value;
            else
                reducedField = std::max(reducedField, value);
        };
        switch (tag) {
        // This changes how the following entries are filed, so it relies on tag 254 coming before
        // the sizes at 256 and 257.
        case 254: main = value == 0; break;
        case 256:
        case 40962: dimension(candidate->Width, r.MainWidth, r.ReducedWidth); break;
        case 257:
        case 40963: dimension(candidate->Height, r.MainHeight, r.ReducedHeight); break;
        case 258:
            candidate->BitsPerSample = static_cast<uint16_t>(value);
            (main ? r.MainBitsPerSample : r.ReducedBitsPerSample) = value;
            break;
        case 259: candidate->Compression = static_cast<uint16_t>(value); break;
        case 262: candidate->Photometric = static_cast<uint16_t>(value); break;
        case 273: candidate->StripOffsets = entryCopy(); break;
        case 274:
            candidate->Orientation = static_cast<uint16_t>(value);
            // The first value above 1 met in the pass wins: 1, then 6, then 3 leaves 6. A
            // thumbnail marked as upright therefore does not hide a rotation.
            if (r.Orientation <= 1) r.Orientation = value;
            (main ? r.MainOrientation : r.ReducedOrientation) = value;
            break;
        case 277:
            candidate->SamplesPerPixel = static_cast<uint16_t>(value);
            (main ? r.MainSamplesPerPixel : r.ReducedSamplesPerPixel) = value;
            break;
        case 279: candidate->StripByteCounts = entryCopy(); break;
        case 513:
            // An array cannot be a single stream's offset, so the field then stays as it was and
            // the pair counts as incomplete.
            if (count == 1) candidate->JpegOffset = value;
            break;
        case 514:
            if (count == 1) candidate->JpegLength = value;
            break;
        default: break;
        }
    }

    // Nested directories have offered their pictures by now, so the order of offers is inner
    // before outer.
    if (r.FinishPicture(*candidate, r.Data, r.LittleEndian)) r.KeepPicture(std::move(candidate));
    return n;
}

// The picture's bytes: the JPEGInterchangeFormat pair first, then the strips. Nothing that
// leaves the block is taken, and joined strips never come to more than the block holds.
// Several strips are only checked and counted here (their tables spent from the record's
// budget); they are joined once the picture is kept.
bool LocatePictureData(TExifData& record, TExifPicture& p, const uint8_t* data, bool little, const uint8_t*& out)
{
    const uint64_t length = record.Length;
    // A complete pair decides alone: if it leaves the block, the picture is refused and the strips
    // are not tried.
    if (p.JpegOffset != 0 && p.JpegLength != 0) {
        if (!InsideBlock(length, p.JpegOffset, p.JpegLength)) return false;
        out = data + p.JpegOffset;
        p.Size = p.JpegLength;
        return true;
    }
    // The tags are filled by entryCopy, so this tells whether both entries were met in the
    // directory.
    if (p.StripOffsets.Tag != 273 || p.StripByteCounts.Tag != 279) return false;
    const uint32_t n = p.StripOffsets.Count;
    // With fewer than two strips, or tables of unequal length, the two value fields serve directly
    // as offset and byte count.
    if (n < 2 || n != p.StripByteCounts.Count) {
        if (!InsideBlock(length, p.StripOffsets.Value, p.StripByteCounts.Value)) return false;
        out = data + p.StripOffsets.Value;
        p.Size = p.StripByteCounts.Value;
        return true;
    }
    const uint64_t tableBytes = 4 * uint64_t(n);
    const uint64_t offsets = p.StripOffsets.Value;
    const uint64_t counts = p.StripByteCounts.Value;
    if (!InsideBlock(length, offsets, tableBytes) || !InsideBlock(length, counts, tableBytes)) return false;
    // Pays for both tables before walking them: 1000 strips cost 8000 bytes. Many directories
    // sharing one large table thus run out of budget.
    if (!record.Spend(2 * tableBytes)) return false;
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = Get32(data + offsets + 4 * uint64_t(i), little);
        const uint32_t bytes = Get32(data + counts + 4 * uint64_t(i), little);
        if (!InsideBlock(length, at, bytes)) return false;
        total += bytes;
        // Stopping at the first excess keeps the sum small, so it cannot overflow however many
        // strips point at the same bytes.
        if (total > length) return false;
    }
    if (total > std::numeric_limits<uint32_t>::max()) return false;
    p.Size = static_cast<uint32_t>(total);
    // Size is already the joined length while both data pointers are still null; JoinStrips
    // completes the picture.
    p.StripsPending = true;
    out = nullptr;
    return true;
}

// A JPEG picture's stream checked for a frame, and its size taken from the frame when its
// directory gave none.
bool CompleteJpeg(TExifPicture& p)
{
    if (!IsJpegWithFrame(p)) return false;
    // One dimension from the directory is enough to leave the frame's values unread.
    if (p.Width != 0 || p.Height != 0) return true;
    TJpegMarkers markers;
    JpegMarkerWalk(markers, p.Jpeg, p.Size, QString(), TFrameHeader::Read);
    p.Width = markers.width;
    p.Height = markers.height;
    // Precision times components, so 8 bits in 3 components give 24.
    p.BitsPerPixel = markers.precision * markers.components;
    return p.Width != 0 && p.Height != 0;
}

// The tag's value, or the empty one; never inserts.
template <class Map>
typename Map::mapped_type Lookup(const Map& map, uint16_t tag, bool* found)
{
    const auto it = map.find(tag);
    if (found) *found = it != map.end();
    return it != map.end() ? it->second : typename Map::mapped_type{};
}

// Strips a rejected picture of its data and returns false, so callers can write "return Refuse(p)"
// or put it behind "||". Width, height and the directory fields stay.
bool Refuse(TExifPicture& p)
{
    p.Size = 0;
    p.Owned.reset();
    p.OwnsData = false;
    p.StripsPending = false;
    p.Jpeg = nullptr;
    p.Pixels = nullptr;
    return false;
}

} // namespace

uint64_t TExifPicture::Area() const
{
    // Sizes were stored through a cast to int32_t; going back through uint32_t makes a value above
    // 2,147,483,647 count as large instead of negative, and the product of two such values fits in
    // 64 bits.
    return uint64_t(static_cast<uint32_t>(Width)) * uint64_t(static_cast<uint32_t>(Height));
}

int32_t TExifPicture::LoadToJpeg(TJPEGImage& image) const
{
    // Returns 1 without a JPEG stream and 2 when the decoder did not accept it, so the two cases
    // can be told apart.
    if (Jpeg == nullptr) return 1;
    return image.LoadFromBuffer(Jpeg, Size) == 0 ? 0 : 2;
}

int32_t TExifPicture::LoadToBitmap(TBitmapEx& bitmap, uint64_t maxPixels) const
{
    if (Jpeg != nullptr) {
        TJPEGImage image(maxPixels);
        const int32_t result = LoadToJpeg(image);
        if (result == 0) image.AssignTo(bitmap);
        return result;
    }
    if (Pixels == nullptr) return 1;
    const uint64_t area = Area();
    // The depth follows from the bytes held: 15,000 bytes for 100 x 50 pixels give 120,000 / 5,000
    // = 24. An area of 0 must not reach the division.
    const uint64_t bits = area == 0 ? 0 : 8 * uint64_t(Size) / area;
    bitmap.LoadFromRawBuffer(Width, Height, static_cast<int32_t>(std::min<uint64_t>(bits, 64)), Pixels, Size);
    return 0;
}

int32_t TExifPicture::LoadToBitmap(TBitmapEx& bitmap) const
{
    return LoadToBitmap(bitmap, kJpegDefaultMaxPixels);
}

bool IsJpegWithFrame(const TExifPicture& picture)
{
    if (picture.Jpeg == nullptr || picture.Size < 3) return false;
    // A start-of-image marker followed by the first byte of another marker; the length test above
    // makes the three reads valid.
    if (picture.Jpeg[0] != 0xFF || picture.Jpeg[1] != 0xD8 || picture.Jpeg[2] != 0xFF) return false;
    TJpegMarkers markers;
    JpegMarkerWalk(markers, picture.Jpeg, picture.Size, QString(), TFrameHeader::Skip);
    // A baseline or a progressive frame will do; streams with neither are not kept as pictures.
    return markers.SOF0 != nullptr || markers.SOF2 != nullptr;
}

QString TExifData::GetTagText(uint16_t tag, bool* found) const
{
    return Lookup(Texts, tag, found);
}

int64_t TExifData::GetTagInteger(uint16_t tag, bool* found) const
{
    return Lookup(Integers, tag, found);
}

std::pair<uint64_t, uint64_t> TExifData::GetTagRational(uint16_t tag, bool* found) const
{
    return Lookup(Rationals, tag, found);
}

double TExifData::GetTagFloat(uint16_t tag, bool* found) const
{
    return double(Lookup(Floats, tag, found));
}

// Charges work against a budget for the whole record, so that many entries pointing at the same
// bytes cannot multiply the cost.
bool TExifData::Spend(uint64_t bytes)
{
    if (bytes > BytesLeft) {
        // One refusal empties the budget: with 100 left, a request for 150 fails and a later one
        // for 10 fails too.
        BytesLeft = 0;
        return false;
    }
    BytesLeft -= bytes;
    return true;
}

// Decides whether a directory's fields describe a usable picture and sets Pixels for raw RGB or
// Jpeg for a stream. False means the candidate has been emptied by Refuse.
bool TExifData::FinishPicture(TExifPicture& candidate, const uint8_t* data, bool littleEndian)
{
    TExifPicture& p = candidate;
    uint16_t compression = p.Compression;
    // The JPEG pair without a compression entry is treated as compression 6. Only the local copy
    // changes, which suits JoinStrips, as it asks merely whether the field is 1.
    if (compression == 0 && p.JpegOffset != 0 && p.JpegLength != 0) compression = 6;
    // 0 means the directory gave no value, which is accepted like 8.
    if (p.BitsPerSample != 0 && p.BitsPerSample != 8) return Refuse(p);

    const uint8_t* bytes = nullptr;
    if (compression == 1) {
        if (p.Photometric != 2 || !LocatePictureData(*this, p, data, littleEndian, bytes)) return Refuse(p);
        p.Pixels = bytes;
        const uint64_t area = p.Area();
        if (area == 0) {
            p.BitsPerPixel = 0;
            return Refuse(p);
        }
        p.BitsPerPixel = static_cast<int32_t>(std::min<uint64_t>(8 * uint64_t(p.Size) / area, 64));
        const uint64_t size = p.Size;
        // Only whole layouts of 1, 3 or 4 bytes per pixel pass: 160 x 120 is 19,200 pixels, so
        // 57,600 bytes are accepted and 57,601 are not.
        if (size == area || size == 3 * area || size == 4 * area) return true;
        return Refuse(p);
    }
    if (compression == 6) {
        if (!LocatePictureData(*this, p, data, littleEndian, bytes)) return Refuse(p);
        p.Jpeg = bytes;
        // Without a size in its directory the stream must be read to know whether it is kept.
        if (p.StripsPending && p.Width == 0 && p.Height == 0 && !JoinStrips(p)) return Refuse(p);
        // The size is known, so copying the strips waits until KeepPicture wants the picture; the
        // frame check then happens in JoinStrips.
        if (p.StripsPending) return true;
        return CompleteJpeg(p) || Refuse(p);
    }
    return Refuse(p);
}

// Copies the strips one after another into a buffer the picture owns. It does not check the tables
// again, so Data must still be the block that LocatePictureData examined, with its bytes
// unchanged.
bool TExifData::JoinStrips(TExifPicture& p)
{
    if (!p.StripsPending) return true;
    // Paid before the allocation, so a refused picture costs no memory.
    if (!Spend(p.Size)) return Refuse(p);
    auto joined = std::make_unique_for_overwrite<uint8_t[]>(p.Size);
    const bool little = LittleEndian;
    uint8_t* to = joined.get();
    for (uint32_t i = 0; i < p.StripOffsets.Count; ++i) {
        const uint32_t at = Get32(Data + p.StripOffsets.Value + 4 * uint64_t(i), little);
        const uint32_t bytes = Get32(Data + p.StripByteCounts.Value + 4 * uint64_t(i), little);
        if (bytes != 0) std::memcpy(to, Data + at, bytes);
        to += bytes;
    }
    p.Owned = std::move(joined);
    p.OwnsData = true;
    p.StripsPending = false;
    (p.Compression == 1 ? p.Pixels : p.Jpeg) = p.Owned.get();
    // A joined JPEG could not be examined before its bytes lay together, so its frame is checked
    // here; raw pixels passed their size test in FinishPicture.
    return p.Compression == 1 || CompleteJpeg(p) || Refuse(p);
}

// Keeps the smallest and the largest picture by area and frees the others. Areas of 100, 400, 50
// and 200 end with 50 and 400: the 50 pushes out the 100, and the 200 is dropped.
void TExifData::KeepPicture(std::unique_ptr<TExifPicture> picture)
{
    const uint64_t area = picture->Area();
    const bool kept = !SmallestPicture || area < SmallestPicture->Area() || !LargestPicture ||
                      area > LargestPicture->Area();
    // Strips are joined only for a picture that will take a slot; if that fails, both slots stay
    // as they were.
    if (!kept || !JoinStrips(*picture)) return;
    if (!SmallestPicture) {
        SmallestPicture = std::move(picture);
        return;
    }
    if (area < SmallestPicture->Area()) {
        // The old smallest moves up when there is no largest yet; otherwise the assignment below
        // frees it.
        if (!LargestPicture) LargestPicture = std::move(SmallestPicture);
        SmallestPicture = std::move(picture);
        return;
    }
    // Reached when the picture beats the largest, or is the second one and not smaller than the
    // first, so two equal areas fill both slots.
    LargestPicture = std::move(picture);
}

// Runs one pass over a block and turns every exception into a result of 1. The record keeps what
// was read until then and refers to the data without copying it, apart from joined strips.
int32_t AnalyseData(TExifData& record, const uint8_t* data, uint64_t length, uint16_t magic, const QString& name,
                    uint16_t formatCode, const std::atomic<uint8_t>* stop)
{
    record.Name = name;
    record.Data = data;
    // With a length of 0 a null block fails the first bounds check before any byte is read.
    record.Length = data == nullptr ? 0 : length;
    const QString detail = QStringLiteral("Filename=") + name;
    try {
        TIfdReader reader(record, formatCode, stop);
        return reader.ReadChain(magic);
    } catch (const TStopped&) {
        // A stop was asked for, so nothing is logged.
        return 1;
    } catch (const ExceptionEx& e) {
        LogWriteException(e);
    } catch (const std::exception& e) {
        if (auto logs = GetLogs()) logs->LogEx(kSourceUnit, __LINE__, QStringLiteral("AnalyseData"), e, llError, detail, -1);
    } catch (...) {
        SV_LOG(QStringLiteral("Generic exception ...!"), llError, detail, -1);
    }
    return 1;
}

// Provides the file's bytes either as a live view or as a private copy. The old state is cleared
// first, so a failing Open leaves this object without data.
void TMetadataFileBytes::Load(const QString& path)
{
    mMapping.Close();
    mCopy.reset();
    mData = nullptr;
    mSize = 0;
    mMapping.Open(path, TMapAccess::Read, 0, 0);
    // With this view the mapping has to stay open, since mData points into it.
    if (const TMappedView view = mMapping.MapZeroFilled(); view.data != nullptr) {
        mData = view.data;
        mSize = view.length;
        return;
    }
    // The fallback copies no more than kMaxMetadataFileBytes, so tags or pictures beyond that
    // limit count as out of the block.
    const TMappedView view = mMapping.Map(0, uint32_t(std::min(mMapping.MappedSize(), kMaxMetadataFileBytes)));
    auto bytes = std::make_unique_for_overwrite<uint8_t[]>(view.length);
    uint8_t* to = bytes.get();
    // The buffer is allocated beforehand and the callback does nothing but copy, so it holds no
    // object that an interrupted read could leave undestroyed.
    mMapping.Access(view, [to](uint8_t* data, uint64_t length) { std::memcpy(to, data, length); });
    mCopy = std::move(bytes);
    mData = mCopy.get();
    mSize = view.length;
    mMapping.Close();
}

namespace {

constexpr uint16_t kMagicTiff = 42;
constexpr uint16_t kMagicOrf = 0x4F52;
// Both Olympus numbers are the letters after the byte-order mark, read in the block's order:
// "MMOR" and "IIRO" give 0x4F52, "IIRS" gives 0x5352.
constexpr uint16_t kMagicOrfRs = 0x5352;
// The raw containers keep their APP1 segment or TTW block near the start.
constexpr uint64_t kEmbeddedApp1Window = 4096;
constexpr uint64_t kMrwWindow = 512;

// For container fields, which are big-endian even when the block inside them is little-endian.
uint16_t Big16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t Big32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool Starts(const uint8_t* head, const char* bytes, size_t count) { return std::memcmp(head, bytes, count) == 0; }

// The first position in the window where the pattern starts.
const uint8_t* Find(const uint8_t* data, uint64_t window, const char* pattern, size_t count)
{
    if (window < count) return nullptr;
    // The bound includes the pattern's length, so a comparison does not run past the window.
    for (uint64_t at = 0; at + count <= window; ++at)
        if (std::memcmp(data + at, pattern, count) == 0) return data + at;
    return nullptr;
}

} // namespace

uint16_t TExif::DetectFormat(const uint8_t* data, uint64_t size)
{
    // A short file reads zeros past its end, and nothing past it is touched.
    uint8_t h[16] = {};
    if (data != nullptr) std::memcpy(h, data, std::min<uint64_t>(size, sizeof h));
    const auto is = [&h](const char* bytes, size_t count) { return Starts(h, bytes, count); };
    // The first two bytes choose the case and the longer signatures confirm it. Their lengths are
    // passed explicitly because several contain zero bytes.
    switch (h[0] << 8 | h[1]) {
    case 0xFFD8: return h[2] == 0xFF ? ifJpeg : ifUnknown;
    case 0x8950: return is("\x89PNG\r\n\x1A\n", 8) ? ifPng : ifUnknown;
    case 'B' << 8 | 'M': return ifBmp;
    case 'G' << 8 | 'I': return is("GIF8", 4) ? ifGif : ifUnknown;
    case '8' << 8 | 'B': return is("8BPS", 4) ? ifPhotoshop : ifUnknown;
    case 'F' << 8 | 'O': return is("FOVb", 4) ? ifSigmaX3f : ifUnknown;
    case 'F' << 8 | 'U': return is("FUJIFILMCCD-RAW ", 16) ? ifFujiRaf : ifUnknown;
    case 0x004D: return is("\0MRM", 4) ? ifMinoltaMrw : ifUnknown;
    case 'M' << 8 | 'M':
        if (is("MM\0*", 4)) return ifTiff;
        return is("MMOR", 4) ? ifOlympusOrfMM : ifUnknown;
    case 'I' << 8 | 'I':
        // Has to come before the plain TIFF test, since these files begin with the same four
        // bytes.
        if (is("II*\0\x10\0\0\0CR", 10)) return ifCanonCr2;
        if (is("IIRO", 4)) return ifOlympusOrfII;
        if (is("IIRS", 4)) return ifOlympusOrfRS;
        if (is("II*\0", 4)) return ifTiff;
        if (is("IIU\0", 4)) return ifPanasonicRw2;
        return is("II\x1A\0\0\0HEAPCCDR\x02\0", 16) ? ifCanonCrw : ifUnknown;
    case 0x0000:
        // The literal is split because "f" is a hex digit and would otherwise be taken into the
        // \x18 escape.
        if (is("\0\0\0\x18" "ftyp", 8) && (Starts(h + 8, "heic", 4) || Starts(h + 8, "mif1", 4))) return ifHeif;
        return is("\0\0\0\x0CjP  \r\n", 10) ? ifJpeg2000 : ifUnknown;
    default: return ifUnknown;
    }
}

// The bytes are borrowed: they must stay in place while this object or its pictures are in use.
void TExif::SetData(const uint8_t* data, uint64_t size, const QString& name)
{
    mName = name;
    mData = data;
    mSize = data == nullptr ? 0 : size;
}

int32_t TExif::Open(const QString& path)
{
    mName = path;
    try {
        mFile.Load(path);
    } catch (const ExceptionEx& e) {
        LogWriteException(e);
        return 1;
    } catch (const std::bad_alloc& e) {
        if (auto logs = GetLogs())
            logs->LogEx(kSourceUnit, __LINE__, QStringLiteral("Open"), e, llError, QStringLiteral("Filename=") + path, -1);
        return 1;
    }
    // Points into mFile, so the data lives as long as the file object and is replaced by the next
    // Load.
    mData = mFile.Data();
    mSize = mFile.Size();
    return 0;
}

int32_t TExif::Analyse()
{
    if (mData == nullptr) return 1;
    // Set before the walk, because AnalyseStep1 branches on it and AnalyseData passes it on to the
    // directory reader.
    mFormatCode = DetectFormat(mData, mSize);
    const QString detail = QStringLiteral("Filename=") + mName;
    try {
        const int32_t result = AnalyseStep1(mData, mSize);
        // A failed read of the mapped view shows up in this flag and not as an exception, so it is
        // tested after the parse and the record built from such bytes is thrown away.
        if (!mFile.Faulted()) return result;
        mExifData.reset();
        LogWrite(kSourceUnit, __LINE__, "Analyse", QStringLiteral("Mapped view read failed!!"), llError, detail, -1);
        return 1;
    } catch (const ExceptionEx& e) {
        LogWriteException(e);
    } catch (const std::exception& e) {
        if (auto logs = GetLogs()) logs->LogEx(kSourceUnit, __LINE__, QStringLiteral("AnalyseStep1"), e, llError, detail, -1);
    } catch (...) {
        LogWrite(kSourceUnit, __LINE__, "AnalyseStep1", QStringLiteral("Generic exception ...!"), llError, detail, -1);
    }
    return 1;
}

void TExif::HandToAnalyseData(const uint8_t* block, uint64_t length, uint16_t magic)
{
    mExifData = std::make_unique<TExifData>();
    // The result is not passed on: a damaged block still leaves the tags read before the damage,
    // and Analyse can return 0 with a partial record.
    AnalyseData(*mExifData, block, length, magic, mName, mFormatCode, mStop);
}

void TExif::AnalyseJpeg(const uint8_t* data, uint64_t size)
{
    TJpegMarkers markers;
    JpegMarkerWalk(markers, data, size, mName, TFrameHeader::Read);
    mWidth = markers.width;
    mHeight = markers.height;
    mBitsPerPixel = markers.precision * markers.components;
    // The frame's size and depth are already stored, so a JPEG without Exif data still answers
    // GetDimensions.
    if (markers.APP1 == nullptr) return;
    // Marker, length field, "Exif" 00 00, then the block; its length counts from the field.
    const auto at = static_cast<uint64_t>(markers.APP1 - data);
    if (at > size || size - at < 4) return;
    const uint64_t length = Big16(markers.APP1 + 2);
    if (length < 8) return;
    const uint64_t start = at + 10;
    if (start > size) return;
    // The length field counts its own 2 bytes and the 6 of the signature: a field of 1008 means a
    // block of 1000 bytes, cut to what the data holds.
    HandToAnalyseData(data + start, std::min(length - 8, size - start), kMagicTiff);
}

void TExif::AnalyseEmbeddedApp1(const uint8_t* data, uint64_t size)
{
    const uint64_t window = std::min(kEmbeddedApp1Window, size);
    if (window < 6) return;
    const uint8_t* hit = Find(data, window, "Exif\0\0", 6);
    // The distance is tested first, because the marker and the length are read at negative offsets
    // from the hit.
    if (hit == nullptr || hit - data < 4 || hit[-4] != 0xFF || hit[-3] != 0xE1) return;
    const uint64_t length = Big16(hit - 2);
    if (length < 8) return;
    const uint64_t start = static_cast<uint64_t>(hit - data) + 6;
    HandToAnalyseData(data + start, std::min(length - 8, size - start), kMagicTiff);
}

void TExif::AnalyseMrw(const uint8_t* data, uint64_t size)
{
    const uint64_t window = std::min(kMrwWindow, size);
    if (window < 4) return;
    const uint8_t* hit = Find(data, window, "\0TTW", 4);
    if (hit == nullptr) return;
    const auto at = static_cast<uint64_t>(hit - data);
    // The 12 bytes are the 4 of the pattern, the 4 of the length and the first 4 of the block.
    if (size - at < 12) return; // the length field and the block's header must be inside the data
    const uint64_t length = Big32(hit + 4);
    if (!Starts(hit + 8, "MM\0*", 4)) return;
    // The block starts 8 bytes behind the hit, and offsets inside it count from there.
    HandToAnalyseData(hit + 8, std::min(length, size - at - 8), kMagicTiff);
}

int32_t TExif::AnalyseStep1(const uint8_t* data, uint64_t size)
{
    switch (mFormatCode) {
    case ifJpeg: AnalyseJpeg(data, size); break;
    case ifTiff:
    case ifCanonCr2: HandToAnalyseData(data, size, kMagicTiff); break;
    case ifOlympusOrfMM:
    case ifOlympusOrfII: HandToAnalyseData(data, size, kMagicOrf); break;
    case ifOlympusOrfRS: HandToAnalyseData(data, size, kMagicOrfRs); break;
    case ifSigmaX3f:
    case ifFujiRaf:
    case ifPanasonicRw2: AnalyseEmbeddedApp1(data, size); break;
    case ifMinoltaMrw: AnalyseMrw(data, size); break;
    // The parser fills the same kind of record, so the getters need no special case; on failure
    // the record is dropped instead of being kept in part.
    case ifPhotoshop: {
        mExifData = std::make_unique<TExifData>();
        TPsd psd(mExifData.get());
        if (psd.ParseData(data, size, QString()) != 0) {
            mExifData.reset();
            return 1;
        }
        break;
    }
    // Other formats carry no block that is read here; the result is still 0, with no record made
    // by this call.
    default: break;
    }
    return 0;
}

const TExifPicture* TExif::GetSmallestPicture() const
{
    if (!mExifData) return nullptr;
    // The smallest slot is filled first, so a lone picture answers both getters. The pointer
    // belongs to the record and is null when no picture was kept.
    return mExifData->SmallestPicture ? mExifData->SmallestPicture.get() : mExifData->LargestPicture.get();
}

const TExifPicture* TExif::GetLargestPicture() const
{
    if (!mExifData) return nullptr;
    return mExifData->LargestPicture ? mExifData->LargestPicture.get() : mExifData->SmallestPicture.get();
}

std::pair<int32_t, int32_t> TExif::GetDimensions() const
{
    // A JPEG frame's own size ranks above the directory tags; next comes the main image, and last
    // the largest reduced size, which may be 0 x 0.
    if (mWidth != 0 && mHeight != 0) return {mWidth, mHeight};
    if (!mExifData) return {0, 0};
    const TExifData& e = *mExifData;
    if (e.MainWidth != 0 && e.MainHeight != 0)
        return {static_cast<int32_t>(e.MainWidth), static_cast<int32_t>(e.MainHeight)};
    return {static_cast<int32_t>(e.ReducedWidth), static_cast<int32_t>(e.ReducedHeight)};
}

int32_t TExif::GetBitsPerPixel() const
{
    if (mBitsPerPixel != 0) return mBitsPerPixel;
    // 32 stands for no record at all, 24 for a record without samples or depth; otherwise 3
    // samples of 8 bits give 24.
    if (!mExifData) return 32;
    const uint64_t bits = uint64_t(mExifData->MainSamplesPerPixel) * mExifData->MainBitsPerSample;
    return bits == 0 ? 24 : static_cast<int32_t>(std::min<uint64_t>(bits, std::numeric_limits<int32_t>::max()));
}

int32_t TExif::GetOrientation() const
{
    if (!mExifData) return 1;
    // 0 means no orientation was found and is reported as 1, the upright position.
    return mExifData->Orientation == 0 ? 1 : static_cast<int32_t>(mExifData->Orientation);
}

// The comparison is exact, so the extension must come in lower case with its dot. It matters for
// kind 14 only; the other kinds listed are answered by their number.
uint8_t IsKnownRawExtension(uint8_t kind, const QString& extension)
{
    static const char* const kRead[] = {".dng", ".3fr", ".srw", ".arw", ".srf", ".cr2", ".erf", ".fff",
                                        ".rw2", ".nef", ".raf", ".kdc", ".nrw", ".orf", ".pef", ".x3f"};
    switch (kind) {
    case 2:
    case 5:
    case 16: return 3;
    case 14:
        for (const char* known : kRead)
            if (extension == QLatin1String(known)) return 3;
        return extension == QLatin1String(".mrw") ? 1 : 0;
    default: return 0;
    }
}

#include "metadata/HeifHeader.h"

#include "platform/FileName.h"
#include "platform/FileStat.h"

#include <libheif/heif.h>


#include <QFile>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace {

// A file whose item properties need more is none we read.
constexpr uint64_t kMaxMetaBytes = 16 * 1024 * 1024;
constexpr uint8_t kSpsNalType = 33;
// The largest coding blocks, by which an encoder pads a picture: HEVC's coding tree blocks,
// AV1's superblocks.
constexpr uint64_t kHevcBlock = 64;
constexpr uint64_t kAv1Block = 128;

uint32_t Big32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint64_t Big64(const uint8_t* p) { return uint64_t(Big32(p)) << 32 | Big32(p + 4); }

// One ISO box: its type and where its body lies. Size 0 runs to the end of the bytes.
struct TBox {
    uint32_t Type = 0;
    uint64_t Body = 0;
    uint64_t BodySize = 0;
    uint64_t Size = 0;
};

// The box at `at`; false when its header is not whole or claims fewer bytes than itself.
// Its body is cut to the bytes held.
bool BoxAt(const uint8_t* data, uint64_t size, uint64_t at, TBox& box)
{
    if (at > size || size - at < 8) return false;
    uint64_t boxSize = Big32(data + at);
    uint64_t header = 8;
    if (boxSize == 1) {
        if (size - at < 16) return false;
        boxSize = Big64(data + at + 8);
        header = 16;
    } else if (boxSize == 0) {
        boxSize = size - at;
    }
    if (boxSize < header) return false;
    box.Type = Big32(data + at + 4);
    box.Body = at + header;
    box.BodySize = std::min(boxSize, size - at) - header;
    box.Size = boxSize;
    return true;
}

constexpr uint32_t Fourcc(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}

// The first child of that type in [from, from + length), or false.
bool ChildBox(const uint8_t* data, uint64_t from, uint64_t length, uint32_t type, TBox& found)
{
    for (uint64_t at = 0; at < length;) {
        TBox box;
        if (!BoxAt(data + from, length, at, box)) return false;
        if (box.Type == type) {
            found = box;
            found.Body += from;
            return true;
        }
        if (box.Size > length - at) return false;
        at += box.Size;
    }
    return false;
}

// Reads the bits of a parameter set, with an HEVC unit's emulation-prevention bytes taken out;
// past its end it reads 0 and is no longer Ok.
class TBitReader {
public:
    TBitReader(const uint8_t* data, uint64_t size, bool escaped)
    {
        mBytes.reserve(size_t(size));
        int zeros = 0;
        for (uint64_t i = 0; i < size; ++i) {
            if (escaped && zeros >= 2 && data[i] == 3) {
                zeros = 0;
                continue;
            }
            mBytes.push_back(data[i]);
            zeros = data[i] == 0 ? zeros + 1 : 0;
        }
    }
    bool Ok() const { return mOk; }
    uint32_t Bit()
    {
        if (mAt >= 8 * mBytes.size()) {
            mOk = false;
            return 0;
        }
        const uint32_t bit = mBytes[mAt / 8] >> (7 - mAt % 8) & 1;
        ++mAt;
        return bit;
    }
    uint64_t Bits(int count)
    {
        uint64_t value = 0;
        for (int i = 0; i < count; ++i) value = value << 1 | Bit();
        return value;
    }
    // Exp-Golomb, as HEVC codes its numbers.
    uint64_t Ue()
    {
        int zeros = 0;
        while (mOk && Bit() == 0)
            if (++zeros > 32) mOk = false;
        return mOk ? (uint64_t(1) << zeros) - 1 + Bits(zeros) : 0;
    }
    // AV1's variable-length numbers.
    uint64_t Uvlc()
    {
        int zeros = 0;
        while (mOk && Bit() == 0) ++zeros;
        return zeros >= 32 ? (uint64_t(1) << 32) - 1 : (uint64_t(1) << zeros) - 1 + Bits(zeros);
    }

private:
    std::vector<uint8_t> mBytes;
    uint64_t mAt = 0;
    bool mOk = true;
};

// The sides of a picture, and for a coded one the bytes of its planes; none when nothing was
// read.
struct TSides {
    uint64_t Width = 0;
    uint64_t Height = 0;
    uint64_t Bytes = 0;
    uint64_t Area() const { return Width != 0 && Height > ~uint64_t(0) / Width ? ~uint64_t(0) : Width * Height; }
    void Grow(const TSides& other)
    {
        Width = std::max(Width, other.Width);
        Height = std::max(Height, other.Height);
        Bytes = std::max(Bytes, other.Bytes);
    }
};

// The sizes a parameter set codes are within its first bytes: no more of a unit is read.
constexpr uint64_t kHeaderBytes = 1024;

// The bytes a decoder keeps for a picture's planes: each sample in one byte up to 8 bits, two
// beyond; chroma as many samples as luma at 4:4:4, half at 4:2:2, a quarter at 4:2:0, none in
// monochrome (the formats numbered 0 to 3, as both codecs number them).
uint64_t PlaneBytes(uint64_t width, uint64_t height, uint32_t bits, uint32_t chroma)
{
    constexpr uint64_t kQuarterSamples[4] = {4, 6, 8, 12};
    const uint64_t area = width != 0 && height > ~uint64_t(0) / width ? ~uint64_t(0) : width * height;
    const uint64_t quarters = kQuarterSamples[std::min<uint32_t>(chroma, 3)] * (bits > 8 ? 2 : 1);
    return area > ~uint64_t(0) / quarters ? ~uint64_t(0) : area * quarters / 4;
}

// The picture one SPS unit (its two-byte header first) codes: pic_width_in_luma_samples,
// pic_height_in_luma_samples, and its chroma format and bit depths; none when its sides do not
// read, the most bytes when its format does not.
TCodedPicture SpsPicture(const uint8_t* unit, uint64_t size)
{
    if (size < 3) return {};
    TBitReader r(unit + 2, std::min(size - 2, kHeaderBytes), true);
    r.Bits(4); // video parameter set id
    const auto subLayers = uint32_t(r.Bits(3));
    r.Bits(1);
    r.Bits(96); // the general profile, tier and level
    std::array<bool, 8> profile{}, level{};
    for (uint32_t i = 0; i < subLayers; ++i) {
        profile[i] = r.Bit() != 0;
        level[i] = r.Bit() != 0;
    }
    if (subLayers > 0)
        for (uint32_t i = subLayers; i < 8; ++i) r.Bits(2);
    for (uint32_t i = 0; i < subLayers; ++i) {
        if (profile[i]) r.Bits(88);
        if (level[i]) r.Bits(8);
    }
    r.Ue(); // its own id
    const uint64_t chroma = r.Ue();
    if (chroma == 3) r.Bits(1); // separate colour planes
    const uint64_t width = r.Ue();
    const uint64_t height = r.Ue();
    if (!r.Ok()) return {};
    if (r.Bit() != 0) // the conformance window
        for (int i = 0; i < 4; ++i) r.Ue();
    const uint64_t lumaBits = r.Ue();
    const uint64_t bits = 8 + std::max(lumaBits, r.Ue());
    if (!r.Ok() || chroma > 3 || bits > 16) return {width, height, ~uint64_t(0)};
    TCodedPicture picture{width, height, PlaneBytes(width, height, uint32_t(bits), uint32_t(chroma))};
    // The smallest coding block, of 8 to 64 pixels; 8 when it does not read.
    r.Ue(); // the order count's bits
    const bool eachLayer = r.Bit() != 0;
    for (uint32_t i = eachLayer ? 0 : subLayers; i <= subLayers; ++i) {
        r.Ue();
        r.Ue();
        r.Ue();
    }
    const uint64_t smallest = r.Ue();
    if (r.Ok() && smallest <= 3) picture.Block = uint64_t(8) << smallest;
    return picture;
}

// The largest frame an AV1 sequence header names (max_frame_width_minus_1 and
// max_frame_height_minus_1, which a frame header's own size may not pass), and the bytes it
// takes at the header's bit depth and chroma format; none when its sides do not read, the
// most bytes when its format does not.
TCodedPicture SequenceHeaderPicture(const uint8_t* payload, uint64_t size)
{
    TBitReader r(payload, std::min(size, kHeaderBytes), false);
    const auto profile = uint32_t(r.Bits(3));
    r.Bit(); // still picture
    const bool reduced = r.Bit() != 0;
    if (reduced) {
        r.Bits(5);
    } else {
        bool decoderModel = false;
        int delayBits = 0;
        if (r.Bit() != 0) { // timing info
            r.Bits(64);
            if (r.Bit() != 0) r.Uvlc();
            decoderModel = r.Bit() != 0;
            if (decoderModel) {
                delayBits = int(r.Bits(5)) + 1;
                r.Bits(32 + 5 + 5);
            }
        }
        const bool displayDelay = r.Bit() != 0;
        const uint64_t points = r.Bits(5) + 1;
        for (uint64_t i = 0; i < points && r.Ok(); ++i) {
            r.Bits(12);
            if (r.Bits(5) > 7) r.Bit();
            if (decoderModel && r.Bit() != 0) r.Bits(2 * delayBits + 1);
            if (displayDelay && r.Bit() != 0) r.Bits(4);
        }
    }
    const int widthBits = int(r.Bits(4)) + 1;
    const int heightBits = int(r.Bits(4)) + 1;
    const uint64_t width = r.Bits(widthBits) + 1, height = r.Bits(heightBits) + 1;
    if (!r.Ok()) return {};
    // The coding tools, up to the colour configuration.
    if (!reduced && r.Bit() != 0) r.Bits(4 + 3); // frame id lengths
    r.Bits(3);
    if (!reduced) {
        r.Bits(4);
        const bool orderHint = r.Bit() != 0;
        if (orderHint) r.Bits(2);
        const bool screenContent = r.Bit() != 0 || r.Bit() != 0;
        if (screenContent && r.Bit() == 0) r.Bit(); // integer motion vectors
        if (orderHint) r.Bits(3);
    }
    r.Bits(3); // superres, cdef, loop restoration
    const bool high = r.Bit() != 0;
    const uint32_t bits = profile == 2 && high ? (r.Bit() != 0 ? 12 : 10) : (high ? 10 : 8);
    const bool mono = profile != 1 && r.Bit() != 0;
    uint64_t primaries = 2, transfer = 2, matrix = 2;
    if (r.Bit() != 0) {
        primaries = r.Bits(8);
        transfer = r.Bits(8);
        matrix = r.Bits(8);
    }
    uint32_t chroma = 1;
    if (mono) {
        chroma = 0;
    } else if (primaries == 1 && transfer == 13 && matrix == 0) {
        chroma = 3; // sRGB, always 4:4:4
    } else {
        r.Bit(); // colour range
        if (profile == 1) {
            chroma = 3;
        } else if (profile == 2 && bits == 12) {
            const bool halfWidth = r.Bit() != 0;
            chroma = !halfWidth ? 3 : r.Bit() != 0 ? 1 : 2;
        } else if (profile == 2) {
            chroma = 2;
        }
    }
    if (!r.Ok() || profile > 2) return {width, height, ~uint64_t(0)};
    return {width, height, PlaneBytes(width, height, bits, chroma)};
}

TSides SpsSides(const uint8_t* unit, uint64_t size)
{
    const TCodedPicture picture = SpsPicture(unit, size);
    return {picture.Width, picture.Height, picture.Bytes};
}

TSides SequenceHeaderSides(const uint8_t* payload, uint64_t size)
{
    const TCodedPicture picture = SequenceHeaderPicture(payload, size);
    return {picture.Width, picture.Height, picture.Bytes};
}

// The largest sides the SPS units of one hvcC body code, and the pictures its units start
// (none in an honest one), each unit taken by its own type whatever array holds it, as the
// decoder takes it.
TSides HvcCSides(const uint8_t* body, uint64_t size, uint64_t& pictures)
{
    if (size < 23) return {};
    TSides largest;
    const uint32_t arrays = body[22];
    uint64_t at = 23;
    for (uint32_t a = 0; a < arrays; ++a) {
        if (size - at < 3) break;
        const uint32_t units = uint32_t(body[at + 1]) << 8 | body[at + 2];
        at += 3;
        for (uint32_t u = 0; u < units; ++u) {
            if (size - at < 2) return largest;
            const uint64_t length = uint64_t(body[at]) << 8 | body[at + 1];
            at += 2;
            if (length > size - at) return largest;
            if (length >= 2 && (body[at] >> 1 & 0x3F) == kSpsNalType) largest.Grow(SpsSides(body + at, length));
            if (HevcUnitStartsPicture(body + at, length)) ++pictures;
            at += length;
        }
    }
    return largest;
}

// Reads big-endian numbers of 0 to 8 bytes from a box body; past its end it reads 0 and is no
// longer Ok.
class TFieldReader {
public:
    TFieldReader(const uint8_t* data, uint64_t size) : mData(data), mSize(size) {}
    bool Ok() const { return mOk; }
    uint64_t Get(uint32_t bytes)
    {
        if (bytes > 8 || mSize - mAt < bytes || mAt > mSize) {
            mOk = false;
            mAt = mSize;
            return 0;
        }
        uint64_t value = 0;
        for (uint32_t i = 0; i < bytes; ++i) value = value << 8 | mData[mAt + i];
        mAt += bytes;
        return value;
    }

private:
    const uint8_t* mData;
    uint64_t mSize;
    uint64_t mAt = 0;
    bool mOk = true;
};

// The children of a box body, in order; false when one does not read whole.
bool Children(const uint8_t* data, uint64_t from, uint64_t length, std::vector<TBox>& children)
{
    for (uint64_t at = 0; at < length;) {
        TBox box;
        if (!BoxAt(data + from, length, at, box) || box.Size > length - at) return false;
        box.Body += from;
        children.push_back(box);
        at += box.Size;
    }
    return true;
}

// Bytes held in pieces, read as one run: an item's data in its extents, behind the codec
// configuration the decoders are handed first.
class TPieces {
public:
    void Add(const uint8_t* data, uint64_t size)
    {
        if (size == 0) return;
        mPieces.push_back({data, size, mSize});
        mSize += size;
    }
    void Join(const TPieces& other)
    {
        for (const TPiece& piece : other.mPieces) Add(piece.Data, piece.Size);
    }
    uint64_t Size() const { return mSize; }
    // Up to `length` bytes from `at` on; fewer past the end.
    std::vector<uint8_t> Read(uint64_t at, uint64_t length) const
    {
        std::vector<uint8_t> out;
        if (at >= mSize) return out;
        length = std::min(length, mSize - at);
        out.reserve(size_t(length));
        auto piece = std::upper_bound(mPieces.begin(), mPieces.end(), at,
                                      [](uint64_t a, const TPiece& p) { return a < p.At; });
        for (--piece; out.size() < length; ++piece) {
            const uint64_t from = at + out.size() - piece->At;
            const uint64_t take = std::min(piece->Size - from, length - out.size());
            out.insert(out.end(), piece->Data + from, piece->Data + from + take);
        }
        return out;
    }

private:
    struct TPiece {
        const uint8_t* Data;
        uint64_t Size;
        uint64_t At;
    };
    std::vector<TPiece> mPieces;
    uint64_t mSize = 0;
};

// A file with more units in its pictures' data is none a camera makes: walking them is the
// only cost of the walk, so it is bounded.
constexpr uint64_t kMaxUnits = uint64_t(1) << 20;

// The largest SPS in an HEVC stream as libheif hands it to the decoder, and the pictures it
// starts: units each behind a four-byte length, the decoder taking them in order until one
// runs past the end. False when the walk takes more than its share of units.
bool HevcStreamSides(const TPieces& stream, uint64_t& units, TSides& sides, uint64_t& pictures)
{
    for (uint64_t at = 0; stream.Size() - at >= 4;) {
        if (++units > kMaxUnits) return false;
        const std::vector<uint8_t> length = stream.Read(at, 4);
        const uint64_t size = Big32(length.data());
        at += 4;
        if (size > stream.Size() - at) break;
        if (size >= 2) {
            const std::vector<uint8_t> head = stream.Read(at, std::min<uint64_t>(size, 3));
            if (HevcUnitStartsPicture(head.data(), head.size())) ++pictures;
            if ((head[0] >> 1 & 0x3F) == kSpsNalType) {
                const std::vector<uint8_t> unit = stream.Read(at, std::min(size, kHeaderBytes));
                sides.Grow(SpsSides(unit.data(), unit.size()));
            }
        }
        at += size;
    }
    return true;
}

// The largest frame the sequence headers of an AV1 stream allow, and the frames it holds:
// open bitstream units, each with its size when it says so, else running to the end.
bool Av1StreamSides(const TPieces& stream, uint64_t& units, TSides& sides, uint64_t& pictures)
{
    constexpr uint32_t kSequenceHeader = 1;
    for (uint64_t at = 0; at < stream.Size();) {
        if (++units > kMaxUnits) return false;
        const std::vector<uint8_t> head = stream.Read(at, 2 + 8);
        const uint32_t type = head[0] >> 3 & 15;
        uint64_t used = head[0] & 4 ? 2 : 1;
        uint64_t size = stream.Size() - at - std::min<uint64_t>(used, stream.Size() - at);
        if (head[0] & 2) {
            size = 0;
            for (int i = 0;; ++i) {
                if (used >= head.size() || i == 8) return true;
                const uint8_t byte = head[used++];
                size |= uint64_t(byte & 0x7F) << (7 * i);
                if (!(byte & 0x80)) break;
            }
        }
        at += used;
        if (at > stream.Size()) break;
        size = std::min(size, stream.Size() - at);
        if (Av1UnitIsFrame(uint8_t(type))) ++pictures;
        if (type == kSequenceHeader) {
            const std::vector<uint8_t> payload = stream.Read(at, std::min(size, kHeaderBytes));
            sides.Grow(SequenceHeaderSides(payload.data(), payload.size()));
        }
        at += size;
    }
    return true;
}

// The canvas a grid or overlay descriptor declares; none when it is too short to be one.
TSides DescriptorSides(uint32_t type, const std::vector<uint8_t>& bytes, bool& whole)
{
    TFieldReader r(bytes.data(), uint64_t(bytes.size()));
    r.Get(1); // version
    const uint64_t flags = r.Get(1);
    r.Get(type == Fourcc("grid") ? 2 : 8); // rows and columns, or the fill colour
    const uint32_t field = flags & 1 ? 4 : 2;
    const uint64_t width = r.Get(field), height = r.Get(field);
    whole = r.Ok();
    return whole ? TSides{width, height} : TSides{};
}

// A descriptor is a few bytes: more is never read.
constexpr uint64_t kDescriptorBytes = 32;

// libheif reads an iloc field of 4 or 8 bytes and takes any other width for none: a layout
// it could read otherwise than we do is not read.
bool PlainWidth(uint64_t bytes) { return bytes == 0 || bytes == 4 || bytes == 8; }

// One item as the checks see it.
struct TItem {
    uint32_t Type = 0;
    std::vector<uint32_t> Properties; // indexes into ipco, from 1
    std::vector<uint32_t> Tiles;      // the pictures a grid, overlay or identity item derives from
    TPieces Data;                     // its data as libheif joins its extents
    bool Placed = false;
    uint64_t Pictures = 0; // the coded pictures a coded item's stream holds
    TSides Coded; // a coded picture's largest frame, a derived item's canvas
    // Through the tiles: pictures decoded, their pixels and the bytes of their planes; none
    // until counted.
    uint64_t Decodes = 0;
    uint64_t Pixels = 0;
    uint64_t Bytes = 0;
    int Nested = 0; // derived items below it along the longest chain
    int Visit = 0;  // 1 while its tiles are counted, 2 once counted
};

bool IsCoded(uint32_t type) { return type == Fourcc("hvc1") || type == Fourcc("av01"); }
bool IsDerived(uint32_t type) { return type == Fourcc("grid") || type == Fourcc("iovl") || type == Fourcc("iden"); }

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > ~b ? ~uint64_t(0) : a + b; }
uint64_t SaturatingProduct(uint64_t a, uint64_t b) { return b != 0 && a > ~uint64_t(0) / b ? ~uint64_t(0) : a * b; }

// A decode costs its setting up whatever its size: a tile is counted as no fewer pixels than
// this, so a small tile named a thousand times costs what a thousand real tiles would.
constexpr uint64_t kSmallTile = 256 * 256;
// Tiles costing no more than this decode for a grid of any canvas: a small picture cut into
// tiles smaller than kSmallTile.
constexpr uint64_t kSmallGridCost = 64 * kSmallTile;

// What decoding one reference to an item costs, counted in pixels: a coded tile its picture, a
// derived one its own tiles and the canvas it fills.
uint64_t DecodeCost(const TItem& item)
{
    if (IsCoded(item.Type)) return std::max(item.Coded.Area(), kSmallTile);
    return SaturatingAdd(item.Pixels, item.Coded.Area());
}

// The same in bytes: a coded tile's planes at its depth and chroma format, a derived one's
// tiles and its canvas, four samples of up to 16 bits a pixel.
uint64_t DecodeBytes(const TItem& item)
{
    constexpr uint64_t kCanvasBytesPerPixel = 8;
    if (IsCoded(item.Type)) return std::max(item.Coded.Bytes, kSmallTile);
    return SaturatingAdd(item.Bytes, SaturatingProduct(item.Coded.Area(), kCanvasBytesPerPixel));
}

// No encoder cuts a photo into tiles longer than this on a side: past it, a tile counts as
// though it were this long when its grid's canvas is rounded up to whole tiles.
constexpr uint64_t kLongestHonestTile = 4096;

// The longest side grown to either of these sides.
void Lengthen(uint32_t& longest, const TSides& sides)
{
    longest = uint32_t(std::min<uint64_t>(std::max({uint64_t(longest), sides.Width, sides.Height}), UINT32_MAX));
}

// A side rounded up to whole tiles of that side.
uint64_t WholeTiles(uint64_t side, uint64_t tile)
{
    return tile == 0 ? side : SaturatingProduct(side / tile + (side % tile != 0 ? 1 : 0), tile);
}

class TMetaReader {
public:
    TMetaReader(const uint8_t* data, uint64_t size) : mData(data), mSize(size) {}

    // The bounds from the body of the file's one meta box.
    THeifBounds Read(const TBox& meta)
    {
        THeifBounds bounds;
        if (meta.BodySize < 4 || !Children(mData, meta.Body + 4, meta.BodySize - 4, mMeta)) return bounds;
        ReadProperties(bounds);
        if (!ReadItems() || !ReadAssociations() || !ReadLocations() || !ReadReferences()) return bounds;
        uint64_t units = 0;
        for (auto& [id, item] : mItems) {
            if (IsCoded(item.Type)) {
                if (!item.Placed || !CodedSides(item, units)) return bounds;
                if (BeyondDeclared(item)) bounds.CodedBeyondDeclared = true;
                if (item.Pictures > 1) bounds.ManyPictures = true;
            } else if (item.Type == Fourcc("grid") || item.Type == Fourcc("iovl")) {
                // A grid without data is not a grid the checks have seen.
                bool whole = false;
                if (item.Placed)
                    item.Coded = DescriptorSides(item.Type, item.Data.Read(0, kDescriptorBytes), whole);
                if (!whole) return bounds;
                bounds.CanvasArea = std::max(bounds.CanvasArea, item.Coded.Area());
            } else {
                continue;
            }
            Lengthen(bounds.LongestSide, item.Coded);
            if (IsCoded(item.Type)) {
                bounds.CodedArea = std::max(bounds.CodedArea, item.Coded.Area());
                bounds.CodedBytes = std::max(bounds.CodedBytes, item.Coded.Bytes);
                Lengthen(bounds.CodedSide, item.Coded);
            }
        }
        for (auto& [id, item] : mItems) {
            if (!IsDerived(item.Type)) continue;
            if (!CountTiles(item, bounds)) return bounds;
            bounds.TileDecodes = std::max(bounds.TileDecodes, item.Decodes);
        }
        bounds.Readable = true;
        return bounds;
    }

private:
    const TBox* MetaChild(uint32_t type) const
    {
        const auto found =
            std::find_if(mMeta.begin(), mMeta.end(), [type](const TBox& box) { return box.Type == type; });
        return found == mMeta.end() ? nullptr : &*found;
    }

    // The property boxes, and the largest size property and coded picture they hold.
    void ReadProperties(THeifBounds& bounds)
    {
        TBox ipco;
        const TBox* iprp = MetaChild(Fourcc("iprp"));
        if (iprp == nullptr || !ChildBox(mData, iprp->Body, iprp->BodySize, Fourcc("ipco"), ipco)) return;
        for (uint64_t at = 0; at < ipco.BodySize;) {
            TBox box;
            if (!BoxAt(mData + ipco.Body, ipco.BodySize, at, box)) break;
            box.Body += ipco.Body;
            mProperties.push_back(box);
            if (box.Type == Fourcc("ispe") && box.BodySize >= 12)
                bounds.CanvasArea =
                    std::max(bounds.CanvasArea, uint64_t(Big32(mData + box.Body + 4)) * Big32(mData + box.Body + 8));
            if (box.Type == Fourcc("hvcC")) {
                uint64_t pictures = 0;
                const TSides sides = HvcCSides(mData + box.Body, box.BodySize, pictures);
                bounds.CodedArea = std::max(bounds.CodedArea, sides.Area());
                bounds.CodedBytes = std::max(bounds.CodedBytes, sides.Bytes);
                Lengthen(bounds.LongestSide, sides);
                Lengthen(bounds.CodedSide, sides);
            }
            if (box.Size > ipco.BodySize - at) break;
            at += box.Size;
        }
    }

    // The items named by iinf, by id; false when a box of iinf does not read, as libheif would
    // refuse it too, so that no item goes unseen.
    bool ReadItems()
    {
        const TBox* iinf = MetaChild(Fourcc("iinf"));
        if (iinf == nullptr) return true;
        if (iinf->BodySize < 4) return false;
        const uint64_t entries = mData[iinf->Body] == 0 ? 6 : 8; // version, flags and the count
        for (uint64_t at = entries; at < iinf->BodySize;) {
            TBox infe;
            if (!BoxAt(mData + iinf->Body, iinf->BodySize, at, infe) || infe.Size > iinf->BodySize - at)
                return false;
            if (infe.Type == Fourcc("infe") && infe.BodySize >= 4) {
                TFieldReader r(mData + iinf->Body + infe.Body, infe.BodySize);
                const uint64_t version = r.Get(1);
                r.Get(3);
                if (version >= 2) {
                    const auto id = uint32_t(r.Get(version == 2 ? 2 : 4));
                    r.Get(2); // protection index
                    const auto type = uint32_t(r.Get(4));
                    // libheif keeps an id's first entry.
                    if (r.Ok() && (IsCoded(type) || IsDerived(type))) {
                        if (const auto [item, added] = mItems.try_emplace(id); added) item->second.Type = type;
                    }
                }
            }
            at += infe.Size;
        }
        return true;
    }

    // The properties of each item, from every entry that names it in every ipma box: libheif
    // merges the boxes.
    bool ReadAssociations()
    {
        const TBox* iprp = MetaChild(Fourcc("iprp"));
        std::vector<TBox> boxes;
        if (iprp == nullptr) return true;
        if (!Children(mData, iprp->Body, iprp->BodySize, boxes)) return false;
        for (const TBox& ipma : boxes) {
            if (ipma.Type != Fourcc("ipma")) continue;
            TFieldReader r(mData + ipma.Body, ipma.BodySize);
            const uint64_t version = r.Get(1), flags = r.Get(3);
            const uint64_t count = r.Get(4);
            for (uint64_t i = 0; i < count && r.Ok(); ++i) {
                const auto id = uint32_t(r.Get(version < 1 ? 2 : 4));
                const uint64_t associations = r.Get(1);
                const auto item = mItems.find(id);
                for (uint64_t a = 0; a < associations && r.Ok(); ++a) {
                    const uint64_t index = flags & 1 ? r.Get(2) & 0x7FFF : r.Get(1) & 0x7F;
                    if (item != mItems.end()) item->second.Properties.push_back(uint32_t(index));
                }
            }
        }
        return true;
    }

    // Where each item's data lies, read from every extent as libheif joins them; false when
    // the data of a coded or derived item cannot be read whole.
    bool ReadLocations()
    {
        if (mItems.empty()) return true;
        const TBox* iloc = MetaChild(Fourcc("iloc"));
        if (iloc == nullptr) return false;
        const TBox* idat = MetaChild(Fourcc("idat"));
        TFieldReader r(mData + iloc->Body, iloc->BodySize);
        const uint64_t version = r.Get(1);
        r.Get(3);
        const uint64_t sizes = r.Get(1), more = r.Get(1);
        const uint64_t offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
        // The format reads an extent index in versions 1 and 2, libheif in 2 alone: none is read.
        if (!r.Ok() || version > 2 || (version > 0 && (more & 15) != 0) || !PlainWidth(offsetSize) ||
            !PlainWidth(lengthSize) || !PlainWidth(baseSize))
            return false;
        const uint64_t count = r.Get(version < 2 ? 2 : 4);
        for (uint64_t i = 0; i < count && r.Ok(); ++i) {
            const auto id = uint32_t(r.Get(version < 2 ? 2 : 4));
            const uint64_t method = version >= 1 ? r.Get(2) & 15 : 0;
            r.Get(2); // data reference
            const uint64_t base = r.Get(baseSize);
            const uint64_t extents = r.Get(2);
            const auto found = mItems.find(id);
            TItem* item = found == mItems.end() ? nullptr : &found->second;
            // Extents of no bytes take no reading: thousands of them add nothing.
            if (offsetSize + lengthSize == 0) {
                if (item != nullptr) return false; // data of no bytes
                continue;
            }
            if (item != nullptr) item->Placed = true;
            for (uint64_t e = 0; e < extents && r.Ok(); ++e) {
                const uint64_t extentOffset = r.Get(offsetSize), size = r.Get(lengthSize);
                if (item == nullptr) continue;
                // As libheif adds them, wrapping alike.
                const uint64_t offset = base + extentOffset;
                uint64_t at = 0;
                if (method == 0) {
                    if (base > mSize || extentOffset > mSize || offset > mSize || size > mSize - offset) return false;
                    at = offset;
                } else if (method == 1 && idat != nullptr) {
                    // libheif reads an idat extent from the box's body on, as far as the box's
                    // whole size reaches: past the body by its header's length.
                    if (offset > idat->Size || size > idat->Size - offset) return false;
                    at = idat->Body + offset;
                    if (at > mSize || size > mSize - at) return false;
                } else {
                    return false;
                }
                item->Data.Add(mData + at, size);
            }
        }
        return r.Ok();
    }

    // The pictures each grid, overlay or identity item derives from, a tile as often as it is
    // named.
    bool ReadReferences()
    {
        const TBox* iref = MetaChild(Fourcc("iref"));
        if (iref == nullptr || iref->BodySize < 4) return true;
        const uint32_t idBytes = mData[iref->Body] == 0 ? 2 : 4;
        std::vector<TBox> references;
        if (!Children(mData, iref->Body + 4, iref->BodySize - 4, references)) return false;
        for (const TBox& reference : references) {
            if (reference.Type != Fourcc("dimg")) continue;
            TFieldReader r(mData + reference.Body, reference.BodySize);
            const auto from = uint32_t(r.Get(idBytes));
            const uint64_t count = r.Get(2);
            const auto item = mItems.find(from);
            for (uint64_t i = 0; i < count && r.Ok(); ++i) {
                const auto to = uint32_t(r.Get(idBytes));
                if (item != mItems.end()) item->second.Tiles.push_back(to);
            }
        }
        return true;
    }

    // The largest frame a coded item decodes to: its configuration's parameter sets and those in
    // its data, which the decoder reads after them.
    bool CodedSides(TItem& item, uint64_t& units)
    {
        const bool hevc = item.Type == Fourcc("hvc1");
        bool configured = false;
        for (const uint32_t index : item.Properties) {
            if (index == 0 || index > mProperties.size()) continue;
            const TBox& property = mProperties[index - 1];
            if (hevc && property.Type == Fourcc("hvcC")) {
                item.Coded.Grow(HvcCSides(mData + property.Body, property.BodySize, item.Pictures));
            } else if (!hevc && property.Type == Fourcc("av1C") && property.BodySize >= 4) {
                // The configuration's units and the data are one stream: a unit may run on.
                TPieces stream;
                stream.Add(mData + property.Body + 4, property.BodySize - 4);
                stream.Join(item.Data);
                uint64_t frames = 0;
                if (!Av1StreamSides(stream, units, item.Coded, frames)) return false;
                item.Pictures = std::max(item.Pictures, frames);
                configured = true;
            }
        }
        if (hevc) return HevcStreamSides(item.Data, units, item.Coded, item.Pictures);
        return configured || Av1StreamSides(item.Data, units, item.Coded, item.Pictures);
    }

    // Whether a coded item codes more than its size property, padded by the codec's largest
    // coding block; of several, the least on each side. One without any declares nothing. A
    // turned picture may state its sides as shown (libheif's own writer does so), which bounds
    // the same pixels.
    bool BeyondDeclared(const TItem& item) const
    {
        TSides declared{~uint64_t(0), ~uint64_t(0)};
        bool found = false;
        for (const uint32_t index : item.Properties) {
            if (index == 0 || index > mProperties.size()) continue;
            const TBox& property = mProperties[index - 1];
            if (property.Type != Fourcc("ispe") || property.BodySize < 12) continue;
            found = true;
            declared.Width = std::min<uint64_t>(declared.Width, Big32(mData + property.Body + 4));
            declared.Height = std::min<uint64_t>(declared.Height, Big32(mData + property.Body + 8));
        }
        if (!found) return true;
        const uint64_t block = item.Type == Fourcc("hvc1") ? kHevcBlock : kAv1Block;
        const auto within = [&](uint64_t width, uint64_t height) {
            return item.Coded.Width <= SaturatingAdd(width, block) && item.Coded.Height <= SaturatingAdd(height, block);
        };
        return !within(declared.Width, declared.Height) && !within(declared.Height, declared.Width);
    }

    // Pictures and pixels decoded through the tiles of a derived item, once per reference, and
    // the derived items nested in it; false on a reference cycle or grids nested deeper than any
    // file nests them, along the longest chain whatever the order of the ids.
    bool CountTiles(TItem& item, THeifBounds& bounds, int depth = 0)
    {
        constexpr int kMaxNesting = 16;
        if (item.Visit == 2) return true;
        if (item.Visit == 1 || depth > kMaxNesting) return false;
        item.Visit = 1;
        TSides tile;
        for (const uint32_t id : item.Tiles) {
            const auto found = mItems.find(id);
            if (found == mItems.end()) continue;
            TItem& child = found->second;
            const bool coded = IsCoded(child.Type);
            if (!coded) {
                if (!CountTiles(child, bounds, depth + 1)) return false;
                item.Nested = std::max(item.Nested, child.Nested + 1);
            }
            item.Decodes = SaturatingAdd(item.Decodes, coded ? 1 : child.Decodes);
            item.Pixels = SaturatingAdd(item.Pixels, DecodeCost(child));
            item.Bytes = SaturatingAdd(item.Bytes, DecodeBytes(child));
            tile.Grow(child.Coded);
        }
        item.Visit = 2;
        if (item.Nested > kMaxNesting) return false;
        if (item.Type == Fourcc("iden")) {
            item.Coded = tile;
            return true;
        }
        // An honest grid's tiles reach past its canvas by less than a tile each way: no more
        // than its canvas rounded up to whole tiles. An overlay's pictures lie where their
        // offsets put them, each within one picture of the canvas.
        const TSides canvas = item.Coded;
        const auto cover = [&](uint64_t tileWidth, uint64_t tileHeight) {
            return item.Type == Fourcc("grid")
                       ? SaturatingProduct(WholeTiles(canvas.Width, tileWidth), WholeTiles(canvas.Height, tileHeight))
                       : SaturatingProduct(SaturatingAdd(canvas.Width, tileWidth),
                                           SaturatingAdd(canvas.Height, tileHeight));
        };
        if (item.Pixels > std::max(cover(tile.Width, tile.Height), kSmallGridCost)) bounds.TilesBeyondCanvas = true;
        // Tiles far longer than an encoder cuts cover a canvas many times over, one past its edge
        // as large as all it shows.
        if (item.Pixels > std::max(cover(std::min(tile.Width, kLongestHonestTile),
                                         std::min(tile.Height, kLongestHonestTile)),
                                   kSmallGridCost))
            bounds.TilesOversized = true;
        bounds.TilePixels = std::max(bounds.TilePixels, item.Pixels);
        bounds.TileBytes = std::max(bounds.TileBytes, item.Bytes);
        return true;
    }

    const uint8_t* mData;
    uint64_t mSize;
    std::vector<TBox> mMeta;
    std::vector<TBox> mProperties;
    std::map<uint32_t, TItem> mItems;
};

// The EXIF item is bigger than this only in a file made to hurt us.
constexpr size_t kMaxExifBytes = 64 * 1024 * 1024;

struct TContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct THandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};

QByteArray ExifBlock(const heif_image_handle* handle)
{
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) != 1) return {};
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    if (size < 4 || size > kMaxExifBytes) return {};
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (heif_image_handle_get_metadata(handle, id, bytes.data()).code != heif_error_Ok) return {};
    // The item starts with the big-endian offset of the TIFF header behind the field.
    const auto* u = reinterpret_cast<const uint8_t*>(bytes.constData());
    const uint64_t offset = uint64_t(u[0]) << 24 | uint64_t(u[1]) << 16 | uint64_t(u[2]) << 8 | u[3];
    if (offset > size - 4) return {};
    return bytes.mid(qsizetype(4 + offset));
}

bool ReadPrimary(heif_context* context, THeifHeader& header)
{
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context, &raw).code != heif_error_Ok || raw == nullptr) return false;
    const std::unique_ptr<heif_image_handle, THandleRelease> handle(raw);
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) return false;
    int luma = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    if (luma <= 0 || luma > 32) luma = 8; // not stated: the common case
    header.Width = uint32_t(width);
    header.Height = uint32_t(height);
    header.BitDepth = uint32_t(luma) * (heif_image_handle_has_alpha_channel(handle.get()) ? 4 : 3);
    header.Exif = ExifBlock(handle.get());
    return true;
}

} // namespace

bool ReadHeifHeader(const QString& path, THeifHeader& header)
{
    // libheif opens by name: a pipe or a device would block or never end.
    if (!IsRegularFile(path)) return false;
    const QByteArray name = FileNameToBytes(path);
    const std::unique_ptr<heif_context, TContextFree> context(heif_context_alloc());
    if (!context) return false;
    if (heif_context_read_from_file(context.get(), name.constData(), nullptr).code != heif_error_Ok) return false;
    return ReadPrimary(context.get(), header);
}

bool ReadHeifHeader(const uint8_t* data, size_t size, THeifHeader& header)
{
    const std::unique_ptr<heif_context, TContextFree> context(heif_context_alloc());
    if (!context || data == nullptr) return false;
    if (heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr).code != heif_error_Ok)
        return false;
    return ReadPrimary(context.get(), header);
}

THeifBounds HeifBounds(const uint8_t* data, uint64_t size)
{
    THeifBounds bounds;
    if (data == nullptr) return bounds;
    // libheif reads every top-level box and keeps the last meta box: a file with two is read
    // one way here and another there, and is none a camera writes.
    TBox meta;
    int metas = 0;
    for (uint64_t at = 0; at < size;) {
        TBox box;
        if (!BoxAt(data, size, at, box)) break;
        if (box.Type == Fourcc("meta") && ++metas == 1) meta = box;
        if (box.Size > size - at) break;
        at += box.Size;
    }
    if (metas == 0) {
        bounds.Readable = true;
        return bounds;
    }
    if (metas > 1 || meta.BodySize > kMaxMetaBytes) return bounds;
    return TMetaReader(data, size).Read(meta);
}

uint64_t HeifLargestCodedArea(const uint8_t* data, uint64_t size)
{
    const THeifBounds bounds = HeifBounds(data, size);
    return bounds.Readable ? bounds.CodedArea : std::numeric_limits<uint64_t>::max();
}

uint64_t HeifLargestCanvasArea(const uint8_t* data, uint64_t size)
{
    const THeifBounds bounds = HeifBounds(data, size);
    return bounds.Readable ? bounds.CanvasArea : std::numeric_limits<uint64_t>::max();
}

bool HevcUnitStartsPicture(const uint8_t* unit, uint64_t size)
{
    constexpr uint8_t kFirstNonSlice = 32;
    // A slice's first bit after the unit's header: first_slice_segment_in_pic_flag.
    return size >= 3 && (unit[0] >> 1 & 0x3F) < kFirstNonSlice && (unit[2] & 0x80) != 0;
}

bool Av1UnitIsFrame(uint8_t type)
{
    // dav1d takes a redundant frame header for a new frame's when no frame is under way, and
    // whether one is needs its tiles counted: every one is counted, as a still item has none.
    constexpr uint8_t kFrameHeader = 3, kFrame = 6, kRedundantFrameHeader = 7;
    return type == kFrameHeader || type == kFrame || type == kRedundantFrameHeader;
}

bool HevcSpsSize(const uint8_t* unit, uint64_t size, TCodedPicture& picture)
{
    picture = SpsPicture(unit, size);
    return picture.Width != 0 && picture.Height != 0;
}

bool Av1SequenceHeaderSize(const uint8_t* payload, uint64_t size, TCodedPicture& picture)
{
    picture = SequenceHeaderPicture(payload, size);
    return picture.Width != 0;
}

namespace {

// The file's bytes, read once; false when it is no regular file, or holds more than the
// checks read: such a file is not read at all.
bool ReadWhole(const QString& path, QByteArray& bytes, bool& tooLarge)
{
    QFile file(path);
    tooLarge = false;
    if (!IsRegularFile(path) || !file.open(QIODevice::ReadOnly)) return false;
    tooLarge = uint64_t(file.size()) > kHeifMaxFileBytes;
    if (tooLarge) return false;
    // One byte more than its size tells a file grown since.
    bytes = file.read(file.size() + 1);
    tooLarge = uint64_t(bytes.size()) > kHeifMaxFileBytes;
    return !tooLarge;
}

// The measure of a file's bytes; 0 when it cannot be read, the largest number when it holds
// more than the checks read.
uint64_t MeasureFile(const QString& path, uint64_t (*measure)(const uint8_t*, uint64_t))
{
    QByteArray bytes;
    bool tooLarge = false;
    if (!ReadWhole(path, bytes, tooLarge)) return tooLarge ? std::numeric_limits<uint64_t>::max() : 0;
    return measure(reinterpret_cast<const uint8_t*>(bytes.constData()), uint64_t(bytes.size()));
}

} // namespace

uint64_t HeifLargestCodedArea(const QString& path) { return MeasureFile(path, &HeifLargestCodedArea); }

uint64_t HeifLargestCanvasArea(const QString& path) { return MeasureFile(path, &HeifLargestCanvasArea); }

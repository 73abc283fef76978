#pragma once
// HEVC parameter sets rewritten bit by bit, and HEIF files made by hand around the units of a
// small picture libheif encoded: their hvcC arrays labelled as the test says, whatever units
// they hold, the picture primary or the alpha of another.
#include "BigEndian.h"
#include "HeifGridFixture.h"

#include <QByteArray>

#include <cstdint>
#include <utility>
#include <vector>

namespace fixtures {

// Bits written most significant first, as the parameter sets and sequence headers are.
class TBitWriter {
public:
    void Put(uint64_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) Bit(uint32_t(value >> i & 1));
    }
    void Ue(uint64_t value)
    {
        const uint64_t v = value + 1;
        int bits = 0;
        while (v >> bits > 1) ++bits;
        Put(0, bits);
        Put(v, bits + 1);
    }
    QByteArray Finish()
    {
        Bit(1); // the stop bit
        while (mCount % 8) Bit(0);
        return mBytes;
    }

private:
    void Bit(uint32_t bit)
    {
        if (mCount % 8 == 0) mBytes.append('\0');
        if (bit) mBytes[mBytes.size() - 1] = char(uint8_t(mBytes.back()) | 0x80 >> mCount % 8);
        ++mCount;
    }
    QByteArray mBytes;
    int64_t mCount = 0;
};

// Reads what TBitWriter writes.
class TBits {
public:
    explicit TBits(const QByteArray& bytes) : mBytes(bytes) {}
    uint64_t Get(int bits)
    {
        uint64_t v = 0;
        for (int i = 0; i < bits; ++i, ++mAt) v = v << 1 | (uint8_t(mBytes[qsizetype(mAt / 8)]) >> (7 - mAt % 8) & 1);
        return v;
    }
    uint64_t Ue()
    {
        int zeros = 0;
        while (Get(1) == 0) ++zeros;
        return (uint64_t(1) << zeros) - 1 + Get(zeros);
    }
    int64_t At() const { return mAt; }

private:
    QByteArray mBytes;
    int64_t mAt = 0;
};

// A unit's payload with the emulation-prevention bytes put in, or taken out.
inline QByteArray Escape(const QByteArray& payload)
{
    // Two zero bytes are never followed by one up to 3 in a unit: a 3 goes between.
    QByteArray out;
    int zeros = 0;
    for (const char ch : payload) {
        if (zeros >= 2 && uint8_t(ch) <= 3) {
            out += '\x03';
            zeros = 0;
        }
        out += ch;
        zeros = ch == 0 ? zeros + 1 : 0;
    }
    return out;
}
inline QByteArray Unescape(const QByteArray& unit)
{
    QByteArray out;
    int zeros = 0;
    for (const char ch : unit) {
        if (zeros >= 2 && ch == 3) {
            zeros = 0;
            continue;
        }
        out += ch;
        zeros = ch == 0 ? zeros + 1 : 0;
    }
    return out;
}

// The same parameter set (one layer) with pictures of width x height, and of another chroma
// format (0 to 3) and bit depth when given.
inline QByteArray ResizedSps(const QByteArray& sps, uint32_t width, uint32_t height, int chromaFormat = -1,
                             int bitDepth = 0)
{
    const QByteArray payload = Unescape(sps.mid(2));
    TBits in(payload);
    TBitWriter out;
    out.Put(in.Get(8), 8); // no sub-layers: the fixture's encoder writes one
    out.Put(in.Get(48), 48);
    out.Put(in.Get(48), 48);
    out.Ue(in.Ue());
    const uint64_t chroma = in.Ue();
    if (chroma == 3) in.Get(1);
    out.Ue(chromaFormat < 0 ? chroma : uint64_t(chromaFormat));
    if ((chromaFormat < 0 ? chroma : uint64_t(chromaFormat)) == 3) out.Put(0, 1);
    in.Ue();
    in.Ue();
    out.Ue(width);
    out.Ue(height);
    const uint64_t window = in.Get(1);
    out.Put(window, 1);
    for (int i = 0; window != 0 && i < 4; ++i) out.Ue(in.Ue());
    for (int i = 0; i < 2; ++i) {
        const uint64_t depth = in.Ue();
        out.Ue(bitDepth > 0 ? uint64_t(bitDepth - 8) : depth);
    }
    // The rest up to the stop bit, which Finish writes again.
    int64_t last = 8 * payload.size() - 1;
    while (last > 0 && !(uint8_t(payload[qsizetype(last / 8)]) >> (7 - last % 8) & 1)) --last;
    while (in.At() < last) out.Put(in.Get(1), 1);
    return sps.left(2) + Escape(out.Finish());
}

// hvcC arrays, one unit each: the type an array is labelled with, and its unit.
using TUnits = std::vector<std::pair<uint8_t, QByteArray>>;

// An hvcC body for a 4:2:0 Main picture whose units have four-byte lengths in its data.
inline QByteArray Hvcc(const TUnits& units)
{
    QByteArray hvcc(22, '\0');
    hvcc[0] = 1;
    hvcc[1] = 1;
    hvcc[12] = char(93);
    hvcc[16] = char(0xFD); // 4:2:0
    hvcc[17] = char(0xF8);
    hvcc[18] = char(0xF8);
    hvcc[21] = 3; // four-byte lengths
    hvcc += char(units.size());
    for (const auto& [type, unit] : units)
        hvcc += QByteArray(1, char(0x80 | type)) + QByteArray("\0\x01", 2) + Be16(uint32_t(unit.size())) + unit;
    return hvcc;
}

// The parameter-set units and the coded picture of a 64 x 64 picture that libheif encoded, its
// SPS changed to code width x height (and the chroma format and bit depth when given); false
// when the encoder refused.
inline bool EncodedUnits(uint32_t width, uint32_t height, TUnits& units, QByteArray& slice, int chromaFormat = -1,
                         int bitDepth = 0)
{
    const TEncodedTile tile = EncodedTile(64);
    const QByteArray& hvcc = tile.Hvcc;
    if (hvcc.size() < 23) return false;
    qsizetype at = 23;
    for (int a = 0; a < uint8_t(hvcc[22]); ++a) {
        const uint8_t type = uint8_t(hvcc[at]) & 0x3F;
        const int count = uint8_t(hvcc[at + 1]) << 8 | uint8_t(hvcc[at + 2]);
        at += 3;
        for (int n = 0; n < count; ++n) {
            const int length = uint8_t(hvcc[at]) << 8 | uint8_t(hvcc[at + 1]);
            const QByteArray unit = hvcc.mid(at + 2, length);
            units.emplace_back(type, type == 33 ? ResizedSps(unit, width, height, chromaFormat, bitDepth) : unit);
            at += 2 + length;
        }
    }
    slice = tile.Slice;
    return true;
}

// A HEIF file of a 64 x 64 picture (by its size property, or as declared) coded with these
// hvcC arrays and data: the primary picture, or with `primary` the alpha of that picture,
// coded the same or with `primarySlice` for its data when given.
inline QByteArray HevcItemsHeif(const TUnits& units, const QByteArray& slice, const TUnits* primary = nullptr,
                                uint32_t declaredWidth = 64, uint32_t declaredHeight = 64,
                                const QByteArray& primarySlice = QByteArray())
{
    const QByteArray& firstSlice = primarySlice.isEmpty() ? slice : primarySlice;
    const auto infe = [](uint32_t id) {
        return Box("infe", QByteArray("\x02\0\0\0", 4) + Be16(id) + Be16(0) + "hvc1" + '\0');
    };
    const auto extent = [&](uint32_t id, uint32_t at, const QByteArray& data) {
        return Be16(id) + Be16(0) + Be16(1) + Be32(at) + Be32(uint32_t(data.size()));
    };
    const QByteArray ispe = FullBox("ispe", Be32(declaredWidth) + Be32(declaredHeight));
    QByteArray iinf, ipco, ipma, iref;
    if (primary) {
        // Properties: 1 the primary's hvcC, 2 the size, 3 the alpha's hvcC, 4 its kind.
        iinf = FullBox("iinf", Be16(2) + infe(1) + infe(2));
        ipco = Box("ipco", Box("hvcC", Hvcc(*primary)) + ispe + Box("hvcC", Hvcc(units)) +
                               FullBox("auxC", QByteArray("urn:mpeg:hevc:2015:auxid:1", 27)));
        ipma = FullBox("ipma", Be32(2) + Be16(1) + QByteArray("\x02\x81\x02", 3) + Be16(2) +
                                   QByteArray("\x03\x83\x02\x04", 4));
        iref = FullBox("iref", Box("auxl", Be16(2) + Be16(1) + Be16(1)));
    } else {
        iinf = FullBox("iinf", Be16(1) + infe(1));
        ipco = Box("ipco", Box("hvcC", Hvcc(units)) + ispe);
        ipma = FullBox("ipma", Be32(1) + Be16(1) + QByteArray("\x02\x81\x02", 3));
    }
    const QByteArray ftyp = Box("ftyp", QByteArray("heic") + Be32(0) + "mif1heic");
    const auto meta = [&](uint32_t dataAt) {
        const QByteArray iloc = QByteArray("\x44\x00", 2) + Be16(primary ? 2 : 1) + extent(1, dataAt, firstSlice) +
                                (primary ? extent(2, dataAt + uint32_t(firstSlice.size()), slice) : QByteArray());
        return FullBox("meta", FullBox("hdlr", Be32(0) + "pict" + QByteArray(13, '\0')) + FullBox("pitm", Be16(1)) +
                                   FullBox("iloc", iloc) + iinf + iref + Box("iprp", ipco + ipma));
    };
    const uint32_t dataAt = uint32_t(ftyp.size() + meta(0).size() + 8);
    return ftyp + meta(dataAt) + Box("mdat", primary ? firstSlice + slice : slice);
}

// A 64 x 64 picture whose hvcC holds its own VPS, an SPS of 16384 x 64 (one long side, a small
// area, as its size property tells), an SPS of 16384 x 12288 in an array labelled `label`, and
// its PPS: the decoder takes the type from the unit, so the second SPS replaces the first.
// Primary, or the alpha of an honest 64 x 64 picture.
inline QByteArray MislabelledSpsHeif(uint8_t label, bool asAlpha)
{
    TUnits honest;
    QByteArray slice;
    if (!EncodedUnits(64, 64, honest, slice)) return {};
    TUnits units;
    for (const auto& [type, unit] : honest) {
        if (type != 33) {
            units.emplace_back(type, unit);
            continue;
        }
        units.emplace_back(type, ResizedSps(unit, 16384, 64));
        units.emplace_back(label, ResizedSps(unit, 16384, 12288));
    }
    return HevcItemsHeif(units, slice, asAlpha ? &honest : nullptr, 16384, 64);
}

// A picture whose data holds `pictures` coded pictures of a 64 x 64 one's units, its SPS coding
// width x height: the primary picture, or the alpha of an honest 64 x 64 one.
inline QByteArray ManyPicturesHeif(int pictures, uint32_t width, uint32_t height, bool asAlpha)
{
    TUnits honest, units;
    QByteArray slice, ignored;
    if (!EncodedUnits(64, 64, honest, slice) || !EncodedUnits(width, height, units, ignored)) return {};
    return HevcItemsHeif(units, slice.repeated(pictures), asAlpha ? &honest : nullptr, 64, 64,
                         asAlpha ? slice : QByteArray());
}

// A 64 x 64 picture by its size property whose SPS codes width x height at 4:4:4 and 12 bits.
inline QByteArray DeepHeif(uint32_t width, uint32_t height)
{
    TUnits units;
    QByteArray slice;
    if (!EncodedUnits(width, height, units, slice, 3, 12)) return {};
    return HevcItemsHeif(units, slice);
}

} // namespace fixtures

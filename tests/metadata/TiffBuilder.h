#pragma once
// TIFF-structured blocks built in the test: a header, data and directories in either byte
// order. A directory takes the offsets of what it points to when they are known, or later
// through SetValue and Link.
#include <QByteArray>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace fixtures {

// One directory entry; Field holds the 4 bytes of the value field as they stand in the block.
struct TEntry {
    uint16_t Tag;
    uint16_t Type;
    uint32_t Count;
    QByteArray Field;
};

class TTiffBuilder {
public:
    explicit TTiffBuilder(bool little, uint16_t magic = 42) : mLittle(little)
    {
        mBytes = QByteArray(little ? "II" : "MM") + U16(magic) + U32(0);
    }

    QByteArray U16(uint32_t v) const
    {
        const char low = char(v & 0xFF), high = char(v >> 8 & 0xFF);
        QByteArray out(2, low);
        (mLittle ? out[1] : out[0]) = high;
        return out;
    }
    QByteArray U32(uint32_t v) const
    {
        return mLittle ? U16(v & 0xFFFF) + U16(v >> 16) : U16(v >> 16) + U16(v & 0xFFFF);
    }
    QByteArray Rational(uint32_t numerator, uint32_t denominator) const { return U32(numerator) + U32(denominator); }

    TEntry Short(uint16_t tag, uint16_t v, uint16_t type = 3) const { return {tag, type, 1, U16(v) + QByteArray(2, 0)}; }
    TEntry Long(uint16_t tag, uint32_t v, uint16_t type = 4) const { return {tag, type, 1, U32(v)}; }
    TEntry At(uint16_t tag, uint16_t type, uint32_t count, uint32_t offset) const { return {tag, type, count, U32(offset)}; }
    static TEntry Inline(uint16_t tag, uint16_t type, uint32_t count, const QByteArray& four)
    {
        return {tag, type, count, four.leftJustified(4, '\0', true)};
    }

    // Appends bytes (kept at an even offset, as TIFF wants) and gives their offset.
    uint32_t Add(const QByteArray& bytes)
    {
        if (mBytes.size() % 2) mBytes.append('\0');
        const auto at = static_cast<uint32_t>(mBytes.size());
        mBytes.append(bytes);
        return at;
    }
    // Appends a directory and gives its offset.
    uint32_t AddIfd(const std::vector<TEntry>& entries, uint32_t next = 0)
    {
        QByteArray d = U16(static_cast<uint32_t>(entries.size()));
        for (const TEntry& e : entries) d += U16(e.Tag) + U16(e.Type) + U32(e.Count) + e.Field;
        return Add(d + U32(next));
    }
    // Sets the next-directory offset of the directory at ifd.
    void Link(uint32_t ifd, uint32_t next)
    {
        const uint32_t count = Read16(ifd);
        mBytes.replace(ifd + 2 + 12 * count, 4, U32(next));
    }
    // Sets the value field of the index-th entry of the directory at ifd to a 32-bit number.
    void SetValue(uint32_t ifd, uint32_t index, uint32_t value) { mBytes.replace(ifd + 2 + 12 * index + 8, 4, U32(value)); }
    void SetFirst(uint32_t ifd) { mBytes.replace(4, 4, U32(ifd)); }
    const QByteArray& Bytes() const { return mBytes; }
    QByteArray& Bytes() { return mBytes; }

private:
    uint32_t Read16(uint32_t at) const
    {
        const auto a = uint8_t(mBytes[at]), b = uint8_t(mBytes[at + 1]);
        return mLittle ? a | b << 8 : a << 8 | b;
    }

    bool mLittle;
    QByteArray mBytes;
};

} // namespace fixtures

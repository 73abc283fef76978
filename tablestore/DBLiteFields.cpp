// One field of a row: integer columns (with the table's sequences), text columns with their
// length prefixes and the cut to the column, and the change of one integer column together
// with its index entry. No lock of its own: reads run under the table's shared lock at least,
// writes inside a write passage (NewRow opens one for a new row).
//
// A text written into a column of size s keeps at most s / 2 - 1 UTF-16 code units, so that
// it and its terminator fit; a prefix always tells the stored length. Reads never go past the
// row's own data, whatever a damaged prefix says.
#include "tablestore/DBLite.h"

#include <algorithm>
#include <cstring>

using namespace dblite;

namespace {

const TDBRowHeader* Header(const uint8_t* row) { return reinterpret_cast<const TDBRowHeader*>(row); }

bool IntegerType(uint16_t type) { return (type >> 8) == 0x11 || (type >> 8) == 0x12; }

int64_t TextUnitsFor(uint32_t columnSize) { return std::max<int64_t>(0, int64_t(columnSize) / 2 - 1); }

// Code units that still lie inside the row's data from `at` on.
int64_t UnitsLeftInRow(const uint8_t* row, const uint8_t* at)
{
    const uint8_t* end = row + kRowHeaderSize + Header(row)->uiRowFieldsSize;
    return at >= end ? 0 : (end - at) / 2;
}

QString ReadUnits(const uint8_t* at, int64_t units)
{
    QString text(static_cast<qsizetype>(units), Qt::Uninitialized);
    std::memcpy(text.data(), at, static_cast<size_t>(units) * 2);
    return text;
}

} // namespace

bool TDBTable::WriteNextSequence(uint8_t* row, int32_t column)
{
    const TDBColumnDesc& c = Columns[column];
    TDBLiteHeader& h = *File.pHeader;
    if (c.Sequence == seqSeq64 && c.Type == dbtUInt64) {
        const uint64_t next = ++h.Seq64;
        std::memcpy(GetFieldPtr(row, column), &next, sizeof next);
        return true;
    }
    if (c.Sequence == seqSeq32 && c.Type == dbtUInt32) {
        const uint32_t next = ++h.Seq32;
        std::memcpy(GetFieldPtr(row, column), &next, sizeof next);
        return true;
    }
    return false;
}

int32_t TDBTable::SetFieldInt(uint8_t* row, uint8_t*& position, int32_t column, int64_t value)
{
    const TDBColumnDesc& c = Columns[column];
    // A variable field's size is its prefix's: an integer has no place there.
    if (TypeClass(c.Type) == kClassVariable) return 0;
    if (!position) position = GetFieldPtr(row, column);
    // A sequence column takes the next value of its sequence, not the one given; one whose
    // type does not match its sequence is not written.
    if (!WriteNextSequence(row, column) && c.Sequence == seqNone && IntegerType(c.Type)) {
        const int width = TypeWidth(c.Type);
        if (width == 1 || width == 2 || width == 4 || width == 8)
            std::memcpy(position, &value, size_t(width)); // the low bytes: little-endian
    }
    position += c.Size;
    return int32_t(c.Size);
}

void TDBTable::SetFieldText(uint8_t* row, uint8_t*& position, int32_t column, const QString& text)
{
    const TDBColumnDesc& c = Columns[column];
    if (!position) position = GetFieldPtr(row, column);
    const int64_t fits = TextUnitsFor(c.Size);
    switch (c.Type) {
    case dbtVarText8:
    case dbtVarText16: {
        const int prefixWidth = TypeWidth(c.Type);
        // The prefix must hold 2 x units + 2 too, whatever the column's declared size.
        const int64_t prefixFits = (prefixWidth == 1 ? 0xFF : 0xFFFF) / 2 - 1;
        const int64_t n = std::min({int64_t(text.size()), fits, prefixFits});
        const auto prefix = static_cast<uint16_t>(2 * n + 2);
        std::memcpy(position, &prefix, size_t(prefixWidth));
        position += prefixWidth;
        std::memcpy(position, text.utf16(), size_t(n) * 2);
        std::memset(position + 2 * n, 0, 2);
        position += prefix;
        break;
    }
    case dbtFixedText: {
        const int64_t n = std::min(int64_t(text.size()), fits);
        std::memcpy(position, text.utf16(), size_t(n) * 2);
        // Zeros to the end, the last code unit included.
        std::memset(position + 2 * n, 0, c.Size - size_t(2 * n));
        position += c.Size;
        break;
    }
    default:
        break;
    }
}

QString TDBTable::GetFieldText(const uint8_t* row, const uint8_t** position, int32_t column) const
{
    if (!row) return QString();
    const TDBColumnDesc& c = Columns[column];
    if (c.Type != dbtVarText8 && c.Type != dbtVarText16 && c.Type != dbtFixedText) return QString();
    const uint8_t* end = row + kRowHeaderSize + Header(row)->uiRowFieldsSize;
    const uint8_t* at = position && *position ? *position : GetFieldPtr(row, column);
    if (at > end) at = end;
    if (c.Type == dbtFixedText) {
        const int64_t units = std::min<int64_t>(c.Size / 2, UnitsLeftInRow(row, at));
        int64_t length = 0;
        while (length < units && (at[2 * length] | at[2 * length + 1]) != 0) ++length;
        if (position) *position = std::min(at + c.Size, end);
        return ReadUnits(at, length);
    }
    const int prefixWidth = TypeWidth(c.Type);
    uint16_t prefix = 0;
    if (end - at >= prefixWidth) std::memcpy(&prefix, at, size_t(prefixWidth));
    const uint8_t* units = std::min(at + prefixWidth, end);
    // The next field starts behind this one, but never behind the row.
    if (position) *position = units + std::min<int64_t>(prefix, end - units);
    return ReadUnits(units, std::clamp<int64_t>((int64_t(prefix) - 1) / 2, 0, UnitsLeftInRow(row, units)));
}

bool TDBTable::UpdateFieldInt(uint8_t* row, int32_t column, int64_t value)
{
    const TDBColumnDesc& c = Columns[column];
    const uint32_t kind = c.IndexKind <= ikStdNonUnique ? c.IndexKind : ikNone;
    if (kind == ikBTreeUnique || kind == ikBTreeUniqueT2 || kind == ikStdUnique) {
        uint8_t field[32] = {}; // room for the widest key a unique column can have
        std::memcpy(field, &value, sizeof value); // the column keeps the value's low bytes
        const uint64_t owner = UniqueKeyOwner(column, field);
        if (owner != 0 && owner != File.GetRowID(row)) return false;
    }
    uint8_t* position = GetFieldPtr(row, column);
    if (kind != ikNone) IndexRemoveRow(row, column);
    SetFieldInt(row, position, column, value);
    if (kind != ikNone) IndexInsertRow(row, column);
    return true;
}

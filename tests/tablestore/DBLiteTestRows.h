#pragma once
// Rows laid into an open table's file by hand, as the store places them: from 608 on, each row
// right after the data of the one before it and chained to it; a row that would cross its view
// starts the next view at its first byte. The header block follows (row count, first, last and
// search row). Fields are built by concatenating the little-endian bytes of each column.
#include "tablestore/DBLite.h"

#include <QByteArray>

#include <cstring>

// The low `width` bytes of a value, little-endian.
inline QByteArray LeBytes(uint64_t value, int width)
{
    QByteArray bytes(width, '\0');
    for (int i = 0; i < width && i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// A variable field with a 1-byte length prefix.
inline QByteArray VarField8(const QByteArray& content)
{
    return LeBytes(static_cast<uint64_t>(content.size()), 1) + content;
}

class TTestRowWriter {
public:
    // Continues after the table's last row; the calling thread is registered with the table.
    explicit TTestRowWriter(TDBTable& table) : mTable(table) {}

    // Appends a row of the given status ('C' live, 'L' a link row keeping old data) and answers
    // its RowID. Only live rows are counted.
    uint64_t Append(const QByteArray& data, uint8_t status = dblite::kRowNormal)
    {
        dblite::TDBLiteHeader& h = *mTable.File.pHeader;
        const uint64_t size = dblite::kRowHeaderSize + static_cast<uint64_t>(data.size());
        const uint64_t view = static_cast<uint64_t>(mTable.File.MapViewSize);
        uint64_t rowId = dblite::kFirstRowOffset;
        uint64_t previous = 0;
        if (h.tLastRowID != 0) {
            previous = h.tLastRowID;
            rowId = previous + dblite::kRowHeaderSize + mTable.File.GetRowHeader(previous)->uiRowFieldsSize;
            if (rowId % view == 0 || rowId / view != (rowId + size - 1) / view) {
                rowId = (rowId + view - 1) / view * view;
                previous = 0;
            }
        }
        if (previous != 0) mTable.File.GetRowHeader(previous)->uiNextRowOff = static_cast<uint16_t>(rowId - previous);
        dblite::TDBRowHeader* row = mTable.File.GetRowHeader(rowId);
        row->Status = status;
        row->DayStamp = mTable.DayStamp;
        row->LockId = 0;
        row->uiPrevRowOff = static_cast<uint16_t>(previous == 0 ? 0 : rowId - previous);
        row->uiNextRowOff = 0;
        row->uiRowFieldsSize = static_cast<uint16_t>(data.size());
        std::memcpy(row + 1, data.constData(), static_cast<size_t>(data.size()));
        if (h.tFirstRowID == 0) h.tFirstRowID = rowId;
        h.tLastRowID = rowId;
        h.tSearchRowID = rowId;
        if (status == dblite::kRowNormal) ++h.iRowCount;
        return rowId;
    }

private:
    TDBTable& mTable;
};

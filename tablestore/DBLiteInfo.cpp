// A table's own account of its condition, written to the log at every opening and shown in
// the detailed form on request. It only reads: the header block and walks over the rows,
// under the read side of the table's lock so that the counts agree with one another.
#include "foundation/Charcrypt.h"
#include "tablestore/DBLite.h"
#include "tablestore/DBLiteWalk.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <shared_mutex>

using namespace dblite;

namespace {

// Eight digits is the least width, not a limit: 0x1A40 gives 00001A40, while a value above
// FFFFFFFF prints longer. The upper-casing touches the digits alone, since callers put the 0x in
// front themselves.
QString Hex8(uint64_t value) { return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper(); }

// Column names are kept in their scrambled 8-bit form: a two-byte header, then the bytes.
QString ColumnNameText(const TDBColumnDesc& column)
{
    const std::string_view stored = column.Name;
    // Without both header bytes there is no length to read, and the size less 2 in the next check
    // would wrap around to a huge number.
    if (stored.size() < 2) return QString();
    const auto* bytes = reinterpret_cast<const uint8_t*>(stored.data());
    // The two header bytes XORed give the name's length: 0x41 and 0x44 give 5, so at least 7
    // stored bytes are needed. The decoder gets a bare pointer and cannot see where the stored
    // bytes end, so the length is checked here first.
    if (static_cast<size_t>(bytes[0] ^ bytes[1]) > stored.size() - 2) return QString();
    return QString::fromUtf8(CharCryptDecode(bytes));
}

} // namespace

// showNone matters only for a column without an index, where it chooses between a text and an
// empty string. A kind outside the listed ones gets a text too, so a damaged column description
// still shows in the log.
QString TDBTable::GetIndexKindText(const TDBColumnDesc& column, TDBShowNone showNone)
{
    switch (column.IndexKind) {
    case ikNone:
        return showNone == TDBShowNone::Yes ? QStringLiteral("Index none") : QString();
    case ikBTreeUnique:
        return QStringLiteral("Index BTree unique");
    case ikBTreeUniqueT2:
        return QStringLiteral("Index BTree unique T2");
    case ikBTreeNonUnique:
        return QStringLiteral("Index BTree non unique");
    case ikStdUnique:
        return QStringLiteral("Index std unique");
    case ikStdNonUnique:
        return QStringLiteral("Index std non unique");
    default:
        return QStringLiteral("Unexpected case!");
    }
}

// Takes no lock itself: GetInfoText calls it while holding the read side. With no normal row,
// smallest stays at INT32_MAX while mean and largest are 0.
void TDBTable::GetRowSizeStats(int32_t& smallest, int32_t& mean, int32_t& largest)
{
    smallest = INT32_MAX;
    largest = 0;
    int64_t sum = 0;
    int64_t rows = 0;
    TDBRowWalk walk(*this);
    while (const TDBRowHeader* row = walk.Next()) {
        if (row->Status != kRowNormal) continue;
        // The size is what the row uses, header and fields, not the distance to the next row, so
        // slack behind a row is left out.
        const int32_t size = static_cast<int32_t>(kRowHeaderSize) + row->uiRowFieldsSize;
        smallest = std::min(smallest, size);
        largest = std::max(largest, size);
        sum += size;
        ++rows;
    }
    // The sum is kept in 64 bits because many rows together can pass the 32-bit range. The
    // division drops the fraction: sizes 40 and 45 give a mean of 42.
    mean = rows == 0 ? 0 : static_cast<int32_t>(sum / rows);
}

// Appends to lines and leaves what is already there. The rows are walked once for the counts, once
// more for the sizes in the detailed form, and a last time for the locks.
void TDBTable::GetInfoText(QStringList& lines, TDBInfoForm form)
{
    // One copy of the state serves both tests and the printed level. A closed or busy table
    // returns before the lock is taken or the header block is touched.
    const int32_t state = State;
    if (state == stClosed) {
        lines << QStringLiteral("Table closed!!!");
        return;
    }
    if (state == stBusy) {
        lines << QStringLiteral("Table busy!!!");
        return;
    }
    lines << QStringLiteral("Table opened Level ") + QString::number(state);

    // Held to the end of the method, so the header's fields and all the walks describe the same
    // moment.
    std::shared_lock<TRMWLockEx2> reading(Lock);
    const bool compact = form == TDBInfoForm::Compact;
    const TDBLiteHeader& h = *File.pHeader;
    const uint64_t fileSize = File.MapSize;
    lines << (Lock.CaptureExclusiveWriteProcessID != 0 ? QStringLiteral("CaptureExclusiveWriteProcessID: ON")
                                                       : QStringLiteral("CaptureExclusiveWriteProcessID: OFF"));
    lines << QStringLiteral("Filesize: ") + QString::number(fileSize) + QStringLiteral(" bytes");

    uint64_t normalRows = 0;
    uint64_t linkRows = 0;
    uint64_t lastRowSlack = 0; // stays 0 when the walk cannot reach the last row
    {
        TDBRowWalk walk(*this);
        while (const TDBRowHeader* row = walk.Next()) {
            if (row->Status == kRowNormal) ++normalRows;
            else ++linkRows;
            if (walk.RowID() == h.tLastRowID) {
                const uint64_t used = kRowHeaderSize + uint64_t{row->uiRowFieldsSize};
                // An offset of 0 means that no row follows in this view, so the slack runs to the
                // view's end. A row at 0x1F00 using 0x60 bytes in a view ending at 0x2000 leaves
                // 0xA0, or 160 bytes.
                lastRowSlack = row->uiNextRowOff != 0 ? row->uiNextRowOff - used : walk.ViewEnd() - walk.RowID() - used;
            }
        }
    }
    // The header's count and the walked count should be equal; the exclamation marks make a
    // difference easy to find in the log.
    lines << QStringLiteral("# Row normal (Header/Count): ") + QString::number(h.iRowCount) + QLatin1Char('/') +
                 QString::number(normalRows) + (h.iRowCount != normalRows ? QStringLiteral(" !!!!!") : QString());
    lines << QStringLiteral("# Row link (Count): ") + QString::number(linkRows);

    if (compact) {
        lines << QStringLiteral("BFLS=") + Hex8(static_cast<uint64_t>(FirstRowOffset)) + Hex8(h.tFirstRowID) +
                     Hex8(h.tLastRowID) + Hex8(h.tSearchRowID);
    } else {
        int32_t smallest = 0, mean = 0, largest = 0;
        GetRowSizeStats(smallest, mean, largest);
        lines << QStringLiteral("Row Header size: ") + QString::number(kRowHeaderSize) + QStringLiteral(" bytes");
        lines << QStringLiteral("Row size (min/max): ") + QString::number(MinRowSize) + QLatin1Char('/') +
                     QString::number(MaxRowSize) + QStringLiteral(" bytes");
        lines << QStringLiteral("Row size (min/mean/max): ") + QString::number(smallest) + QLatin1Char('/') +
                     QString::number(mean) + QLatin1Char('/') + QString::number(largest) + QStringLiteral(" bytes");
        lines << QStringLiteral("BeginRows:    0x") + Hex8(static_cast<uint64_t>(FirstRowOffset));
        lines << QStringLiteral("First rowID:  0x") + Hex8(h.tFirstRowID);
        lines << QStringLiteral("Last rowID:   0x") + Hex8(h.tLastRowID);
        lines << QStringLiteral("Search rowID: 0x") + Hex8(h.tSearchRowID);
    }

    const auto viewSize = static_cast<uint64_t>(kMapViewSize);
    lines << QStringLiteral("# ExtendId: ") + QString::number(GetExtendId(fileSize));
    // The views are rounded up: a file of two and a half views counts as 3.
    lines << QStringLiteral("File size: ") + QString::number(fileSize) + QStringLiteral(" bytes. ") +
                 QString::number(fileSize / 1024) + QStringLiteral(" kb. (") +
                 QString::number((fileSize + viewSize - 1) / viewSize) + QStringLiteral(" MapViews)");

    // The sign of MaxRowSize is dropped, as the value serves as an unsigned divisor below.
    const auto m = static_cast<uint64_t>(std::abs(MaxRowSize));
    const auto first = static_cast<uint64_t>(FirstRowOffset);
    // Counts places of the largest row size up to and including the last row: first 1000, last
    // 4000 and size 1000 give 4. A last row ID of 0, as in an empty table, is below first and
    // gives 0 instead of wrapping around.
    const uint64_t placesToLast = h.tLastRowID < first ? 0 : (h.tLastRowID - first + m) / m;
    // Three rows in 4 places give 25%. Rows shorter than the largest size can outnumber the
    // places, 8 rows in 4 giving -100%, so the result is signed.
    const int64_t freeBetween = placesToLast == 0 ? 0
        : static_cast<int64_t>(100.0 * (1.0 - static_cast<double>(h.iRowCount) / static_cast<double>(placesToLast)));
    lines << QStringLiteral("Free place b/t rows: ") + QString::number(freeBetween) + QLatin1Char('%');

    // Without a last row, everything from the first row's place to the end of the file is free.
    const uint64_t freeAtEnd = h.tLastRowID != 0 ? lastRowSlack : fileSize - first;
    lines << QStringLiteral("Free place at end of file: ") + QString::number(freeAtEnd) + QStringLiteral(" bytes. (") +
                 QString::number(freeAtEnd / m) + QStringLiteral(" rows.)");

    if (!compact) {
        lines << QString() << QStringLiteral("Mapping:");
        lines << File.GetViewsText().split(QStringLiteral("\r\n"));
        lines << QString() << QStringLiteral("Index:");
        for (int32_t i = 0; i < ColumnCount; ++i) {
            const TDBColumnDesc& column = Columns[i];
            if (column.IndexKind == ikNone) continue;
            const TIndexCount count = IndexCount(i);
            QString line = QStringLiteral("Idx on FieldID:") + QString::number(i) + QStringLiteral(" \"") +
                           ColumnNameText(column) + QStringLiteral("\" ") + GetIndexKindText(column, TDBShowNone::Yes) +
                           QStringLiteral("# Keys=") + QString::number(count.Keys);
            // Just this kind shows a row count beside its keys; the others show keys alone.
            if (column.IndexKind == ikBTreeNonUnique) line += QStringLiteral(".  # Rows=") + QString::number(count.Rows);
            lines << line;
        }
    }
    lines << QString();

    uint64_t lockedRows = 0;
    // A fresh walk, since the first has run to its end. It counts a lock on a row of whatever
    // status, link rows included.
    TDBRowWalk walk(*this);
    while (const TDBRowHeader* row = walk.Next())
        if (row->LockId != 0) ++lockedRows;
    lines << (compact ? QStringLiteral("# LR=") : QStringLiteral("# locked rows=")) + QString::number(lockedRows);
}

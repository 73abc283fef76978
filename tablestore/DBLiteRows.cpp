// Rows of a table file: finding room, linking a new header into its view's chain, freeing and
// merging, growing the file, and the row operations that keep the indexes in step.
//
// Invariants kept here: a row never crosses its view; inside a view the rows are chained by
// 16-bit distances (a row's uiPrevRowOff equals the next offset of the row before it); two
// spans merge only while the merged distance stays below 65,536; iRowCount, tFirstRowID,
// tLastRowID and the search row are all 0 together, and only then; the file never grows past
// the format's 2 GiB.
//
// Locking: every change runs inside the caller's write passage (NewRow opens one and PostRow
// closes it); the finds and reads under the shared lock at least. A crash inside a passage
// leaves the header's ReadWrite flag at 'W', and the next opening refuses the file.
#include "tablestore/DBLite.h"

#include "platform/SysError.h"
#include "tablestore/DBLiteLog.h"
#include "tablestore/RowList.h"

#include <QtGlobal>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace dblite;

namespace {

TDBRowHeader* Header(uint8_t* row) { return reinterpret_cast<TDBRowHeader*>(row); }
const TDBRowHeader* Header(const uint8_t* row) { return reinterpret_cast<const TDBRowHeader*>(row); }

constexpr uint32_t kMergeLimit = 65536; // a chain distance is 16 bits

bool UniqueKind(uint32_t kind) { return kind == ikBTreeUnique || kind == ikBTreeUniqueT2 || kind == ikStdUnique; }

// Closes a write passage on the way out unless the work hands it on to the caller.
class TPassageCloser {
public:
    explicit TPassageCloser(TDBTable& table) : mTable(table) {}
    ~TPassageCloser()
    {
        if (mArmed) mTable.EndWritePassage();
    }
    void HandOn() { mArmed = false; }

private:
    TDBTable& mTable;
    bool mArmed = true;
};

} // namespace

uint64_t TDBTable::ViewEndOf(uint64_t rowId) const
{
    const auto view = static_cast<uint64_t>(File.MapViewSize);
    return std::min((rowId / view + 1) * view, File.MapSize);
}

uint64_t TDBTable::FirstRowPositionOf(uint64_t rowId) const
{
    const auto view = static_cast<uint64_t>(File.MapViewSize);
    return rowId < view ? static_cast<uint64_t>(FirstRowOffset) : rowId / view * view;
}

int64_t TDBTable::GetRowSlack(const uint8_t* row) const
{
    const TDBRowHeader* h = Header(row);
    const int64_t used = kRowHeaderSize + h->uiRowFieldsSize;
    if (h->uiNextRowOff != 0) return int64_t(h->uiNextRowOff) - used;
    const uint64_t rowId = File.GetRowID(row);
    return static_cast<int64_t>(ViewEndOf(rowId) - rowId) - used;
}

int64_t TDBTable::GetFreeRowSpan(const uint8_t* row) const
{
    const TDBRowHeader* h = Header(row);
    if (h->uiNextRowOff != 0) return h->uiNextRowOff;
    const uint64_t rowId = File.GetRowID(row);
    return static_cast<int64_t>(ViewEndOf(rowId) - rowId);
}

int32_t TDBTable::ExtendFile()
{
    const uint64_t before = File.MapSize;
    const QString table = QStringLiteral("Table=") + Name;
    DBLITE_LOG("ExtendFile", QStringLiteral("Extending table Begin"), llInfo,
               table + QStringLiteral(".  Prev file size=") + QString::number(before) +
                   QStringLiteral(" bytes.  PrevExtendId=") + QString::number(GetExtendId(before)));
    // The mapping and the indexes keep offsets in 31 bits: the last step stops at the limit.
    const uint64_t size = std::min<uint64_t>(CalcFileSize(), kMaxFileSize);
    if (size <= before) {
        const int32_t error = syserr::FromErrno(EFBIG);
        DBLiteLog(__LINE__, "ExtendFile", QStringLiteral("Extending table refused: the file is at its largest size"),
                  llError, table, error);
        return error;
    }
    File.ExtendTable(size);
    DBLITE_LOG("ExtendFile", QStringLiteral("Extending table End"), llInfo,
               table + QStringLiteral(".  New file size=") + QString::number(size) +
                   QStringLiteral(" bytes.  NewExtendId=") + QString::number(GetExtendId(size)));
    return 0;
}

int32_t TDBTable::AllocRow(uint64_t& previousRow, uint64_t& newRow, char& kind, uint32_t needed)
{
    for (;;) {
        TDBLiteHeader& h = *File.pHeader; // moves with every growth
        if (h.iRowCount == 0) {
            // The low 32 bits of the size, as the file layer counts.
            if (int64_t(uint32_t(File.MapSize)) - FirstRowOffset < int64_t(needed)) {
                if (const int32_t refused = ExtendFile()) return refused;
                continue;
            }
            previousRow = 0;
            newRow = static_cast<uint64_t>(FirstRowOffset);
            kind = kPlaceNew;
            h.tFirstRowID = newRow;
            h.tSearchRowID = newRow;
            break;
        }
        const uint64_t last = h.tLastRowID;
        uint64_t start = ReuseFreeSpace ? h.tSearchRowID : last;
        if (start < static_cast<uint64_t>(FirstRowOffset) || start > last) start = h.tFirstRowID;

        bool found = false;
        uint64_t rowId = start;
        File.PrepareWrite(start, needed);
        for (uint8_t* row = File.GetRowPtr(start); row; row = File.NextRow(row, true)) {
            rowId = File.GetRowID(row);
            const TDBRowHeader* r = Header(row);
            if (r->Status == kRowLink && GetFreeRowSpan(row) >= needed) {
                kind = kPlaceLink;
                previousRow = r->uiPrevRowOff != 0 ? rowId - r->uiPrevRowOff : 0;
                newRow = rowId;
                found = true;
                break;
            }
            if (r->Status == kRowNormal && GetRowSlack(row) >= needed) {
                kind = kPlaceNew;
                previousRow = rowId;
                newRow = rowId + kRowHeaderSize + r->uiRowFieldsSize;
                found = true;
                break;
            }
            if (rowId == last) break;
        }
        if (!found) {
            // Views are entered only at their first byte, and only one that holds the row.
            const auto view = static_cast<uint64_t>(File.MapViewSize);
            const uint64_t following = (rowId / view + 1) * view;
            if (following < File.MapSize && ViewEndOf(following) - following >= needed) {
                previousRow = 0;
                newRow = following;
                kind = kPlaceNew;
                found = true;
            }
        }
        if (found) break;
        if (const int32_t refused = ExtendFile()) return refused;
        File.pHeader->tSearchRowID = File.pHeader->tLastRowID;
    }
    if (ReuseFreeSpace) File.pHeader->tSearchRowID = newRow;
    return 0;
}

void TDBTable::LinkNewRow(uint64_t previousRow, uint64_t newRow)
{
    TDBLiteHeader& h = *File.pHeader;
    ++h.iRowCount;
    h.tSearchRowID = newRow;
    uint8_t* row = File.GetRowPtr(newRow);
    TDBRowHeader* n = Header(row);
    if (previousRow != 0) {
        const auto back = static_cast<uint16_t>(newRow - previousRow); // same view: both are there
        TDBRowHeader* p = Header(row - back);
        const uint16_t oldNext = p->uiNextRowOff;
        n->uiPrevRowOff = back;
        p->uiNextRowOff = back;
        n->uiNextRowOff = 0;
        if (oldNext != 0) {
            const auto ahead = static_cast<uint16_t>(previousRow + oldNext - newRow);
            n->uiNextRowOff = ahead;
            Header(row + ahead)->uiPrevRowOff = ahead;
        }
    } else {
        n->uiPrevRowOff = 0;
        n->uiNextRowOff = 0;
    }
    if (h.iRowCount == 1 || h.tLastRowID < newRow) h.tLastRowID = newRow;

    // A free row right behind the new one joins the new row's span while the distance fits.
    if (n->uiNextRowOff != 0) {
        uint8_t* following = row + n->uiNextRowOff;
        const TDBRowHeader* f = Header(following);
        if (f->Status == kRowLink && uint32_t(f->uiPrevRowOff) + f->uiNextRowOff <= kMergeLimit) FreeRow(following);
    }
}

void TDBTable::FreeRow(uint8_t* row)
{
    TDBLiteHeader& h = *File.pHeader;
    TDBRowHeader* r = Header(row);
    const bool normal = r->Status == kRowNormal;
    // Only a live row can be the table's last one; a link row absorbed never empties it.
    if (normal && h.iRowCount == 1) {
        h.iRowCount = 0;
        h.tFirstRowID = 0;
        h.tLastRowID = 0;
        h.tSearchRowID = 0;
        return;
    }
    const uint64_t rowId = File.GetRowID(row);
    const uint16_t back = r->uiPrevRowOff;
    const uint16_t next = r->uiNextRowOff;
    const uint64_t before = back != 0 ? rowId - back : FirstRowPositionOf(rowId);
    if (rowId <= h.tSearchRowID) h.tSearchRowID = before;
    if (rowId == h.tLastRowID) h.tLastRowID = before;

    if (back != 0 && next == 0) {
        r->Status = kRowDead;
        Header(row - back)->uiNextRowOff = 0;
    } else if (back != 0 && uint32_t(back) + next < kMergeLimit) {
        const auto merged = static_cast<uint16_t>(back + next);
        r->Status = kRowDead;
        Header(row - back)->uiNextRowOff = merged;
        Header(row + next)->uiPrevRowOff = merged;
    } else if (!normal) {
        return;
    } else {
        r->Status = kRowLink;
        if (back == 0) r->uiRowFieldsSize = 0;
    }
    if (normal) --h.iRowCount;
}

int32_t TDBTable::SettleDataLength(int32_t length) const
{
    const int32_t full = std::abs(DataSize);
    const int32_t settled = length == 0 ? full : length < 0 ? full - std::abs(length) : length;
    if (settled < 0 || settled > int32_t(kMaxRowSize - kRowHeaderSize)) return -1;
    return settled;
}

uint8_t* TDBTable::PlaceRow(int32_t length, TDBLockForCaller lock)
{
    uint64_t previousRow = 0;
    uint64_t newRow = 0;
    char kind = kPlaceNew;
    if (AllocRow(previousRow, newRow, kind, uint32_t(length) + kRowHeaderSize) != 0) return nullptr;
    File.PrepareWrite(newRow, uint32_t(length) + kRowHeaderSize);
    if (kind == kPlaceLink)
        ++File.pHeader->iRowCount; // it sits in the chain already
    else
        LinkNewRow(previousRow, newRow);
    uint8_t* row = File.GetRowPtr(newRow);
    TDBRowHeader* r = Header(row);
    r->Status = kRowNormal;
    r->DayStamp = DayStamp;
    r->LockId = lock == TDBLockForCaller::Yes ? DBLiteWorkerToken() : 0;
    r->uiRowFieldsSize = static_cast<uint16_t>(length);
    return row;
}

uint8_t* TDBTable::EnterIndexesOrFree(uint8_t* row)
{
    const int32_t refused = IndexInsertRow(row, -1);
    if (refused == -1) return row;
    IndexRemoveRowBefore(row, refused);
    FreeRow(row);
    return nullptr;
}

uint8_t* TDBTable::InsertRow(const void* data, int32_t length, TDBLockForCaller lock)
{
    const int32_t settled = SettleDataLength(length);
    if (settled < 0) return nullptr;
    uint8_t* row = PlaceRow(settled, lock);
    if (!row) return nullptr;
    WriteRowData(row, data, uint32_t(settled), TDBFillSequences::Yes);
    return EnterIndexesOrFree(row);
}

uint8_t* TDBTable::NewRow(int32_t length, TDBLockForCaller lock)
{
    const int32_t settled = SettleDataLength(length);
    if (settled < 0) return nullptr;
    BeginWritePassage();
    TPassageCloser closer(*this);
    uint8_t* row = PlaceRow(settled, lock);
    if (row) closer.HandOn(); // PostRow closes it
    return row;
}

bool TDBTable::PostRow(uint8_t* row)
{
    TPassageCloser closer(*this);
    return EnterIndexesOrFree(row) == nullptr;
}

uint64_t TDBTable::UniqueKeyOwner(int32_t column, const uint8_t* field) const
{
    const uint16_t type = Columns[column].Type;
    if (type == dbtKey128) {
        TIndexKey128 key;
        std::memcpy(&key.Lo, field, 8);
        std::memcpy(&key.Hi, field + 8, 8);
        return IndexLookup2(column, key).Row;
    }
    if (type == dbtKey256) return IndexLookupWide(column, field).Row;
    if (TypeClass(type) != kClassNumber) return 0;
    const int width = TypeWidth(type);
    if (width != 1 && width != 2 && width != 4 && width != 8) return 0;
    uint64_t key = 0;
    std::memcpy(&key, field, size_t(width));
    return IndexLookup(column, key).Row;
}

bool TDBTable::UpdateRow(uint8_t* row, const void* data)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint64_t rowId = File.GetRowID(row);
    for (int32_t c = 0; c < ColumnCount; ++c) {
        if (!UniqueKind(Columns[c].IndexKind) || ColumnOffsets[c] < 0) continue;
        const uint64_t owner = UniqueKeyOwner(c, bytes + ColumnOffsets[c] - kRowHeaderSize);
        if (owner != 0 && owner != rowId) return false;
    }
    IndexRemoveRow(row, -1);
    // Never past the row's own data: a shorter row of a table with variable columns would
    // otherwise overwrite the row after it.
    const uint32_t length = std::min<uint32_t>(uint32_t(std::abs(DataSize)), Header(row)->uiRowFieldsSize);
    std::memcpy(row + kRowHeaderSize, bytes, length);
    IndexInsertRow(row, -1);
    return true;
}

void TDBTable::DeleteRow(uint64_t rowId)
{
    uint8_t* row = File.GetRowPtr(rowId);
    if (Header(row)->LockId != 0) return; // a worker holds it: it survives its key
    IndexRemoveRow(row, -1);
    FreeRow(row);
}

int64_t TDBTable::DeleteRowsByKey(int32_t column, uint64_t key)
{
    if (column < 0 || column >= ColumnCount) return 0;
    // The rows are listed first: each deletion changes the chains and the key's row list.
    std::vector<uint64_t> rows;
    switch (Columns[column].IndexKind) {
    case ikNone:
        for (uint8_t* row = FindRowScan(column, key); row; row = FindRowScan(column, key, row))
            rows.push_back(File.GetRowID(row));
        break;
    case ikBTreeUnique:
        if (const uint32_t owner = IndexLookup(column, key).Row) rows.push_back(owner);
        break;
    case ikBTreeUniqueT2:
        for (uint8_t* row = FindNextT2(column, key, nullptr); row; row = FindNextT2(column, key, row))
            rows.push_back(File.GetRowID(row));
        break;
    case ikBTreeNonUnique:
        if (const TRowList* list = IndexLookup(column, key).List) rows.assign(list->Items, list->Items + list->Count);
        break;
    default:
        return 0;
    }
    for (const uint64_t rowId : rows) DeleteRow(rowId);
    return static_cast<int64_t>(rows.size());
}

uint8_t* TDBTable::FindRowScan(int32_t column, uint64_t key, uint8_t* after)
{
    const TDBLiteHeader& h = *File.pHeader;
    uint8_t* row = nullptr;
    if (after) {
        // Nothing behind the last row belongs to the table, even when a chain runs on.
        if (File.GetRowID(after) == h.tLastRowID) return nullptr;
        row = File.NextRow(after, true);
    } else if (h.tFirstRowID != 0) {
        row = File.GetRowPtr(h.tFirstRowID);
    }
    for (; row; row = File.NextRow(row, true)) {
        if (Header(row)->Status == kRowNormal && GetFieldInt64(row, column) == key) return row;
        if (File.GetRowID(row) == h.tLastRowID) return nullptr;
    }
    return nullptr;
}

void TDBTable::ReadRowData(const uint8_t* row, void* buffer, uint32_t length) const
{
    if (!row) return;
    std::memcpy(buffer, row + kRowHeaderSize, length != 0 ? length : Header(row)->uiRowFieldsSize);
}

void TDBTable::WriteRowData(uint8_t* row, const void* data, uint32_t length, TDBFillSequences fill)
{
    if (!row) return;
    if (data && length != 0) std::memcpy(row + kRowHeaderSize, data, length);
    if (fill == TDBFillSequences::No) return;
    for (int32_t c = 0; c < ColumnCount; ++c) WriteNextSequence(row, c);
}

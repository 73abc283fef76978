#include "scan/TableItemRowStore.h"

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/ReadPause.h"
#include "tablestore/DBLite.h"
#include "tablestore/RowList.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>

using namespace dblite;

namespace {

constexpr int32_t kKeyColumn = 0;       // TF: the path hash; the others: the file id
constexpr int32_t kFirstTextColumn = 6; // TM: camera model, serial, title, album, artist
constexpr int32_t kTextColumns = 5;

// The brackets the calling thread holds, per table; a table leaves the list at its outermost Leave.
struct THold {
    const TDBTable* Table;
    int32_t Depth;
    bool Write;
};
thread_local std::vector<THold> tHolds;

THold* HoldOf(const TDBTable& table)
{
    for (THold& hold : tHolds)
        if (hold.Table == &table) return &hold;
    return nullptr;
}

[[maybe_unused]] bool Holds(const TDBTable& table, bool write)
{
    const THold* hold = HoldOf(table);
    return hold && (hold->Write || !write);
}

const TDBRowHeader* Header(const uint8_t* row) { return reinterpret_cast<const TDBRowHeader*>(row); }

uint8_t* LiveRow(TDBTable& table, uint64_t rowId)
{
    uint8_t* row = table.File.GetRowPtr(rowId);
    Q_ASSERT(row && Header(row)->Status == kRowNormal);
    return row;
}

// A number column's low bytes in a row's data.
void PutNumber(const TDBTable& table, uint8_t* data, int32_t column, uint64_t value)
{
    const TDBColumnDesc& c = table.Columns[column];
    Q_ASSERT(TypeClass(c.Type) == kClassNumber && table.ColumnOffsets[column] >= 0);
    std::memcpy(data + table.ColumnOffsets[column] - kRowHeaderSize, &value, TypeWidth(c.Type));
}

// The code units that a text column keeps of a text, as the table writes it.
qsizetype KeptUnits(const TDBColumnDesc& column, const QString& text)
{
    return std::min<qsizetype>(text.size(), std::max<qsizetype>(0, qsizetype(column.Size) / 2 - 1));
}

// A row inserted, or null when the key is taken or the table could not grow. A full disk
// reaches the table as an error of the system: it is logged here and the item goes without
// its row, as at the file's largest size.
template <class F>
uint8_t* InsertOrNull(F&& insert)
{
    try {
        return insert();
    } catch (const ExceptionEx& e) {
        LogWriteException(e);
        return nullptr;
    }
}

} // namespace

TTableItemRowStore::TTableItemRowStore(TDBTable& tf, TDBTable& tish, TDBTable& tvsh, TDBTable& tash, TDBTable& tm)
    : mTables{&tf, &tish, &tvsh, &tash, &tm}
{
    Q_ASSERT(tf.DataSize == int32_t(kFileRowSize) && tf.ColumnCount == fcFileColumnCount);
    Q_ASSERT(tish.ColumnCount == 3 && tvsh.ColumnCount == 6 && tash.ColumnCount == 2 && tm.ColumnCount == 11);
    Q_ASSERT(tm.FirstVarColumn == kFirstTextColumn);
}

void TTableItemRowStore::RegisterThread()
{
    for (TDBTable* table : mTables) table->RegisterThread(0);
}

void TTableItemRowStore::UnregisterThread()
{
    for (TDBTable* table : mTables) table->UnregisterThread(0);
}

void TTableItemRowStore::Enter(TItemTable which, bool write)
{
    TDBTable& table = Table(which);
    if (THold* hold = HoldOf(table)) {
        // Taking the write side under the read side would wait for itself.
        Q_ASSERT(hold->Write || !write);
        ++hold->Depth;
        return;
    }
    if (write)
        table.BeginWritePassage();
    else
        table.Lock.BeginRead();
    tHolds.push_back({&table, 1, write});
}

void TTableItemRowStore::Leave(TItemTable which, bool)
{
    TDBTable& table = Table(which);
    THold* hold = HoldOf(table);
    Q_ASSERT(hold);
    if (!hold || --hold->Depth > 0) return;
    const bool write = hold->Write;
    tHolds.erase(tHolds.begin() + (hold - tHolds.data()));
    if (write)
        table.EndWritePassage();
    else
        table.Lock.EndRead();
}

uint64_t TTableItemRowStore::FindFileRow(const TPathHash& key)
{
    TDBTable& tf = Table(TItemTable::TF);
    Q_ASSERT(Holds(tf, false));
    TIndexKey128 wide;
    std::memcpy(&wide.Lo, key.data(), 8);
    std::memcpy(&wide.Hi, key.data() + 8, 8);
    return tf.IndexLookup2(kKeyColumn, wide).Row;
}

bool TTableItemRowStore::IsFileRowHeldByOther(uint64_t rowId)
{
    TDBTable& tf = Table(TItemTable::TF);
    Q_ASSERT(Holds(tf, false));
    const uint32_t holder = Header(LiveRow(tf, rowId))->LockId;
    return holder != 0 && holder != DBLiteWorkerToken();
}

void TTableItemRowStore::ReadFileRow(uint64_t rowId, void* data)
{
    TDBTable& tf = Table(TItemTable::TF);
    Q_ASSERT(Holds(tf, false));
    tf.ReadRowData(LiveRow(tf, rowId), data, kFileRowSize);
}

uint64_t TTableItemRowStore::InsertFileRow(const void* data, bool lockForCaller)
{
    TDBTable& tf = Table(TItemTable::TF);
    Q_ASSERT(Holds(tf, true));
    const uint8_t* row = InsertOrNull([&] {
        return tf.InsertRow(data, int32_t(kFileRowSize), lockForCaller ? TDBLockForCaller::Yes : TDBLockForCaller::No);
    });
    return row ? tf.File.GetRowID(row) : 0;
}

void TTableItemRowStore::WriteFileRow(uint64_t rowId, const void* data)
{
    TDBTable& tf = Table(TItemTable::TF);
    Q_ASSERT(Holds(tf, true));
    // Through the indexes: checksum 2 may change with the rest of the row.
    [[maybe_unused]] const bool written = tf.UpdateRow(LiveRow(tf, rowId), data);
    Q_ASSERT(written); // the row keeps its own key
}

void TTableItemRowStore::WriteFileColumn(uint64_t rowId, int32_t column, const void* value, uint32_t width)
{
    TDBTable& tf = Table(TItemTable::TF);
    Q_ASSERT(Holds(tf, true));
    // The key is never rewritten alone, and the file id keeps its sequence's value.
    Q_ASSERT(column > kKeyColumn && column < tf.ColumnCount && width <= tf.Columns[column].Size);
    uint8_t* row = LiveRow(tf, rowId);
    if (tf.Columns[column].IndexKind == ikNone) {
        std::memcpy(tf.GetFieldPtr(row, column), value, width);
        return;
    }
    uint64_t number = 0;
    std::memcpy(&number, value, std::min<size_t>(width, sizeof number));
    tf.UpdateFieldInt(row, column, int64_t(number));
}

std::vector<uint64_t> TTableItemRowStore::FindFileRowsByChecksum2(uint64_t checksum2)
{
    TDBTable& tf = Table(TItemTable::TF);
    Q_ASSERT(Holds(tf, false));
    const TRowList* list = tf.IndexLookup(fcChecksum2, checksum2).List;
    if (!list) return {};
    return std::vector<uint64_t>(list->Items, list->Items + list->Count);
}

void TTableItemRowStore::LockFileRow(uint64_t rowId)
{
    TDBTable& tf = Table(TItemTable::TF);
    Q_ASSERT(!HoldOf(tf)); // the lock takes the table's lock itself
    tf.LockRow(rowId, 0);
}

bool TTableItemRowStore::LockFileRowOrStop(uint64_t rowId, const std::atomic<uint8_t>* stop)
{
    TDBTable& tf = Table(TItemTable::TF);
    Q_ASSERT(!HoldOf(tf));
    if (!stop) return tf.LockRow(rowId, 0);
    // The holder may be paused within its read: the waiter pauses too rather than hold the pause up.
    return tf.LockRow(rowId, 0, [stop] {
        ReadPausePoint();
        return stop->load() != 0;
    });
}

void TTableItemRowStore::HoldRows(bool hold)
{
    for (TDBTable* table : mTables) table->ItemHolders.fetch_add(hold ? 1 : -1);
}

void TTableItemRowStore::UnlockFileRow(uint64_t rowId)
{
    TDBTable& tf = Table(TItemTable::TF);
    Q_ASSERT(!HoldOf(tf));
    tf.UnlockRow(rowId);
}

std::vector<TDependentRow> TTableItemRowStore::ReadDependentRows(TItemTable which, uint32_t fileId, int32_t limit)
{
    TDBTable& table = Table(which);
    Q_ASSERT(Holds(table, false));
    std::vector<TDependentRow> rows;
    for (uint8_t* row = nullptr; int32_t(rows.size()) < limit;) {
        row = table.FindNextT2(kKeyColumn, fileId, row);
        if (!row) break;
        TDependentRow values(size_t(table.ColumnCount - 1));
        for (int32_t c = 1; c < table.ColumnCount; ++c) values[size_t(c - 1)] = table.GetFieldInt64(row, c);
        rows.push_back(std::move(values));
    }
    return rows;
}

void TTableItemRowStore::InsertDependentRows(TItemTable which, uint32_t fileId, const std::vector<TDependentRow>& rows)
{
    TDBTable& table = Table(which);
    Q_ASSERT(Holds(table, true) && table.DataSize > 0);
    std::vector<uint8_t> data(size_t(table.DataSize));
    for (const TDependentRow& row : rows) {
        std::fill(data.begin(), data.end(), uint8_t(0));
        PutNumber(table, data.data(), kKeyColumn, fileId);
        const int32_t columns = std::min<int32_t>(table.ColumnCount - 1, int32_t(row.size()));
        for (int32_t c = 0; c < columns; ++c) PutNumber(table, data.data(), c + 1, row[size_t(c)]);
        // A refused growth is logged; a short run reads back as too few rows.
        if (!InsertOrNull([&] { return table.InsertRow(data.data(), table.DataSize); })) return;
    }
}

void TTableItemRowStore::DeleteDependentRows(TItemTable which, uint32_t fileId)
{
    TDBTable& table = Table(which);
    Q_ASSERT(Holds(table, true));
    table.DeleteRowsByKey(kKeyColumn, fileId);
}

bool TTableItemRowStore::ReadMediaInfoRow(uint32_t fileId, TMediaInfoRow& record)
{
    TDBTable& tm = Table(TItemTable::TM);
    Q_ASSERT(Holds(tm, false));
    const uint8_t* row = tm.FindUnique(kKeyColumn, fileId);
    if (!row) return false;
    record.FileId = uint32_t(tm.GetFieldInt64(row, 0));
    record.CaptureTime = int32_t(uint32_t(tm.GetFieldInt64(row, 1)));
    std::memcpy(&record.Latitude, tm.GetFieldPtr(row, 2), sizeof record.Latitude);
    std::memcpy(&record.Longitude, tm.GetFieldPtr(row, 3), sizeof record.Longitude);
    record.Altitude = int16_t(uint16_t(tm.GetFieldInt64(row, 4)));
    record.Spare = uint16_t(tm.GetFieldInt64(row, 5));
    const uint8_t* position = nullptr;
    for (QString* text : {&record.CameraModel, &record.CameraSerial, &record.Title, &record.Album, &record.Artist})
        *text = tm.GetFieldText(row, &position, int32_t(kFirstTextColumn + (text - &record.CameraModel)));
    return true;
}

bool TTableItemRowStore::InsertMediaInfoRow(const TMediaInfoRow& record)
{
    TDBTable& tm = Table(TItemTable::TM);
    TRowBracket bracket(*this, TItemTable::TM, true);
    const QString* texts[kTextColumns] = {&record.CameraModel, &record.CameraSerial, &record.Title, &record.Album,
                                          &record.Artist};
    // The fixed block, then per text a one-byte prefix, its code units and a terminator.
    const int32_t fixed = tm.ColumnOffsets[kFirstTextColumn] - int32_t(kRowHeaderSize);
    int32_t length = fixed;
    for (int32_t i = 0; i < kTextColumns; ++i)
        length += 1 + 2 * int32_t(KeptUnits(tm.Columns[kFirstTextColumn + i], *texts[i]) + 1);
    std::vector<uint8_t> data(size_t(length), 0);
    PutNumber(tm, data.data(), 0, record.FileId);
    PutNumber(tm, data.data(), 1, uint32_t(record.CaptureTime));
    std::memcpy(data.data() + tm.ColumnOffsets[2] - kRowHeaderSize, &record.Latitude, sizeof record.Latitude);
    std::memcpy(data.data() + tm.ColumnOffsets[3] - kRowHeaderSize, &record.Longitude, sizeof record.Longitude);
    PutNumber(tm, data.data(), 4, uint16_t(record.Altitude));
    PutNumber(tm, data.data(), 5, record.Spare);
    // The texts go in after the file id has been indexed: a taken id leaves nothing behind.
    uint8_t* row = InsertOrNull([&] { return tm.InsertRow(data.data(), length); });
    if (!row) return false;
    uint8_t* position = nullptr;
    for (int32_t i = 0; i < kTextColumns; ++i) tm.SetFieldText(row, position, kFirstTextColumn + i, *texts[i]);
    Q_ASSERT(position == row + kRowHeaderSize + length);
    return true;
}

void TTableItemRowStore::DeleteMediaInfoRow(uint32_t fileId)
{
    TDBTable& tm = Table(TItemTable::TM);
    Q_ASSERT(Holds(tm, true));
    tm.DeleteRowsByKey(kKeyColumn, fileId);
}

// The purge of old rows: a data table just opened at level 2, before its opening thread
// reports it, frees every unlocked live row written the purge limit or more days before the
// run's day. A row's age counts from its insertion and is never renewed; a row from a later
// day (the clock put back) stays.
//
// The whole purge is one write passage, so a crash in the middle leaves the file flagged and
// the next opening restores it from the backup, taken before the purge.
#include "tablestore/DBLite.h"

#include "foundation/Logs.h"

using namespace dblite;

namespace {

const QString kSource = QStringLiteral("DBLiteDesc");
const QString kFunction = QStringLiteral("DeleteRowsTooOld");

void Log(int32_t line, const QString& message, const QString& detail)
{
    if (auto logs = GetLogs()) logs->Log(kSource, line, kFunction, message, llInit, detail, -1);
}

} // namespace

uint64_t TDBTable::FollowingRowID(uint64_t rowId, uint64_t last)
{
    if (rowId == last) return 0;
    const uint16_t next = File.GetRowHeader(rowId)->uiNextRowOff;
    if (next != 0) return rowId + next;
    const auto viewSize = static_cast<uint64_t>(File.MapViewSize);
    const uint64_t following = (rowId / viewSize + 1) * viewSize;
    return following < File.MapSize ? following : 0;
}

int64_t TDBTable::DeleteRowsOlderThan(int32_t limitDays)
{
    TDBLiteHeader& h = *File.pHeader;
    if (h.tFirstRowID == 0) return 0;
    // Freeing the last row moves the header's last row back: the walk keeps where it was.
    const uint64_t last = h.tLastRowID;
    int64_t count = 0;
    for (uint64_t rowId = h.tFirstRowID; rowId != 0 && h.iRowCount != 0;) {
        // The successor first: freeing may merge this row into the one before it.
        const uint64_t next = FollowingRowID(rowId, last);
        auto* row = reinterpret_cast<TDBRowHeader*>(File.GetRowPtr(rowId));
        const int32_t age = int32_t(DayStamp) - int32_t(row->DayStamp);
        if (row->Status == kRowNormal && age >= limitDays) {
            ++count;
            if (row->LockId == 0) {
                IndexRemoveRow(reinterpret_cast<uint8_t*>(row), -1);
                FreeRow(reinterpret_cast<uint8_t*>(row));
            }
        }
        rowId = next;
    }
    return count;
}

void DeleteRowsTooOld(TDBTable& table, int32_t purgeAgeDays)
{
    // 0: not due in this run. A negative age, from a damaged setting, would purge every row.
    if (purgeAgeDays <= 0) return;
    Log(__LINE__, QStringLiteral("DBLite:Delete Rows Too Old. Begin."), QStringLiteral("Table=") + table.Name);
    int64_t count = 0;
    {
        TDBWritePassage passage(table);
        count = table.DeleteRowsOlderThan(purgeAgeDays);
    }
    Log(__LINE__, QStringLiteral("DBLite:Delete Rows Too Old. Finished."),
        QStringLiteral("Table=") + table.Name + QLatin1Char(' ') + QString::number(count) +
            QStringLiteral(" rows deleted"));
}

TDBUpkeep StoreUpkeep()
{
    TDBUpkeep upkeep;
    upkeep.DeleteRowsTooOld = &DeleteRowsTooOld;
    upkeep.Compact = +[](TDBTable& table, TDBRebuildIndexes rebuild) { return table.Compact(rebuild); };
    return upkeep;
}

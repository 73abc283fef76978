// The integrity walk run when a table is opened, after its header passed: the row pointers of
// the header block, the ReadWrite flag, and every row that the walk reaches. The first fault
// is logged and fails the opening (6); the only repair is clearing the row locks that an
// earlier run left behind. Runs on the opening thread before any other thread uses the table.
#include "tablestore/DBLite.h"
#include "tablestore/DBLiteLog.h"
#include "tablestore/DBLiteWalk.h"

using namespace dblite;

namespace {

int32_t Fault(const TDBTable& table, const char* message)
{
    DBLITE_LOG("CheckTableIntegrity", QString::fromLatin1(message), llError, QStringLiteral("Table: ") + table.Name);
    return 6;
}

constexpr const char* kRowError = "DBLite integrity error: row integrity error.";

} // namespace

int32_t CheckTableIntegrity(TDBTable& table)
{
    Q_ASSERT(table.File.pHeader);
    const TDBLiteHeader& h = *table.File.pHeader;
    const uint64_t fileSize = table.File.MapSize;
    if (h.tLastRowID < h.tFirstRowID) return Fault(table, "DBLite integrity error: First row > Last row.");
    if (fileSize < h.tFirstRowID) return Fault(table, "DBLite integrity error: First row out of DB file.");
    if (fileSize < h.tLastRowID) return Fault(table, "DBLite integrity error: Last row out of DB file.");
    if (h.tLastRowID < h.tSearchRowID) return Fault(table, "DBLite integrity error: Search row > Last row.");
    if (*reinterpret_cast<const uint8_t*>(&h.ReadWrite) != kReadWriteIdle)
        return Fault(table, "DBLite integrity error: ReadWrite flag set to Write! Expected Read.");

    uint64_t normalRows = 0;
    if (h.tFirstRowID == 0) {
        // No rows: the other pointers go to 0 with the first.
        if (h.tLastRowID != 0 || h.tSearchRowID != 0) return Fault(table, kRowError);
    } else {
        TDBRowWalk walk(table);
        while (TDBRowHeader* row = walk.Next()) {
            if (row->LockId != 0) {
                row->LockId = 0; // the thread that held it belonged to an earlier run
                DBLITE_LOG("CheckTableIntegrity", QStringLiteral("Row unlocked opening table."), llWarning,
                           QStringLiteral("Table: ") + table.Name + QStringLiteral("RowId=0x") +
                               QString::number(walk.RowID(), 16).toUpper());
            }
            if (row->Status != kRowNormal) continue;
            ++normalRows;
            // The length prefixes of a normal row lay its fields out inside its data; a row
            // made longer than its fields keeps the rest unused.
            if (table.FirstVarColumn >= 0 &&
                table.VarFieldsEnd(reinterpret_cast<const uint8_t*>(row), table.ColumnCount) < 0)
                return Fault(table, kRowError);
        }
        switch (walk.Fault()) {
        case TDBRowWalk::TFault::None:
            break;
        case TDBRowWalk::TFault::FirstBackLink:
            return Fault(table, "DBLite integrity error: uiPrevRowOff should de 0 for 1st row.");
        case TDBRowWalk::TFault::BackLink:
            return Fault(table, "DBLite integrity error: back link error.");
        case TDBRowWalk::TFault::Row:
            return Fault(table, kRowError);
        }
        // The pointers that later placements start from must be rows of the chain.
        if (!walk.MetLast() || !walk.MetSearch()) return Fault(table, kRowError);
    }
    if (normalRows != h.iRowCount) return Fault(table, "DBLite integrity error: mismatch row count.");
    return 0;
}

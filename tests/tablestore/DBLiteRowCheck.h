#pragma once
// Checks of a table's rows against its header and its indexes, for the tests that change rows.
#include "tablestore/DBLite.h"
#include "tablestore/RowList.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

// The walk that a later integrity check makes stricter: from the first row to the last, each
// view's chain consistent both ways, no row crossing its view, and as many live rows as the
// header counts. Answers the live rows' RowIDs in file order.
inline std::vector<uint64_t> WalkRows(TDBTable& table)
{
    std::vector<uint64_t> live;
    const dblite::TDBLiteHeader& h = *table.File.pHeader;
    if (h.iRowCount == 0) {
        EXPECT_EQ(h.tFirstRowID | h.tLastRowID | h.tSearchRowID, 0u);
        return live;
    }
    EXPECT_EQ(h.tFirstRowID, dblite::kFirstRowOffset);
    const auto view = static_cast<uint64_t>(table.File.MapViewSize);
    uint64_t previous = 0;
    bool reachedLast = false;
    for (uint8_t* row = table.File.GetRowPtr(h.tFirstRowID); row; row = table.File.NextRow(row, true)) {
        const uint64_t rowId = table.File.GetRowID(row);
        const auto* r = reinterpret_cast<const dblite::TDBRowHeader*>(row);
        EXPECT_TRUE(r->Status == dblite::kRowNormal || r->Status == dblite::kRowLink) << rowId;
        if (r->uiPrevRowOff == 0)
            EXPECT_EQ(rowId, rowId < view ? uint64_t(dblite::kFirstRowOffset) : rowId / view * view);
        else
            EXPECT_EQ(rowId - r->uiPrevRowOff, previous) << rowId;
        if (r->Status == dblite::kRowNormal) {
            EXPECT_EQ(rowId / view, (rowId + dblite::kRowHeaderSize + r->uiRowFieldsSize - 1) / view) << "crosses its view";
            if (r->uiNextRowOff != 0) {
                EXPECT_GE(r->uiNextRowOff, dblite::kRowHeaderSize + r->uiRowFieldsSize);
            }
            live.push_back(rowId);
        }
        previous = rowId;
        if (rowId == h.tLastRowID) {
            reachedLast = true;
            break;
        }
    }
    EXPECT_TRUE(reachedLast);
    EXPECT_EQ(live.size(), h.iRowCount);
    return live;
}


// Every index of the table answers what a scan of the live rows finds: a unique key leads to
// its one row, a non-unique key lists exactly its rows, and each index counts the keys (and
// the rows) the scan finds. A unique key of the kind that lets rows of one key follow each
// other (T2) leads to one of its rows.
inline void ExpectIndexesAgreeWithScan(TDBTable& table, const std::vector<uint64_t>& live)
{
    using namespace dblite;
    for (int32_t c = 0; c < table.ColumnCount; ++c) {
        const uint32_t kind = table.Columns[c].IndexKind;
        // Keys of up to 64 bits only: a 128-bit key is not one field value.
        if (kind == ikNone || TypeClass(table.Columns[c].Type) != kClassNumber || TypeWidth(table.Columns[c].Type) > 8)
            continue;
        SCOPED_TRACE(c);
        std::map<uint64_t, std::set<uint64_t>> scanned;
        for (const uint64_t rowId : live) scanned[table.GetFieldInt64(table.File.GetRowPtr(rowId), c)].insert(rowId);
        int64_t rows = 0;
        for (const auto& [key, held] : scanned) {
            rows += int64_t(held.size());
            const TDBIndexHit hit = table.IndexLookup(c, key);
            if (kind == ikBTreeUnique || kind == ikStdUnique) {
                ASSERT_EQ(held.size(), 1u) << "a unique key held twice";
                EXPECT_EQ(hit.Row, *held.begin()) << key;
            } else if (kind == ikBTreeUniqueT2) {
                EXPECT_EQ(held.count(hit.Row), 1u) << key;
            } else {
                ASSERT_NE(hit.List, nullptr) << key;
                EXPECT_EQ(std::set<uint64_t>(hit.List->Items, hit.List->Items + hit.List->Count), held) << key;
            }
        }
        const TIndexCount count = table.IndexCount(c);
        EXPECT_EQ(count.Keys, int64_t(scanned.size()));
        if (kind == ikBTreeNonUnique || kind == ikStdNonUnique) {
            EXPECT_EQ(count.Rows, rows);
        }
    }
}

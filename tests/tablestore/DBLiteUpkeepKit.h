#pragma once
// Tables for the tests of the second build's store upkeep (the purge of old rows and the
// compaction at closing); a test hands StoreUpkeep() to the tables it needs it in.
#include "DBLiteRowCheck.h"
#include "DBLiteTestKit.h"
#include "DBLiteTestRows.h"

#include <set>

// Rows of 32 bytes: a unique key, a group in a non-unique index and a payload.
inline constexpr TDBColumnDesc kKeyedColumns[] = {
    {"", dblite::dbtUInt32, 4, dblite::ikBTreeUnique, dblite::seqNone},
    {"", dblite::dbtUInt32, 4, dblite::ikBTreeNonUnique, dblite::seqNone},
    {"", dblite::dbtUInt64, 8, dblite::ikNone, dblite::seqNone},
};

inline std::unique_ptr<TDBTable> MakeKeyedTable(const QString& folder, const QString& name = QStringLiteral("TR"))
{
    return std::make_unique<TDBTable>(folder, name, kKeyedColumns, 3, 1, TDBReuseFreeSpace::No);
}

// A new keyed table, open at level 2.
inline std::unique_ptr<TDBTable> OpenKeyedTable(const QString& folder, const QString& name = QStringLiteral("TR"))
{
    auto table = MakeKeyedTable(folder, name);
    EXPECT_EQ(table->Create(TDBOverwrite::No), 0);
    EXPECT_EQ(table->Open(2), 0);
    return table;
}

inline uint64_t InsertKeyed(TDBTable& table, uint32_t key, uint16_t stamp)
{
    const uint32_t data[4] = {key, key % 3, key, 0};
    TDBWritePassage passage(table);
    uint8_t* row = table.InsertRow(data, 0);
    EXPECT_NE(row, nullptr);
    if (!row) return 0;
    reinterpret_cast<dblite::TDBRowHeader*>(row)->DayStamp = stamp;
    return table.File.GetRowID(row);
}

inline std::set<uint32_t> LiveKeys(TDBTable& table, const std::vector<uint64_t>& live)
{
    std::set<uint32_t> keys;
    for (const uint64_t rowId : live) keys.insert(uint32_t(table.GetFieldInt64(table.File.GetRowPtr(rowId), 0)));
    return keys;
}

// The data of row n of a kTestColumns table with a text of `text` bytes (0 to 100): 13 + text bytes.
inline QByteArray TestRowData(uint32_t n, int text)
{
    return LeBytes(n, 4) + LeBytes(uint64_t(n) * 7919, 8) + VarField8(QByteArray(text, char('a' + n % 26)));
}

// What compaction must keep of every live row, in file order: status, day stamp, lock and data.
inline std::vector<QByteArray> LiveRowImages(TDBTable& table)
{
    std::vector<QByteArray> images;
    for (const uint64_t rowId : WalkRows(table)) {
        const auto* row = reinterpret_cast<const char*>(table.File.GetRowPtr(rowId));
        const auto* header = reinterpret_cast<const dblite::TDBRowHeader*>(row);
        images.push_back(QByteArray(row + 1, 7) + QByteArray(row + dblite::kRowHeaderSize, header->uiRowFieldsSize));
    }
    return images;
}

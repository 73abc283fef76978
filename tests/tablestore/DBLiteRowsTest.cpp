#include "DBLiteRowCheck.h"
#include "DBLiteTestKit.h"
#include "foundation/Logs.h"
#include "support/LogReader.h"
#include "tablestore/RowList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

using namespace dblite;

namespace {

// Rows of exactly 32 bytes: a new file holds 1000 of them in 32,000 bytes.
constexpr TDBColumnDesc kSmallColumns[] = {
    {"", dbtUInt32, 4, ikBTreeUnique, seqNone},
    {"", dbtUInt32, 4, ikNone, seqNone},
    {"", dbtUInt64, 8, ikBTreeNonUnique, seqNone},
};

struct TSmallRow {
    uint32_t Key;
    uint32_t Payload;
    uint64_t Group;
};
static_assert(sizeof(TSmallRow) == 16);

// A table made, opened at level 2 and used by the test's thread.
class TOpenTable {
public:
    TOpenTable(const TDBColumnDesc* columns, int32_t count, TDBReuseFreeSpace reuse = TDBReuseFreeSpace::No,
               uint64_t mappingSize = 0)
        : Table(std::make_unique<TDBTable>(Dir.Path(), QStringLiteral("TR"), columns, count, 1, reuse))
    {
        EXPECT_EQ(Table->Create(TDBOverwrite::No), 0);
        EXPECT_EQ(Table->Open(2, mappingSize), 0);
    }
    TDBLiteHeader& H() { return *Table->File.pHeader; }
    TDBRowHeader* Row(uint64_t rowId) { return Table->File.GetRowHeader(rowId); }
    uint64_t Id(const uint8_t* row) { return Table->File.GetRowID(row); }

    TTestDir Dir;
    std::unique_ptr<TDBTable> Table;
};

uint64_t Insert(TOpenTable& t, TSmallRow data, TDBLockForCaller lock = TDBLockForCaller::No)
{
    TDBWritePassage write(*t.Table);
    uint8_t* row = t.Table->InsertRow(&data, 0, lock);
    return row ? t.Id(row) : 0;
}

TSmallRow ReadSmall(TOpenTable& t, uint64_t rowId)
{
    TSmallRow data{};
    t.Table->ReadRowData(t.Table->File.GetRowPtr(rowId), &data);
    return data;
}

} // namespace

TEST(DBLiteRows, FirstRowsGoTo608AndChainOn)
{
    TOpenTable t(kSmallColumns, 3);
    const uint64_t first = Insert(t, {1, 10, 7});
    EXPECT_EQ(first, 608u);
    EXPECT_EQ(t.H().iRowCount, 1u);
    EXPECT_EQ(t.H().tFirstRowID, 608u);
    EXPECT_EQ(t.H().tLastRowID, 608u);
    EXPECT_EQ(t.H().tSearchRowID, 608u);
    EXPECT_EQ(t.Row(first)->uiPrevRowOff, 0);
    EXPECT_EQ(t.Row(first)->uiNextRowOff, 0);
    EXPECT_EQ(t.Row(first)->Status, kRowNormal);
    EXPECT_EQ(t.Row(first)->DayStamp, t.Table->DayStamp);
    EXPECT_EQ(t.Row(first)->uiRowFieldsSize, 16);

    const uint64_t second = Insert(t, {2, 20, 7});
    EXPECT_EQ(second, 640u);
    EXPECT_EQ(t.Row(first)->uiNextRowOff, 32);
    EXPECT_EQ(t.Row(second)->uiPrevRowOff, 32);
    EXPECT_EQ(t.H().tLastRowID, 640u);

    // Freeing the only live row empties the header though a link row stays; 608 is reused.
    TDBWritePassage write(*t.Table);
    for (const uint64_t rowId : {first, second}) {
        t.Table->IndexRemoveRow(t.Table->File.GetRowPtr(rowId));
        t.Table->FreeRow(t.Table->File.GetRowPtr(rowId));
        if (rowId == first) {
            EXPECT_EQ(t.Row(first)->Status, kRowLink);
        }
    }
    EXPECT_EQ(t.H().iRowCount | t.H().tFirstRowID | t.H().tLastRowID | t.H().tSearchRowID, 0u);
    TSmallRow data{3, 30, 7};
    EXPECT_EQ(t.Id(t.Table->InsertRow(&data, 0)), 608u);
    EXPECT_EQ(t.Row(608)->uiNextRowOff, 0);
}

// Freeing a row merges its span into the row before it while the merged distance fits 16 bits,
// and otherwise keeps it in the chain as a link row.
TEST(DBLiteRows, FreeRowMergesWhileTheDistanceFits)
{
    struct TCase {
        const char* what;
        uint8_t status;                // of the row freed, which sits second unless back is 0
        uint16_t back, next;           // its offsets; next 0: it is the last row of its view
        uint8_t expectStatus;
        uint16_t expectBeforeNext;     // the next offset of the row before it afterwards
        uint16_t expectFieldsSize;
        int countDrop;
    };
    const TCase cases[] = {
        {"last of its view", kRowNormal, 1000, 0, kRowDead, 0, 16, 1},
        {"sum below 65,536", kRowNormal, 1000, 2000, kRowDead, 3000, 16, 1},
        {"sum 65,535", kRowNormal, 30000, 35535, kRowDead, 65535, 16, 1},
        {"sum exactly 65,536", kRowNormal, 30000, 35536, kRowLink, 30000, 16, 1},
        {"sum 70,000", kRowNormal, 40000, 30000, kRowLink, 40000, 16, 1},
        {"first of its view", kRowNormal, 0, 2000, kRowLink, 0, 0, 1},
        {"only row of its view", kRowNormal, 0, 0, kRowLink, 0, 0, 1},
        {"a free row merges too", kRowLink, 1000, 2000, kRowDead, 3000, 16, 0},
        {"a free row too far stays", kRowLink, 40000, 30000, kRowLink, 40000, 16, 0},
        {"a free first row stays", kRowLink, 0, 2000, kRowLink, 0, 16, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TOpenTable t(kSmallColumns, 3, TDBReuseFreeSpace::No, 200000);
        TDBWritePassage write(*t.Table);
        // A live row before (when back is not 0), the row, and a live row after (when next is not 0).
        const uint64_t rowId = 608 + c.back;
        std::vector<uint64_t> ids;
        if (c.back != 0) ids.push_back(608);
        ids.push_back(rowId);
        if (c.next != 0) ids.push_back(rowId + c.next);
        for (size_t i = 0; i < ids.size(); ++i) {
            TDBRowHeader* r = t.Row(ids[i]);
            r->Status = ids[i] == rowId ? c.status : kRowNormal;
            r->uiRowFieldsSize = 16;
            r->uiPrevRowOff = i == 0 ? 0 : uint16_t(ids[i] - ids[i - 1]);
            r->uiNextRowOff = i + 1 == ids.size() ? 0 : uint16_t(ids[i + 1] - ids[i]);
        }
        t.H().iRowCount = 3;  // live rows elsewhere too: never the table's only one
        t.H().tFirstRowID = 608;
        t.H().tLastRowID = ids.back();
        t.H().tSearchRowID = ids.back();

        t.Table->FreeRow(t.Table->File.GetRowPtr(rowId));
        EXPECT_EQ(t.Row(rowId)->Status, c.expectStatus);
        EXPECT_EQ(t.Row(rowId)->uiRowFieldsSize, c.expectFieldsSize);
        EXPECT_EQ(t.H().iRowCount, uint64_t(3 - c.countDrop));
        if (c.back != 0) {
            EXPECT_EQ(t.Row(608)->uiNextRowOff, c.expectBeforeNext);
        }
        if (c.next != 0) {
            const uint16_t expectAfterBack = c.expectStatus == kRowDead ? c.back + c.next : c.next;
            EXPECT_EQ(t.Row(rowId + c.next)->uiPrevRowOff, expectAfterBack);
        }
        // The search row (behind the row) moves back to the row before, or to the first row
        // position of the view, which is the row itself when it is first; so does the last row.
        EXPECT_EQ(t.H().tSearchRowID, 608u);
        EXPECT_EQ(t.H().tLastRowID, c.next == 0 ? 608u : ids.back());
    }
}

// A new row linked in front of a free row takes that row's span while the distance fits.
TEST(DBLiteRows, ANewRowAbsorbsTheFreeRowBehindIt)
{
    struct TCase {
        uint16_t linkBack, linkNext;
        bool absorbed;
    };
    // The new row sits 16 bytes behind the link row's old neighbour: the sum is 16 less.
    for (const TCase c : {TCase{100, 200, true}, TCase{100, 0, true}, TCase{30000, 35551, true},
                          TCase{30000, 35552, false}, TCase{30000, 35600, false}}) {
        SCOPED_TRACE(c.linkNext);
        TOpenTable t(kSmallColumns, 3, TDBReuseFreeSpace::No, 200000);
        TDBWritePassage write(*t.Table);
        // A live row at 608 whose next row is a link row `linkBack` bytes on (then a live row).
        const uint64_t link = 608 + c.linkBack;
        TDBRowHeader* a = t.Row(608);
        *a = TDBRowHeader{0, kRowNormal, 0, 0, 0, c.linkBack, 0, 0};
        *t.Row(link) = TDBRowHeader{0, kRowLink, 0, 0, c.linkBack, c.linkNext, 0, 0};
        if (c.linkNext != 0) *t.Row(link + c.linkNext) = TDBRowHeader{0, kRowNormal, 0, 0, c.linkNext, 0, 0, 0};
        t.H().iRowCount = c.linkNext ? 2 : 1;
        t.H().tFirstRowID = 608;
        t.H().tLastRowID = c.linkNext ? link + c.linkNext : link;
        t.H().tSearchRowID = 608;

        t.Table->LinkNewRow(608, 608 + 16); // a row right after the empty data of the first
        const uint64_t added = 624;
        EXPECT_EQ(t.Row(link)->Status, c.absorbed ? kRowDead : kRowLink);
        const uint16_t expectNext = c.absorbed ? (c.linkNext ? uint16_t(link + c.linkNext - added) : 0) : uint16_t(link - added);
        EXPECT_EQ(t.Row(added)->uiNextRowOff, expectNext);
        EXPECT_EQ(t.Row(added)->uiPrevRowOff, 16);
        EXPECT_EQ(t.Row(608)->uiNextRowOff, 16);
    }
}

// From 1000 rows of 32 bytes the file grows to 48,000, 72,000, 108,000 bytes, each step logged,
// and every row keeps its place and its bytes.
TEST(DBLiteRows, GrowthByHalfKeepsTheRows)
{
    TTestDir logDir;
    SetLogs(std::make_shared<TLogs>(2, logDir.Path()));
    TOpenTable t(kSmallColumns, 3);
    EXPECT_EQ(t.Table->File.MapSize, 32000u);
    std::vector<uint64_t> sizes{t.Table->File.MapSize};
    std::vector<uint64_t> ids;
    for (uint32_t i = 1; i <= 3000; ++i) {
        const uint64_t rowId = Insert(t, {i, ~i, i % 7});
        ASSERT_NE(rowId, 0u);
        ids.push_back(rowId);
        if (t.Table->File.MapSize != sizes.back()) sizes.push_back(t.Table->File.MapSize);
    }
    EXPECT_EQ(sizes, (std::vector<uint64_t>{32000, 48000, 72000, 108000}));
    for (uint32_t i = 1; i <= 3000; ++i) {
        const TSmallRow row = ReadSmall(t, ids[i - 1]);
        ASSERT_EQ(row.Key, i);
        ASSERT_EQ(row.Payload, ~i);
        ASSERT_EQ(row.Group, i % 7);
    }
    EXPECT_EQ(WalkRows(*t.Table), ids); // no free space reused: rows in insertion order

    FreeLogs();
    const TLogContent log = ReadLogFolder(logDir.Path());
    ASSERT_TRUE(log.Ok) << log.Error.toStdString();
    const QString all = log.Records.join(QString());
    EXPECT_EQ(all.count(QStringLiteral("Desc: Extending table Begin")), 3);
    EXPECT_EQ(all.count(QStringLiteral("Desc: Extending table End")), 3);
    EXPECT_TRUE(all.contains(QStringLiteral("Table=TR.  Prev file size=48000 bytes.  PrevExtendId=2")));
    EXPECT_TRUE(all.contains(QStringLiteral("Table=TR.  New file size=72000 bytes.  NewExtendId=3")));
}

// The last growth stops at the format's limit, the one after it is refused with rows kept.
TEST(DBLiteRows, GrowthStopsAtTheLimitOfTheFormat)
{
    // Sparse growth: nothing of the 2 GiB is written to the disk.
    struct TSparse {
        static int Fallocate(int fd, off_t offset, off_t length)
        {
            struct stat st {};
            if (::fstat(fd, &st) != 0) return errno;
            return st.st_size >= offset + length || ::ftruncate(fd, offset + length) == 0 ? 0 : errno;
        }
    };
    TSysFault sparse(&TDBLiteSysCalls::Fallocate, &TSparse::Fallocate, 1 << 30, 0);
    TTestDir dir;
    auto table = std::make_unique<TDBTable>(dir.Path(), QStringLiteral("TR"), kSmallColumns, 3, 1, TDBReuseFreeSpace::No);
    ASSERT_EQ(table->Create(TDBOverwrite::No), 0);
    ASSERT_EQ(table->Open(2, 1'900'000'000), 0);
    TSmallRow data{5, 6, 7};
    {
        TDBWritePassage write(*table);
        ASSERT_NE(table->InsertRow(&data, 0), nullptr);
        EXPECT_EQ(table->ExtendFile(), 0);
        EXPECT_EQ(table->File.MapSize, kMaxFileSize);
        EXPECT_NE(table->ExtendFile(), 0);
        EXPECT_EQ(table->File.MapSize, kMaxFileSize);
    }
    std::shared_lock<TRMWLockEx2> read(table->Lock);
    TSmallRow back{};
    table->ReadRowData(table->File.GetRowPtr(608), &back);
    EXPECT_EQ(back.Payload, 6u);
    EXPECT_EQ(table->File.pHeader->iRowCount, 1u);
}

// A full disk at a growth reaches the caller as an error of the system; the passage is left,
// and the table keeps its rows and size and grows at the next try.
TEST(DBLiteRows, AGrowthThatFailsLeavesTheTableAsItWas)
{
    TOpenTable t(kSmallColumns, 3);
    uint32_t key = 0;
    while (t.Table->File.MapSize - t.H().tLastRowID > 64) ASSERT_NE(Insert(t, {++key, 0, 0}), 0u);
    const uint64_t rows = t.H().iRowCount;
    {
        TSysFault full(&TDBLiteSysCalls::Fallocate, &TSysFault::Fallocate, 1, ENOSPC);
        TSmallRow data{++key, 0, 0};
        EXPECT_THROW(
            {
                TDBWritePassage write(*t.Table);
                while (t.Table->InsertRow(&data, 0)) data.Key = ++key; // until the file must grow
            },
            ExceptionEx);
    }
    {
        TSysFault full(&TDBLiteSysCalls::Fallocate, &TSysFault::Fallocate, 1, ENOSPC);
        EXPECT_THROW(t.Table->NewRow(0), ExceptionEx);
    }
    EXPECT_EQ(t.H().ReadWrite & 0xFF, kReadWriteIdle);
    EXPECT_EQ(t.Table->File.MapSize, 32000u);
    EXPECT_GE(t.H().iRowCount, rows);
    const uint64_t before = t.H().iRowCount;
    EXPECT_NE(Insert(t, {++key, 1, 0}), 0u);
    EXPECT_EQ(t.Table->File.MapSize, 48000u);
    EXPECT_EQ(WalkRows(*t.Table).size(), before + 1);
}

TEST(DBLiteRows, ATakenUniqueKeyLeavesNothingBehind)
{
    TOpenTable t(kSmallColumns, 3);
    const uint64_t first = Insert(t, {1, 10, 7});
    const uint64_t second = Insert(t, {2, 20, 7});
    const uint64_t refused = Insert(t, {1, 30, 7});
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(t.H().iRowCount, 2u);
    EXPECT_EQ(t.H().tLastRowID, second);
    EXPECT_EQ(t.Row(second)->uiNextRowOff, 0); // the space is the last row's span again
    EXPECT_EQ(t.Table->IndexLookup(0, 1).Row, first);
    const TRowList* group = t.Table->IndexLookup(2, 7).List;
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(std::vector<uint64_t>(group->Items, group->Items + group->Count), (std::vector<uint64_t>{first, second}));

    // The two-step insertion undoes the same way and closes its passage.
    uint8_t* row = t.Table->NewRow(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(t.H().ReadWrite & 0xFF, kReadWriteWriting);
    TSmallRow data{2, 40, 9};
    t.Table->WriteRowData(row, &data, sizeof data, TDBFillSequences::No);
    EXPECT_TRUE(t.Table->PostRow(row));
    EXPECT_EQ(t.H().ReadWrite & 0xFF, kReadWriteIdle);
    EXPECT_EQ(t.H().iRowCount, 2u);
    EXPECT_EQ(t.Table->IndexLookup(2, 9).List, nullptr);

    row = t.Table->NewRow(0);
    data.Key = 3;
    t.Table->WriteRowData(row, &data, sizeof data, TDBFillSequences::No);
    EXPECT_FALSE(t.Table->PostRow(row));
    EXPECT_EQ(t.H().iRowCount, 3u);
}

TEST(DBLiteRows, UpdateRowRefusesAKeyOfAnotherRow)
{
    TOpenTable t(kSmallColumns, 3);
    const uint64_t first = Insert(t, {1, 10, 7});
    Insert(t, {2, 20, 7});
    TDBWritePassage write(*t.Table);
    uint8_t* row = t.Table->File.GetRowPtr(first);
    TSmallRow mine{1, 11, 8};
    EXPECT_TRUE(t.Table->UpdateRow(row, &mine));
    EXPECT_EQ(ReadSmall(t, first).Payload, 11u);
    EXPECT_EQ(t.Table->IndexLookup(2, 7).List->Count, 1);
    EXPECT_EQ(t.Table->IndexLookup(2, 8).List->Items[0], first);
    TSmallRow theirs{2, 12, 9};
    EXPECT_FALSE(t.Table->UpdateRow(t.Table->File.GetRowPtr(first), &theirs));
    EXPECT_EQ(ReadSmall(t, first).Payload, 11u);
    EXPECT_EQ(t.Table->IndexLookup(0, 1).Row, first);
}

// Rows of a table with a text column are as long as their text: a row rewritten from a
// buffer of the table's full data size, with rows on both sides of it, keeps to its own bytes.
TEST(DBLiteRows, UpdateRowOfAShortRowLeavesTheNextRowWhole)
{
    TOpenTable t(kTestColumns, 3);
    std::vector<uint64_t> rows;
    {
        TDBWritePassage write(*t.Table);
        for (const int32_t length : {40, 13, 20}) {
            const QByteArray data(length, char(0x11 * (int(rows.size()) + 1)));
            rows.push_back(t.Id(t.Table->InsertRow(data.constData(), length)));
        }
    }
    ASSERT_EQ(rows[2], rows[1] + kRowHeaderSize + 13); // right behind the short row
    const QByteArray before(reinterpret_cast<const char*>(t.Row(rows[2])), kRowHeaderSize + 20);
    const QByteArray full(std::abs(t.Table->DataSize), char(0x77));
    {
        TDBWritePassage write(*t.Table);
        EXPECT_TRUE(t.Table->UpdateRow(t.Table->File.GetRowPtr(rows[1]), full.constData()));
    }
    const auto* updated = reinterpret_cast<const uint8_t*>(t.Row(rows[1]));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(updated + kRowHeaderSize), 13), full.left(13));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(t.Row(rows[2])), kRowHeaderSize + 20), before);
    EXPECT_EQ(WalkRows(*t.Table), rows);
}

// Every kind deletes the rows of a key that no worker holds, and counts the held ones too.
TEST(DBLiteRows, DeleteRowsByKeyPassesOverLockedRows)
{
    constexpr TDBColumnDesc columns[] = {
        {"", dbtUInt32, 4, ikNone, seqNone},           {"", dbtUInt32, 4, ikBTreeUnique, seqNone},
        {"", dbtUInt32, 4, ikBTreeUniqueT2, seqNone},  {"", dbtUInt32, 4, ikBTreeNonUnique, seqNone},
        {"", dbtUInt32, 4, ikStdUnique, seqNone},      {"", dbtUInt32, 4, ikStdNonUnique, seqNone},
    };
    struct TCase {
        int32_t column;
        int64_t expectCount;
        uint64_t expectLeft; // rows left of the five
    };
    for (const TCase c : {TCase{0, 5, 2}, TCase{1, 1, 4}, TCase{2, 5, 2}, TCase{3, 5, 2}, TCase{4, 0, 5}, TCase{5, 0, 5}}) {
        SCOPED_TRACE(c.column);
        TOpenTable t(columns, 6);
        TDBWritePassage write(*t.Table);
        // Five rows hold 7 in every column but the unique ones, which give it to the middle row
        // alone; the 2nd and 4th rows are locked, plus one row with other keys.
        std::vector<uint64_t> ids;
        for (uint32_t i = 0; i < 5; ++i) {
            const uint32_t unique = i == 2 ? 7 : 100 + i;
            const uint32_t row[6] = {7, unique, 7, 7, unique, 7};
            uint8_t* p = t.Table->InsertRow(row, 0, i % 2 ? TDBLockForCaller::Yes : TDBLockForCaller::No);
            ASSERT_NE(p, nullptr);
            ids.push_back(t.Id(p));
        }
        const uint32_t other[6] = {8, 8, 8, 8, 8, 8};
        ASSERT_NE(t.Table->InsertRow(other, 0), nullptr);

        EXPECT_EQ(t.Table->DeleteRowsByKey(c.column, 7), c.expectCount);
        EXPECT_EQ(t.H().iRowCount, c.expectLeft + 1);
        EXPECT_EQ(t.Row(ids[1])->Status, kRowNormal);
        EXPECT_EQ(t.Row(ids[3])->Status, kRowNormal);
        WalkRows(*t.Table);
        // The survivors are still indexed; the deleted rows are not.
        const TRowList* listed = t.Table->IndexLookup(3, 7).List;
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ(uint64_t(listed->Count), c.expectLeft);
    }
}

TEST(DBLiteRows, FindRowScanSeesOnlyLiveRows)
{
    TOpenTable t(kSmallColumns, 3);
    const uint64_t a = Insert(t, {1, 5, 0});
    const uint64_t b = Insert(t, {2, 5, 0});
    const uint64_t c = Insert(t, {3, 5, 0});
    TDBWritePassage write(*t.Table);
    t.Table->IndexRemoveRow(t.Table->File.GetRowPtr(a));
    t.Table->FreeRow(t.Table->File.GetRowPtr(a)); // a link row that still carries 5
    uint8_t* found = t.Table->FindRowScan(1, 5);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(t.Id(found), b);
    found = t.Table->FindRowScan(1, 5, found);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(t.Id(found), c);
    EXPECT_EQ(t.Table->FindRowScan(1, 5, found), nullptr);
    EXPECT_EQ(t.Table->FindRowScan(1, 6), nullptr);
}

TEST(DBLiteRows, SequencesFillOnInsertAndOnlyMatchingTypes)
{
    constexpr TDBColumnDesc columns[] = {
        {"", dbtUInt64, 8, ikNone, seqSeq64},
        {"", dbtUInt32, 4, ikNone, seqSeq32},
        {"", dbtInt32, 4, ikNone, seqSeq32}, // not an unsigned 32-bit column: left as copied
    };
    TOpenTable t(columns, 3);
    TDBWritePassage write(*t.Table);
    const uint32_t data[4] = {0xEEEE, 0, 0xEEEE, 0x4444};
    for (uint64_t expect = 1; expect <= 3; ++expect) {
        uint8_t* row = t.Table->InsertRow(data, 0);
        EXPECT_EQ(t.Table->GetFieldInt64(row, 0), expect);
        EXPECT_EQ(t.Table->GetFieldInt64(row, 1), expect);
        EXPECT_EQ(t.Table->GetFieldInt64(row, 2), 0x4444u);
    }
    EXPECT_EQ(t.H().Seq64, 3u);
    EXPECT_EQ(t.H().Seq32, 3u);
}

// Several threads insert, change and delete rows at once; afterwards the chains hold and every
// index answers what a full scan of the rows finds.
TEST(DBLiteRows, ConcurrentChangesKeepChainsAndIndexesInStep)
{
    constexpr TDBColumnDesc columns[] = {
        {"", dbtUInt32, 4, ikBTreeUnique, seqNone},    // key
        {"", dbtUInt16, 2, ikBTreeNonUnique, seqNone}, // group
        {"", dbtUInt32, 4, ikStdUnique, seqNone},      // second key
        {"", dbtUInt8, 1, ikStdNonUnique, seqNone},    // small group
        {"", dbtVarText8, 200, ikNone, seqNone},
    };
    for (const TDBReuseFreeSpace reuse : {TDBReuseFreeSpace::No, TDBReuseFreeSpace::Yes}) {
        TOpenTable t(columns, 5, reuse);
        constexpr int kThreads = 4;
        constexpr int kSteps = 1500;
        auto work = [&t](int seed) {
            t.Table->RegisterThread();
            std::mt19937 random(static_cast<uint32_t>(seed));
            for (int step = 0; step < kSteps; ++step) {
                const uint32_t key = random() % 600;
                const int what = static_cast<int>(random() % 10);
                if (what < 5) {
                    uint8_t* row = t.Table->NewRow(-int32_t(random() % 150));
                    if (!row) continue;
                    const uint8_t* end = row + kRowHeaderSize + reinterpret_cast<TDBRowHeader*>(row)->uiRowFieldsSize;
                    uint8_t* at = nullptr;
                    t.Table->SetFieldInt(row, at, 0, key);
                    t.Table->SetFieldInt(row, at, 1, key % 13);
                    t.Table->SetFieldInt(row, at, 2, key + 1000000);
                    t.Table->SetFieldInt(row, at, 3, key % 5);
                    const int units = std::max<int>(0, int(end - at - 1) / 2 - 1);
                    t.Table->SetFieldText(row, at, 4, QString(std::min(units, 99), QLatin1Char('a' + key % 26)));
                    t.Table->PostRow(row); // closes NewRow's passage
                    continue;
                }
                TDBWritePassage write(*t.Table);
                if (what < 8) {
                    if (uint8_t* row = t.Table->FindUnique(0, key)) t.Table->UpdateFieldInt(row, 1, random() % 13);
                    if (uint8_t* row = t.Table->FindUnique(0, key)) t.Table->UpdateFieldInt(row, 2, random() % 2000000);
                } else {
                    t.Table->DeleteRowsByKey(what == 8 ? 0 : 1, what == 8 ? key : key % 13);
                }
            }
            t.Table->UnregisterThread();
        };
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) threads.emplace_back(work, i + 1);
        for (auto& thread : threads) thread.join();

        std::shared_lock<TRMWLockEx2> read(t.Table->Lock);
        const std::vector<uint64_t> live = WalkRows(*t.Table);
        EXPECT_FALSE(live.empty());
        EXPECT_EQ(CheckTableIntegrity(*t.Table), 0);
        for (const uint64_t rowId : live) {
            const uint8_t* at = nullptr;
            t.Table->GetFieldText(t.Table->File.GetRowPtr(rowId), &at, 4); // readable, within the row
        }
        ExpectIndexesAgreeWithScan(*t.Table, live);
        EXPECT_EQ(t.H().ReadWrite & 0xFF, kReadWriteIdle);
    }
}

// The purge of old rows after a table's opening at level 2.
#include "DBLiteDescTestKit.h"
#include "DBLiteRowCheck.h"
#include "DBLiteTestKit.h"
#include "DBLiteUpkeepKit.h"
#include "foundation/LiveLog.h"

#include <random>
#include <set>

using namespace dblite;

namespace {

constexpr uint16_t kRunDay = 20000;

} // namespace

TEST(DBLitePurge, RowsOfTheLimitsAgeGoTheYoungerAndTheFreeOnesStay)
{
    struct Case {
        const char* What;
        std::vector<uint16_t> Stamps; // row i has key i
        std::set<uint32_t> FreedBefore;
        std::set<uint32_t> Locked;
        int32_t Limit;
        int Count; // -1: no purge, nothing logged
        std::set<uint32_t> Kept;
    };
    const Case cases[] = {
        {"180 days old goes, a day younger stays", {19820, 19821, 15000, kRunDay}, {}, {}, 180, 2, {1, 3}},
        {"limit 0 purges nothing and logs nothing", {100, 19821}, {}, {}, 0, -1, {0, 1}},
        {"a negative limit from a damaged setting purges nothing", {100, 19821}, {}, {}, -5, -1, {0, 1}},
        {"rows from a later day stay", {kRunDay + 1, 65535, 19000}, {}, {}, 1, 1, {0, 1}},
        {"all rows too old", {100, 200, 300, 19820}, {}, {}, 180, 4, {}},
        // Row 0 stays in its view's chain as a free row, row 3 is merged into row 2.
        {"free rows are not counted", {100, 100, kRunDay, 100, 100}, {0, 3}, {}, 180, 2, {2}},
        {"a locked row is counted and stays", {100, 100, kRunDay}, {}, {1}, 180, 2, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TLiveLog log;
        TTestDir dir;
        auto table = OpenKeyedTable(dir.Path());
        table->DayStamp = kRunDay;
        for (uint32_t key = 0; key < c.Stamps.size(); ++key) {
            const uint64_t rowId = InsertKeyed(*table, key, c.Stamps[key]);
            if (c.Locked.count(key)) table->File.GetRowHeader(rowId)->LockId = 77;
        }
        for (const uint32_t key : c.FreedBefore) {
            TDBWritePassage passage(*table);
            ASSERT_EQ(table->DeleteRowsByKey(0, key), 1);
        }

        DeleteRowsTooOld(*table, c.Limit);

        const QStringList begun = log.With(QStringLiteral("DBLite:Delete Rows Too Old. Begin."));
        const QStringList ended = log.With(QStringLiteral("DBLite:Delete Rows Too Old. Finished."));
        ASSERT_EQ(begun.size(), c.Count < 0 ? 0 : 1);
        ASSERT_EQ(ended.size(), begun.size());
        if (c.Count >= 0) {
            EXPECT_TRUE(begun[0].contains(QStringLiteral("DBLiteDesc"))) << begun[0].toStdString();
            EXPECT_TRUE(begun[0].contains(QStringLiteral("Table=TR"))) << begun[0].toStdString();
            EXPECT_TRUE(ended[0].contains(QStringLiteral("Table=TR %1 rows deleted").arg(c.Count))) << ended[0].toStdString();
        }
        const std::vector<uint64_t> live = WalkRows(*table);
        EXPECT_EQ(LiveKeys(*table, live), c.Kept);
        ExpectIndexesAgreeWithScan(*table, live);
        EXPECT_EQ(CheckTableIntegrity(*table), 0);
        EXPECT_EQ(table->File.pHeader->ReadWrite & 0xFF, kReadWriteIdle);
        if (c.Kept.empty()) {
            // The file shrinks to its header at the closing.
            EXPECT_EQ(table->Close(), 0);
            EXPECT_EQ(FileSizeOf(table->File.FilePath), int64_t(kFirstRowOffset));
        }
    }
}

// Over several views, with the table's last row among the old ones and views mapped past it:
// each row's successor is taken before the row is freed, and the walk ends at the last row.
TEST(DBLitePurge, AWalkOverManyViewsLeavesChainsAndIndexesInStep)
{
    TTestDir dir;
    auto table = OpenKeyedTable(dir.Path());
    table->DayStamp = kRunDay;
    std::mt19937 random(85);
    std::set<uint32_t> young;
    constexpr uint32_t kRows = 50000; // 1.6 MB of rows: three views
    for (uint32_t key = 0; key < kRows; ++key) {
        const bool old = key == kRows - 1 || random() % 3 != 0;
        InsertKeyed(*table, key, old ? kRunDay - 400 : kRunDay - 10);
        if (!old) young.insert(key);
    }
    ASSERT_GT(table->File.ViewCount, 2);
    int64_t count = 0;
    {
        TDBWritePassage passage(*table);
        count = table->DeleteRowsOlderThan(180);
    }
    EXPECT_EQ(count, int64_t(kRows - young.size()));
    const std::vector<uint64_t> live = WalkRows(*table);
    EXPECT_EQ(LiveKeys(*table, live), young);
    ExpectIndexesAgreeWithScan(*table, live);

    ASSERT_EQ(table->Close(), 0);
    ASSERT_EQ(table->Open(2), 0);
    EXPECT_EQ(LiveKeys(*table, WalkRows(*table)), young);
}

// In the second build, a due purge empties the data tables of their old rows after the backup,
// which keeps them; the main table keeps its rows whatever their age.
TEST_F(DBLiteDescRun, ADuePurgeDeletesOldRowsOfTheDataTablesAfterTheBackup)
{
    Reopen(StoreUpkeep());
    ASSERT_EQ(OpenAndWait(), 0);
    ASSERT_EQ(Db->GetOpenState(), TDBLiteDesc::osOpen);
    const uint16_t today = TDBTable::RunDayStamp();
    for (uint32_t n = 0; n < 20; ++n) {
        uint8_t* row = InsertSubHashRow(*Db->TISH, n, n);
        ASSERT_NE(row, nullptr);
        reinterpret_cast<TDBRowHeader*>(row)->DayStamp = static_cast<uint16_t>(n % 2 ? today - 200 : today - 20);
    }
    {
        TDBWritePassage passage(*Db->TA);
        uint8_t* version = Db->TA->FindRowScan(7, TDBLiteDesc::kDataVersionRecord);
        ASSERT_NE(version, nullptr);
        reinterpret_cast<TDBRowHeader*>(version)->DayStamp = static_cast<uint16_t>(today - 1000);
    }
    Reopen(StoreUpkeep());
    ASSERT_EQ(Db->Open(180, false), 0);
    QElapsedTimer timer;
    timer.start();
    while (Db->GetOpenState() == TDBLiteDesc::osOpening && timer.elapsed() < kHangMs) QThread::msleep(2);
    ASSERT_EQ(Db->GetOpenState(), TDBLiteDesc::osOpen) << "the main table kept its version row";
    EXPECT_EQ(RowCount(*Db->TISH), 10u);
    {
        std::shared_lock<TRMWLockEx2> reading(Db->TISH->Lock);
        for (const uint64_t rowId : WalkRows(*Db->TISH))
            EXPECT_EQ(Db->TISH->GetFieldInt64(Db->TISH->File.GetRowPtr(rowId), 0) % 2, 0u);
    }
    const QString log = CloseAndReadLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Table=TISH 10 rows deleted"))) << Utf8(log);
    EXPECT_TRUE(log.contains(QStringLiteral("Table=TF 0 rows deleted"))) << Utf8(log);
    EXPECT_EQ(log.count(QStringLiteral("DBLite:Delete Rows Too Old. Begin.")), 5) << "the main table is never purged";

    const TDBTableSchema* schema = GetTableSchema(QStringLiteral("TISH"));
    TDBTable backup(Backup, QStringLiteral("TISH"), schema->Columns, schema->ColumnCount, schema->Version, schema->Reuse);
    ASSERT_EQ(backup.Open(1), 0);
    EXPECT_EQ(RowCount(backup), 20u);
}

// An exception out of the purge is logged and the thread still reports: the opening ends.
TEST_F(DBLiteDescRun, APurgeThatThrowsStillEndsTheOpening)
{
    ASSERT_EQ(OpenAndWait(), 0); // makes the tables, which only a later opening purges
    static std::atomic<int> calls{0};
    calls = 0;
    TDBUpkeep throwing;
    throwing.DeleteRowsTooOld = +[](TDBTable&, int32_t) {
        ++calls;
        throw std::bad_alloc();
    };
    Reopen(throwing);
    const int32_t opened = Db->Open(30, false);
    QElapsedTimer timer;
    timer.start();
    while (opened == 0 && Db->GetOpenState() == TDBLiteDesc::osOpening && timer.elapsed() < kHangMs) QThread::msleep(2);
    ASSERT_EQ(opened, 0);
    EXPECT_EQ(Db->GetOpenState(), TDBLiteDesc::osOpen);
    EXPECT_EQ(calls.load(), 5);
    const QString log = CloseAndReadLog();
    EXPECT_EQ(log.count(QStringLiteral("Fct:\"DeleteRowsTooOld\"")), 5) << Utf8(log);
}

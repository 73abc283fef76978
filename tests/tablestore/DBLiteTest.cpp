#include "DBLiteTestKit.h"
#include "support/LogReader.h"
#include "foundation/LibGenDate.h"
#include "foundation/Logs.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <shared_mutex>
#include <thread>

using namespace dblite;

namespace {

// The first 608 bytes of a new table "TF" of kTestColumns, written out by hand.
QByteArray ExpectedNewHeader()
{
    QByteArray bytes = QByteArray::fromHex(
        "44424C54 03 54 58585858585858585858"      // "DBLT", format 3, kind 'T', filler
        "5858585858585858 5400460000000000");       // filler to 23; "TF" in UTF-16LE from 24
    bytes += QByteArray(0x220 - bytes.size(), '\0'); // the rest of the name field
    bytes += QByteArray::fromHex(
        "0000000000000000 52000000 0300 0300"       // no rows; 'R'; version 3; 3 columns
        "1D00 8100 00000000 0000000000000000"       // rows of 29 to 129 bytes; both sequences 0
        "0000000000000000 0000000000000000"         // first and last row
        "0000000000000000 3C3D444154413D3E");       // search row; "<=DATA=>"
    return bytes;
}

struct TLayoutCase {
    const char* what;
    std::vector<TDBColumnDesc> columns;
    std::vector<int32_t> offsets;
    int32_t firstVar;
    int32_t dataSize, minRowSize, maxRowSize;
};

} // namespace

TEST(DBLiteTable, ANewFileHoldsTheHeaderByteForByte)
{
    TTestDir dir;
    auto table = MakeTestTable(dir.Path());
    ASSERT_EQ(table->Create(TDBOverwrite::No), 0);
    EXPECT_EQ(table->State.load(), 0);
    const QByteArray file = ReadFileBytes(table->File.FilePath);
    ASSERT_EQ(file.size(), 129000); // 1000 rows of the largest size
    const QByteArray expected = ExpectedNewHeader();
    ASSERT_EQ(expected.size(), 608);
    EXPECT_EQ(file.left(608).toHex(), expected.toHex());
    EXPECT_EQ(file.mid(608), QByteArray(129000 - 608, '\0'));

    // The name goes in as UTF-16LE code units, zeros after it, the header block untouched.
    TTestDir other;
    auto named = MakeTestTable(other.Path(), QString::fromUtf8("T\u00E4\u20AC"));
    ASSERT_EQ(named->Create(TDBOverwrite::No), 0);
    const QByteArray namedFile = ReadFileBytes(named->File.FilePath);
    EXPECT_EQ(namedFile.mid(24, 8).toHex(), QByteArray("5400e400ac200000"));
    EXPECT_EQ(namedFile.mid(32, 512), QByteArray(512, '\0'));
    EXPECT_EQ(namedFile.mid(544, 64), expected.mid(544, 64));
}

TEST(DBLiteTable, RowLayoutFollowsTheColumns)
{
    const TLayoutCase cases[] = {
        {"three numbers", {{"", dbtUInt32, 4, 0, 0}, {"", dbtUInt32, 4, 0, 0}, {"", dbtUInt64, 8, 0, 0}},
         {16, 20, 24}, -1, 16, 32, 32},
        {"four fixed bytes and a short text", {{"", dbtUInt32, 4, 0, 0}, {"", dbtVarText8, 100, 0, 0}},
         {16, 20}, 1, -105, 21, -121},
        {"columns after a long text have no offset",
         {{"", dbtInt64, 8, 0, 0}, {"", dbtVarText16, 200, 0, 0}, {"", dbtFloat, 4, 0, 0}, {"", dbtVarBytes8, 50, 0, 0}},
         {16, 24, -1, -1}, 1, -(8 + 2 + 200 + 4 + 1 + 50), 16 + 8 + 2 + 4 + 1, -(16 + 8 + 2 + 200 + 4 + 1 + 50)},
        {"fixed text and wide keys", {{"", dbtFixedText, 84, 0, 0}, {"", dbtKey128, 16, 0, 0}, {"", dbtKey256, 32, 0, 0}},
         {16, 100, 116}, -1, 132, 148, 148},
    };
    TTestDir dir;
    for (const TLayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        TDBTable table(dir.Path(), QStringLiteral("L"), c.columns.data(), static_cast<int32_t>(c.columns.size()), 1,
                       TDBReuseFreeSpace::No);
        EXPECT_EQ(table.ColumnOffsets, c.offsets);
        if (c.firstVar >= 0) {
            EXPECT_EQ(table.FirstVarColumn, c.firstVar);
        }
        EXPECT_EQ(table.DataSize, c.dataSize);
        EXPECT_EQ(table.MinRowSize, c.minRowSize);
        EXPECT_EQ(table.MaxRowSize, c.maxRowSize);
        EXPECT_EQ(table.FirstRowOffset, 608);
        EXPECT_EQ(table.State.load(), 0);
    }
    EXPECT_TRUE(QDir(dir.Path()).isEmpty()); // building a table touches no file
}

TEST(DBLiteTable, OneChangedHeaderByteGivesItsCode)
{
    struct Case {
        uint32_t offset;
        char byte;
        int32_t code;
    };
    const Case cases[] = {
        {0, 'X', 3},     // magic
        {4, 2, 5},       // format byte
        {5, 'S', 4},     // kind byte
        {556, 4, 5},     // table version
        {558, 2, 6},     // column count
        {560, 0x1C, 6},  // smallest row
        {562, (char)0x80, 6}, // largest row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        TTestDir dir;
        SetLogs(std::make_shared<TLogs>(2, dir.File(QStringLiteral("logs"))));
        auto table = MakeTestTable(dir.Path());
        ASSERT_EQ(table->Create(TDBOverwrite::No), 0);
        PatchFile(table->File.FilePath, c.offset, QByteArray(1, c.byte));
        EXPECT_EQ(table->Open(1), c.code);
        EXPECT_EQ(table->LastResult.load(), c.code);
        EXPECT_EQ(table->State.load(), 0);
        EXPECT_FALSE(table->File.IsOpen());
        EXPECT_EQ(FileSizeOf(table->File.FilePath), 129000); // not cut
        table.reset();
        FreeLogs();
        const TLogContent log = ReadLogFolder(dir.File(QStringLiteral("logs")));
        ASSERT_TRUE(log.Ok) << log.Error.toStdString();
        const QString all = log.Records.join(QString());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\\[Error\\][^\r\n]*File:\"DBLite\"[^\r\n]*Fct:\"CheckTable\"\r\n"
                                                      "Desc: DBLite: Header error\r\nDump: \\[Table = TF\\]"))
                        .match(all)
                        .hasMatch())
            << all.toStdString();
    }
}

TEST(DBLiteTable, LifeCycleCodes)
{
    TTestDir dir;
    auto table = MakeTestTable(dir.Path());
    // 1: no file; nothing open to clear or close.
    EXPECT_EQ(table->Open(1), 1);
    EXPECT_EQ(table->Open(2), 1);
    EXPECT_EQ(table->Clear(), 1);
    EXPECT_EQ(table->Close(), 1);
    EXPECT_FALSE(QFileInfo::exists(table->File.FilePath));

    ASSERT_EQ(table->Create(TDBOverwrite::No), 0);
    // 8: an existing file is left alone unless overwriting is asked.
    PatchFile(table->File.FilePath, 1000, "keep");
    EXPECT_EQ(table->Create(TDBOverwrite::No), 8);
    EXPECT_EQ(ReadFileBytes(table->File.FilePath).mid(1000, 4), QByteArray("keep"));
    EXPECT_EQ(table->Create(TDBOverwrite::Yes), 0);
    EXPECT_EQ(ReadFileBytes(table->File.FilePath).mid(1000, 4), QByteArray(4, '\0'));

    // Level 1, then level 2 without opening again; 7 for what the state forbids.
    EXPECT_EQ(table->Open(1), 0);
    EXPECT_EQ(table->State.load(), 1);
    EXPECT_EQ(table->Indexes, nullptr);
    EXPECT_EQ(table->Clear(), 1);
    EXPECT_EQ(table->Open(1), 7);
    EXPECT_EQ(table->Create(TDBOverwrite::Yes), 7);
    // A file gone from under a table at level 1: 1, and the level stays.
    const QString moved = table->File.FilePath + QStringLiteral(".away");
    ASSERT_TRUE(QFile::rename(table->File.FilePath, moved));
    EXPECT_EQ(table->Open(2), 1);
    EXPECT_EQ(table->State.load(), 1);
    ASSERT_TRUE(QFile::rename(moved, table->File.FilePath));
    const int32_t mapped = table->File.MapViewCount.load();
    EXPECT_EQ(table->Open(2), 0);
    EXPECT_EQ(table->File.MapViewCount.load(), mapped);
    EXPECT_EQ(table->State.load(), 2);
    ASSERT_NE(table->Indexes, nullptr);
    EXPECT_EQ(table->Indexes->size(), 3u);
    EXPECT_EQ(table->Open(2), 7);
    EXPECT_EQ(table->Open(1), 7);
    EXPECT_EQ(table->State.load(), 2);

    // Clear: the header empties, the file keeps its size, the table stays at level 2.
    PutOnlyRow(*table, kFirstRowOffset, 20);
    table->File.pHeader->Seq32 = 9;
    EXPECT_EQ(table->Clear(), 0);
    EXPECT_EQ(table->State.load(), 2);
    EXPECT_EQ(table->File.pHeader->iRowCount, 0u);
    EXPECT_EQ(table->File.pHeader->tLastRowID, 0u);
    EXPECT_EQ(table->File.pHeader->Seq32, 0u);
    EXPECT_EQ(FileSizeOf(table->File.FilePath), 129000);

    EXPECT_EQ(table->Close(), 0);
    EXPECT_EQ(table->Indexes, nullptr);
    EXPECT_EQ(table->Close(), 1);

    // 9: any other failure of the file (a file too short to hold a header).
    ASSERT_TRUE(QFile::resize(table->File.FilePath, 100));
    EXPECT_EQ(table->Open(1), 9);
    EXPECT_EQ(FileSizeOf(table->File.FilePath), 100);
    ASSERT_TRUE(QFile::resize(table->File.FilePath, 0));
    EXPECT_EQ(table->Open(1), 9);
    EXPECT_EQ(table->State.load(), 0);
}

// Clear empties a table only when nothing else can still reach its rows: no search or grid
// keeping RowIDs, no other thread registered, no reader inside.
TEST(DBLiteTable, ClearWaitsForReadersAndRefusesWhileRowsAreHeld)
{
    TTestDir dir;
    auto table = MakeTestTable(dir.Path());
    ASSERT_EQ(table->Create(TDBOverwrite::No), 0);
    ASSERT_EQ(table->Open(2), 0);
    PutOnlyRow(*table, kFirstRowOffset, 20);

    table->ItemHolders = 1;
    EXPECT_EQ(table->Clear(), 7);
    table->ItemHolders = 0;
    table->RegisterThread(0x7777); // a worker that has not ended
    EXPECT_EQ(table->Clear(), 7);
    EXPECT_EQ(table->File.pHeader->iRowCount, 1u);
    EXPECT_EQ(table->State.load(), 2);
    table->UnregisterThread(0x7777);

    table->UnregisterThread(0); // only the clearing thread is left
    std::atomic<int> step{0};
    std::thread clearer([&] {
        table->RegisterThread(0); // its own registration does not count against it
        step = 1;
        while (step != 2) std::this_thread::yield();
        EXPECT_EQ(table->Clear(), 0);
        step = 3;
        table->UnregisterThread(0);
    });
    while (step != 1) std::this_thread::yield();
    {
        std::shared_lock<TRMWLockEx2> reading(table->Lock);
        step = 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // a pause, to show that Clear waits
        EXPECT_NE(step.load(), 3) << "Clear went past a reader";
        EXPECT_EQ(table->File.pHeader->iRowCount, 1u);
    }
    clearer.join();
    EXPECT_EQ(table->File.pHeader->iRowCount, 0u);
    EXPECT_EQ(table->File.pHeader->ReadWrite & 0xFF, kReadWriteIdle);
}

TEST(DBLiteTable, FailuresOfTheSystemGiveCodesTwoAndNine)
{
    TTestDir dir;
    auto table = MakeTestTable(dir.Path());
    {
        TSysFault fault(&TDBLiteSysCalls::Mmap, &TSysFault::Mmap, 1, ENOMEM);
        EXPECT_EQ(table->Create(TDBOverwrite::No), 9);
    }
    EXPECT_TRUE(QFileInfo::exists(table->File.FilePath)); // a created file stays
    ASSERT_EQ(table->Create(TDBOverwrite::Yes), 0);
    {
        TSysFault fault(&TDBLiteSysCalls::Flock, &TSysFault::Flock, 1, EWOULDBLOCK);
        EXPECT_EQ(table->Open(2), 2);
    }
    {
        TSysFault fault(&TDBLiteSysCalls::Mmap, &TSysFault::Mmap, 1, ENOMEM);
        EXPECT_EQ(table->Open(2), 9);
    }
    EXPECT_FALSE(table->File.IsOpen());
    EXPECT_EQ(table->Open(2), 0);
    EXPECT_EQ(table->Close(), 0);
}

TEST(DBLiteTable, ASecondProcessGetsTheSharingCodeAndChangesNothing)
{
    TTestDir dir;
    auto table = MakeTestTable(dir.Path());
    ASSERT_EQ(table->Create(TDBOverwrite::No), 0);
    ASSERT_EQ(table->Open(2), 0);
    PutOnlyRow(*table, kFirstRowOffset, 30);
    const QByteArray before = ReadFileBytes(table->File.FilePath);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TDBTable second(dir.Path(), QStringLiteral("TF"), kTestColumns, 3, kTestVersion, TDBReuseFreeSpace::No);
        const int opened = second.Open(1);
        const int created = second.Create(TDBOverwrite::Yes);
        _exit(opened * 16 + created);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2 * 16 + 2);

    EXPECT_EQ(ReadFileBytes(table->File.FilePath), before);
    EXPECT_EQ(table->Close(), 0);
    ASSERT_EQ(table->Open(1), 0);
    EXPECT_EQ(table->File.pHeader->iRowCount, 1u);
    EXPECT_EQ(table->Close(), 0);
}

TEST(DBLiteTable, CloseCutsTheFileAfterTheLastRowsData)
{
    struct Case {
        uint64_t lastRow; // 0: no rows
        uint16_t fieldsSize;
        int64_t size;
    };
    const Case cases[] = {
        {0, 0, 608},
        {608, 50, 608 + 16 + 50},
        {V, 20, static_cast<int64_t>(V) + 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastRow);
        TTestDir dir;
        auto table = OpenTestTableForRows(dir.Path());
        if (c.lastRow != 0) PutOnlyRow(*table, c.lastRow, c.fieldsSize);
        table->File.UnregisterThread(0); // Close registers the caller again by itself
        EXPECT_EQ(table->Close(), 0);
        EXPECT_EQ(FileSizeOf(table->File.FilePath), c.size);
        // Closing the file without a size never changes its length.
        ASSERT_EQ(table->Open(1), 0);
        table->File.CloseTable(-1);
        table->State = 0;
        EXPECT_EQ(FileSizeOf(table->File.FilePath), c.size);
    }
}

TEST(DBLiteTable, CalcFileSizeRunsTheSeries)
{
    // A fixed text of 84 bytes: rows of exactly 100 bytes, so u = 100,000.
    static const TDBColumnDesc columns[] = {{"", dbtFixedText, 84, 0, 0}};
    TTestDir dir;
    TDBTable table(dir.Path(), QStringLiteral("S"), columns, 1, 1, TDBReuseFreeSpace::No);
    EXPECT_EQ(table.CalcFileSize(), 100000u);
    ASSERT_EQ(table.Create(TDBOverwrite::No), 0);
    EXPECT_EQ(FileSizeOf(table.File.FilePath), 100000);

    struct Case {
        uint64_t current;
        uint64_t next;
        int32_t step;
    };
    const Case cases[] = {
        {50000, 150000, 1},    {100000, 150000, 1},   {120000, 225000, 2},   {150000, 225000, 2},
        {225000, 337500, 3},   {337500, 506250, 4},   {506250, 759375, 5},   {759375, 1139062, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        ASSERT_EQ(table.Open(1, c.current), 0);
        EXPECT_EQ(table.GetExtendId(c.current), c.step);
        EXPECT_EQ(table.CalcFileSize(), c.next);
        table.File.CloseTable(-1);
        table.State = 0;
    }
}

TEST(DBLiteTable, EveryTableOfTheRunCarriesTheRunsDayStamp)
{
    TTestDir dir;
    auto first = MakeTestTable(dir.Path(), QStringLiteral("A"));
    auto second = MakeTestTable(dir.Path(), QStringLiteral("B"));
    const auto today = static_cast<uint16_t>((GetCurrentFileTime() - kFileTimeUnixEpoch) / 864000000000LL);
    EXPECT_EQ(first->DayStamp, second->DayStamp);
    EXPECT_EQ(first->DayStamp, TDBTable::RunDayStamp());
    // Fixed when the run's first table was built, which may have been before midnight.
    EXPECT_TRUE(first->DayStamp == today || first->DayStamp == static_cast<uint16_t>(today - 1)) << first->DayStamp;
}

TEST(DBLiteTable, CloseCompactsAWastefulTableInTheSecondBuildOnly)
{
    static int calls = 0;
    struct Case {
        uint64_t rows;
        uint64_t lastRow;
        int expectedCalls;
    };
    // Rows of 129 bytes: k = (lastRow + 129 - 608) / 129 row places, of which `rows` are live.
    const Case cases[] = {
        {1, 608, 0},              // k = 1, nothing wasted
        {4, 608 + 4 * 129, 0},    // k = 5: 20 % waste
        {3, 608 + 3 * 129, 1},    // k = 4: 25 % waste
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastRow);
        calls = 0;
        TTestDir dir;
        auto table = MakeTestTable(dir.Path());
        table->Upkeep.Compact = +[](TDBTable& table, TDBRebuildIndexes rebuild) -> int32_t {
            EXPECT_EQ(rebuild, TDBRebuildIndexes::No);
            EXPECT_EQ(table.State.load(), TDBTable::stBusy);
            ++calls;
            return 0;
        };
        ASSERT_EQ(table->Create(TDBOverwrite::No), 0);
        ASSERT_EQ(table->Open(2), 0);
        PutOnlyRow(*table, c.lastRow, 10);
        table->File.pHeader->iRowCount = c.rows;
        EXPECT_EQ(table->Close(), 0);
        EXPECT_EQ(calls, c.expectedCalls);
    }
}

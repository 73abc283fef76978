// The item rows over real tables in a temporary folder: the store alone, then the item-row
// code of the scan engine run over it as it runs over the rows in memory.
#include "ItemRig.h"

#include "scan/TableItemRowStore.h"
#include "tablestore/DBLiteDesc.h"
#include "tablestore/DBLite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace dblite;

// One of the program's own tables, laid out as the database lays it out.
std::unique_ptr<TDBTable> OpenTable(const QString& folder, const char* name)
{
    // The ASSERT macros need a function that returns void, so an unknown name is reported with
    // ADD_FAILURE and null is returned.
    const TDBTableSchema* schema = GetTableSchema(QLatin1String(name));
    if (!schema) {
        ADD_FAILURE() << name;
        return nullptr;
    }
    auto table = std::make_unique<TDBTable>(folder, QString::fromLatin1(name), schema->Columns, schema->ColumnCount,
                                            schema->Version, schema->Reuse);
    EXPECT_EQ(table->Create(TDBOverwrite::No), 0) << name;
    EXPECT_EQ(table->Open(2), 0) << name;
    return table;
}

// The five tables, open at level 2 (the calling thread registered), and the store over them.
struct TItemTables {
    // The order of the members counts: the folder is there before a table opens in it and goes
    // after the tables have been destroyed. The store comes last because it works on the five
    // tables, and so it is destroyed before them.
    TTestDir Dir;
    std::unique_ptr<TDBTable> TF = OpenTable(Dir.Path(), "TF");
    std::unique_ptr<TDBTable> TISH = OpenTable(Dir.Path(), "TISH");
    std::unique_ptr<TDBTable> TVSH = OpenTable(Dir.Path(), "TVSH");
    std::unique_ptr<TDBTable> TASH = OpenTable(Dir.Path(), "TASH");
    std::unique_ptr<TDBTable> TM = OpenTable(Dir.Path(), "TM");
    TTableItemRowStore Store{*TF, *TISH, *TVSH, *TASH, *TM};

    // A column of a file row as the table holds it.
    template <class T>
    T FileColumn(uint64_t rowId, int32_t column)
    {
        // The row is copied out inside the bracket and taken apart after it. T has to be as wide
        // as the column, since its size decides how many bytes are copied; memcpy is used because
        // a column's offset need not suit the alignment of T.
        uint8_t data[kFileRowSize];
        {
            TRowBracket bracket(Store, TItemTable::TF, false);
            Store.ReadFileRow(rowId, data);
        }
        T value;
        std::memcpy(&value, data + kFileRowColumns[column].Offset, sizeof value);
        return value;
    }
    std::vector<TDependentRow> Dependent(TItemTable table, uint32_t fileId, int32_t limit = 100)
    {
        TRowBracket bracket(Store, table, false);
        return Store.ReadDependentRows(table, fileId, limit);
    }
};

using TRow = std::array<uint8_t, kFileRowSize>;

// A row of zeros but for three columns: 16 equal key bytes, the size in column 1, and the file id
// in column 24, whose FF bytes the insert replaces with the next number of the table's sequence.
TRow FileRow(uint8_t keyByte, uint64_t size)
{
    TRow row{};
    std::fill_n(row.begin(), 16, keyByte);
    std::memcpy(row.data() + kFileRowColumns[1].Offset, &size, 8);
    std::memcpy(row.data() + kFileRowColumns[24].Offset, "\xFF\xFF\xFF\xFF", 4); // the sequence's
    return row;
}

TPathHash KeyOf(uint8_t keyByte)
{
    TPathHash key;
    key.fill(keyByte);
    return key;
}

// Returns the row id, or 0 if the key is in the table already. With lock set, the row is held by
// the calling thread from the start.
uint64_t Insert(TItemTables& t, const TRow& row, bool lock = false)
{
    TRowBracket bracket(t.Store, TItemTable::TF, true);
    return t.Store.InsertFileRow(row.data(), lock);
}

TEST(TableItemRows, TheFileRowLiesAsTheItemsRowBlock)
{
    TItemTables t;
    EXPECT_EQ(t.TF->DataSize, int32_t(kFileRowSize));
    for (int32_t c = 0; c < 25; ++c) {
        // The table counts offsets from its row header and kFileRowColumns from the first column,
        // hence the subtraction. The layouts must match to the byte because rows go in and out as
        // whole blocks; a shifted column would be read as part of its neighbour.
        EXPECT_EQ(uint32_t(t.TF->ColumnOffsets[c]) - kRowHeaderSize, kFileRowColumns[c].Offset) << c;
        EXPECT_EQ(t.TF->Columns[c].Size, kFileRowColumns[c].Width) << c;
    }
    EXPECT_EQ(t.TISH->DataSize, 16);
    EXPECT_EQ(t.TVSH->DataSize, 16);
    EXPECT_EQ(t.TASH->DataSize, 8);
}

TEST(TableItemRows, InsertFindReadBackAndWrite)
{
    TItemTables t;
    const TRow first = FileRow(0x11, 1234);
    const uint64_t row = Insert(t, first);
    ASSERT_NE(row, 0u);
    EXPECT_EQ(Insert(t, FileRow(0x11, 99)), 0u) << "the key is taken";
    const uint64_t second = Insert(t, FileRow(0x22, 5));
    ASSERT_NE(second, 0u);
    EXPECT_EQ(t.FileColumn<uint32_t>(row, 24), 1u) << "the file id comes from the table's sequence";
    EXPECT_NE(t.FileColumn<uint32_t>(second, 24), 1u);
    {
        TRowBracket bracket(t.Store, TItemTable::TF, false);
        EXPECT_EQ(t.Store.FindFileRow(KeyOf(0x11)), row);
        EXPECT_EQ(t.Store.FindFileRow(KeyOf(0x22)), second);
        EXPECT_EQ(t.Store.FindFileRow(KeyOf(0x33)), 0u);
        TRow back;
        t.Store.ReadFileRow(row, back.data());
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + 92, first.begin())) << "all but the file id as given";
    }

    // A column, then the whole row; the file's row stays where it is.
    const int16_t width = 640;
    {
        TRowBracket bracket(t.Store, TItemTable::TF, true);
        t.Store.WriteFileColumn(row, 17, &width, sizeof width);
    }
    EXPECT_EQ(t.FileColumn<int16_t>(row, 17), 640);
    EXPECT_EQ(t.FileColumn<uint64_t>(row, 1), 1234u);
    TRow rewritten = FileRow(0x11, 4321);
    // Writing a whole row does not draw from the sequence, so the row must bring its own id, here
    // 1 as four little-endian bytes. The other columns are replaced too, which is why the width of
    // 640 falls back to 0.
    std::memcpy(rewritten.data() + kFileRowColumns[24].Offset, "\x01\0\0\0", 4);
    {
        TRowBracket bracket(t.Store, TItemTable::TF, true);
        t.Store.WriteFileRow(row, rewritten.data());
        EXPECT_EQ(t.Store.FindFileRow(KeyOf(0x11)), row);
    }
    EXPECT_EQ(t.FileColumn<uint64_t>(row, 1), 4321u);
    EXPECT_EQ(t.FileColumn<int16_t>(row, 17), 0);
    EXPECT_EQ(t.FileColumn<uint32_t>(row, 24), 1u);
}

TEST(TableItemRows, ChecksumTwoFindsTheRowsThatHoldItNow)
{
    TItemTables t;
    const uint64_t a = Insert(t, FileRow(1, 10));
    const uint64_t b = Insert(t, FileRow(2, 10));
    const uint64_t c = Insert(t, FileRow(3, 10));
    const uint64_t same = 0xC0FFEE;
    auto find = [&](uint64_t checksum2) {
        TRowBracket bracket(t.Store, TItemTable::TF, false);
        return t.Store.FindFileRowsByChecksum2(checksum2);
    };
    {
        TRowBracket bracket(t.Store, TItemTable::TF, true);
        // Written in the order c, a, b, so that a result of a, b, c shows the rows' own order and
        // not that of writing.
        t.Store.WriteFileColumn(c, 4, &same, 8);
        t.Store.WriteFileColumn(a, 4, &same, 8);
        TRow whole = FileRow(2, 10);
        std::memcpy(whole.data() + kFileRowColumns[4].Offset, &same, 8);
        t.Store.WriteFileRow(b, whole.data());
    }
    EXPECT_EQ(find(same), (std::vector<uint64_t>{a, b, c})) << "in row order, by column and by whole row";
    EXPECT_TRUE(find(0x1234).empty());

    // A row whose checksum changes leaves the old value's list, either way of writing it.
    const uint64_t other = 0xBEEF;
    {
        TRowBracket bracket(t.Store, TItemTable::TF, true);
        t.Store.WriteFileColumn(a, 4, &other, 8);
        // FileRow leaves checksum 2 at zero, and zero is found like any other value: c is the one
        // row holding it now, since a and b have moved to others.
        t.Store.WriteFileRow(c, FileRow(3, 10).data());
    }
    EXPECT_EQ(find(same), (std::vector<uint64_t>{b}));
    EXPECT_EQ(find(other), (std::vector<uint64_t>{a}));
    EXPECT_EQ(find(0), (std::vector<uint64_t>{c}));
}

TEST(TableItemRows, DependentRowsByFileId)
{
    struct TCase {
        TItemTable Table;
        std::vector<TDependentRow> Rows; // columns after the file id
    };
    // The first row of each table carries a value with its highest bit set, which must come back
    // whole and still in first place.
    const TCase cases[] = {
        {TItemTable::TISH, {{0, 0x8000000000000001ull}, {0, 2}, {0, 3}}},
        {TItemTable::TVSH, {{0, 0, 0, 0, 0xFFFFFFFFu}, {0, 0, 0, 40, 12}, {0, 0, 1, 20, 13}}},
        {TItemTable::TASH, {{0xF0000000u}, {1}, {2}, {3}}},
    };
    for (const TCase& c : cases) {
        TItemTables t;
        {
            // Another file's rows before and after, as files are analysed one after another.
            TRowBracket bracket(t.Store, c.Table, true);
            // The neighbours get rows equal to some of file 7's, so that nothing but the file id
            // tells them apart, and deleting 7 must leave them alone. The ids come in as 8, 7, 9:
            // they need not rise.
            t.Store.InsertDependentRows(c.Table, 8, {c.Rows.back()});
            t.Store.InsertDependentRows(c.Table, 7, c.Rows);
            t.Store.InsertDependentRows(c.Table, 9, {c.Rows.front()});
        }
        EXPECT_EQ(t.Dependent(c.Table, 7), c.Rows) << int(c.Table);
        const auto two = t.Dependent(c.Table, 7, 2);
        EXPECT_EQ(two, std::vector<TDependentRow>(c.Rows.begin(), c.Rows.begin() + 2)) << int(c.Table);
        EXPECT_TRUE(t.Dependent(c.Table, 7, 0).empty()) << int(c.Table);
        EXPECT_TRUE(t.Dependent(c.Table, 10).empty()) << int(c.Table);
        {
            TRowBracket bracket(t.Store, c.Table, true);
            t.Store.DeleteDependentRows(c.Table, 7);
        }
        EXPECT_TRUE(t.Dependent(c.Table, 7).empty()) << int(c.Table);
        EXPECT_EQ(t.Dependent(c.Table, 8), std::vector<TDependentRow>{c.Rows.back()}) << int(c.Table);
        EXPECT_EQ(t.Dependent(c.Table, 9), std::vector<TDependentRow>{c.Rows.front()}) << int(c.Table);
        // Written again under the same id after a refresh.
        {
            TRowBracket bracket(t.Store, c.Table, true);
            t.Store.InsertDependentRows(c.Table, 7, c.Rows);
        }
        EXPECT_EQ(t.Dependent(c.Table, 7), c.Rows) << int(c.Table);
    }
}

TEST(TableItemRows, MediaInformationRows)
{
    TItemTables t;
    TMediaInfoRow row;
    row.FileId = 5;
    row.CaptureTime = -86400;
    row.Latitude = 48.8566f;
    row.Longitude = -32768.0f;
    row.Altitude = -12;
    row.CameraModel = QStringLiteral("Käméra \u03A9");
    // Longer than the column, which keeps 49 characters. The cut does not make the insert fail.
    row.Title = QString(60, QLatin1Char('t'));
    row.Artist = QStringLiteral("a");
    auto read = [&](uint32_t fileId, TMediaInfoRow& out) {
        TRowBracket bracket(t.Store, TItemTable::TM, false);
        return t.Store.ReadMediaInfoRow(fileId, out);
    };
    // No bracket is open here, so the insert has to enter the table itself. Further down it is
    // called while the same thread already holds one, which works because brackets nest.
    ASSERT_TRUE(t.Store.InsertMediaInfoRow(row));
    // Has a file id of its own and no camera model. Read at the end, it shows that deleting row 5
    // left it alone and that an empty text comes back empty.
    TMediaInfoRow other = row;
    other.FileId = 6;
    other.CameraModel.clear();
    ASSERT_TRUE(t.Store.InsertMediaInfoRow(other));

    TMediaInfoRow back;
    ASSERT_TRUE(read(5, back));
    EXPECT_EQ(back.FileId, 5u);
    EXPECT_EQ(back.CaptureTime, -86400);
    EXPECT_EQ(back.Latitude, 48.8566f);
    EXPECT_EQ(back.Longitude, -32768.0f);
    EXPECT_EQ(back.Altitude, -12);
    EXPECT_EQ(back.CameraModel, row.CameraModel);
    EXPECT_EQ(back.CameraSerial, QString());
    EXPECT_EQ(back.Title, QString(49, QLatin1Char('t'))) << "cut to the column";
    EXPECT_EQ(back.Album, QString());
    EXPECT_EQ(back.Artist, QStringLiteral("a"));

    // One row per file id: a second one is refused and the first kept.
    TMediaInfoRow again = row;
    again.Artist = QStringLiteral("b");
    EXPECT_FALSE(t.Store.InsertMediaInfoRow(again));
    ASSERT_TRUE(read(5, back));
    EXPECT_EQ(back.Artist, QStringLiteral("a"));
    EXPECT_FALSE(read(7, back));
    {
        TRowBracket bracket(t.Store, TItemTable::TM, true);
        t.Store.DeleteMediaInfoRow(5);
        // Taken inside a bracket of the same table too.
        EXPECT_TRUE(t.Store.InsertMediaInfoRow(again));
    }
    ASSERT_TRUE(read(5, back));
    EXPECT_EQ(back.Artist, QStringLiteral("b"));
    ASSERT_TRUE(read(6, back));
    EXPECT_TRUE(back.CameraModel.isEmpty());
}

// A second thread registered with the tables for its life.
class TWorker {
public:
    template <class F>
    TWorker(IItemRowStore& store, F&& body)
        : mThread([&store, body = std::forward<F>(body)] {
              // Registering and unregistering are done by the new thread itself, around the body,
              // as it is this thread that uses the tables. The store and whatever the body
              // captures by reference must outlive the worker.
              store.RegisterThread();
              body();
              store.UnregisterThread();
          })
    {
    }
    // Destroying a std::thread that is still joinable ends the program. A test may also have
    // called Join earlier; the second call then finds nothing to wait for.
    ~TWorker() { Join(); }
    // Waits for the body and the thread's unregistering, which writes to the tables too.
    void Join()
    {
        if (mThread.joinable()) mThread.join();
    }

private:
    std::thread mThread;
};

// The variable step passes the turn between the threads. The main thread holds the row from its
// insert; the worker sees that, sets 1 and waits in LockFileRow. Once the main thread unlocks, the
// worker takes the row and keeps it until step is 2, so the main thread can see it held by
// another. The end of the block joins the worker, so the checks after it meet a free row.
TEST(TableItemRows, RowLocksBetweenTwoThreads)
{
    TItemTables t;
    const uint64_t row = Insert(t, FileRow(1, 10), true);
    // True while another thread holds the row; a free row and the caller's own both answer false.
    auto heldByOther = [&] {
        TRowBracket bracket(t.Store, TItemTable::TF, false);
        return t.Store.IsFileRowHeldByOther(row);
    };
    EXPECT_FALSE(heldByOther()) << "inserted locked for the caller";

    std::atomic<int> step{0};
    std::atomic<bool> workerSawItHeld{false};
    std::atomic<bool> workerHasIt{false};
    {
        TWorker worker(t.Store, [&] {
            workerSawItHeld = heldByOther();
            t.Store.UnlockFileRow(row); // not its lock: nothing happens
            step = 1;
            t.Store.LockFileRow(row); // waits for the main thread
            workerHasIt = true;
            while (step != 2) std::this_thread::yield();
            t.Store.UnlockFileRow(row);
        });
        while (step != 1) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // a pause, to show that the worker waits
        EXPECT_FALSE(workerHasIt) << "the row is still the main thread's";
        t.Store.UnlockFileRow(row);
        while (!workerHasIt) std::this_thread::yield();
        EXPECT_TRUE(heldByOther());
        step = 2;
    }
    EXPECT_TRUE(workerSawItHeld);
    EXPECT_FALSE(heldByOther());
    t.Store.LockFileRow(row);
    t.Store.LockFileRow(row); // the caller's own row is had at once
    EXPECT_FALSE(heldByOther());
    t.Store.UnlockFileRow(row);
}

TEST(TableItemRows, BracketsNestForTheirThreadAndHoldOthersOff)
{
    TItemTables t;
    std::atomic<int> step{0};
    TWorker reader(t.Store, [&] {
        step = 1; // registered
        while (step != 2) std::this_thread::yield();
        TRowBracket bracket(t.Store, TItemTable::TF, false);
        step = 3;
    });
    while (step != 1) std::this_thread::yield();
    // Three brackets of one thread: two for writing and one for reading inside them. They are left
    // in reverse order, and the reader is let go while the outermost is still held.
    t.Store.Enter(TItemTable::TF, true);
    t.Store.Enter(TItemTable::TF, true);
    t.Store.Enter(TItemTable::TF, false);
    const uint64_t row = t.Store.InsertFileRow(FileRow(1, 10).data(), false);
    EXPECT_EQ(t.Store.FindFileRow(KeyOf(1)), row);
    t.Store.Leave(TItemTable::TF, false);
    t.Store.Leave(TItemTable::TF, true);
    step = 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // a pause, to show that the reader waits
    // The reader would set 3 as soon as it got in, so a 2 shows that it still waits.
    EXPECT_EQ(step, 2) << "the outermost bracket still holds the table";
    EXPECT_EQ(t.TF->File.pHeader->ReadWrite & 0xFF, kReadWriteWriting);
    t.Store.Leave(TItemTable::TF, true);
    reader.Join();
    EXPECT_EQ(step, 3);
    EXPECT_EQ(t.TF->File.pHeader->ReadWrite & 0xFF, kReadWriteIdle);
}

// The scan engine's item-row code over the tables, as it runs over the rows in memory.
TEST(TableItemRows, ItemRowCodeOverTheTables)
{
    TItemTables t;
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    // The store has to be in place before the first AddRecord, because an item looks up its row
    // while it is constructed. The tables are declared before the rig and so outlive it.
    rig.Rows->Set(&t.Store);

    TScanItem* source = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("a.jpg"), 500, 5);
    TScanItem* copy = rig.AddRecord(1, QStringLiteral("/e"), QStringLiteral("b.jpg"), 500, 9);
    ASSERT_TRUE(TScanItem::InsertFileRow(source, false, false));
    ASSERT_TRUE(TScanItem::InsertFileRow(copy, false, false));
    EXPECT_NE(source->FileId, copy->FileId);
    StoreImageAnalysis(source);
    EXPECT_EQ(t.FileColumn<uint8_t>(source->RowId, 12), 1);

    // A second item of the same path finds the row at its construction.
    TScanItem* same = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("a.jpg"), 500, 5);
    EXPECT_EQ(same->RowId, source->RowId);
    EXPECT_EQ(same->Width, 300);

    // The copy finds the source by checksum 2 and takes its analysis under its own identity.
    copy->Checksum2 = 77;
    copy->HasChecksum2 = 1;
    // Rests on StoreImageAnalysis having given the source's row the same checksum 2, 77. The
    // answer is the row id of the source, which RecopyItem then copies from.
    ASSERT_EQ(TScanItem::ReadChecksum2(copy), source->RowId);
    // Noted before the copying: the source's row carries a file id as well, and taking that over
    // would tie both files to the same dependent rows.
    const uint32_t ownId = copy->FileId;
    TScanItem::RecopyItem(copy, source->RowId);
    EXPECT_EQ(copy->FileId, ownId);
    EXPECT_EQ(t.FileColumn<uint32_t>(copy->RowId, 24), ownId);
    EXPECT_EQ(t.FileColumn<int16_t>(copy->RowId, 17), 300);
    const auto copied = t.Dependent(TItemTable::TISH, ownId);
    ASSERT_EQ(copied.size(), 9u);
    EXPECT_EQ(copied[8].at(1), 0x1008u);
    TMediaInfoRow copiedMedia;
    ASSERT_TRUE(TScanItem::ReadMediaInfoRow(t.Store, copiedMedia, ownId));
    EXPECT_EQ(copiedMedia.Title, QStringLiteral("t"));

    // The source written to since: its row keeps place and id, and loses what hung off it.
    TScanItem* changed = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("a.jpg"), 500, 6);
    // The record differs from the stored one in its last value, 6 against 5. That is enough to
    // reset the row: the source's checksum 2, its TISH rows and its media row go, while the row
    // itself is rewritten in place.
    EXPECT_EQ(changed->RowId, source->RowId);
    EXPECT_EQ(changed->FileId, source->FileId);
    EXPECT_EQ(changed->HasChecksum2, 0);
    EXPECT_EQ(t.FileColumn<uint64_t>(source->RowId, 2), 6u);
    EXPECT_TRUE(t.Dependent(TItemTable::TISH, source->FileId).empty());
    EXPECT_FALSE(TScanItem::ReadMediaInfoRow(t.Store, copiedMedia, source->FileId));
    EXPECT_EQ(t.Dependent(TItemTable::TISH, ownId).size(), 9u) << "the copy's rows stay";
    {
        TRowBracket bracket(t.Store, TItemTable::TF, false);
        EXPECT_EQ(t.Store.FindFileRowsByChecksum2(77), (std::vector<uint64_t>{copy->RowId}));
    }
}

} // namespace

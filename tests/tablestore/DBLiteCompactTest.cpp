// Compaction of a table file at its closing (second build).
#include "DBLiteUpkeepKit.h"
#include "foundation/LiveLog.h"

#include <QFile>

#include <functional>

using namespace dblite;

namespace {

TDBRowHeader* HeaderAt(QByteArray& bytes, uint64_t at) { return reinterpret_cast<TDBRowHeader*>(bytes.data() + at); }

// What moving the live rows inside the file itself leaves, done on its bytes: from the first
// row slot on, in order, a row that does not fit in the rest of its view going to the next
// view's start, then the file cut after the last row.
QByteArray CompactedInPlace(QByteArray bytes, const std::vector<uint64_t>& live)
{
    uint64_t to = kFirstRowOffset;
    uint64_t previous = 0;
    for (const uint64_t from : live) {
        const uint64_t size = kRowHeaderSize + HeaderAt(bytes, from)->uiRowFieldsSize;
        const uint64_t viewEnd = std::min<uint64_t>((to / V + 1) * V, uint64_t(bytes.size()));
        if (viewEnd - to < size) {
            HeaderAt(bytes, previous)->uiNextRowOff = 0;
            to = (to / V + 1) * V;
            previous = 0;
        }
        std::memmove(bytes.data() + to, bytes.data() + from, size);
        HeaderAt(bytes, to)->uiPrevRowOff = uint16_t(previous ? to - previous : 0);
        if (previous) HeaderAt(bytes, previous)->uiNextRowOff = uint16_t(to - previous);
        previous = to;
        to += size;
    }
    HeaderAt(bytes, previous)->uiNextRowOff = 0;
    auto* h = reinterpret_cast<TDBLiteHeader*>(bytes.data() + kHeaderOffset);
    h->tFirstRowID = kFirstRowOffset;
    h->tLastRowID = previous;
    h->tSearchRowID = previous;
    bytes.truncate(qsizetype(to));
    return bytes;
}

// Inserts `rows` keyed rows and deletes two in five but the last; answers the keys left.
std::set<uint32_t> DeleteTwoRowsInFive(TDBTable& table, uint32_t rows)
{
    std::set<uint32_t> kept;
    for (uint32_t key = 0; key < rows; ++key) InsertKeyed(table, key, 1);
    for (uint32_t key = 0; key < rows; ++key) {
        if (key % 5 < 2 && key != rows - 1) {
            TDBWritePassage passage(table);
            table.DeleteRowsByKey(0, key);
        } else {
            kept.insert(key);
        }
    }
    return kept;
}

void WriteStaleFile(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("left by a crash");
}

qsizetype FirstDifference(const QByteArray& a, const QByteArray& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        if (a[i] != b[i]) return i;
    return a.size() == b.size() ? -1 : n;
}

// A table of rows of 29 to 129 bytes laid by hand: live rows and free rows.
struct TLaid {
    int Text;       // 0 to 100 bytes of text: rows of 29 to 129 bytes
    bool Live = true;
};

std::vector<TLaid> Rows(int count, const std::function<TLaid(int)>& row)
{
    std::vector<TLaid> rows;
    for (int i = 0; i < count; ++i) rows.push_back(row(i));
    return rows;
}

} // namespace

TEST(DBLiteCompact, CloseCompactsAWastefulFileToWhatMovingItsRowsInPlaceLeaves)
{
    // The first 5,075 rows of 129 bytes fill the first view after compaction but for 77 bytes.
    std::vector<TLaid> boundary;
    for (int i = 0; i < 5075; ++i) {
        boundary.push_back({100});
        if (i % 2) boundary.push_back({100, false});
    }
    boundary.push_back({100}); // does not fit in the 77 bytes left
    boundary.push_back({0});   // would, but the order holds

    struct Case {
        const char* What;
        std::vector<TLaid> Laid;
        bool Compacted;
    };
    const Case cases[] = {
        {"700 of 1,000 row places live: f = 30", Rows(1000, [](int i) { return TLaid{100, i % 10 >= 3}; }), true},
        {"850 of 1,000 live: f = 15, only cut", Rows(1000, [](int i) { return TLaid{100, i % 20 >= 3}; }), false},
        {"no row", {}, false},
        {"the rows that fill the first view leave the rest of it", boundary, true},
        // The second live row moves back by 29 bytes, less than its own 129.
        {"a row moved by less than its size", {{100}, {0, false}, {100}, {100, false}, {100, false}, {0}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TTestDir dir;
        auto table = OpenTestTableForRows(dir.Path());
        table->Upkeep = StoreUpkeep();
        TTestRowWriter writer(*table);
        for (uint32_t i = 0; i < c.Laid.size(); ++i)
            writer.Append(TestRowData(i, c.Laid[i].Text), c.Laid[i].Live ? kRowNormal : kRowLink);
        ASSERT_EQ(table->Open(2), 0);
        const std::vector<uint64_t> live = WalkRows(*table);
        const std::vector<QByteArray> images = LiveRowImages(*table);
        const QByteArray before = ReadFileBytes(table->File.FilePath);
        const uint64_t last = table->File.pHeader->tLastRowID;
        const qsizetype used = last == 0 ? kFirstRowOffset : qsizetype(last + kRowHeaderSize + table->File.GetRowHeader(last)->uiRowFieldsSize);

        ASSERT_EQ(table->Close(), 0);
        const QByteArray after = ReadFileBytes(table->File.FilePath);
        const QByteArray expected = c.Compacted ? CompactedInPlace(before, live) : before.left(used);
        EXPECT_EQ(FirstDifference(after, expected), -1) << after.size() << " bytes, expected " << expected.size();
        EXPECT_FALSE(QFileInfo::exists(table->File.FilePath + QStringLiteral(".compact")));

        ASSERT_EQ(table->Open(2), 0);
        EXPECT_EQ(LiveRowImages(*table), images);
        const TDBLiteHeader& h = *table->File.pHeader;
        if (c.Compacted) {
            EXPECT_EQ(h.tFirstRowID, kFirstRowOffset);
            EXPECT_EQ(h.tSearchRowID, h.tLastRowID);
        }
        if (&c == &cases[3]) {
            const std::vector<uint64_t> moved = WalkRows(*table);
            ASSERT_EQ(moved.size(), 5077u);
            EXPECT_EQ(moved[5074], kFirstRowOffset + 5074 * 129);
            EXPECT_EQ(moved[5075], V);
            EXPECT_EQ(moved[5076], V + 129);
        }
    }
}

// The indexes built at the next opening find every row at its new place.
TEST(DBLiteCompact, TheIndexesOfTheNextOpeningFindTheMovedRows)
{
    TTestDir dir;
    auto table = OpenKeyedTable(dir.Path());
    table->Upkeep = StoreUpkeep();
    const std::set<uint32_t> kept = DeleteTwoRowsInFive(*table, 30000);
    const int64_t sparse = FileSizeOf(table->File.FilePath);
    // Left by a compaction that a crash ended: only the holder of the table's lock uses it.
    const QString stale = table->File.FilePath + QStringLiteral(".compact");
    WriteStaleFile(stale);
    ASSERT_EQ(table->Close(), 0);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_EQ(FileSizeOf(table->File.FilePath), int64_t(kFirstRowOffset + kept.size() * 32));
    EXPECT_LT(FileSizeOf(table->File.FilePath), sparse);

    ASSERT_EQ(table->Open(2), 0);
    const std::vector<uint64_t> live = WalkRows(*table);
    EXPECT_EQ(LiveKeys(*table, live), kept);
    ExpectIndexesAgreeWithScan(*table, live);
    for (const uint32_t key : {2u, 3u, 14998u, 29999u}) {
        const uint8_t* row = table->FindUnique(0, key);
        ASSERT_NE(row, nullptr) << key;
        EXPECT_EQ(table->GetFieldInt64(row, 2), key);
    }
}

// A new file that a crash left in the middle of a compaction goes when the table is next
// opened, whether or not that run closes it normally; another table's stays.
TEST(DBLiteCompact, TheNextOpeningRemovesANewFileLeftByACrash)
{
    TTestDir dir;
    {
        auto table = OpenKeyedTable(dir.Path());
        ASSERT_EQ(table->Close(), 0);
    }
    const QString path = TDBLiteFile::GetFileName(dir.Path(), QStringLiteral("TR"));
    const QString stale = TDBLiteFile::CompactFileName(path);
    const QString other = TDBLiteFile::CompactFileName(TDBLiteFile::GetFileName(dir.Path(), QStringLiteral("TX")));
    WriteStaleFile(stale);
    WriteStaleFile(other);
    for (const int32_t level : {1, 2}) {
        SCOPED_TRACE(level);
        auto table = MakeKeyedTable(dir.Path());
        ASSERT_EQ(table->Open(level), 0);
        EXPECT_FALSE(QFileInfo::exists(stale));
        EXPECT_TRUE(QFileInfo::exists(other));
        ASSERT_EQ(table->Close(), 0);
        WriteStaleFile(stale);
    }
}

namespace {

// A keyed table of three views with two rows in five deleted, closed uncut; answers its live keys.
std::set<uint32_t> MakeSparseTable(const QString& folder)
{
    auto table = OpenKeyedTable(folder);
    const std::set<uint32_t> kept = DeleteTwoRowsInFive(*table, 50000);
    EXPECT_GT(table->File.ViewCount, 2);
    EXPECT_EQ(table->Close(), 0); // no compaction without the hook
    return kept;
}

} // namespace

// Whichever system call of the closing fails, the table opens afterwards with every live row,
// compacted or as it was; a new file left behind is no obstacle to the next compaction.
TEST(DBLiteCompact, AFailureAtAnyCallLeavesEveryRowCompactedOrAsItWas)
{
    TTestDir dir;
    const QString folder = dir.File(QStringLiteral("db"));
    ASSERT_EQ(QDir().mkpath(folder) ? 0 : 1, 0);
    const std::set<uint32_t> kept = MakeSparseTable(folder);
    const QString path = TDBLiteFile::GetFileName(folder, QStringLiteral("TR"));
    const QString pristine = dir.File(QStringLiteral("pristine.dbl"));
    ASSERT_TRUE(QFile::copy(path, pristine));
    const int64_t sparse = FileSizeOf(pristine);
    const int64_t compacted = int64_t(kFirstRowOffset + kept.size() * 32);

    int n = 1;
    for (bool struck = true; struck; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QFile::copy(pristine, path));
        auto table = MakeKeyedTable(folder);
        ASSERT_EQ(table->Open(2), 0);
        int32_t closed = -1;
        {
            table->Upkeep = StoreUpkeep();
            const TSysFaultAny fault(n, EIO);
            closed = table->Close();
            struck = TSysFaultAny::Struck();
            table->Upkeep = {};
        }
        EXPECT_TRUE(closed == 0 || (struck && closed == 9)) << closed;
        const TLiveLog log;
        const int64_t size = FileSizeOf(path);
        EXPECT_TRUE(size == sparse || size == compacted) << size;
        ASSERT_EQ(table->Open(2), 0) << log.Records().join(QString()).toStdString();
        const std::vector<uint64_t> live = WalkRows(*table);
        EXPECT_EQ(LiveKeys(*table, live), kept);
        ExpectIndexesAgreeWithScan(*table, live);
        ASSERT_EQ(table->Close(), 0);
    }
    EXPECT_GT(n, 12) << "fewer calls than a compaction makes";
}

// Too little room for the new file: nothing is compacted, which is logged, and the file is cut
// as without compaction. Any other exception leaves the file uncut and Close still returns.
TEST(DBLiteCompact, WithoutRoomOrAfterAnyExceptionTheTableClosesWithItsRows)
{
    TTestDir dir;
    const std::set<uint32_t> kept = MakeSparseTable(dir.Path());
    const QString path = TDBLiteFile::GetFileName(dir.Path(), QStringLiteral("TR"));
    const int64_t cut = FileSizeOf(path);
    auto table = MakeKeyedTable(dir.Path());
    {
        TLiveLog log;
        ASSERT_EQ(table->Open(2), 0);
        table->Upkeep = StoreUpkeep();
        const TSysFault full(&TDBLiteSysCalls::Fallocate, &TSysFault::Fallocate, 1, ENOSPC);
        EXPECT_EQ(table->Close(), 0);
        table->Upkeep = {};
        EXPECT_EQ(FileSizeOf(path), cut);
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".compact")));
        EXPECT_EQ(log.With(QStringLiteral("Not enough room to compact the table")).size(), 1);
    }
    {
        ASSERT_EQ(table->Open(2, uint64_t(cut) + V), 0);
        table->Upkeep.Compact = +[](TDBTable&, TDBRebuildIndexes) -> int32_t { throw std::bad_alloc(); };
        EXPECT_EQ(table->Close(), 9);
        table->Upkeep = {};
        EXPECT_EQ(FileSizeOf(path), cut + int64_t(V)) << "released uncut";
    }
    ASSERT_EQ(table->Open(2), 0);
    EXPECT_EQ(LiveKeys(*table, WalkRows(*table)), kept);
}

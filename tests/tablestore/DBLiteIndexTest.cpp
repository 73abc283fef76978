#include "DBLiteTestKit.h"
#include "DBLiteTestRows.h"
#include "tablestore/RowList.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace dblite;

namespace {

// One column of every index kind and key width, a float, a variable text, a key located behind
// it, and a 256-bit column whose index kind no structure serves.
constexpr TDBColumnDesc kIndexedColumns[] = {
    {"", dbtUInt32, 4, ikBTreeUniqueT2, seqNone},   // 0
    {"", dbtUInt64, 8, ikBTreeNonUnique, seqNone},  // 1
    {"", dbtInt16, 2, ikStdNonUnique, seqNone},     // 2
    {"", dbtUInt32, 4, ikStdUnique, seqNone},       // 3
    {"", dbtKey128, 16, ikBTreeUnique, seqNone},    // 4
    {"", dbtUInt8, 1, ikBTreeUnique, seqNone},      // 5
    {"", dbtFloat, 4, ikBTreeNonUnique, seqNone},   // 6
    {"", dbtVarText8, 20, ikNone, seqNone},         // 7
    {"", dbtUInt16, 2, ikBTreeUnique, seqNone},     // 8
    {"", dbtKey256, 32, ikBTreeUnique, seqNone},    // 9
};
constexpr int32_t kColumnCount = 10;

struct TRowValues {
    uint32_t T2 = 0;
    uint64_t Multi = 0;
    int16_t Small = 0;
    uint32_t Map = 0;
    TIndexKey128 Wide;
    uint8_t Byte = 0;
    uint32_t FloatBits = 0;
    QByteArray Text;
    uint16_t Tail = 0;

    QByteArray Bytes() const
    {
        return LeBytes(T2, 4) + LeBytes(Multi, 8) + LeBytes(static_cast<uint16_t>(Small), 2) + LeBytes(Map, 4) +
               LeBytes(Wide.Lo, 8) + LeBytes(Wide.Hi, 8) + LeBytes(Byte, 1) + LeBytes(FloatBits, 4) + VarField8(Text) +
               LeBytes(Tail, 2) + QByteArray(32, '\x77');
    }
};

// Distinct keys in every column, the text length varying with n.
TRowValues Distinct(uint32_t n)
{
    TRowValues v;
    v.T2 = 1000 + n;
    v.Multi = 0x100000000ull + n;
    v.Small = static_cast<int16_t>(-1 - static_cast<int32_t>(n));
    v.Map = 2000 + n;
    v.Wide = {n, 0xAB00000000000000ull + n};
    v.Byte = static_cast<uint8_t>(n);
    v.FloatBits = 0x3F800000u + n;
    v.Text = QByteArray(static_cast<int>(n % 7), 't');
    v.Tail = static_cast<uint16_t>(30000 + n);
    return v;
}

class DBLiteIndex : public ::testing::Test {
protected:
    // A table open at level 1, mapped at `bytes`, ready for hand-made rows.
    void OpenForRows(uint64_t bytes = 2 * V)
    {
        mTable = std::make_unique<TDBTable>(mDir.Path(), QStringLiteral("TI"), kIndexedColumns, kColumnCount, 1,
                                            TDBReuseFreeSpace::No);
        ASSERT_EQ(mTable->Create(TDBOverwrite::No), 0);
        ASSERT_EQ(mTable->Open(1, bytes), 0);
        mRows = std::make_unique<TTestRowWriter>(*mTable);
    }
    // An empty table at level 2: rows are then added to the file and to the indexes by hand.
    void OpenEmpty()
    {
        OpenForRows();
        ASSERT_EQ(mTable->Open(2), 0);
        ASSERT_NE(mTable->Indexes, nullptr);
    }
    uint64_t Add(const TRowValues& v, uint8_t status = kRowNormal) { return mRows->Append(v.Bytes(), status); }
    uint8_t* Row(uint64_t rowId) { return mTable->File.GetRowPtr(rowId); }
    uint64_t Id(const uint8_t* row) { return row ? mTable->File.GetRowID(row) : 0; }
    std::vector<uint64_t> ListOf(const TRowList* list)
    {
        return list ? std::vector<uint64_t>(list->Items, list->Items + list->Count) : std::vector<uint64_t>{};
    }

    // What every index answers for the keys of the given rows, and how much each holds.
    std::string Dump(const std::vector<uint64_t>& rowIds)
    {
        std::string text;
        for (int32_t c = 0; c < kColumnCount; ++c) {
            const TIndexCount count = mTable->IndexCount(c);
            text += "c" + std::to_string(c) + " keys=" + std::to_string(count.Keys) + " rows=" + std::to_string(count.Rows);
            for (uint64_t rowId : rowIds) {
                const uint8_t* field = mTable->GetFieldPtr(Row(rowId), c);
                TDBIndexHit hit;
                if (kIndexedColumns[c].Type == dbtKey128) {
                    TIndexKey128 key;
                    std::memcpy(&key.Lo, field, 8);
                    std::memcpy(&key.Hi, field + 8, 8);
                    hit = mTable->IndexLookup2(c, key);
                } else {
                    uint64_t key = 0;
                    std::memcpy(&key, field, std::min<size_t>(8, TypeWidth(kIndexedColumns[c].Type)));
                    hit = mTable->IndexLookup(c, key);
                }
                text += " " + std::to_string(hit.Row);
                for (uint64_t listed : ListOf(hit.List)) text += "/" + std::to_string(listed);
            }
            text += "\n";
        }
        return text;
    }

    TTestDir mDir;
    std::unique_ptr<TDBTable> mTable;
    std::unique_ptr<TTestRowWriter> mRows;
};

} // namespace

TEST_F(DBLiteIndex, EachKindAnswersATakenKeyItsOwnWay)
{
    OpenEmpty();
    const uint64_t a = Add(Distinct(1));
    ASSERT_EQ(mTable->IndexInsertRow(Row(a)), -1);
    TRowValues same = Distinct(1);
    same.Text = "other length";
    const uint64_t b = Add(same);

    struct TCase {
        int32_t column;
        int32_t secondRow; // a second row with the first row's key
        int32_t sameRow;   // the first row inserted again
    };
    const TCase cases[] = {
        {0, -1, -1}, // T2: the entry row stays, the second row is simply not indexed
        {1, -1, 1},  // B+-tree non-unique: a row listed twice is refused
        {2, -1, -1}, // map non-unique: a row listed twice changes nothing
        {3, 3, 3}, {4, 4, 4}, {5, 5, 5},
        {6, -1, 6},
        {7, -1, -1}, // no index
        {8, 8, 8},   // a key behind a variable field
        {9, -1, -1}, // a 256-bit key is not served
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(mTable->IndexInsertRow(Row(b), c.column), c.secondRow);
        EXPECT_EQ(mTable->IndexInsertRow(Row(a), c.column), c.sameRow);
    }
    // The unique indexes still lead to the first row.
    EXPECT_EQ(Id(mTable->FindUnique(3, 2001)), a);
    EXPECT_EQ(Id(mTable->FindUnique2(4, Distinct(1).Wide)), a);
    EXPECT_EQ(Id(mTable->FindUnique(5, 1)), a);
    EXPECT_EQ(Id(mTable->FindUnique(8, 30001)), a);
    EXPECT_EQ(Id(mTable->FindNextT2(0, 1001, nullptr)), a);
    EXPECT_EQ(mTable->IndexLookup(9, 0).Row, 0u);
    EXPECT_EQ(mTable->IndexLookup(7, 0).Row, 0u);
    EXPECT_EQ(ListOf(mTable->IndexLookup(2, static_cast<uint16_t>(-2)).List), (std::vector<uint64_t>{a, b}));

    // All columns at once: the first refusal answers, the earlier keys are in.
    const uint64_t c = Add(Distinct(2));
    TRowValues clash = Distinct(3);
    clash.Map = 2002; // column 3 refuses
    const uint64_t d = Add(clash);
    ASSERT_EQ(mTable->IndexInsertRow(Row(c)), -1);
    EXPECT_EQ(mTable->IndexInsertRow(Row(d)), 3);
    EXPECT_EQ(ListOf(mTable->IndexLookup(1, clash.Multi).List), std::vector<uint64_t>{d});
    EXPECT_EQ(mTable->IndexLookup2(4, clash.Wide).Row, 0u) << "nothing after the refusing column";
}

TEST_F(DBLiteIndex, ARefusedRowLeavesEveryOtherIndexAsItWas)
{
    OpenEmpty();
    const uint64_t a = Add(Distinct(1));
    TRowValues second = Distinct(2);
    second.T2 = Distinct(1).T2; // the next row of a's T2 key
    const uint64_t b = Add(second);
    const uint64_t c = Add(Distinct(3));
    for (uint64_t row : {a, b, c}) ASSERT_EQ(mTable->IndexInsertRow(Row(row)), -1);

    // Taken T2 key (not added), new keys, a shared non-unique key, then a taken unique byte.
    TRowValues clash = Distinct(4);
    clash.T2 = Distinct(1).T2;
    clash.Small = Distinct(3).Small;
    clash.Byte = Distinct(2).Byte;
    const uint64_t n = Add(clash);
    const std::vector<uint64_t> all{a, b, c, n};
    const std::string before = Dump(all);

    ASSERT_EQ(mTable->IndexInsertRow(Row(n)), 5);
    EXPECT_NE(Dump(all), before);
    mTable->IndexRemoveRowBefore(Row(n), 5);
    EXPECT_EQ(Dump(all), before);
    EXPECT_EQ(Id(mTable->FindNextT2(0, clash.T2, nullptr)), a);

    // Taking out a row that never got into a unique index leaves the row that holds the key.
    mTable->IndexRemoveRow(Row(b));
    EXPECT_EQ(Id(mTable->FindNextT2(0, clash.T2, nullptr)), a);
    EXPECT_EQ(Id(mTable->FindUnique(5, Distinct(1).Byte)), a);
}

TEST_F(DBLiteIndex, OpeningAtLevel2IndexesTheLiveRowsAsAScanFindsThem)
{
    OpenForRows(4 * V);
    std::mt19937 random(7);
    const auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    // Runs of one T2 key, few distinct keys elsewhere, link rows holding stale keys.
    uint32_t t2 = 1;
    for (int i = 0; i < 18000; ++i) {
        if (pick(4) == 0) ++t2;
        TRowValues v;
        v.T2 = t2;
        v.Multi = pick(500) * 0x100000001ull;
        v.Small = static_cast<int16_t>(pick(300) - 150);
        v.Map = pick(40000);
        v.Wide = {pick(100), pick(50000)};
        v.Byte = static_cast<uint8_t>(pick(256));
        v.FloatBits = pick(1000) | 0x80000000u;
        v.Text = QByteArray(static_cast<int>(pick(21)), 'x');
        v.Tail = static_cast<uint16_t>(pick(65536));
        Add(v, pick(10) == 0 ? kRowLink : kRowNormal);
    }
    ASSERT_GT(mTable->File.pHeader->tLastRowID, 2 * V) << "the rows cross views";
    ASSERT_EQ(mTable->Close(), 0);
    ASSERT_EQ(mTable->Open(2), 0);

    // The scan: live rows in file order.
    std::vector<uint64_t> live;
    std::vector<uint64_t> stale;
    for (uint8_t* row = Row(mTable->File.pHeader->tFirstRowID); row; row = mTable->File.NextRow(row, true))
        (reinterpret_cast<TDBRowHeader*>(row)->Status == kRowNormal ? live : stale).push_back(Id(row));
    ASSERT_FALSE(stale.empty());

    for (int32_t c : {0, 1, 2, 3, 4, 5, 6, 8}) {
        SCOPED_TRACE(c);
        const bool wide = kIndexedColumns[c].Type == dbtKey128;
        const int width = TypeWidth(kIndexedColumns[c].Type);
        std::map<std::pair<uint64_t, uint64_t>, std::vector<uint64_t>> expected;
        const auto keyOf = [&](uint64_t rowId) {
            const uint8_t* field = mTable->GetFieldPtr(Row(rowId), c);
            std::pair<uint64_t, uint64_t> key{0, 0};
            std::memcpy(&key.first, field, wide ? 8 : width);
            if (wide) std::memcpy(&key.second, field + 8, 8);
            return key;
        };
        for (uint64_t rowId : live) expected[keyOf(rowId)].push_back(rowId);
        const uint32_t kind = kIndexedColumns[c].IndexKind;
        const bool unique = kind != ikBTreeNonUnique && kind != ikStdNonUnique;
        const TIndexCount count = mTable->IndexCount(c);
        EXPECT_EQ(count.Keys, static_cast<int64_t>(expected.size()));
        if (!unique) {
            EXPECT_EQ(count.Rows, static_cast<int64_t>(live.size()));
        }

        int checked = 0;
        for (const auto& [key, rows] : expected) {
            const TDBIndexHit hit = wide ? mTable->IndexLookup2(c, {key.first, key.second}) : mTable->IndexLookup(c, key.first);
            if (unique) {
                ASSERT_EQ(hit.Row, rows.front()) << "the first live row in file order keeps the key";
            } else {
                ASSERT_EQ(ListOf(hit.List), rows);
            }
            if (checked++ % 50 != 0) continue; // the walks on a sample of keys
            if (kind == ikBTreeUniqueT2) {
                std::vector<uint64_t> walked;
                for (uint8_t* row = mTable->FindNextT2(c, key.first, nullptr); row; row = mTable->FindNextT2(c, key.first, row))
                    walked.push_back(Id(row));
                ASSERT_EQ(walked, rows);
            } else if (!unique) {
                std::vector<uint64_t> walked;
                TDBFindIterator it;
                while (uint8_t* row = mTable->FindNextNonUnique(c, key.first, it)) walked.push_back(Id(row));
                ASSERT_EQ(walked, rows);
            }
        }
        // A key only a link row holds is in no index.
        for (uint64_t rowId : stale) {
            const auto key = keyOf(rowId);
            if (expected.count(key)) continue;
            const TDBIndexHit hit = wide ? mTable->IndexLookup2(c, {key.first, key.second}) : mTable->IndexLookup(c, key.first);
            EXPECT_EQ(hit.Row, 0u);
            EXPECT_EQ(hit.List, nullptr);
        }
    }

    // Emptied, the table keeps an index list with nothing in it.
    ASSERT_EQ(mTable->Clear(), 0);
    ASSERT_NE(mTable->Indexes, nullptr);
    for (int32_t c = 0; c < kColumnCount; ++c) EXPECT_EQ(mTable->IndexCount(c).Keys, 0);
    EXPECT_EQ(mTable->Close(), 0);
    EXPECT_EQ(mTable->Indexes, nullptr);
}

TEST_F(DBLiteIndex, FindNextWalksTheRowsOfAKey)
{
    OpenEmpty();
    const auto run = [](uint32_t n) {
        TRowValues v = Distinct(n);
        v.T2 = 5;
        v.Multi = 9;
        v.Small = -3;
        return v;
    };
    std::vector<uint64_t> rows;
    std::vector<uint64_t> ofKey;
    rows.push_back(Add(Distinct(100)));
    for (uint32_t n = 0; n < 9000; ++n) {
        // Key 5 at the start, once in the middle of other keys, and at the far end, past a view.
        const bool keyed = n < 3 || n == 4000 || n >= 8998;
        rows.push_back(Add(keyed ? run(n) : Distinct(n + 200)));
        if (keyed) ofKey.push_back(rows.back());
    }
    TRowValues stale = run(9999);
    rows.push_back(Add(stale, kRowLink));
    rows.push_back(Add(Distinct(99999)));
    ASSERT_GT(ofKey.back(), V);
    for (uint64_t row : rows) {
        if (mTable->File.GetRowHeader(row)->Status != kRowNormal) continue;
        // The unique columns after the walked ones may turn a row away: bytes repeat.
        const int32_t answer = mTable->IndexInsertRow(Row(row));
        ASSERT_TRUE(answer == -1 || answer >= 3) << answer;
    }

    std::vector<uint64_t> walked;
    for (uint8_t* row = mTable->FindNextT2(0, 5, nullptr); row; row = mTable->FindNextT2(0, 5, row)) walked.push_back(Id(row));
    EXPECT_EQ(walked, ofKey);
    EXPECT_EQ(mTable->FindNextT2(0, 5 + (uint64_t(1) << 32), nullptr), Row(ofKey[0])) << "a 32-bit key uses the low bits";

    for (int32_t c : {1, 2}) {
        const uint64_t key = c == 1 ? 9 : static_cast<uint16_t>(-3);
        TDBFindIterator it;
        walked.clear();
        while (uint8_t* row = mTable->FindNextNonUnique(c, key, it)) walked.push_back(Id(row));
        EXPECT_EQ(walked, ofKey) << c;
        EXPECT_EQ(mTable->FindNextNonUnique(c, key, it), nullptr);
        TDBFindIterator again;
        EXPECT_EQ(Id(mTable->FindNextNonUnique(c, key, again)), ofKey[0]) << "a new iterator starts over";
        TDBFindIterator absent;
        EXPECT_EQ(mTable->FindNextNonUnique(c, 1000, absent), nullptr);
    }

    // Each find serves its own kinds only.
    TDBFindIterator it;
    EXPECT_EQ(mTable->FindNextNonUnique(0, 5, it), nullptr);
    EXPECT_EQ(mTable->FindNextT2(5, Distinct(100).Byte, nullptr), nullptr);
    EXPECT_EQ(mTable->FindUnique(1, 9), nullptr);
    EXPECT_EQ(mTable->FindUnique(0, 5), Row(ofKey[0]));

    // A later row of the key going leaves the entry; the entry row going takes the key along.
    mTable->IndexRemoveRow(Row(ofKey[1]));
    EXPECT_EQ(mTable->FindNextT2(0, 5, nullptr), Row(ofKey[0]));
    mTable->IndexRemoveRow(Row(ofKey[0]));
    EXPECT_EQ(mTable->FindNextT2(0, 5, nullptr), nullptr);
    EXPECT_EQ(mTable->IndexLookup(1, 9).List->Count, static_cast<int32_t>(ofKey.size()) - 2);
}

TEST_F(DBLiteIndex, FieldsAreReadByTheirBits)
{
    OpenEmpty();
    TRowValues v = Distinct(1);
    v.Small = -1;
    v.Text = "seventeen bytes..";
    v.Tail = 0xBEEF;
    const uint64_t a = Add(v);
    const uint8_t* row = Row(a);
    EXPECT_EQ(mTable->GetFieldInt64(row, 2), 65535u);
    EXPECT_EQ(mTable->GetFieldInt64(row, 1), v.Multi);
    EXPECT_EQ(mTable->GetFieldInt64(row, 4), 0u) << "128-bit";
    EXPECT_EQ(mTable->GetFieldInt64(row, 6), 0u) << "float";
    EXPECT_EQ(mTable->GetFieldInt64(row, 8), 0xBEEFu) << "behind the text";
    EXPECT_EQ(mTable->GetFieldInt64(nullptr, 1), 0u);
    EXPECT_EQ(mTable->GetFieldPtr(row, 9), row + 55 + 1 + 17 + 2);

    ASSERT_EQ(mTable->IndexInsertRow(Row(a)), -1);
    EXPECT_EQ(mTable->IndexLookup(8, 0xBEEF).Row, a);
    EXPECT_EQ(mTable->IndexLookup(5, 0x100 + v.Byte).Row, a) << "an 8-bit key uses the low bits";
    EXPECT_EQ(mTable->IndexLookup(4, 1).Row, 0u) << "a 128-bit column is not reached by a 64-bit key";
    EXPECT_EQ(mTable->IndexLookup2(8, {0xBEEF, 0}).Row, 0u);
    EXPECT_EQ(mTable->IndexLookupWide(9, row).Row, 0u);
    EXPECT_EQ(ListOf(mTable->IndexLookup(6, v.FloatBits).List), std::vector<uint64_t>{a}) << "a float by its bits";
}

TEST_F(DBLiteIndex, AnIndexShortOfMemoryRefusesTheRow)
{
    OpenEmpty();
    const uint64_t a = Add(Distinct(1));
    // Even the T2 column, which takes a present key silently, refuses a key it cannot hold.
    mTable->Heap.SetMaximumSize(1);
    EXPECT_EQ(mTable->IndexInsertRow(Row(a)), 0);
    EXPECT_EQ(mTable->IndexCount(0).Keys, 0);

    mTable->Heap.SetMaximumSize(0);
    ASSERT_EQ(mTable->IndexInsertRow(Row(a)), -1);
    mTable->Heap.SetMaximumSize(mTable->Heap.BytesInUse());
    // The non-unique tree needs a new row list for a new key.
    const uint64_t b = Add(Distinct(2));
    const std::string before = Dump({a, b});
    EXPECT_EQ(mTable->IndexInsertRow(Row(b)), 1);
    mTable->IndexRemoveRowBefore(Row(b), 1);
    EXPECT_EQ(Dump({a, b}), before);
    mTable->Heap.SetMaximumSize(0);
}

TEST_F(DBLiteIndex, AStoppedBuildEndsAndTheListOutlivesClose)
{
    OpenForRows();
    for (uint32_t n = 0; n < 100; ++n) Add(Distinct(n));
    ASSERT_EQ(mTable->Close(), 0);
    mTable->StopIndexing();
    ASSERT_EQ(mTable->Open(2), 0);
    ASSERT_NE(mTable->Indexes, nullptr);
    EXPECT_EQ(mTable->IndexCount(1).Rows, 0);
    EXPECT_EQ(mTable->Close(), 0);
    EXPECT_NE(mTable->Indexes, nullptr) << "left for the table's end";
}

TEST_F(DBLiteIndex, AThreadNotRegisteredCannotIndexARow)
{
    OpenEmpty();
    uint8_t* row = Row(Add(Distinct(1)));
    bool raised = false;
    std::thread other([&] {
        try {
            mTable->IndexInsertRow(row);
        } catch (const ExceptionEx&) {
            raised = true;
        }
    });
    other.join();
    EXPECT_TRUE(raised);
    EXPECT_EQ(mTable->IndexCount(0).Keys, 0);
}

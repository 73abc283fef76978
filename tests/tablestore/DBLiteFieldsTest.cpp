/*
 * Checks how single fields are written to and read from a table's row: texts, integers, sequence
 * numbers and indexed values. TFieldTable supplies a real table with one row under construction,
 * and the first three tests write into that row directly. The setters take a cursor: null means
 * the column's own place, and each call leaves it just behind the field, so consecutive fields
 * must be written in column order. The getters need no cursor and find a field by its column
 * number. The last test uses a plain table with indexes, where an update has to change row and
 * index together.
 */
#include "DBLiteTestKit.h"
#include "tablestore/RowList.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace dblite;

namespace {

// A table whose rows have room for any of the fields under test, with the row at 608.
class TFieldTable {
public:
    explicit TFieldTable(const TDBColumnDesc* columns, int32_t count)
        : Table(std::make_unique<TDBTable>(Dir.Path(), QStringLiteral("TX"), columns, count, 1, TDBReuseFreeSpace::No))
    {
        // EXPECT is used because gtest's ASSERT returns from the function, which a constructor
        // doesn't allow.
        EXPECT_EQ(Table->Create(TDBOverwrite::No), 0);
        EXPECT_EQ(Table->Open(2), 0);
        Row = Table->NewRow(0); // its passage stays open until PostRow

        EXPECT_NE(Row, nullptr);
    }
    // Posting the row ends the passage NewRow opened, and it has to happen while the table still
    // exists.
    ~TFieldTable()
    {
        if (Row) Table->PostRow(Row);
    }

    // The order of the members matters: Table is built from Dir's path, and as members are
    // destroyed in reverse, the table is closed before its folder goes.
    TTestDir Dir;
    std::unique_ptr<TDBTable> Table;
    uint8_t* Row = nullptr;
};

// Reads a length of 1 or 2 bytes into a zeroed value, low byte first. A width above 2 would write
// past the value.
uint16_t Prefix(const uint8_t* at, int width)
{
    uint16_t value = 0;
    std::memcpy(&value, at, size_t(width));
    return value;
}

} // namespace

// Texts are cut to s / 2 - 1 code units of their column; the prefix tells what is stored.
TEST(DBLiteFields, TextsAreCutToTheirColumn)
{
    struct TCase {
        const char* what;
        uint16_t type;
        uint32_t size;
        int length;
        int expectUnits;
        int expectMove;
    };
    // A size of 100 gives 100 / 2 - 1 = 49 units, and the cursor moves 1 + 98 + 2 = 101 bytes over
    // prefix, text and terminator. In the 1-byte column of 300 the prefix sets the limit: it
    // counts text and terminator, so 254 leaves (254 - 2) / 2 = 126 units. A fixed text moves the
    // cursor by its full 640, however short the text is.
    const TCase cases[] = {
        {"60 into a 1-byte text of 100", dbtVarText8, 100, 60, 49, 101},
        {"empty 1-byte text", dbtVarText8, 100, 0, 0, 3},
        {"short 2-byte text", dbtVarText16, 300, 10, 10, 24},
        {"long 2-byte text", dbtVarText16, 300, 400, 149, 302},
        {"a 1-byte prefix holds at most 254", dbtVarText8, 300, 200, 126, 255},
        {"400 into a fixed text of 640", dbtFixedText, 640, 400, 319, 640},
        {"short fixed text", dbtFixedText, 640, 3, 3, 640},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TDBColumnDesc columns[] = {{"", dbtUInt32, 4, ikNone, seqNone}, {"", c.type, c.size, ikNone, seqNone}};
        TFieldTable t(columns, 2);
        std::memset(t.Row + 20, 0x5A, std::abs(t.Table->DataSize) - 4); // old bytes where the field goes
        QString text;
        for (int i = 0; i < c.length; ++i) text += QChar(u'\u00E0' + i % 20);
        uint8_t* at = nullptr;
        t.Table->SetFieldText(t.Row, at, 1, text);
        // The data begins at 16 and the integer column takes 4 bytes, which puts the text at 20.
        uint8_t* const field = t.Row + 20;
        EXPECT_EQ(at - field, c.expectMove);
        const int width = c.type == dbtFixedText ? 0 : TypeWidth(c.type);
        if (width != 0) {
            EXPECT_EQ(Prefix(field, width), 2 * c.expectUnits + 2);
        }
        const uint8_t* units = field + width;
        EXPECT_EQ(Prefix(units + 2 * c.expectUnits, 2), 0) << "terminator";
        if (c.type == dbtFixedText) {
            // A fixed text is zeroed to its end, so nothing of the 0x5A filling survives: for 3
            // units that is 640 - 6 = 634 bytes.
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(units + 2 * c.expectUnits), int(c.size) - 2 * c.expectUnits),
                      QByteArray(int(c.size) - 2 * c.expectUnits, '\0'));
        }
        const uint8_t* read = nullptr;
        EXPECT_EQ(t.Table->GetFieldText(t.Row, &read, 1), text.left(c.expectUnits));
        // Reading leaves its cursor where writing did, so fields can be read one after the other.
        // A null cursor is allowed too.
        EXPECT_EQ(read, at);
        EXPECT_EQ(t.Table->GetFieldText(t.Row, nullptr, 1), text.left(c.expectUnits));
    }
}

// Variable fields written one after the other are found again by column, each by stepping
// over the ones before it; a damaged prefix never reads past the row.
TEST(DBLiteFields, ConsecutiveTextsPackAndAreFoundByColumn)
{
    constexpr TDBColumnDesc columns[] = {
        {"", dbtUInt32, 4, ikNone, seqNone},   {"", dbtVarText8, 40, ikNone, seqNone},
        {"", dbtVarText8, 40, ikNone, seqNone}, {"", dbtVarText16, 40, ikNone, seqNone},
        {"", dbtVarText8, 40, ikNone, seqNone}, {"", dbtVarText8, 40, ikNone, seqNone},
    };
    TFieldTable t(columns, 6);
    const QString texts[] = {QStringLiteral("one"), QString(), QStringLiteral("three, longer"), QStringLiteral("4"),
                             QString(30, QLatin1Char('x'))};
    uint8_t* at = t.Row + 20;
    for (int i = 0; i < 5; ++i) t.Table->SetFieldText(t.Row, at, i + 1, texts[i]);
    // 9 + 3 + 30 + 5 + 41 = 88 bytes. An empty text still takes its prefix and terminator.
    EXPECT_EQ(at - (t.Row + 20), (1 + 8) + (1 + 2) + (2 + 28) + (1 + 4) + (1 + 40)); // the last one cut to 19
    for (int i = 0; i < 5; ++i) EXPECT_EQ(t.Table->GetFieldText(t.Row, nullptr, i + 1), texts[i].left(19));
    EXPECT_EQ(t.Table->GetFieldText(t.Row, nullptr, 0), QString()); // an integer column
    EXPECT_EQ(t.Table->GetFieldText(nullptr, nullptr, 1), QString());

    t.Row[20] = 0xFF; // a prefix that claims more than the row holds
    const QString damaged = t.Table->GetFieldText(t.Row, nullptr, 1);
    EXPECT_LE(damaged.size(), std::abs(t.Table->DataSize) / 2);
}

TEST(DBLiteFields, IntegersFollowTypeAndSequence)
{
    constexpr TDBColumnDesc columns[] = {
        {"", dbtInt16, 2, ikNone, seqNone},   // 16..17
        {"", dbtUInt32, 4, ikNone, seqSeq32}, // 18..21
        {"", dbtFloat, 4, ikNone, seqNone},   // 22..25: never written
        {"", dbtUInt64, 8, ikNone, seqSeq64}, // 26..33
        {"", dbtUInt64, 8, ikNone, seqSeq32}, // 34..41: type and sequence disagree
        {"", dbtUInt8, 1, ikNone, seqNone},   // 42
    };
    TFieldTable t(columns, 6);
    // 27 bytes cover all six columns, 2 + 4 + 4 + 8 + 8 + 1, so a field that was not written still
    // reads 0xEE.
    std::memset(t.Row + 16, 0xEE, 27);
    uint8_t* at = nullptr;
    const int32_t moves[] = {2, 4, 4, 8, 8, 1};
    for (int c = 0; c < 6; ++c) {
        uint8_t* before = at ? at : t.Row + 16;
        // The cursor moves by the column's width even where nothing is stored, as in the float
        // column and the one whose type and sequence disagree. Otherwise the fields after them
        // would land in the wrong place.
        EXPECT_EQ(t.Table->SetFieldInt(t.Row, at, c, -2), moves[c]) << c;
        EXPECT_EQ(at, before + moves[c]) << c;
    }
    // Narrow integers come back without their sign: -2 reads as 0xFFFE from two bytes and as 0xFE
    // from one. The sequence columns ignore the -2 and take the next number, here 1.
    EXPECT_EQ(t.Table->GetFieldInt64(t.Row, 0), 0xFFFEu);
    EXPECT_EQ(t.Table->GetFieldInt64(t.Row, 1), t.Table->File.pHeader->Seq32);
    EXPECT_EQ(t.Table->File.pHeader->Seq32, 1u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(t.Row + 22), 4), QByteArray(4, '\xEE'));
    EXPECT_EQ(t.Table->GetFieldInt64(t.Row, 3), 1u);
    EXPECT_EQ(t.Table->GetFieldInt64(t.Row, 4), 0xEEEEEEEEEEEEEEEEull);
    EXPECT_EQ(t.Table->GetFieldInt64(t.Row, 5), 0xFEu);
}

// Changing an indexed integer keeps its index in step, and a unique value of another row is
// refused before anything changes.
TEST(DBLiteFields, UpdateFieldIntKeepsTheIndex)
{
    constexpr TDBColumnDesc columns[] = {
        {"", dbtUInt32, 4, ikBTreeUnique, seqNone},
        {"", dbtUInt16, 2, ikStdNonUnique, seqNone},
        {"", dbtUInt8, 1, ikStdUnique, seqNone},
    };
    TTestDir dir;
    TDBTable table(dir.Path(), QStringLiteral("TU"), columns, 3, 1, TDBReuseFreeSpace::No);
    ASSERT_EQ(table.Create(TDBOverwrite::No), 0);
    ASSERT_EQ(table.Open(2), 0);
    TDBWritePassage write(table);
    // Seven bytes hold the three columns low byte first: a is 1, 5, 10 and b is 2, 5, 20. They
    // share the 5, which only the non-unique index accepts.
    const uint8_t a[7] = {1, 0, 0, 0, 5, 0, 10};
    const uint8_t b[7] = {2, 0, 0, 0, 5, 0, 20};
    const uint64_t rowA = table.File.GetRowID(table.InsertRow(a, 0));
    const uint64_t rowB = table.File.GetRowID(table.InsertRow(b, 0));

    uint8_t* row = table.File.GetRowPtr(rowA);
    // A row's own value must not count as a duplicate of itself.
    EXPECT_TRUE(table.UpdateFieldInt(row, 0, 1)); // its own key
    EXPECT_EQ(table.IndexLookup(0, 1).Row, rowA);
    EXPECT_FALSE(table.UpdateFieldInt(row, 0, 2));
    EXPECT_EQ(table.GetFieldInt64(row, 0), 1u);
    EXPECT_EQ(table.IndexLookup(0, 2).Row, rowB);
    // 276 is cut to its low byte, 20, which row b already has. The duplicate is therefore found on
    // the value as stored, not as passed.
    EXPECT_FALSE(table.UpdateFieldInt(row, 2, 20 + 256)); // the column keeps the low byte
    EXPECT_TRUE(table.UpdateFieldInt(row, 0, 3));
    // Row 0 means that the key is not in the index: the old key has to go when the new one is
    // entered.
    EXPECT_EQ(table.IndexLookup(0, 1).Row, 0u);
    EXPECT_EQ(table.IndexLookup(0, 3).Row, rowA);

    EXPECT_TRUE(table.UpdateFieldInt(row, 1, 6));
    // Both rows stood under 5; moving a leaves one there and puts a under 6.
    EXPECT_EQ(table.IndexLookup(1, 5).List->Count, 1);
    EXPECT_EQ(table.IndexLookup(1, 6).List->Items[0], rowA);
}

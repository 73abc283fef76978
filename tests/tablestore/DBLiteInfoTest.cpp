/*
 * Pins the wording and the arithmetic of the report GetInfoText writes about a table, in its
 * compact and its detailed form, and the names GetIndexKindText gives the index kinds. Each table
 * goes through Create and Open before its header or rows are touched. To get known figures, the
 * tests write row headers and header fields straight into the mapped file instead of inserting
 * rows, so the row chain and the header must be kept in step by hand.
 */
#include "DBLiteTestKit.h"
#include "foundation/Charcrypt.h"

#include <gtest/gtest.h>

using namespace dblite;

namespace {

// Three normal rows and a link row over two views: 608 (20 bytes), a link row at 708, 908
// (50 bytes, the search row) and the last row at the first byte of view 1 (13 bytes).
std::unique_ptr<TDBTable> OpenWithRows(const TTestDir& dir)
{
    auto table = MakeTestTable(dir.Path());
    EXPECT_EQ(table->Create(TDBOverwrite::No), 0);
    // The mapping spans two views, because the last row is placed at V, the start of the second
    // one.
    EXPECT_EQ(table->Open(1, 2 * V), 0);
    // The offsets prev and next are byte distances to the neighbouring rows, not positions, and 0
    // ends the chain on that side. Clearing the header first also leaves LockId at 0, so no row
    // starts out locked.
    const auto put = [&](uint64_t at, uint8_t status, uint16_t size, uint16_t prev, uint16_t next) {
        TDBRowHeader* row = table->File.GetRowHeader(at);
        *row = {};
        row->Status = status;
        row->uiRowFieldsSize = size;
        row->uiPrevRowOff = prev;
        row->uiNextRowOff = next;
    };
    // Each next must equal the prev of the row it leads to: 608 + 100 = 708 and 708 + 200 = 908.
    // Chains do not cross views, so the row at V starts a new one with both offsets 0.
    put(608, kRowNormal, 20, 0, 100);
    put(708, kRowLink, 0, 100, 200);
    put(908, kRowNormal, 50, 200, 0);
    put(V, kRowNormal, 13, 0, 0);
    TDBLiteHeader& h = *table->File.pHeader;
    // Only normal rows count; the link row at 708 is left out.
    h.iRowCount = 3;
    h.tFirstRowID = 608;
    h.tLastRowID = V;
    h.tSearchRowID = 908;
    return table;
}

} // namespace

TEST(DBLiteInfo, CompactTextOfAnEmptyTableAndOfOneWithRows)
{
    TTestDir dir;
    auto table = MakeTestTable(dir.Path());
    QStringList closed;
    table->GetInfoText(closed, TDBInfoForm::Compact);
    EXPECT_EQ(closed, QStringList{QStringLiteral("Table closed!!!")});

    ASSERT_EQ(table->Create(TDBOverwrite::No), 0);
    ASSERT_EQ(table->Open(2), 0);
    QStringList empty;
    table->GetInfoText(empty, TDBInfoForm::Compact);
    // The whole list is compared, so order and the blank line matter too. BFLS packs four 8-digit
    // hex positions: begin of rows (0x260 = 608), first, last and search row. At the end, 129000 -
    // 608 = 128392 bytes are free, which hold 995 whole rows of 129 bytes.
    const QStringList expectedEmpty = {
        QStringLiteral("Table opened Level 2"),
        QStringLiteral("CaptureExclusiveWriteProcessID: OFF"),
        QStringLiteral("Filesize: 129000 bytes"),
        QStringLiteral("# Row normal (Header/Count): 0/0"),
        QStringLiteral("# Row link (Count): 0"),
        QStringLiteral("BFLS=00000260000000000000000000000000"),
        QStringLiteral("# ExtendId: 1"),
        QStringLiteral("File size: 129000 bytes. 125 kb. (1 MapViews)"),
        QStringLiteral("Free place b/t rows: 0%"),
        QStringLiteral("Free place at end of file: 128392 bytes. (995 rows.)"),
        QString(),
        QStringLiteral("# LR=0"),
    };
    EXPECT_EQ(empty, expectedEmpty);

    TTestDir other;
    auto rows = OpenWithRows(other);
    // A nonzero LockId is what makes the report end with LR=1.
    rows->File.GetRowHeader(908)->LockId = 7;
    rows->File.pHeader->iRowCount = 10; // the header says more than the walk finds
    QStringList text;
    rows->GetInfoText(text, TDBInfoForm::Compact);
    // The exclamation marks flag that the header's 10 rows differ from the 3 found by the walk. In
    // BFLS, 0x000A0000 is V and 0x38C is the search row at 908.
    const QStringList expected = {
        QStringLiteral("Table opened Level 1"),
        QStringLiteral("CaptureExclusiveWriteProcessID: OFF"),
        QStringLiteral("Filesize: 1310720 bytes"),
        QStringLiteral("# Row normal (Header/Count): 10/3 !!!!!"),
        QStringLiteral("# Row link (Count): 1"),
        QStringLiteral("BFLS=0000026000000260000A00000000038C"),
        QStringLiteral("# ExtendId: 7"),
        QStringLiteral("File size: 1310720 bytes. 1280 kb. (2 MapViews)"),
        // 5076 rows of 129 bytes fit up to the last row, 10 are counted live.
        QStringLiteral("Free place b/t rows: 99%"),
        // The last row's data ends 29 bytes into view 1.
        QStringLiteral("Free place at end of file: 655331 bytes. (5080 rows.)"),
        QString(),
        QStringLiteral("# LR=1"),
    };
    EXPECT_EQ(text, expected);
}

TEST(DBLiteInfo, DetailedTextAddsRowSizesMappingAndIndexes)
{
    static constexpr auto kHash = charcrypt::Stored8("Hash", 0x3C);
    static constexpr auto kSize = charcrypt::Stored8("Size", 0x91);
    // The columns hold string views into the encoded name bytes, so those arrays are static like
    // the columns themselves. The report must show the names decoded.
    static const TDBColumnDesc columns[] = {
        {std::string_view(reinterpret_cast<const char*>(kHash.Bytes.data()), kHash.Bytes.size()), dbtUInt64, 8,
         ikBTreeUnique, seqNone},
        {std::string_view(reinterpret_cast<const char*>(kSize.Bytes.data()), kSize.Bytes.size()), dbtUInt32, 4,
         ikBTreeNonUnique, seqNone},
        {"", dbtUInt32, 4, ikNone, seqNone},
    };
    TTestDir dir;
    TDBTable indexed(dir.Path(), QStringLiteral("TI"), columns, 3, 1, TDBReuseFreeSpace::No);
    ASSERT_EQ(indexed.Create(TDBOverwrite::No), 0);
    ASSERT_EQ(indexed.Open(2), 0);
    QStringList lines;
    indexed.GetInfoText(lines, TDBInfoForm::Detailed);
    const QString text = lines.join(QLatin1Char('\n'));
    // A row takes 16 + 8 + 4 + 4 = 32 bytes. With no rows to measure, the smallest size stays at
    // the 32-bit maximum 2147483647, while mean and largest are 0.
    EXPECT_TRUE(text.contains(QStringLiteral("# Row link (Count): 0\nRow Header size: 16 bytes\n"
                                             "Row size (min/max): 32/32 bytes\n"
                                             "Row size (min/mean/max): 2147483647/0/0 bytes\n"
                                             "BeginRows:    0x00000260\nFirst rowID:  0x00000000\n"
                                             "Last rowID:   0x00000000\nSearch rowID: 0x00000000\n# ExtendId: 1\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\n\nMapping:\nMapViewSize=\t\t655360")));
    EXPECT_TRUE(text.contains(QStringLiteral("\n\nIndex:\nIdx on FieldID:0 \"Hash\" Index BTree unique# Keys=0\n"
                                             "Idx on FieldID:1 \"Size\" Index BTree non unique# Keys=0.  # Rows=0\n"
                                             "\n# locked rows=0")))
        << text.toStdString();
    // The third column has no index, so the index section must pass over it.
    EXPECT_FALSE(text.contains(QStringLiteral("FieldID:2")));

    TTestDir other;
    auto rows = OpenWithRows(other);
    QStringList rowLines;
    rows->GetInfoText(rowLines, TDBInfoForm::Detailed);
    EXPECT_TRUE(rowLines.contains(QStringLiteral("Row size (min/max): 29/-129 bytes")));
    // Header plus data gives 16 + 20, 16 + 50 and 16 + 13; the sum 131 divided by 3 is cut to 43.
    EXPECT_TRUE(rowLines.contains(QStringLiteral("Row size (min/mean/max): 29/43/66 bytes"))); // 36, 66, 29
    EXPECT_TRUE(rowLines.contains(QStringLiteral("Last rowID:   0x000A0000")));
}

TEST(DBLiteInfo, FreePlaceBetweenRowsAndIndexKindNames)
{
    // Rows of exactly 100 bytes; 11 row places up to the last row at 1,608, 5 of them live.
    static const TDBColumnDesc columns[] = {{"", dbtFixedText, 84, ikNone, seqNone}};
    TTestDir dir;
    TDBTable table(dir.Path(), QStringLiteral("S"), columns, 1, 1, TDBReuseFreeSpace::No);
    ASSERT_EQ(table.Create(TDBOverwrite::No), 0);
    ASSERT_EQ(table.Open(1), 0);
    // No rows are written, so the percentage rests on these two header fields: (1608 - 608) / 100
    // + 1 = 11 places, 6 of them free, and 6 / 11 is cut to 54%.
    table.File.pHeader->iRowCount = 5;
    table.File.pHeader->tLastRowID = 1608;
    QStringList lines;
    table.GetInfoText(lines, TDBInfoForm::Compact);
    EXPECT_TRUE(lines.contains(QStringLiteral("Free place b/t rows: 54%"))) << lines.join('|').toStdString();

    struct Case {
        uint32_t kind;
        TDBShowNone showNone;
        const char* text;
    };
    // Kind 0 gives a text only when the caller asks for it, and 6, one past the last known kind,
    // must give the fallback text.
    const Case cases[] = {
        {0, TDBShowNone::Yes, "Index none"}, {0, TDBShowNone::No, ""},
        {1, TDBShowNone::No, "Index BTree unique"}, {2, TDBShowNone::No, "Index BTree unique T2"},
        {3, TDBShowNone::No, "Index BTree non unique"}, {4, TDBShowNone::No, "Index std unique"},
        {5, TDBShowNone::No, "Index std non unique"}, {6, TDBShowNone::Yes, "Unexpected case!"},
    };
    for (const Case& c : cases) {
        const TDBColumnDesc column{"", dbtUInt32, 4, c.kind, seqNone};
        EXPECT_EQ(TDBTable::GetIndexKindText(column, c.showNone), QString::fromLatin1(c.text)) << c.kind;
    }
}

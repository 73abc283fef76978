/*
 * Checks which table files opening accepts and which it refuses. SoundFile builds a good two-view
 * table as bytes in memory; the tests write it with WriteFile as it is, patched, cut or
 * randomised, open it, and judge the return code, the file and the log records. Where records are
 * read the order matters: SetLogs before the table opens, LogText after the table is gone. The
 * last test lays its own row at the end of a view and swaps the mapping calls for ones that put an
 * inaccessible page behind it.
 */
#include "DBLiteTestKit.h"
#include "support/LogReader.h"
#include "foundation/Logs.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <random>

using namespace dblite;

namespace {

// Copies the value's bytes in the order the machine holds them, the same order in which PutRow
// copies a header. The width comes from T, so callers name it: LE<uint16_t>(12) gives two bytes,
// and a patch of a wider type would run into the next field.
template <class T>
QByteArray LE(T value)
{
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

// Overwrites only the 16 header bytes at `at`, which must already lie inside `file`; the row's
// data stays as it was. `prev` and `next` are distances from this row's header, not file
// positions, and 0 means no neighbour in the same view.
void PutRow(QByteArray& file, uint64_t at, uint8_t status, uint16_t size, uint16_t prev, uint16_t next, uint32_t lock = 0)
{
    TDBRowHeader row{};
    row.Status = status;
    row.LockId = lock;
    row.uiPrevRowOff = prev;
    row.uiNextRowOff = next;
    row.uiRowFieldsSize = size;
    file.replace(static_cast<qsizetype>(at), sizeof row, reinterpret_cast<const char*>(&row), sizeof row);
}

// Rows of the sound fixture (rows of kTestColumns take 29 to 129 bytes).
constexpr uint64_t kRowA = 608;       // normal, 20 bytes of data
constexpr uint64_t kRowB = 708;       // link row
constexpr uint64_t kRowC = 908;       // normal, 50 bytes, locked by an earlier run; the search row
constexpr uint64_t kRowD = V;         // normal, 13 bytes, first row of view 1, locked; the last row
constexpr uint64_t kTextAt = 28;      // a row's text prefix, from its header on
// File positions of the table header's fields. Count, first, last and search row take eight bytes
// each, the flag is patched as one byte, and the last field ends at 600, before the first row at
// 608.
constexpr uint32_t kCountAt = 544, kFlagAt = 552, kFirstAt = 576, kLastAt = 584, kSearchAt = 592;

// A sound table "TF" of two views: three normal rows and a link row, two of them locked.
QByteArray SoundFile(const QString& folder)
{
    // The table object serves only to make a valid header. The rows are added to the bytes in
    // memory, so a caller has to write the result back before it opens the table.
    auto table = MakeTestTable(folder);
    EXPECT_EQ(table->Create(TDBOverwrite::Yes), 0);
    QByteArray file = ReadFileBytes(table->File.FilePath);
    file.resize(static_cast<qsizetype>(2 * V), '\0');
    // The next offsets chain the rows inside view 0: 608 + 100 = 708, 708 + 200 = 908. Row C has
    // next 0 because row D begins another view, and for the same reason D has no back link.
    PutRow(file, kRowA, kRowNormal, 20, 0, 100);
    PutRow(file, kRowB, kRowLink, 0, 100, 200);
    PutRow(file, kRowC, kRowNormal, 50, 200, 0, 0x1234);
    PutRow(file, kRowD, kRowNormal, 13, 0, 0, 0x99);
    // The text prefixes fill each normal row's data after its 12 bytes of numbers.
    file[static_cast<qsizetype>(kRowA + kTextAt)] = char(20 - 13);
    // A row's data is 12 bytes of numbers, one prefix byte and the text, so 50 bytes leave 37 for
    // the text. Row D has 13 bytes and needs no prefix written: its zero already means an empty
    // text.
    file[static_cast<qsizetype>(kRowC + kTextAt)] = char(50 - 13);
    // The count covers the three normal rows; the link row is in the chain but is not counted.
    file.replace(kCountAt, 8, LE<uint64_t>(3));
    file.replace(kFirstAt, 8, LE<uint64_t>(kRowA));
    file.replace(kLastAt, 8, LE<uint64_t>(kRowD));
    file.replace(kSearchAt, 8, LE<uint64_t>(kRowC));
    return file;
}

// A failed ASSERT leaves only this helper, and the calling test goes on. The QFile closes as the
// function returns, so the bytes are in place before the table is opened.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Releases the logs before it reads their folder, so a test that wants further records has to
// install new logs with SetLogs.
QString LogText(const QString& folder)
{
    FreeLogs();
    const TLogContent log = ReadLogFolder(folder);
    EXPECT_TRUE(log.Ok) << log.Error.toStdString();
    return log.Records.join(QString());
}

// Bytes that overwrite as many bytes at `offset`, so a patch never changes the file's length.
struct TPatch {
    uint64_t offset;
    QByteArray bytes;
};

} // namespace

TEST(DBLiteCheck, ASoundTableOpensAndLosesTheLocksOfAnEarlierRun)
{
    TTestDir dir;
    const QString logs = dir.File(QStringLiteral("logs"));
    SetLogs(std::make_shared<TLogs>(2, logs));
    const QByteArray sound = SoundFile(dir.Path());
    auto table = MakeTestTable(dir.Path());
    WriteFile(table->File.FilePath, sound);

    ASSERT_EQ(table->Open(1), 0);
    EXPECT_EQ(table->Close(), 0);
    const QByteArray after = ReadFileBytes(table->File.FilePath);
    // Bytes 4 to 7 of a row header hold LockId, which the fixture set to 0x1234 and 0x99.
    EXPECT_EQ(after.mid(kRowC + 4, 4), QByteArray(4, '\0'));
    EXPECT_EQ(after.mid(kRowD + 4, 4), QByteArray(4, '\0'));
    table.reset();

    const QString all = LogText(logs);
    EXPECT_EQ(all.count(QStringLiteral("Row unlocked opening table.")), 2) << all.toStdString();
    // The record names the row by its file position: 908 is 0x38C, and row D's, the start of view
    // 1, is 0xA0000.
    EXPECT_TRUE(all.contains(QStringLiteral("Table: TFRowId=0x38C"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Table: TFRowId=0xA0000"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("integrity error"))) << all.toStdString();

    // An empty table passes too.
    TTestDir other;
    auto empty = MakeTestTable(other.Path());
    ASSERT_EQ(empty->Create(TDBOverwrite::No), 0);
    EXPECT_EQ(empty->Open(1), 0);
}

TEST(DBLiteCheck, EachDamageIsRefusedWithItsOwnMessage)
{
    struct Case {
        const char* what;
        std::vector<TPatch> patches;
        int64_t cutTo; // -1: keep the file's length
        const char* message;
    };
    const QString rowError = QStringLiteral("row integrity error.");
    // In a row header the status is at byte 1, the back link at 8, the next offset at 10 and the
    // data size at 12. The values sit close to the limits: data may take 13 to 113 bytes, so 12
    // and 114 fail; row A ends 36 bytes from its start, so a next offset of 30 falls inside it;
    // row C's text has 37 bytes, so a prefix of 38 is one too many. Some cases patch several
    // fields so that an earlier check does not answer first: a first row past the file needs a
    // last row there too.
    const Case cases[] = {
        {"last row before the first", {{kLastAt, LE<uint64_t>(0)}, {kSearchAt, LE<uint64_t>(0)}}, -1,
         "First row > Last row."},
        {"first row past the file", {{kFirstAt, LE<uint64_t>(3 * V)}, {kLastAt, LE<uint64_t>(3 * V)}}, -1,
         "First row out of DB file."},
        {"last row past the file", {{kLastAt, LE<uint64_t>(3 * V)}}, -1, "Last row out of DB file."},
        {"search row after the last", {{kSearchAt, LE<uint64_t>(kRowD + 1)}}, -1, "Search row > Last row."},
        {"left in a write", {{kFlagAt, QByteArray("W")}}, -1, "ReadWrite flag set to Write! Expected Read."},
        {"first row with a back link", {{kRowA + 8, LE<uint16_t>(12)}}, -1, "uiPrevRowOff should de 0 for 1st row."},
        {"dead row in the chain", {{kRowB + 1, QByteArray("D")}}, -1, "row integrity error."},
        {"unknown status", {{kRowC + 1, QByteArray("W")}}, -1, "row integrity error."},
        {"next offset inside the data", {{kRowA + 10, LE<uint16_t>(30)}}, -1, "row integrity error."},
        {"normal row above the largest size", {{kRowC + 12, LE<uint16_t>(114)}}, -1, "row integrity error."},
        {"normal row below the smallest size", {{kRowC + 12, LE<uint16_t>(12)}}, -1, "row integrity error."},
        {"data past the end of the file", {}, static_cast<int64_t>(V) + 28, "row integrity error."},
        {"first row not at 608", {{kFirstAt, LE<uint64_t>(kRowB)}}, -1, "row integrity error."},
        {"last row not a row start", {{kLastAt, LE<uint64_t>(kRowC + 1)}}, -1, "row integrity error."},
        {"search row not a row start", {{kSearchAt, LE<uint64_t>(kRowB + 1)}}, -1, "row integrity error."},
        {"a row after the last", {{kRowD + 10, LE<uint16_t>(40)}, {kRowD + 40, QByteArray("\0L", 2)}}, -1,
         "row integrity error."},
        {"no first row but a last one", {{kFirstAt, LE<uint64_t>(0)}}, -1, "row integrity error."},
        {"a text prefix past its row", {{kRowC + kTextAt, LE<uint8_t>(38)}}, -1, "row integrity error."},
        {"back link to a wrong row", {{kRowC + 8, LE<uint16_t>(150)}}, -1, "back link error."},
        {"back link out of a view's first row", {{kRowD + 8, LE<uint16_t>(5)}}, -1, "back link error."},
        {"row count", {{kCountAt, LE<uint64_t>(4)}}, -1, "mismatch row count."},
        {"row count without rows",
         {{kCountAt, LE<uint64_t>(3)}, {kFirstAt, LE<uint64_t>(0)}, {kLastAt, LE<uint64_t>(0)}, {kSearchAt, LE<uint64_t>(0)}},
         -1, "mismatch row count."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTestDir dir;
        const QString logs = dir.File(QStringLiteral("logs"));
        SetLogs(std::make_shared<TLogs>(2, logs));
        QByteArray file = SoundFile(dir.Path());
        for (const TPatch& p : c.patches) file.replace(static_cast<qsizetype>(p.offset), p.bytes.size(), p.bytes);
        if (c.cutTo >= 0) file.truncate(c.cutTo);
        auto table = MakeTestTable(dir.Path());
        WriteFile(table->File.FilePath, file);

        EXPECT_EQ(table->Open(1), 6);
        EXPECT_EQ(table->State.load(), 0);
        EXPECT_EQ(FileSizeOf(table->File.FilePath), file.size()); // refused as found
        table.reset();
        const QString all = LogText(logs);
        const QString expected = QStringLiteral("Fct:\"CheckTableIntegrity\"\r\nDesc: DBLite integrity error: ") +
                                 QString::fromLatin1(c.message) + QStringLiteral("\r\nDump: [Table: TF]");
        // Exactly one record: the check stops at the first damage it meets, so a case that trips
        // an earlier check fails here or on the message.
        EXPECT_EQ(all.count(QStringLiteral("DBLite integrity error")), 1) << all.toStdString();
        EXPECT_TRUE(all.contains(expected)) << all.toStdString();
        // The classes that exclude line ends keep the level, file and function within one line of
        // the log.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\\[Error\\][^\r\n]*File:\"DBLite\"[^\r\n]*Fct:\"CheckTableIntegrity\""))
                        .match(all)
                        .hasMatch());
    }
}

TEST(DBLiteCheck, TruncatedOrRandomFilesAreRefusedWithoutACrash)
{
    TTestDir dir;
    const QByteArray sound = SoundFile(dir.Path());
    struct Cut {
        int64_t size;
        int32_t code;
    };
    const Cut cuts[] = {
        {0, 9}, {100, 9}, {607, 9},                   // no room for the header
        {608, 6}, {700, 6}, {static_cast<int64_t>(V) - 1, 6}, // the last row lies past the end
        {static_cast<int64_t>(V), 6}, {static_cast<int64_t>(V) + 15, 6}, // its header does not fit
        {static_cast<int64_t>(V) + 29, 0},            // it ends exactly at the end of the file
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.size);
        auto table = MakeTestTable(dir.Path());
        // Row D takes 16 bytes of header and 13 of data, so V + 29 is the shortest length that
        // still holds the whole table.
        WriteFile(table->File.FilePath, sound.left(c.size));
        EXPECT_EQ(table->Open(1), c.code);
    }

    // Random bytes over the row pointers, the row headers and whole files.
    std::mt19937 random(20261213);
    // Drawn as int because the standard distribution is not defined for character types.
    std::uniform_int_distribution<int> byte(0, 255);
    const uint64_t hot[] = {kCountAt, kFirstAt, kLastAt, kSearchAt, kRowA, kRowB, kRowC, kRowD};
    for (int round = 0; round < 300; ++round) {
        QByteArray file = sound;
        // Six of the 300 rounds replace the whole file by random bytes of a random length below
        // two views; the others damage single bytes of the sound one.
        if (round % 50 == 0) {
            file = QByteArray(static_cast<qsizetype>(random() % (2 * V)), '\0');
            for (char& b : file) b = static_cast<char>(byte(random));
            // Rounds 0, 100 and 200 keep a sound table header, so that the checks behind it get to
            // see the random rows.
            if (round % 100 == 0) file.replace(0, 608, sound.left(608));
        } else {
            for (int i = 0; i < 1 + round % 4; ++i) {
                // Up to 15 bytes past a hot spot reaches any byte of a 16-byte row header, and the
                // flag from kCountAt. The highest position is V + 15, inside the uncut file; the
                // cut therefore comes after the patches.
                const uint64_t at = hot[random() % std::size(hot)] + random() % 16;
                file[static_cast<qsizetype>(at)] = static_cast<char>(byte(random));
            }
            if (round % 7 == 0) file.truncate(static_cast<qsizetype>(random() % file.size()));
        }
        auto table = MakeTestTable(dir.Path());
        WriteFile(table->File.FilePath, file);
        const int32_t code = table->Open(2);
        EXPECT_TRUE(code == 0 || (code >= 3 && code <= 6) || code == 9) << code;
        // Damage may miss everything that is checked, or write back the value that was there. Such
        // a table has to be usable: it is walked for its details and closed.
        if (code == 0) {
            QStringList lines;
            table->GetInfoText(lines, TDBInfoForm::Detailed);
            EXPECT_EQ(table->Close(), 0);
        }
    }
}

namespace {

// Views mapped with an inaccessible page right behind them: a read past a view's end faults
// at once instead of reading whatever lies there.
struct TGuardedViews {
    // Saves the whole call table before replacing two entries. An object of this type has to
    // outlive the tables mapped under it, since only its Unmap releases the extra page along with
    // the view.
    TGuardedViews() : Saved(DBLiteSys())
    {
        DBLiteSys().Mmap = &Map;
        DBLiteSys().Munmap = &Unmap;
    }
    ~TGuardedViews() { DBLiteSys() = Saved; }
    // A copy's destructor would put the plain calls back while the first object still counts on
    // its own.
    TGuardedViews(const TGuardedViews&) = delete;
    TGuardedViews& operator=(const TGuardedViews&) = delete;

    // Rounds up to whole pages: with pages of 4096 bytes, 5000 becomes 8192 and 4096 stays.
    static size_t Rounded(size_t length)
    {
        const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        return (length + page - 1) / page * page;
    }
    static void* Map(void* address, size_t length, int protection, int flags, int fd, off_t offset)
    {
        const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        // Reserves the view and one page more without any access. The file is then mapped over the
        // front of this area, and the last page stays inaccessible.
        void* area = ::mmap(address, Rounded(length) + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) return area;
        // MAP_FIXED puts the view exactly over the reservation; without it the system could choose
        // another place, with no guard behind. The guard starts at the page end, so a view of
        // broken length would have readable bytes before it.
        return ::mmap(area, length, protection, flags | MAP_FIXED, fd, offset);
    }
    static int Unmap(void* address, size_t length)
    {
        // Has to cover the same length as Map reserved, or the guard page would stay mapped after
        // each view.
        return ::munmap(address, Rounded(length) + static_cast<size_t>(::sysconf(_SC_PAGESIZE)));
    }

    TDBLiteSysCalls Saved;
};

} // namespace

// A row that ends where its view ends, with a guard page behind: a damaged first text prefix
// neither leads the reads of the texts after it past the row nor lets the table open again.
TEST(DBLiteCheck, ADamagedTextPrefixIsReadInsideItsRowAndRefusedAtOpening)
{
    constexpr TDBColumnDesc columns[] = {
        {"", dbtUInt32, 4, ikNone, seqNone},
        {"", dbtVarText8, 40, ikNone, seqNone},
        {"", dbtVarText8, 40, ikNone, seqNone},
    };
    TTestDir dir;
    const QString logs = dir.File(QStringLiteral("logs"));
    SetLogs(std::make_shared<TLogs>(2, logs));
    TGuardedViews guard;
    constexpr uint64_t kMapped = 65536; // a whole number of pages: the guard follows the data
    // Four bytes for the number, then a prefix byte and the text for each column: 6 bytes for "ab"
    // and 4 for "c", two more than their characters take. That makes 16, so with its header the
    // row fills the last 32 bytes of the view.
    constexpr uint16_t kFields = 4 + (1 + 6) + (1 + 4);
    constexpr uint64_t kRow = kMapped - kRowHeaderSize - kFields;
    {
        TDBTable table(dir.Path(), QStringLiteral("TX"), columns, 3, 1, TDBReuseFreeSpace::No);
        ASSERT_EQ(table.Create(TDBOverwrite::No), 0);
        ASSERT_EQ(table.Open(2, kMapped), 0);
        PutOnlyRow(table, kRow, kFields);
        uint8_t* row = table.File.GetRowPtr(kRow);
        // The first text's prefix, after 16 bytes of header and the 4-byte number. Each
        // SetFieldText moves `at` past what it wrote, so the columns must be written in order.
        uint8_t* at = row + 20;
        table.SetFieldText(row, at, 1, QStringLiteral("ab"));
        table.SetFieldText(row, at, 2, QStringLiteral("c"));
        ASSERT_EQ(at, row + kRowHeaderSize + kFields);
        EXPECT_EQ(table.GetFieldText(row, nullptr, 2), QStringLiteral("c"));

        row[20] = 0xF0; // the first text claims 240 bytes
        const uint8_t* position = nullptr;
        // The number and the prefix take 5 of the 16 bytes, so 11 are left whatever the prefix
        // claims: five whole two-byte characters.
        EXPECT_EQ(table.GetFieldText(row, &position, 1).size(), (kFields - 5) / 2);
        EXPECT_EQ(position, row + kRowHeaderSize + kFields);
        // Goes on from the position left by the call before, which is the row's end, so nothing
        // remains for this column. The next call starts from the row instead and has to step over
        // the damaged text itself.
        EXPECT_EQ(table.GetFieldText(row, &position, 2), QString());
        EXPECT_EQ(table.GetFieldText(row, nullptr, 2), QString());
        EXPECT_EQ(table.GetFieldPtr(row, 2), row + kRowHeaderSize + kFields);
        // The pointer lookup stops at the row's end, while this call reports the damage with -1.
        EXPECT_EQ(table.VarFieldsEnd(row, 3), -1);
        EXPECT_EQ(table.Close(), 0);
        // The row ends with the mapped size, so closing has nothing to cut off behind it.
        ASSERT_EQ(FileSizeOf(table.File.FilePath), int64_t(kMapped));

        EXPECT_EQ(table.Open(1), 6);
    }
    const QString all = LogText(logs);
    EXPECT_TRUE(all.contains(QStringLiteral("DBLite integrity error: row integrity error."))) << all.toStdString();
}

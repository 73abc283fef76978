/*
 * Checks the binary language table by reading it back and by damaging it, and the parser of its
 * text source by a table of cases. Apart from an empty and a garbage input, the damage cases cut,
 * splice or patch one good file, and Resealed renews the checksum where a later check is the
 * target. A refused table must give a reason and leave the output empty; a refused source must
 * also give the line of the fault.
 */
#include "foundation/LangFile.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

// The French literal is split because a hex escape swallows the hex digits that follow: unsplit,
// the a of "ais" would join \xA7. Text 10 is empty on purpose, to be told from an absent id.
const std::map<uint32_t, QByteArray> kTexts = {
    {1, "<LANGUAGE>"}, {4, "fran\xC3\xA7" "ais"}, {10, ""}, {15031, "Always answer %0%"}};

void PutU32(QByteArray& bytes, qsizetype at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Recomputes the checksum, so that a test reaches the check after it.
QByteArray Resealed(QByteArray bytes)
{
    // The checksum covers what follows the header and is stored in the header at offset 20, so
    // storing it does not change its own input. With less than a header the length would turn
    // negative and wrap.
    const auto* body = reinterpret_cast<const Bytef*>(bytes.constData() + langfile::kHeaderSize);
    PutU32(bytes, 20, static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), body,
                                                  static_cast<uInt>(bytes.size() - langfile::kHeaderSize))));
    return bytes;
}

} // namespace

TEST(LangFile, WrittenTableReadsBackWithEmptyTextsPresent)
{
    TLangTable table;
    QString why;
    ASSERT_TRUE(ParseLangFile(WriteLangFile(kTexts), &table, &why)) << why.toStdString();
    EXPECT_EQ(table.Count(), 4);
    for (const auto& [id, text] : kTexts) {
        QByteArray read;
        ASSERT_TRUE(table.Find(id, &read)) << id;
        EXPECT_EQ(read, text) << id;
    }
    EXPECT_FALSE(table.Find(2));
}

TEST(LangFile, DamagedFilesAreRefused)
{
    const QByteArray good = WriteLangFile(kTexts);
    const qsizetype entries = langfile::kHeaderSize;
    struct Case {
        const char* Name;
        // Id 1 written into the second entry makes the ids 1, 1, so equal ids count as not
        // ascending. The four texts take 36 bytes together (10, 9, 0 and 17), so 1000 cannot lie
        // inside them. The flipped byte is not resealed, since there the checksum itself must
        // object.
        QByteArray Bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"header only, cut", good.left(langfile::kHeaderSize - 1)},
        {"truncated by one byte", good.chopped(1)},
        {"one byte too many", good + 'x'},
        {"garbage", QByteArray("MZ\x90\x00garbage that is long enough to hold a header", 46)},
        {"wrong signature", QByteArray("SVLNG\n\r\x1A") + good.mid(8)},
        {"other version", Resealed(good.left(8) + QByteArray("\x02\x00", 2) + good.mid(10))},
        {"flags set", Resealed(good.left(10) + QByteArray("\x01\x00", 2) + good.mid(12))},
        {"text byte flipped", [&] { QByteArray b = good; b[b.size() - 1] = static_cast<char>(b[b.size() - 1] ^ 1); return b; }()},
        {"count too large", [&] { QByteArray b = good; PutU32(b, 12, 0xFFFFFFFF); return Resealed(b); }()},
        {"ids not ascending", [&] { QByteArray b = good; PutU32(b, entries + langfile::kEntrySize, 1); return Resealed(b); }()},
        {"text outside area", [&] { QByteArray b = good; PutU32(b, entries + 8, 1000); return Resealed(b); }()},
    };
    for (const Case& c : cases) {
        TLangTable table;
        // The stale entry shows that a refusal also empties the table; otherwise the count of 0
        // below would prove nothing.
        table.Insert(99, "stale");
        QString why;
        EXPECT_FALSE(ParseLangFile(c.Bytes, &table, &why)) << c.Name;
        EXPECT_FALSE(why.isEmpty()) << c.Name;
        EXPECT_EQ(table.Count(), 0) << c.Name;
    }
}

TEST(LangFile, ReadFileRefusesMissingAndOversizedFiles)
{
    TTestDir dir;
    TLangTable table;
    QString why;
    EXPECT_FALSE(ReadLangFile(dir.File(QStringLiteral("none.lng")), &table, &why));

    QFile big(dir.File(QStringLiteral("big.lng")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(langfile::kMaxLangFileSize + 1)); // sparse: costs no disk
    big.close();
    EXPECT_FALSE(ReadLangFile(big.fileName(), &table, &why));
    // The file reads as zero bytes and has other faults too, so the exact reason shows that its
    // size stopped it.
    EXPECT_EQ(why, QStringLiteral("file too large"));
}

TEST(LangFile, SourceParsing)
{
    // 4294967296 is 2 to the power 32, one more than uint32_t holds. Lines count from 1 and
    // include comments and blanks: "# c", an empty line and a line without an id give 3.
    struct Case {
        const char* Name;
        QByteArray Source;
        int Line; // of the fault; 0: none
        std::map<uint32_t, QByteArray> Texts;
    } cases[] = {
        {"plain, comments, blank and CRLF lines", "# c\r\n\r\n1\t<LANGUAGE>\r\n4\tEnglish\n", 0,
         {{1, "<LANGUAGE>"}, {4, "English"}}},
        {"byte-order mark", "\xEF\xBB\xBF" "7\tx", 0, {{7, "x"}}},
        {"escapes", "5\ta\\r\\nb\\tc\\\\d", 0, {{5, "a\r\nb\tc\\d"}}},
        {"empty text", "6\t", 0, {{6, ""}}},
        {"tab inside text", "6\ta\tb", 0, {{6, "a\tb"}}},
        {"named ids", "123 kOk\tOK\n124 k_Cancel2\tCancel", 0, {{123, "OK"}, {124, "Cancel"}}},
        {"name not a name", "123 2ok\tOK", 1, {}},
        {"empty name", "123 \tOK", 1, {}},
        {"name with a space", "123 k Ok\tOK", 1, {}},
        {"duplicate name", "123 kOk\tOK\n124 kOk\tCancel", 2, {}},
        {"unknown escape", "5\ta\\x", 1, {}},
        {"trailing backslash", "5\ta\\", 1, {}},
        {"no tab", "5 text", 1, {}},
        {"no id", "# c\n\n\ttext", 3, {}},
        {"id not decimal", "+5\ttext", 1, {}},
        {"id too large", "4294967296\ttext", 1, {}},
        {"duplicate id", "5\ta\r\n5\tb", 2, {}},
        {"invalid UTF-8", "5\t\xC3(", 1, {}},
    };
    for (const Case& c : cases) {
        std::map<uint32_t, QByteArray> texts;
        QString why;
        int line = 0;
        EXPECT_EQ(ParseLangSource(c.Source, &texts, &why, &line), c.Line == 0) << c.Name << ": " << why.toStdString();
        EXPECT_EQ(line, c.Line) << c.Name;
        if (c.Line == 0) {
            EXPECT_EQ(texts, c.Texts) << c.Name;
        } else {
            EXPECT_FALSE(why.isEmpty()) << c.Name;
        }
    }
}

/*
 * Checks the mapping between file names as bytes and as QString, which must lose nothing even
 * where the bytes are not UTF-8. An invalid byte becomes a lone surrogate that turns back into the
 * same byte, while the display form shows the replacement character in its place. The path limit
 * is tested on such names because their length in bytes differs from their length in QString
 * units.
 */
#include "platform/FileName.h"

#include <gtest/gtest.h>

namespace {

struct TNameCase {
    const char *What;
    QByteArray Bytes;
};

} // namespace

TEST(FileName, EveryByteSequenceRoundTrips)
{
    const TNameCase cases[] = {
        {"ascii", "photo.jpg"},
        {"valid two-byte", "caf\xC3\xA9.txt"},
        {"valid four-byte", "\xF0\x9F\x98\x80.png"},
        {"lone Latin-1 byte", "caf\xE9.txt"},
        {"0xFF", "\xFF"},
        {"cut multi-byte at the end", "name\xE2\x82"},
        {"cut multi-byte in the middle", "a\xE2\x82z"},
        {"overlong slash", "\xC0\xAF"},
        {"encoded surrogate", "\xED\xA0\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"the replacement character itself", "caf\xEF\xBF\xBD.txt"},
        {"line break", "two\nlines"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(FileNameToBytes(FileNameFromBytes(c.Bytes)), c.Bytes);
    }
}

TEST(FileName, AnInvalidByteNeverLooksLikeItsReplacementLookAlike)
{
    const QString latin = FileNameFromBytes(QByteArray("caf\xE9.txt"));
    const QString lookAlike = FileNameFromBytes(QByteArray("caf\xEF\xBF\xBD.txt"));
    EXPECT_NE(latin, lookAlike);
    // The escape is 0xDC00 plus the byte: E9 gives DCE9. Valid UTF-8 cannot decode to a lone
    // surrogate, so it cannot be confused with a real character.
    EXPECT_EQ(latin.at(3).unicode(), 0xDCE9);
    EXPECT_EQ(FileNameForDisplay(latin), lookAlike);
}

TEST(FileName, ValidUtf8DecodesAsUsual)
{
    EXPECT_EQ(FileNameFromBytes(QByteArray("caf\xC3\xA9")), QString::fromUtf8("caf\xC3\xA9"));
    EXPECT_EQ(FileNameToBytes(QStringLiteral("\u00e9t\u00e9")), QByteArray("\xC3\xA9t\xC3\xA9"));
}

// The limit is told in bytes, whatever a name's units take: 4,095 bytes open, 4,096 do not.
TEST(FileName, APathPassesTheSystemLimitByItsBytes)
{
    const QString e = QString(QChar(0xE9));                        // 2 bytes
    const QString escaped = FileNameFromBytes(QByteArray("\xff")); // 1 byte
    // The separator counts as a byte: 4000 + 1 + 94 = 4095 fits, one more passes. The accented
    // letters reach 4000 bytes with 2000 units, and in the last case 100 + 1 + 4000 = 4101 passes
    // with only 2100 units in the two parts.
    const struct {
        QString Folder, Name;
        bool Passes;
    } cases[] = {
        {QString(4000, 'a'), QString(94, 'b'), false},
        {QString(4000, 'a'), QString(95, 'b'), true},
        {e.repeated(2000), QString(94, 'b'), false},
        {e.repeated(2000), QString(95, 'b'), true},
        {escaped.repeated(4000), QString(94, 'b'), false},
        {QString(100, 'a'), e.repeated(2000), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathPassesSystemLimit(c.Folder, c.Name), c.Passes)
            << c.Folder.size() << " + " << c.Name.size();
}

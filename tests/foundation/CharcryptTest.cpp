/*
 * Checks the text scrambler by round trips, hand-checked swap orders and bytes written by hand.
 * The wide form gets its keys while the program runs, so its tests compare decoded text and sizes
 * and never fixed output. The byte form is built from a literal in a constant expression and
 * decoded at run time from a bare pointer, so its length has to come out of the stored bytes
 * themselves. Both forms are driven up to their length limits.
 */
#include "foundation/Charcrypt.h"
#include "foundation/ExceptionEx.h"
#include "support/LogReader.h"

#include <gtest/gtest.h>

namespace {

QString Repeat(const QString& unit, int n)
{
    QString s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

} // namespace

TEST(Charcrypt, WideRoundTrips)
{
    // Sizes count UTF-16 units, so the emoji in the mixed text counts as two. The last entry sits
    // exactly on the limit, which must still be accepted; one unit more is refused in a test
    // below.
    const QString cases[] = {
        QString(),
        QStringLiteral("a"),
        QStringLiteral("ab"),
        QStringLiteral("abc"),
        QStringLiteral("abcd"),
        QStringLiteral("abcdefg"),
        QStringLiteral("Grüße, 東京 – \U0001F600"),
        QStringLiteral("[Error]  Id:17 (14:03:27.125)\r\nDesc: x\r\n"),
        Repeat(QStringLiteral("xyz"), 300),          // table index wraps many times
        Repeat(QStringLiteral("q"), charcrypt::kMaxWideLength),
    };
    for (const QString& text : cases) {
        for (int round = 0; round < 4; ++round) { // several random keys
            const QString s = CharCryptEncode(text);
            // The two extra units are the header. ASSERT stops here on a wrong size, before the
            // decoder reads the string.
            ASSERT_EQ(s.size(), text.size() + 2);
            EXPECT_EQ(UnscrambleWide(s), text) << text.left(20).toStdString();
        }
    }
}

TEST(Charcrypt, EmptyTextHasEqualHeaderUnits)
{
    // Equal header units stand for length zero, whichever key was drawn, so the check needs no
    // fixed key.
    const QString s = CharCryptEncode(QString());
    ASSERT_EQ(s.size(), 2);
    EXPECT_EQ(s[0], s[1]);
}

TEST(Charcrypt, SwapTouchesOnlyEvenPositionsOfTheFirstHalf)
{
    // Expected order after the swap step, for n = 1 and 4 to 7.
    const struct { int n; std::vector<int> order; } cases[] = {
        {1, {0}},
        {4, {3, 1, 2, 0}},
        {5, {4, 1, 2, 3, 0}},
        {6, {5, 1, 3, 2, 4, 0}},
        {7, {6, 1, 4, 3, 2, 5, 0}},
    };
    for (const auto& c : cases) {
        std::vector<char16_t> units(c.n);
        for (int i = 0; i < c.n; ++i) units[i] = static_cast<char16_t>('a' + i);
        charcrypt::SwapUnits(units.data(), c.n);
        // order[i] is the old index of the unit that ends up at i. Even positions i below n/2
        // trade places with n-1-i: for n = 7 these are 0 with 6 and 2 with 4, while 1, 3 and 5
        // stay.
        for (int i = 0; i < c.n; ++i) EXPECT_EQ(units[i], 'a' + c.order[i]) << "n=" << c.n << " i=" << i;
    }
}

TEST(Charcrypt, TooLongWideTextIsRefused)
{
    const QString text = Repeat(QStringLiteral("q"), charcrypt::kMaxWideLength + 1);
    EXPECT_THROW(CharCryptEncode(text), ExceptionEx);
}

TEST(Charcrypt, StoredByteFormsDecode)
{
    constexpr auto empty = charcrypt::Stored8("", 0x11);
    constexpr auto one = charcrypt::Stored8("M", 0x00);
    constexpr auto word = charcrypt::Stored8("Murelto", 0xFF);
    constexpr auto odd = charcrypt::Stored8("https://example.invalid/a?b=c", 0x80);
    EXPECT_EQ(CharCryptDecode(empty.Bytes.data()), QByteArray());
    EXPECT_EQ(CharCryptDecode(one.Bytes.data()), QByteArray("M"));
    EXPECT_EQ(CharCryptDecode(word.Bytes.data()), QByteArray("Murelto"));
    EXPECT_EQ(CharCryptDecode(odd.Bytes.data()), QByteArray("https://example.invalid/a?b=c"));
    // The text itself must not be readable in the stored form.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(word.Bytes.data()), 9).indexOf("Murelto"), -1);
}

TEST(Charcrypt, ByteFormAtItsLengthLimit)
{
    // 255 characters and the terminator fill the 256 bytes; the expected result leaves the
    // terminator out.
    static constexpr char text[256] =
        "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde";
    static_assert(sizeof text == 256);
    constexpr auto stored = charcrypt::Stored8(text, 0x42);
    EXPECT_EQ(CharCryptDecode(stored.Bytes.data()), QByteArray(text, 255));
}

TEST(Charcrypt, HandMadeHeaderOfLengthZero)
{
    // The two equal bytes give length zero, so 0xAA must not turn up in the result.
    const uint8_t stored[] = {0x37, 0x37, 0xAA};
    EXPECT_EQ(CharCryptDecode(stored), QByteArray());
}

TEST(Charcrypt, FormatAnsi)
{
    EXPECT_EQ(FormatAnsi("%d%c%02d", 8, '.', 1), QByteArray("8.01"));
    EXPECT_EQ(FormatAnsi("%s", ""), QByteArray());
    // "a-bc" has 4 bytes; the size does not count a terminator.
    EXPECT_EQ(FormatAnsi("%s-%s", "a", "bc").size(), 4);
}

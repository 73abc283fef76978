/*
 * Pins the exact results of small formatting helpers: shortened and centred text, rating stars,
 * hex digits, digit grouping, tag values, file sizes and system error texts. The tests share no
 * state, so they can run in any order. Most compare with literals or small tables, while the text
 * layout tests work out their expectations from the same font metrics they pass in, so they do not
 * depend on the glyph widths of one machine.
 */
#include "foundation/LibGenFormat.h"
#include "foundation/ExceptionEx.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

// Sizing in pixels keeps the metrics independent of the screen's resolution. Qt needs a
// QGuiApplication before fonts are used, so call this from inside a test and not from a static
// initialiser.
QFontMetrics Metrics()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    return QFontMetrics(font);
}

} // namespace

TEST(LibGenFormat, FitTextToWidth)
{
    const QFontMetrics fm = Metrics();
    const QString text = QStringLiteral("IMG_20240101_123456_holiday_beach.jpg");
    // The limit is inclusive: a text exactly as wide as the space comes back without an ellipsis.
    EXPECT_EQ(FitTextToWidth(fm, fm.horizontalAdvance(text), text), text);
    // The last width is one pixel short of the full text, the narrowest miss there can be.
    for (int width : {10, 40, 80, 150, fm.horizontalAdvance(text) - 1}) {
        const QString fitted = FitTextToWidth(fm, width, text);
        ASSERT_TRUE(fitted.endsWith(QChar(0x2026))) << width;
        // The ellipsis is a single QChar, so the rest of the length is the kept prefix.
        const int kept = static_cast<int>(fitted.size()) - 1;
        EXPECT_GE(kept, 1);
        // A shortened text of this length gives up at least two characters: of the 37 here, at
        // most 35 stay.
        EXPECT_LE(kept, text.size() - 2);
        EXPECT_TRUE(text.startsWith(fitted.left(kept)));
        // One kept character is the floor and may be wider than the space, so the width holds only
        // above it.
        if (kept > 1) {
            EXPECT_LE(fm.horizontalAdvance(fitted), width) << width;
        }
        // The halving search finds the longest prefix that fits.
        if (kept > 1 && kept + 1 <= text.size() - 2) {
            EXPECT_GT(fm.horizontalAdvance(text.left(kept + 1) + QChar(0x2026)), width) << width;
        }
    }
    // Nothing fits: one character and the ellipsis all the same.
    EXPECT_EQ(FitTextToWidth(fm, 1, text), QStringLiteral("I") + QChar(0x2026));
    // Short texts.
    EXPECT_EQ(FitTextToWidth(fm, 1, QStringLiteral("WWW")), QStringLiteral("W") + QChar(0x2026));
    // With two characters the floor of one wins, so here just one character is given up.
    EXPECT_EQ(FitTextToWidth(fm, 0, QStringLiteral("WW")), QStringLiteral("W") + QChar(0x2026));
}

TEST(LibGenFormat, MultiLineLayoutCentresTheBlock)
{
    const QFontMetrics fm = Metrics();
    const int h = fm.height();
    const QRect rect(10, 20, 200, 4 * h);
    const QVector<QPoint> at = LayoutMultiLineText(fm, {QStringLiteral("ab"), QStringLiteral("abcdef")}, rect, 10);
    ASSERT_EQ(at.size(), 2);
    // With h = 14 the rectangle is 56 high and the block 14 + 10 + 14 = 38, which leaves 18 and so
    // 9 above. The lines then start at y = 29 and 53, with no font ascent added.
    const int top = (4 * h - 10 - 2 * h) / 2;
    EXPECT_EQ(at[0].y(), 20 + top);
    EXPECT_EQ(at[1].y(), 20 + top + h + 10);
    // The horizontal check is made on the wider line; the position of the shorter one is left
    // open.
    EXPECT_EQ(at[1].x(), 10 + (200 - fm.horizontalAdvance(QStringLiteral("abcdef"))) / 2);
}

TEST(LibGenFormat, StarsHexAndGrouping)
{
    EXPECT_EQ(RatingToStars(3), QString(3, QChar(0x2605)) + QString(2, QChar(0x2606)));
    EXPECT_EQ(RatingToStars(0), QString(5, QChar(0x2606)));
    // Ratings outside 0 to 5 give an empty text and are not clamped to the nearest end.
    EXPECT_EQ(RatingToStars(6), QString());
    EXPECT_EQ(RatingToStars(-1), QString());

    const uint8_t bytes[] = {0x01, 0xAB};
    // Two digits for each byte and no terminator, which is why fromUtf16 is told the length.
    char16_t out[4];
    // The last byte is written first, so 01 AB in memory reads as the number AB01.
    BytesToHex(bytes, out, 2);
    EXPECT_EQ(QString::fromUtf16(out, 4), QStringLiteral("AB01"));

    // Groups are counted from the right over characters, so a sign takes a place of its own. In
    // the longest entry five separators are set and the leading group keeps four digits.
    const std::pair<const char*, const char*> groups[] = {
        {"123", "123"},           {"1234", "1,234"},     {"1234567", "1,234,567"},
        {"-123456", "-,123,456"}, {"", ""},               {"1234567890123456789", "1234,567,890,123,456,789"},
    };
    for (const auto& [in, out] : groups)
        EXPECT_EQ(InsertThousandSeparators(QString::fromLatin1(in), QStringLiteral(",")), QString::fromLatin1(out)) << in;
    // A separator of two characters does not shift the places where the next ones go.
    EXPECT_EQ(InsertThousandSeparators(QStringLiteral("1234567"), QStringLiteral("..")), QStringLiteral("1..234..567"));
}

TEST(LibGenFormat, Tags)
{
    EXPECT_EQ(EncloseInTags(QStringLiteral("42"), QStringLiteral("<n>")), QStringLiteral("<n>42</n>"));
    // The value ends at the first closing tag after the opening one, so the second pair is not
    // reached.
    EXPECT_EQ(ExtractValueStr(QStringLiteral("x<v>7.1</v><v>8</v>"), QStringLiteral("<v>")), QStringLiteral("7.1"));
    EXPECT_EQ(ExtractValueStr(QStringLiteral("[a]b[z]"), QStringLiteral("[a]"), QStringLiteral("[z]")), QStringLiteral("b"));
    // In the last text both tags are present but in the wrong order, which counts as no match too.
    for (const char* text : {"no tags", "<v>open only", "</v>close first<v>"}) {
        try {
            ExtractValueStr(QString::fromLatin1(text), QStringLiteral("<v>"));
            ADD_FAILURE() << text;
        } catch (const ExceptionEx& e) {
            EXPECT_EQ(e.Message, QStringLiteral("No Match"));
            EXPECT_EQ(e.Level, 2);
            EXPECT_EQ(e.Detail, QStringLiteral("<v>...</v>"));
        }
    }
}

TEST(LibGenFormat, Sizes)
{
    // FormatSize writes the decimal point of the system locale, so the expected texts are built
    // with the same one.
    const QString dot = QLocale::system().decimalPoint();
    const struct { int64_t size; int decimals; QString text; } texts[] = {
        {0, 2, QStringLiteral("0 K")},
        {1023, 2, QStringLiteral("1023 ")},
        {-5, 2, QStringLiteral("-5 ")},
        {1024, 2, QStringLiteral("1") + dot + QStringLiteral("00 K")},
        {1048576, 2, QStringLiteral("1") + dot + QStringLiteral("00 M")},
        {1536, 1, QStringLiteral("1") + dot + QStringLiteral("5 K")},
        // Seven significant digits (1023.999...), then the decimals asked for.
        {1048575, 5, QStringLiteral("1023") + dot + QStringLiteral("99900 K")},
        {int64_t(1) << 40, 0, QStringLiteral("1 T")},
        {int64_t(1) << 60, 2, QString()},
    };
    for (const auto& c : texts) EXPECT_EQ(FormatSize(c.size, c.decimals), c.text) << c.size;

    // The unit is the number of divisions by 1024 and the remainder is dropped: 1536 gives 1 in
    // unit 1, and INT64_MAX, just under 8 times 2^60, gives 7 in unit 6.
    const struct { int64_t size; int64_t value; int unit; } units[] = {
        {0, 0, 0},       {1, 1, 0},        {1023, 1023, 0},           {1024, 1, 1},
        {1536, 1, 1},    {1048575, 1023, 1}, {1073741824, 1, 3},      {int64_t(1) << 50, 1, 5},
        {INT64_MAX, 7, 6},
    };
    for (const auto& c : units) {
        // Starting from -1 shows that both outputs are written even when the result is 0.
        int64_t value = -1;
        int unit = -1;
        EXPECT_EQ(SizeToUnit(c.size, value, unit), c.value) << c.size;
        EXPECT_EQ(value, c.value) << c.size;
        EXPECT_EQ(unit, c.unit) << c.size;
    }
}

TEST(LibGenFormat, SystemErrorTexts)
{
    EXPECT_FALSE(GetSystemErrorText(2).isEmpty());
    EXPECT_FALSE(GetSystemErrorText(5).endsWith(QLatin1Char('\n')));
    // Guards against one general text being returned for different codes.
    EXPECT_NE(GetSystemErrorText(2), GetSystemErrorText(5));
    // A code the system has no message for gives no text at all.
    EXPECT_EQ(GetSystemErrorText(4660), QString());
}

/*
 * Checks the conversion between bytes of code page 1252 and UTF-16 text in both directions. The
 * five bytes that the code page leaves undefined become the control characters of the same value,
 * so all 256 bytes come back unchanged. The other direction can lose text: a character the page
 * lacks becomes a question mark.
 */
#include "platform/AnsiCodePage.h"

#include <gtest/gtest.h>

TEST(AnsiCodePage, EveryByteSurvivesTheRoundTrip)
{
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
    const QString text = AnsiToUnicode(all);
    // One character for each byte; a failure here ends the test before the way back is tried.
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(UnicodeToAnsi(text), all);
}

TEST(AnsiCodePage, ConvertsBothWays)
{
    const struct {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"abc", QStringLiteral("abc")},
        {"\x80\x9F\xA0\xE9\xFF", QStringLiteral("\u20AC\u0178\u00A0\u00E9\u00FF")},
        {"\x8A\x8C\x99", QStringLiteral("\u0160\u0152\u2122")},
        {"\x81\x8D\x8F\x90\x9D", QStringLiteral("\u0081\u008D\u008F\u0090\u009D")}, // left undefined
        {QByteArray("a\0b", 3), QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b")},
        {QByteArray(), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnsiToUnicode(c.bytes), c.text) << c.bytes.toHex().constData();
        EXPECT_EQ(UnicodeToAnsi(c.text), c.bytes) << c.bytes.toHex().constData();
    }
}

TEST(AnsiCodePage, CharactersOutsideTheCodePageBecomeQuestionMarks)
{
    const struct {
        QString text;
        QByteArray bytes;
    } cases[] = {
        {QStringLiteral("\u4E2D\u6587"), "??"},
        {QStringLiteral("a\u0100b"), "a?b"},
        {QStringLiteral("x\U0001F600y"), "x?y"}, // one character, one mark
        {QString(QChar(0xD800)), "?"},           // a lone surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(UnicodeToAnsi(c.text), c.bytes) << c.bytes.constData();
}

/*
 * Converts text between Windows-1252 bytes and UTF-16 one character at a time. Both directions
 * share the table kHigh: decoding indexes it by byte, encoding searches it for the character.
 */
#include "platform/AnsiCodePage.h"

#include <array>

namespace {

// 0x80 to 0x9F; every other byte is the Latin-1 character of the same value.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t ByteToUnit(uint8_t b) { return b >= 0x80 && b <= 0x9F ? kHigh[b - 0x80] : char16_t(b); }

char UnitToByte(char16_t c)
{
    // The range 0x80 to 0x9F is left to the table search: U+0081 is found there and gives byte
    // 0x81, while U+0080 is not in it and becomes "?".
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == c) return static_cast<char>(0x80 + i);
    return '?';
}

} // namespace

QString AnsiToUnicode(const char* bytes, qsizetype count)
{
    QString text(count, Qt::Uninitialized);
    // Each byte yields exactly one UTF-16 unit, so the uninitialized buffer is filled completely.
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype i = 0; i < count; ++i) out[i] = ByteToUnit(static_cast<uint8_t>(bytes[i]));
    return text;
}

QString AnsiToUnicode(const QByteArray& bytes) { return AnsiToUnicode(bytes.constData(), bytes.size()); }

QByteArray UnicodeToAnsi(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A surrogate pair is one character: one "?".
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) ++i;
        bytes.append(UnitToByte(c));
    }
    return bytes;
}

/*
 * Converts file names between raw bytes and UTF-16 text so that decoding and then encoding gives
 * back the same bytes. Decoding tests one sequence at a time; a byte that starts no valid sequence
 * becomes a single lone low surrogate, which encoding recognises by its range. This works because
 * the validator refuses encoded surrogates, so valid input cannot produce a lone unit in the
 * escape range. Nothing here keeps state between calls.
 */
#include "platform/FileName.h"

#include <climits>

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
int ValidSequenceLength(const unsigned char *s, qsizetype n, qsizetype i, char32_t &cp)
{
    const unsigned char b0 = s[i];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    int len;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        // min is the smallest code point that needs this many bytes; C0 80 would decode to 0,
        // below 0x80, and is refused as overlong.
        len = 2; cp = b0 & 0x1F; min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3; cp = b0 & 0x0F; min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4; cp = b0 & 0x07; min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name is refused before any byte past the buffer is
    // read.
    if (i + len > n)
        return 0;
    for (int k = 1; k < len; ++k) {
        const unsigned char b = s[i + k];
        if ((b & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

bool IsEscapedByte(char16_t u) { return u >= 0xDC80 && u <= 0xDCFF; }

} // namespace

QString FileNameFromBytes(const char *bytes, qsizetype length)
{
    // Most names are ASCII, which decodes byte for byte.
    qsizetype ascii = 0;
    while (ascii < length && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
    if (ascii == length) return QString::fromLatin1(bytes, length);
    QString out;
    out.reserve(length);
    const auto *s = reinterpret_cast<const unsigned char *>(bytes);
    for (qsizetype i = 0; i < length;) {
        char32_t cp = 0;
        const int len = ValidSequenceLength(s, length, i, cp);
        if (len == 0) {
            // ASCII bytes are always valid, so a byte here is at least 0x80 and lands in
            // U+DC80..U+DCFF. Only this byte is consumed and the next is tested afresh: E2 41
            // gives U+DCE2 and then "A".
            out.append(QChar(char16_t(0xDC00 + s[i])));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves v = 0xF600, which splits into D83D and DE00.
            const char32_t v = cp - 0x10000;
            out.append(QChar(char16_t(0xD800 + (v >> 10))));
            out.append(QChar(char16_t(0xDC00 + (v & 0x3FF))));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += len;
    }
    return out;
}

QString FileNameFromBytes(const QByteArray &bytes)
{
    return FileNameFromBytes(bytes.constData(), bytes.size());
}

QByteArray FileNameToBytes(const QString &name)
{
    QByteArray out;
    // Three bytes per unit is the upper bound, as a surrogate pair takes four bytes for two units.
    out.reserve(name.size() * 3);
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = name.at(i).unicode();
        char32_t cp = u;
        // The pair test must come before the escape test: U+1F480 is D83D DC80, and its second
        // half on its own would read as the escaped byte 0x80.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            const char16_t lo = name.at(i + 1).unicode();
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        } else if (IsEscapedByte(u)) {
            out.append(char(u - 0xDC00));
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD; // a lone surrogate that no decoded name can hold
        if (cp < 0x80) {
            out.append(char(cp));
        } else if (cp < 0x800) {
            out.append(char(0xC0 | (cp >> 6)));
            out.append(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.append(char(0xE0 | (cp >> 12)));
            out.append(char(0x80 | ((cp >> 6) & 0x3F)));
            out.append(char(0x80 | (cp & 0x3F)));
        } else {
            out.append(char(0xF0 | (cp >> 18)));
            out.append(char(0x80 | ((cp >> 12) & 0x3F)));
            out.append(char(0x80 | ((cp >> 6) & 0x3F)));
            out.append(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

QString FileNameForDisplay(const QString &name)
{
    QString out = name;
    for (qsizetype i = 0; i < out.size(); ++i)
        if (IsEscapedByte(out.at(i).unicode()))
            out[i] = QChar(char16_t(0xFFFD));
    return out;
}

bool PathPassesSystemLimit(const QString &folder, const QString &name)
{
    // A UTF-16 unit takes at most 3 bytes: most paths are told without encoding them.
    const qsizetype units = folder.size() + 1 + name.size();
    if (units * 3 < PATH_MAX) return false;
    // Every unit takes at least one byte, and PATH_MAX counts the closing NUL, so a path of
    // PATH_MAX units is already too long.
    if (units >= PATH_MAX) return true;
    return FileNameToBytes(folder).size() + 1 + FileNameToBytes(name).size() >= PATH_MAX;
}

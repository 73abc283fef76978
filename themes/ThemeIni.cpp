/*
 * Turns the text of an ini file into a table of values and converts such values to integers. The
 * constructor reads the file, decodes it and hands it to Parse, which fills the table once;
 * ReadString then only looks up. FromText enters at Parse and skips the file. The two integer
 * conversions share ParseInteger, which yields sign, notation and magnitude, and each applies its
 * own range.
 */
#include "themes/ThemeIni.h"

#include "platform/ReadFile.h"
#include "platform/SysError.h"

#include <QStringDecoder>
#include <QStringList>

namespace {

// The profile functions' buffer holds this many characters with the closing null.
constexpr qsizetype kValueBuffer = 2048;

QString ValueKey(const QString& section, const QString& key)
{
    // Parse splits the text at line feeds, so no stored section or key contains one and two
    // different pairs cannot join into the same text.
    return section.toLower() + QLatin1Char('\n') + key.toLower();
}

QString DecodeFile(const QByteArray& bytes)
{
    // The byte order mark is cut off before decoding; left in, it would stand before the "[" of
    // the first line and that section would not be recognised.
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2));
    if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
    return QString::fromUtf8(bytes);
}

int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// The magnitude as written, with its sign and notation.
struct TParsed {
    bool Negative = false;
    bool Hex = false;
    uint64_t Magnitude = 0;
};

// The order is fixed: blanks, sign, notation, digits. "-$10" gives Negative, Hex and 16; a lone
// "$" or "0x" gives nothing, and so does a trailing blank.
std::optional<TParsed> ParseInteger(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) ++i;
    TParsed parsed;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        parsed.Negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i < n && (text[i] == QLatin1Char('$') || text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'))) {
        parsed.Hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == QLatin1Char('0') && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        parsed.Hex = true;
        i += 2;
    }
    if (i >= n) return std::nullopt;
    const uint64_t base = parsed.Hex ? 16 : 10;
    for (; i < n; ++i) {
        // isDigit() also accepts the digits of other scripts, hence the limit to ASCII.
        const int digit = parsed.Hex ? HexValue(text[i]) : (text[i].isDigit() && text[i].unicode() < 128 ? text[i].unicode() - u'0' : -1);
        if (digit < 0) return std::nullopt;
        // Tested before multiplying, as the product would wrap silently. With 1844674407370955161
        // read so far, a further 5 gives exactly UINT64_MAX and passes, while a 6 is refused.
        if (parsed.Magnitude > (UINT64_MAX - static_cast<uint64_t>(digit)) / base) return std::nullopt;
        parsed.Magnitude = parsed.Magnitude * base + static_cast<uint64_t>(digit);
    }
    return parsed;
}

} // namespace

TThemeIni::TThemeIni(const QString& path)
{
    QByteArray bytes;
    const int32_t error = ReadWholeFile(path, bytes, kMaxFileSize + 1);
    if (error != syserr::kSuccess) {
        // A missing file is no error: a theme without one simply gets the defaults.
        if (error != syserr::kFileNotFound && error != syserr::kPathNotFound) mError = error;
        return;
    }
    if (bytes.size() > kMaxFileSize) {
        mError = syserr::kInsufficientBuffer;
        return;
    }
    Parse(DecodeFile(bytes));
}

TThemeIni TThemeIni::FromText(const QString& text)
{
    TThemeIni ini;
    ini.Parse(text);
    return ini;
}

void TThemeIni::Parse(const QString& text)
{
    QString section;
    bool inSection = false;
    for (QString line : text.split(QLatin1Char('\n'))) {
        // Also removes the carriage return left by a Windows line end.
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            // For "[Common]" the bracket is at 7, so six characters are taken from position 1;
            // without a closing bracket the rest of the line is the name.
            section = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
            inSection = true;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inSection || eq < 0) continue;
        const QString key = line.left(eq).trimmed();
        if (key.isEmpty()) continue;
        QString value = line.mid(eq + 1).trimmed();
        // At least two characters, so a lone quote is not taken as both ends. Blanks inside the
        // quotes survive, since trimming came first.
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        const QString name = ValueKey(section, key);
        // A section that appears twice is merged: its second part can add keys but not replace
        // any.
        if (!mValues.contains(name)) mValues.insert(name, value.left(kValueBuffer - 1));
    }
}

QString TThemeIni::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const auto it = mValues.constFind(ValueKey(section, key));
    return it == mValues.constEnd() ? defaultValue : *it;
}

std::optional<int64_t> ThemeTextToInt64(const QString& text)
{
    const std::optional<TParsed> p = ParseInteger(text);
    if (!p) return std::nullopt;
    if (p->Hex) {
        // The bits are kept as written: "$FFFFFFFFFFFFFFFF" becomes -1.
        const auto value = static_cast<int64_t>(p->Magnitude);
        return p->Negative ? static_cast<int64_t>(0 - p->Magnitude) : value;
    }
    if (p->Negative) {
        // The negative range reaches one further: 9223372036854775808 fits only with a minus sign.
        // Negating in unsigned arithmetic avoids signed overflow at that value.
        if (p->Magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
        return static_cast<int64_t>(0 - p->Magnitude);
    }
    if (p->Magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(p->Magnitude);
}

std::optional<int32_t> ThemeTextToInt32(const QString& text)
{
    const std::optional<TParsed> p = ParseInteger(text);
    if (!p) return std::nullopt;
    if (p->Hex) {
        // The value counts, not the number of digits: "$00000000FF" is 255, "$100000000" is
        // refused and "$FFFFFFFF" becomes -1.
        if (p->Magnitude > UINT32_MAX) return std::nullopt;
        const auto bits = static_cast<uint32_t>(p->Negative ? 0u - static_cast<uint32_t>(p->Magnitude)
                                                            : static_cast<uint32_t>(p->Magnitude));
        return static_cast<int32_t>(bits);
    }
    const uint64_t limit = p->Negative ? static_cast<uint64_t>(INT32_MAX) + 1 : static_cast<uint64_t>(INT32_MAX);
    if (p->Magnitude > limit) return std::nullopt;
    // Widened to 64 bits before negating, because 2147483648 has no positive 32-bit form.
    return p->Negative ? static_cast<int32_t>(-static_cast<int64_t>(p->Magnitude)) : static_cast<int32_t>(p->Magnitude);
}

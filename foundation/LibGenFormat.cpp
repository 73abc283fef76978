/*
 * Turns values into display text and measures or searches text, keeping no state between calls.
 * Drawing takes its positions from the layout function, so measuring and painting cannot drift
 * apart. Writing and reading a tagged value derive a missing closing tag through one helper, so
 * what the one wraps the other can find. Of the two byte-count forms, one rounds a quotient for
 * display and the other divides integers and drops the remainder.
 */
#include "foundation/LibGenFormat.h"

#include "foundation/ExceptionEx.h"
#include "platform/SysError.h"

#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QStringList>

constexpr QLatin1String kSourceUnit("LibGen");

namespace {

const QChar kEllipsis(0x2026);

// A given closing tag wins; otherwise "[b]" yields "[/b]". With both empty the result is empty
// too.
QString CloseTagFor(const QString& openTag, const QString& closeTag)
{
    if (!closeTag.isEmpty() || openTag.isEmpty()) return closeTag;
    return openTag.left(1) + QLatin1Char('/') + openTag.mid(1);
}

} // namespace

QString FitTextToWidth(const QFontMetrics& metrics, int maxWidth, const QString& text)
{
    if (metrics.horizontalAdvance(text) <= maxWidth) return text;
    const int n = static_cast<int>(text.size());
    auto candidate = [&](int keep) { return text.left(keep) + kEllipsis; };
    if (n < 4) {
        // Too short for the halving search: as many characters as fit, at least one.
        for (int keep = n - 1; keep > 1; --keep)
            if (metrics.horizontalAdvance(candidate(keep)) <= maxWidth) return candidate(keep);
        return candidate(1);
    }
    // lo is the longest length known to fit, or the still unmeasured 1; hi is the upper bound of
    // the search.
    int hi = n - 1;
    int lo = 1;
    QString last;
    bool fitted = false;
    // With ten characters of which six fit, 5 fits, 7 does not, then 6 fits with hi at 7 and the
    // loop ends. hi stays at least two above lo between passes, so half is never 0 and each pass
    // narrows the range.
    for (;;) {
        const int half = (hi - lo) / 2;
        const int mid = lo + half;
        last = candidate(mid);
        fitted = metrics.horizontalAdvance(last) <= maxWidth;
        if (fitted) {
            lo = mid;
            if (hi - mid <= 1) break;
        } else {
            hi = mid;
            if (half <= 1) break;
        }
    }
    // After a miss, lo is the answer. If nothing fitted it is still 1, and that text is returned
    // even when wider than maxWidth.
    return fitted ? last : candidate(lo);
}

QVector<QPoint> LayoutMultiLineText(const QFontMetrics& metrics, const QStringList& lines, const QRect& rect, int gap)
{
    QVector<QPoint> at;
    const int m = static_cast<int>(lines.size());
    if (m == 0) return at;
    const int lineHeight = metrics.height(); // one font: every line is as high
    // Height 100, three lines of 20 and gap 5 give (100 - 10 - 60) / 2 = 15, so lines start at 15,
    // 40 and 65. A block taller than the rectangle gives a negative top and starts above it.
    const int top = (rect.height() - gap * (m - 1) - m * lineHeight) / 2;
    for (int i = 0; i < m; ++i)
        at.append(QPoint(rect.left() + (rect.width() - metrics.horizontalAdvance(lines[i])) / 2,
                         rect.top() + top + i * (lineHeight + gap)));
    return at;
}

void DrawMultiLineText(QPainter& painter, const QString& text, const QRect& rect, int gap)
{
    // The pair comes first in the pattern, so "\r\n" counts as one break and adds no blank line.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
    const QStringList lines = text.split(breaks);
    const QFontMetrics metrics = painter.fontMetrics();
    const QVector<QPoint> at = LayoutMultiLineText(metrics, lines, rect, gap);
    // drawText takes the baseline, while the layout gives the top of the box; the ascent bridges
    // the two.
    for (int i = 0; i < lines.size(); ++i) painter.drawText(at[i] + QPoint(0, metrics.ascent()), lines[i]);
}

QString RatingToStars(int rating)
{
    // Keeps both repeat counts below from going negative.
    if (rating < 0 || rating > 5) return QString();
    return QString(rating, QChar(0x2605)) + QString(5 - rating, QChar(0x2606));
}

// Bytes 34 12 (hex) give "1234". No terminator is written, so the caller must know the length.
void BytesToHex(const uint8_t* bytes, char16_t* out, int count)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < count; ++i) {
        const uint8_t b = bytes[count - 1 - i];
        out[2 * i] = static_cast<char16_t>(digits[b >> 4]);
        out[2 * i + 1] = static_cast<char16_t>(digits[b & 0x0F]);
    }
}

QString GetSystemErrorText(int32_t code, int primaryLanguage)
{
    (void)primaryLanguage;
    QString text = syserr::SystemText(code);
    if (text.endsWith(QStringLiteral("\r\n"))) text.chop(2);
    return text;
}

QString EncloseInTags(const QString& value, const QString& openTag, const QString& closeTag)
{
    return openTag + value + CloseTagFor(openTag, closeTag);
}

QString ExtractValueStr(const QString& text, const QString& openTag, const QString& closeTag)
{
    const QString close = CloseTagFor(openTag, closeTag);
    auto noMatch = [&] {
        return ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("ExtractValueStr"),
                           QStringLiteral("No Match"), 2, openTag + QStringLiteral("...") + close, -1);
    };
    const qsizetype open = text.indexOf(openTag);
    if (open < 0) throw noMatch();
    const qsizetype start = open + openTag.size();
    // Searching from start skips a closing tag that stands before the opening one. The first one
    // after it ends the value, and adjacent tags give an empty string.
    const qsizetype end = text.indexOf(close, start);
    if (end < 0) throw noMatch();
    return text.mid(start, end - start);
}

QString InsertThousandSeparators(const QString& digits, const QString& separator)
{
    QString out = digits;
    const qsizetype n = digits.size();
    // Positions count on the unchanged digits: insert from the right, so that an insertion
    // never shifts a position still to come.
    for (int group = 1; group <= 5; ++group) {
        const qsizetype tail = 3 * group;
        // "1234567" gets separators at 4 and then 1, giving 1,234,567. The strict comparison keeps
        // "123" from starting with one.
        if (n > tail) out.insert(n - tail, separator);
    }
    return out;
}

QString FormatSize(int64_t size, int decimals)
{
    if (size == 0) return QStringLiteral("0 K");
    // The user's decimal separator, but no digit grouping ("1023.99 K", never "1,023.99 K").
    QLocale locale = QLocale::system();
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    // Seven significant digits, then as many decimals as asked (zeros past the seventh digit).
    auto fixed = [&](double v, const char* unit) {
        return locale.toString(QString::number(v, 'g', 7).toDouble(), 'f', decimals) + QLatin1String(unit);
    };
    // Negative sizes also end here, as plain numbers without a unit letter.
    if (size <= 1023) return QString::number(size) + QLatin1Char(' ');
    // The unit is chosen before rounding, so 1048575 with two decimals shows as 1024.00 K.
    if (size <= 1048575) return fixed(static_cast<double>(size) / 1024.0, " K");
    if (size <= 1073741823) return fixed(static_cast<double>(size) / 1048576.0, " M");
    if (size < (int64_t(1) << 40)) return fixed(static_cast<double>(size) / 1073741824.0, " G");
    if (size < (int64_t(1) << 50)) return fixed(static_cast<double>(size) / 1099511627776.0, " T");
    if (size < (int64_t(1) << 60)) return fixed(static_cast<double>(size) / 1125899906842624.0, " P");
    return QString();
}

int64_t SizeToUnit(int64_t size, int64_t& value, int& unit)
{
    value = 0;
    unit = 0;
    if (size == 0) return 0;
    // Integer powers: a logarithm would put 1,024^k just below k.
    uint64_t v = static_cast<uint64_t>(size);
    // 1536 ends as value 1, unit 1; 1048576 takes two divisions and ends as value 1, unit 2.
    while (v >= 1024) {
        v /= 1024;
        ++unit;
    }
    value = static_cast<int64_t>(v);
    return value;
}

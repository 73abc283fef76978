#include "foundation/LibClass.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QDate>
#include <QLocale>

#include <stdexcept>

namespace {

constexpr uint16_t kDate16Min = 0x0021;
constexpr uint16_t kDate16Max = 0xFF9F;

[[noreturn]] void InvalidDate() { throw std::runtime_error("Invalid date format"); }

// A decimal field: digits only.
int FieldValue(const QString& text, qsizetype from, qsizetype length)
{
    const QString field = text.mid(from, length);
    bool ok = !field.isEmpty();
    for (QChar c : field) ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!ok) throw std::invalid_argument("'" + field.toStdString() + "' is not a valid integer value");
    return field.toInt();
}

// A day the platform gives, kept between the two bounds.
uint16_t ClampedDate16(int year, int month, int day)
{
    if (year < 1970) return kDate16Min;
    if (year > 2097) return kDate16Max;
    return EncodeDate16(year, month, day);
}

QString LowerCase(const QString& text) { return QLocale().toLower(text); }

// One entry per line, as a string list loads text: CR, LF or CR LF end a line, and a line
// break at the very end adds no entry.
QStringList SplitLines(const QString& text)
{
    QStringList lines;
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype end = at;
        while (end < text.size() && text[end] != QLatin1Char('\r') && text[end] != QLatin1Char('\n')) ++end;
        lines.append(text.mid(at, end - at));
        if (end < text.size() && text[end] == QLatin1Char('\r')) ++end;
        if (end < text.size() && text[end] == QLatin1Char('\n')) ++end;
        at = end;
    }
    return lines;
}

} // namespace

// ---- compact dates ----

uint16_t EncodeDate16(int year, int month, int day)
{
    return static_cast<uint16_t>((year - 1970) * 512 + month * 32 + day);
}

QString Date16ToStr(uint16_t value, int order)
{
    const int day = value & 0x1F;
    const int month = (value >> 5) & 0x0F;
    const int year = (value >> 9) + 1970;
    switch (order) {
    case 0: return QString::asprintf("%.2d/%.2d/%.2d", day, month, year);
    case 1: return QString::asprintf("%.2d/%.2d/%.2d", year, month, day);
    case 2: return QString::asprintf("%.2d/%.2d/%.2d", month, day, year);
    default: return QString();
    }
}

QString Date16ToStrEx(const TDate16& date, int order) { return Date16ToStr(date.Value, order); }

TDate16 StrToDate16(const QString& text, int order)
{
    // Where the two separators and the fields stand, counted from 0.
    static constexpr struct {
        qsizetype slash1, slash2, day, month, year;
    } kForms[3] = {{2, 5, 0, 3, 6}, {4, 7, 8, 5, 0}, {2, 5, 3, 0, 6}};
    int year = 0, month = 0, day = 0; // another order reads no field: the checks refuse it
    if (order >= 0 && order <= 2) {
        const auto& form = kForms[order];
        if (text.size() <= form.slash2 || text[form.slash1] != QLatin1Char('/') || text[form.slash2] != QLatin1Char('/'))
            InvalidDate();
        day = FieldValue(text, form.day, 2);
        month = FieldValue(text, form.month, 2);
        year = FieldValue(text, form.year, 4);
    }
    if (year < 1970 || year > 2097 || day < 1 || day > DaysInMonth(year, month)) InvalidDate();
    return TDate16{EncodeDate16(year, month, day)};
}

void Date16FromStr(TDate16& date, const QString& text, int order) { date = StrToDate16(text, order); }

void Date16Today(TDate16& date)
{
    const QDate today = QDate::currentDate();
    date.Value = ClampedDate16(today.year(), today.month(), today.day());
}

void Date16FromDateTime(TDate16& date, TDateTime value)
{
    int year = 0, month = 0, day = 0;
    DecodeDate(value, year, month, day);
    date.Value = ClampedDate16(year, month, day);
}

void Date16FromFileTime(TDate16& date, FILETIME fileTime)
{
    SYSTEMTIME time;
    if (!FileTimeToSystemTime(fileTime, time)) {
        date.Value = kDate16Max;
        return;
    }
    date.Value = ClampedDate16(time.wYear, time.wMonth, time.wDay);
}

TDateTime Date16ToDateTime(const TDate16& date)
{
    return EncodeDate((date.Value >> 9) + 1970, (date.Value >> 5) & 0x0F, date.Value & 0x1F);
}

void Date16Max(TDate16& date, uint16_t other)
{
    if (other > date.Value) date.Value = other;
}

void Date16Min(TDate16& date, uint16_t other)
{
    if (other < date.Value) date.Value = other;
}

void Date16MaxValue(TDate16& date) { date.Value = kDate16Max; }
void Date16MinValue(TDate16& date) { date.Value = kDate16Min; }
void Date16Release(TDate16&) {}

uint32_t SystemTimeToUnix(const SYSTEMTIME& time)
{
    FILETIME fileTime = 0;
    if (!SystemTimeToFileTime(time, fileTime)) return 0;
    return FileTimeToUnix(fileTime);
}

uint32_t FileTimeToUnix(FILETIME fileTime)
{
    if (fileTime < kFileTimeUnixEpoch) return 0;
    return static_cast<uint32_t>((fileTime - kFileTimeUnixEpoch) / 10000000u);
}

// ---- wildcard masks ----

QString DosMaskToRegEx(const QString& mask)
{
    static const struct {
        const char* from;
        const char* to;
    } kReplacements[] = {
        {"\\", "\\\\"}, {"(", "\\("}, {")", "\\)"}, {"[", "\\["}, {"]", "\\]"},
        {"{", "\\{"},   {"}", "\\}"}, {".", "\\."}, {"#", "\\#"}, {"!", "\\!"},
        {"^", "\\^"},   {"$", "\\$"}, {"+", "\\+"}, {"?", "[^\\.]"}, {"*", ".*"},
    };
    QString text = LowerCase(mask);
    for (const auto& r : kReplacements) text.replace(QLatin1String(r.from), QLatin1String(r.to));
    return QLatin1Char('^') + text + QLatin1Char('$');
}

TDosWidecards::TDosWidecards() = default;

TDosWidecards::TDosWidecards(const QString& masks, const QString& separator) { SetMasks(masks, separator); }

TDosWidecards::~TDosWidecards()
{
    FreeCompiled();
    pcre2_match_data_free(mMatchData);
}

void TDosWidecards::FreeCompiled()
{
    for (pcre2_code* code : mCompiled) pcre2_code_free(code);
    mCompiled.clear();
}

void TDosWidecards::SetMasks(const QString& masks, const QString& separator)
{
    mMatchAll = masks == QStringLiteral("*.*") || masks == QStringLiteral("*");
    mExpressions.clear();
    if (!separator.isEmpty()) {
        QString text = masks;
        text.replace(separator, QStringLiteral("\r\n"));
        for (const QString& mask : SplitLines(text)) mExpressions.append(DosMaskToRegEx(mask));
    } else {
        mExpressions = SplitLines(DosMaskToRegEx(masks));
    }

    FreeCompiled();
    // Single-line matching: a name may hold a line break here, which a star crosses like any
    // other character, and the end of the pattern is the end of the name, not a final break.
    constexpr uint32_t kOptions = PCRE2_UTF | PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY;
    for (const QString& expression : mExpressions) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        mCompiled.push_back(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.utf16()),
                                          static_cast<PCRE2_SIZE>(expression.size()), kOptions, &error, &offset,
                                          nullptr));
    }
    if (mMatchData == nullptr) mMatchData = pcre2_match_data_create(1, nullptr);
}

bool TDosWidecards::Match(const QString& name)
{
    if (mMatchAll) return true;
    if (mMatchData == nullptr) return false;
    const QString subject = LowerCase(name);
    for (pcre2_code* code : mCompiled) {
        // A mask that did not compile, or a search that fails, ends the search with no match.
        if (code == nullptr) return false;
        const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.utf16()),
                                   static_cast<PCRE2_SIZE>(subject.size()), 0, 0, mMatchData, nullptr);
        if (rc >= 0) return true;
        if (rc != PCRE2_ERROR_NOMATCH) return false;
    }
    return false;
}

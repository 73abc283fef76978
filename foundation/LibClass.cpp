#include "foundation/LibClass.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QDate>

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

// File names are compared alike in every locale: Unicode's simple case folding keeps each
// letter one letter, and a user's "img_*" still finds a camera's IMG_0001.JPG under Turkish rules.
static QString FoldCase(const QString& text) { return text.toCaseFolded(); }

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
    QString text = FoldCase(mask);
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
    for (TMask& mask : mMasks) pcre2_code_free(mask.Code);
    mMasks.clear();
}

void TDosWidecards::SetMasks(const QString& masks, const QString& separator)
{
    mMatchAll = masks == QStringLiteral("*.*") || masks == QStringLiteral("*");
    // Each expression, and the one mask it came from where there is one.
    QStringList expressions, sources;
    if (!separator.isEmpty()) {
        QString text = masks;
        text.replace(separator, QStringLiteral("\r\n"));
        sources = SplitLines(text);
        for (const QString& mask : sources) expressions.append(DosMaskToRegEx(mask));
    } else {
        expressions = SplitLines(DosMaskToRegEx(masks));
        if (!masks.contains(QLatin1Char('\r')) && !masks.contains(QLatin1Char('\n'))) sources.append(masks);
    }

    FreeCompiled();
    // Single-line matching: a name may hold a line break here, which a star crosses like any
    // other character, and the end of the pattern is the end of the name, not a final break.
    constexpr uint32_t kOptions = PCRE2_UTF | PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY;
    for (qsizetype i = 0; i < expressions.size(); ++i) {
        const QString& expression = expressions[i];
        int error = 0;
        PCRE2_SIZE offset = 0;
        TMask mask;
        mask.Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.utf16()),
                                  static_cast<PCRE2_SIZE>(expression.size()), kOptions, &error, &offset, nullptr);
        if (mask.Code) pcre2_jit_compile(mask.Code, PCRE2_JIT_COMPLETE); // else the interpreter serves
        // Escaped, every character but ? * and | stands for itself in the expression.
        if (i < sources.size()) {
            const QString lowered = FoldCase(sources[i]);
            const qsizetype star = lowered.indexOf(QLatin1Char('*'));
            mask.Plain = lowered.count(QLatin1Char('*')) <= 1 && !lowered.contains(QLatin1Char('?')) &&
                         !lowered.contains(QLatin1Char('|'));
            mask.Star = star >= 0;
            mask.Prefix = (mask.Star ? lowered.left(star) : lowered).toStdU16String();
            if (mask.Star) mask.Suffix = lowered.mid(star + 1).toStdU16String();
        }
        mMasks.push_back(std::move(mask));
    }
    if (mMatchData == nullptr) mMatchData = pcre2_match_data_create(1, nullptr);
}

bool TDosWidecards::MatchPlain(const TMask& mask, std::u16string_view name)
{
    if (!mask.Star) return name == mask.Prefix;
    return name.size() >= mask.Prefix.size() + mask.Suffix.size() && name.starts_with(mask.Prefix) &&
           name.ends_with(mask.Suffix);
}

bool TDosWidecards::Match(const QString& name)
{
    if (mMatchAll) return true;
    if (mMatchData == nullptr) return false;
    // An ASCII name is folded here, into a buffer kept from name to name; any other by Qt.
    const auto length = size_t(name.size());
    if (mLowered.size() < length) mLowered.resize(length);
    const QChar* from = name.constData();
    char16_t* to = mLowered.data();
    char16_t bits = 0;
    for (size_t i = 0; i < length; ++i) {
        const char16_t c = from[i].unicode();
        bits |= c;
        to[i] = c >= u'A' && c <= u'Z' ? char16_t(c + 0x20) : c;
    }
    const bool ascii = bits < 0x80;
    QString lowered;
    if (!ascii) lowered = FoldCase(name);
    const std::u16string_view subject =
        ascii ? std::u16string_view(mLowered.data(), length)
              : std::u16string_view(reinterpret_cast<const char16_t*>(lowered.utf16()), size_t(lowered.size()));
    for (const TMask& mask : mMasks) {
        // A mask that did not compile, or a search that fails, ends the search with no match.
        if (mask.Code == nullptr) return false;
        if (ascii && mask.Plain) {
            if (MatchPlain(mask, subject)) return true;
            continue;
        }
        const int rc = pcre2_match(mask.Code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                   static_cast<PCRE2_SIZE>(subject.size()), 0, 0, mMatchData, nullptr);
        if (rc >= 0) return true;
        if (rc != PCRE2_ERROR_NOMATCH) return false;
    }
    return false;
}

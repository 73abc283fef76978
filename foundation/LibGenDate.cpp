/*
 * Turns file times into local date and time texts and compact dates, reads EXIF dates and writes
 * durations. A file time is first shifted by the zone's offset and then split into calendar
 * fields; date texts all come from one formatter that places the fields by order. Durations are
 * cut into whole units and put into the caller's format by a small directive reader instead of
 * printf, so a format asking for too many values cannot read arguments that were never passed.
 */
#include "foundation/LibGenDate.h"
#include "foundation/LibClass.h"
#include "platform/FileStat.h"

#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <stdexcept>

namespace {

// File times count units of 100 nanoseconds.
constexpr int64_t kTicksPerSecond = 10000000;

// The file time moved by the offset of the local zone at that instant; false, and `local`
// untouched, where the zone gives none or the result leaves the FILETIME range.
bool ToLocalFileTime(FILETIME utc, FILETIME& local)
{
    if (utc < 0) return false;
    const auto seconds = static_cast<time_t>(utc / kTicksPerSecond - kFileTimeUnixEpochSeconds);
    tm fields{};
    if (!localtime_r(&seconds, &fields)) return false;
    // tm_gmtoff is in seconds east of UTC, daylight saving included: two hours ahead is 7,200, or
    // 72,000,000,000 units.
    const int64_t shift = static_cast<int64_t>(fields.tm_gmtoff) * kTicksPerSecond;
    // Tested before adding, because signed overflow is undefined. A zone west of UTC can instead
    // push an early time below zero, which the next test catches.
    if (shift > 0 && utc > std::numeric_limits<FILETIME>::max() - shift) return false;
    if (utc + shift < 0) return false;
    local = utc + shift;
    return true;
}

// A field of an EXIF date: decimal digits only.
uint16_t DateField(const QString& text, qsizetype from, qsizetype length)
{
    // The digits are checked one by one because toUInt would quietly turn a bad field into 0.
    // ParseDateTimeStr asks for four digits at most, so the value fits 16 bits.
    const QString field = text.mid(from, length);
    for (QChar c : field)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            throw std::invalid_argument("'" + field.toStdString() + "' is not a valid integer value");
    return static_cast<uint16_t>(field.toUInt());
}

// Reads digits from `at` and leaves it on the first other character; no digits give 0. The cap at
// 999 prevents overflow and enormous padding: 5000 becomes 999.
int ReadCount(const QString& format, qsizetype& at)
{
    int value = 0;
    for (; at < format.size() && format[at] >= QLatin1Char('0') && format[at] <= QLatin1Char('9'); ++at)
        value = std::min(value * 10 + format[at].digitValue(), 999);
    return value;
}

// Fills the %d directives of `format` with the values in turn, as 64-bit numbers; every other
// directive, and one left without a value, stays as written.
QString FillIntegers(const QString& format, std::initializer_list<int64_t> values)
{
    QString out;
    auto next = values.begin();
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] != QLatin1Char('%')) {
            out += format[i];
            continue;
        }
        qsizetype at = i + 1;
        if (at < format.size() && format[at] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            i = at;
            continue;
        }
        const bool leftAlign = at < format.size() && format[at] == QLatin1Char('-');
        if (leftAlign) ++at;
        const int width = ReadCount(format, at);
        int precision = 0;
        // The dot is stepped over before the digits are read.
        if (at < format.size() && format[at] == QLatin1Char('.')) precision = ReadCount(format, ++at);
        // The text is copied up to and including the character that ended the directive, so "%5s"
        // stays whole; the min covers a format that breaks off inside a directive.
        if (at >= format.size() || format[at] != QLatin1Char('d') || next == values.end()) {
            const qsizetype end = std::min(at + 1, format.size());
            out += format.mid(i, end - i);
            i = end - 1;
            continue;
        }
        const int64_t value = *next++;
        // Negated as unsigned, since the smallest 64-bit number has no positive counterpart.
        const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        // Zeros are added before the sign and blanks after it: -7 under %5.2d becomes "-07" and
        // then two blanks in front of it.
        QString number = QString::number(magnitude).rightJustified(precision, QLatin1Char('0'));
        if (value < 0) number.prepend(QLatin1Char('-'));
        out += leftAlign ? number.leftJustified(width) : number.rightJustified(width);
        i = at;
    }
    return out;
}

} // namespace

uint64_t FileTimeToUInt64(FILETIME fileTime) { return static_cast<uint64_t>(fileTime); }

// Widened before the shift, because shifting a 32-bit value by 32 is undefined. High 1 and low 0
// give 4,294,967,296.
uint64_t FileTimeToUInt64(uint32_t low, uint32_t high) { return (static_cast<uint64_t>(high) << 32) | low; }

FILETIME GetCurrentFileTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return FileTimeFromUnix(now.tv_sec, static_cast<uint32_t>(now.tv_nsec));
}

int64_t SecondsToFileTimeUnits(int64_t seconds) { return seconds * kTicksPerSecond; }

QString FileTimeToTimeStr(FILETIME fileTime)
{
    FILETIME local = 0;
    SYSTEMTIME t;
    if (!ToLocalFileTime(fileTime, local) || !FileTimeToSystemTime(local, t)) return QString();
    return QString::asprintf("%.2d:%.2d:%.2d", t.wHour, t.wMinute, t.wSecond);
}

void FileTimeToDateStr(FILETIME fileTime, QString* text, uint16_t* date, int order)
{
    // Starts as the unshifted time, which stays in place when the zone conversion fails; the
    // compact date is then taken from that.
    FILETIME local = fileTime;
    SYSTEMTIME t;
    const bool known = ToLocalFileTime(fileTime, local) && FileTimeToSystemTime(local, t);
    // Without a blank indexOf gives -1 and left(0) is empty, so an unknown time and an unknown
    // order both end in an empty text.
    if (text) {
        // The date and the blank after it, whatever the width of the year.
        const QString full = known ? FormatDateTimeByType(t.wDay, t.wMonth, t.wYear, 0, 0, 0, order) : QString();
        *text = full.left(full.indexOf(QLatin1Char(' ')) + 1);
    }
    if (date) {
        // Years outside the compact range would wrap around; keep them at the bounds instead.
        TDate16 compact;
        Date16FromFileTime(compact, local);
        *date = compact.Value;
    }
}

QString FormatDateTimeByType(int day, int month, int year, int hour, int minute, int second, int order)
{
    // The month starts in the middle and moves only for order 2. The 5th of March 2024 reads
    // 05/03/2024, 2024/03/05 or 03/05/2024 for orders 0, 1 and 2.
    int fields[6] = {0, month, 0, hour, minute, second};
    switch (order) {
    case 0: fields[0] = day, fields[2] = year; break;
    case 1: fields[0] = year, fields[2] = day; break;
    case 2: fields[0] = month, fields[1] = day, fields[2] = year; break;
    default: return QString();
    }
    // "%.2d/%.2d/%.2d %.2d:%.2d:%.2d" written by hand: an export formats three dates a file.
    char16_t text[6 * 12];
    // A field takes at most 12 characters, a separator, a sign and ten digits, so the array holds
    // six of the longest.
    qsizetype n = 0;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) text[n++] = i == 3 ? u' ' : (i < 3 ? u'/' : u':');
        if (fields[i] < 0) text[n++] = u'-';
        char16_t digits[10];
        int count = 0;
        // Digits come out last first and are then written in reverse; the count test forces two,
        // so 7 gives "07" and 0 gives "00".
        for (auto v = fields[i] < 0 ? 0u - static_cast<unsigned>(fields[i]) : static_cast<unsigned>(fields[i]);
             v != 0 || count < 2; v /= 10)
            digits[count++] = char16_t(u'0' + v % 10);
        while (count > 0) text[n++] = digits[--count];
    }
    return QString(reinterpret_cast<const QChar*>(text), n);
}

SYSTEMTIME ParseDateTimeStr(const QString& text)
{
    SYSTEMTIME t;
    if (text.size() != 19 && text.size() != 10) return t;
    // The characters between the fields are not looked at, so 2024-03-05 reads like 2024:03:05,
    // and fields are not held to calendar ranges.
    t.wYear = DateField(text, 0, 4);
    t.wMonth = DateField(text, 5, 2);
    t.wDay = DateField(text, 8, 2);
    if (text.size() == 19) {
        t.wHour = DateField(text, 11, 2);
        t.wMinute = DateField(text, 14, 2);
        t.wSecond = DateField(text, 17, 2);
    }
    return t;
}

QString DateTimeRecToStr(const SYSTEMTIME& time, int order)
{
    return FormatDateTimeByType(time.wDay, time.wMonth, time.wYear, time.wHour, time.wMinute, time.wSecond, order);
}

QString FormatDurationHMS(int64_t milliseconds, const QString& format)
{
    // Example: 3,725,999 ms give 1 hour, leaving 125,999; that is 2 minutes and 5 seconds, with
    // 999 ms dropped. Hours may pass 24.
    const int64_t hours = milliseconds / 3600000;
    const int64_t rest = milliseconds - hours * 3600000;
    const int64_t minutes = rest / 60000;
    return FillIntegers(format, {hours, minutes, (rest - minutes * 60000) / 1000});
}

QString FormatDurationMS(int64_t milliseconds, const QString& format)
{
    // Minutes may pass 59, as there is no hour field: 3,725,000 ms give 62 minutes and 5 seconds.
    const int64_t minutes = milliseconds / 60000;
    return FillIntegers(format, {minutes, (milliseconds - minutes * 60000) / 1000});
}

/*
 * Converts between calendar dates, FILETIME and TDateTime through a common day number counted from
 * 1970-01-01. The constants kDay1601 and kDay1899 shift that number to the origin of each type.
 * The encoding functions validate the fields first, because the day arithmetic would also accept
 * dates that do not exist.
 */
#include "platform/DateTime.h"

#include <cmath>
#include <stdexcept>

namespace {

constexpr int64_t kTicksPerDay = 864000000000LL; // 100-ns units

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
constexpr int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // Years start in March here, which puts the leap day last; January and February belong to the
    // year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // The days before each month counted from March: 0 for March, 31 for April, 61 for May.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing, so day 1460, a 29 February, still falls in year 3
    // and not 4.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2);
}

constexpr int64_t kDay1601 = DaysFromCivil(1601, 1, 1);
constexpr int64_t kDay1899 = DaysFromCivil(1899, 12, 30);

bool IsValidDate(int year, int month, int day)
{
    return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

} // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool SystemTimeToFileTime(const SYSTEMTIME& time, FILETIME& fileTime)
{
    if (time.wYear < 1601 || time.wYear > 30827 || !IsValidDate(time.wYear, time.wMonth, time.wDay) ||
        time.wHour > 23 || time.wMinute > 59 || time.wSecond > 59 || time.wMilliseconds > 999)
        return false;
    const int64_t days = DaysFromCivil(time.wYear, time.wMonth, time.wDay) - kDay1601;
    const int64_t ms = ((time.wHour * 60LL + time.wMinute) * 60 + time.wSecond) * 1000 + time.wMilliseconds;
    // The upper year limit checked above keeps this sum within 64 bits.
    fileTime = static_cast<FILETIME>(days * kTicksPerDay + ms * 10000);
    return true;
}

bool FileTimeToSystemTime(FILETIME fileTime, SYSTEMTIME& time)
{
    if (fileTime < 0) return false;
    const auto ticks = static_cast<int64_t>(fileTime);
    const int64_t days = ticks / kTicksPerDay;
    // Anything below a millisecond is dropped: 19999 ticks give 1 ms.
    const int64_t ms = ticks % kTicksPerDay / 10000;
    int64_t y = 0, m = 0, d = 0;
    CivilFromDays(days + kDay1601, y, m, d);
    time.wYear = static_cast<uint16_t>(y);
    time.wMonth = static_cast<uint16_t>(m);
    time.wDay = static_cast<uint16_t>(d);
    time.wDayOfWeek = static_cast<uint16_t>((days + 1) % 7); // 1601-01-01 was a Monday
    time.wHour = static_cast<uint16_t>(ms / 3600000);
    time.wMinute = static_cast<uint16_t>(ms / 60000 % 60);
    time.wSecond = static_cast<uint16_t>(ms / 1000 % 60);
    time.wMilliseconds = static_cast<uint16_t>(ms % 1000);
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    if (year < 1 || year > 9999 || !IsValidDate(year, month, day))
        throw std::invalid_argument("Invalid argument to date encode");
    // For example 1900-01-01 gives 2, two days after the origin.
    return static_cast<TDateTime>(DaysFromCivil(year, month, day) - kDay1899);
}

void DecodeDate(TDateTime value, int& year, int& month, int& day)
{
    year = month = day = 0;
    // NaN, infinities and huge values leave all three fields 0 and never reach the integer cast,
    // which could not hold them.
    if (!std::isfinite(value) || std::fabs(value) > 1e9) return;
    int64_t y = 0, m = 0, d = 0;
    CivilFromDays(static_cast<int64_t>(std::trunc(value)) + kDay1899, y, m, d);
    year = static_cast<int>(y);
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

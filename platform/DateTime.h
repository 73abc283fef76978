#pragma once
// The date and time types the program keeps, with the conversions between them:
// FILETIME   100-ns units since 1601-01-01 00:00 UTC, one 64-bit count (negative = invalid);
// SYSTEMTIME calendar fields;
// TDateTime  days since 1899-12-30 as a floating-point number, the time of day as its fraction.
#include <cstdint>

using FILETIME = int64_t;
constexpr FILETIME kFileTimeUnixEpoch = 116444736000000000LL; // 1970-01-01 00:00:00

struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0; // 0 Sunday
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

using TDateTime = double;

// False for a time that does not exist or lies outside the years 1601 to 30827.
bool SystemTimeToFileTime(const SYSTEMTIME& time, FILETIME& fileTime);
// False beyond the largest FILETIME (the top bit set).
bool FileTimeToSystemTime(FILETIME fileTime, SYSTEMTIME& time);
// Midnight of that day; raises std::invalid_argument for a day that does not exist or lies
// outside the years 1 to 9999.
TDateTime EncodeDate(int year, int month, int day);
// The calendar day of a date-time (its integral part, toward zero).
void DecodeDate(TDateTime value, int& year, int& month, int& day);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month); // 0 for a month outside 1..12

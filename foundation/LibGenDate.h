#pragma once
// File times, calendar records and durations as the program shows them.
//
// Date order of the texts: 0 day/month/year, 1 year/month/day, 2 month/day/year; any other
// order gives an empty text. "Local" means the time zone in force at that instant (TZ).
// A file time that has no calendar day (negative, or beyond what the zone can convert) gives
// empty texts, never made-up fields.
#include "platform/DateTime.h"

#include <QString>

#include <cstdint>

uint64_t FileTimeToUInt64(FILETIME fileTime);
uint64_t FileTimeToUInt64(uint32_t low, uint32_t high);
// Now, in UTC.
FILETIME GetCurrentFileTime();
int64_t SecondsToFileTimeUnits(int64_t seconds);

// The local time of day, hh:mm:ss.
QString FileTimeToTimeStr(FILETIME fileTime);
// The local date followed by one blank into `text`, and its compact date (kept between
// 1970-01-01 and 2097-12-31) into `date`; either may be null.
void FileTimeToDateStr(FILETIME fileTime, QString* text, uint16_t* date, int order);
// dd/mm/yyyy hh:mm:ss with the three date fields in the order.
QString FormatDateTimeByType(int day, int month, int year, int hour, int minute, int second, int order);
// An EXIF date, "yyyy:mm:dd hh:mm:ss" or "yyyy:mm:dd", read by position; any other length
// gives an all-zero record. Raises std::invalid_argument for a field that is not a number.
SYSTEMTIME ParseDateTimeStr(const QString& text);
QString DateTimeRecToStr(const SYSTEMTIME& time, int order);

// The format's integer directives (%d with an optional '-', width and .precision) take the
// hours, minutes and seconds (or minutes and seconds) in turn; the milliseconds below a
// second are dropped.
QString FormatDurationHMS(int64_t milliseconds, const QString& format);
QString FormatDurationMS(int64_t milliseconds, const QString& format);

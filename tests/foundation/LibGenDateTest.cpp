/*
 * Checks the conversions between file times in 100-nanosecond units, calendar fields, date texts
 * and millisecond durations. Most expected values sit in tables that are run row by row, with the
 * failing row named in the output. Local-time cases go through LibGenDateZone, which changes TZ
 * for the whole process, so UseZone has to run before the conversion it is meant to affect. Utc
 * builds the input instants, so those cases also lean on SystemTimeToFileTime.
 */
#include "foundation/LibGenDate.h"
#include "foundation/LibClass.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <climits>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Runs a test in a fixed time zone (POSIX zone rules, no zone database needed) and puts the
// machine's zone back afterwards.
class LibGenDateZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied at once, because a later change of TZ may invalidate the pointer from getenv. The
        // optional tells an unset TZ from an empty one, which TearDown needs to choose between
        // restoring and removing it.
        if (const char* tz = std::getenv("TZ")) mSaved = std::string(tz);
    }
    void TearDown() override
    {
        if (mSaved) qputenv("TZ", QByteArray::fromStdString(*mSaved));
        else qunsetenv("TZ");
        // The C library keeps the zone it last read, so without tzset later tests could still run
        // in the zone of this one.
        tzset();
    }
    static void UseZone(const char* tz)
    {
        qputenv("TZ", tz);
        tzset();
    }

private:
    std::optional<std::string> mSaved;
};

FILETIME Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    SYSTEMTIME t;
    t.wYear = static_cast<uint16_t>(year);
    t.wMonth = static_cast<uint16_t>(month);
    t.wDay = static_cast<uint16_t>(day);
    t.wHour = static_cast<uint16_t>(hour);
    t.wMinute = static_cast<uint16_t>(minute);
    t.wSecond = static_cast<uint16_t>(second);
    // -1 is a time without a calendar day, so a failed conversion cannot pass for a real date. The
    // check below is non-fatal because a fatal one needs a function returning void.
    FILETIME ft = -1;
    EXPECT_TRUE(SystemTimeToFileTime(t, ft));
    return ft;
}

} // namespace

TEST(LibGenDate, FileTimeArithmetic)
{
    // The low half comes first: 0x89ABCDEF and 0x01234567 join to 0x0123456789ABCDEF. A low half
    // with its top bit set must not spread into the high half, as the 0xFFFFFFFF check shows.
    EXPECT_EQ(FileTimeToUInt64(0x89ABCDEFu, 0x01234567u), 0x0123456789ABCDEFull);
    EXPECT_EQ(FileTimeToUInt64(FILETIME{0x0123456789ABCDEFll}), 0x0123456789ABCDEFull);
    EXPECT_EQ(FileTimeToUInt64(0xFFFFFFFFu, 0u), 0xFFFFFFFFull);
    EXPECT_EQ(SecondsToFileTimeUnits(3600), 36000000000ll);
    EXPECT_EQ(SecondsToFileTimeUnits(-1), -10000000ll);
    EXPECT_EQ(SecondsToFileTimeUnits(0), 0);

    // The file time is taken between two readings of the millisecond clock. One millisecond is
    // 10000 units, and the readings drop their fraction, so now may lie up to 9999 units past the
    // second one; hence the strict bound at after + 1.
    const int64_t before = QDateTime::currentMSecsSinceEpoch();
    const FILETIME now = GetCurrentFileTime();
    const int64_t after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_GE(now, kFileTimeUnixEpoch + before * 10000);
    EXPECT_LT(now, kFileTimeUnixEpoch + (after + 1) * 10000);
}

TEST_F(LibGenDateZone, FileTimesToTexts)
{
    const struct {
        const char* zone;
        FILETIME fileTime;
        const char* time;
        const char* dates[3]; // orders 0, 1, 2
        // The local day, packed as years since 1970 in the top seven bits, the month in four and
        // the day in five. For 10 March 2020 that is 50 * 512 + 3 * 32 + 10 = 25706, or 0x646A.
        // The bounds are 0x0021, 1 January 1970, and 0xFF9F, 31 December 2097.
        uint16_t compact;
    } cases[] = {
        {"UTC", Utc(2020, 3, 10, 14, 5, 9), "14:05:09", {"10/03/2020 ", "2020/03/10 ", "03/10/2020 "}, 0x646A},
        {"UTC", Utc(2020, 3, 10, 23, 59, 59) + 9999999, "23:59:59", {"10/03/2020 ", "2020/03/10 ", "03/10/2020 "}, 0x646A},
        {"UTC", kFileTimeUnixEpoch, "00:00:00", {"01/01/1970 ", "1970/01/01 ", "01/01/1970 "}, 0x0021},
        // Outside the compact range the compact date stays at the nearest bound.
        {"UTC", 0, "00:00:00", {"01/01/1601 ", "1601/01/01 ", "01/01/1601 "}, 0x0021},
        {"UTC", Utc(2099, 6, 1, 8), "08:00:00", {"01/06/2099 ", "2099/06/01 ", "06/01/2099 "}, 0xFF9F},
        {"UTC", Utc(10000, 1, 2), "00:00:00", {"02/01/10000 ", "10000/01/02 ", "01/02/10000 "}, 0xFF9F},
        // Three hours east: the local day is the next one.
        {"XYZ-3", Utc(2020, 3, 10, 22, 30), "01:30:00", {"11/03/2020 ", "2020/03/11 ", "03/11/2020 "},
         EncodeDate16(2020, 3, 11)},
        // Five hours west of the epoch: 1969 locally, not a wrapped-around 2097.
        {"XYZ+5", kFileTimeUnixEpoch + SecondsToFileTimeUnits(7200), "21:00:00",
         {"31/12/1969 ", "1969/12/31 ", "12/31/1969 "}, 0x0021},
        // The offset in force at that instant: summer and winter time.
        {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2020, 7, 1, 12), "14:00:00", {"01/07/2020 ", "2020/07/01 ", "07/01/2020 "},
         EncodeDate16(2020, 7, 1)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2020, 1, 1, 12), "13:00:00", {"01/01/2020 ", "2020/01/01 ", "01/01/2020 "},
         EncodeDate16(2020, 1, 1)},
        // No calendar day at all: empty texts, the compact date at its upper bound.
        {"UTC", -1, "", {"", "", ""}, 0xFF9F},
    };
    for (const auto& c : cases) {
        // The sign in a POSIX rule counts hours west of Greenwich: XYZ-3 is UTC+3, so 22:30
        // becomes 01:30 on the next day, and XYZ+5 is UTC-5.
        UseZone(c.zone);
        SCOPED_TRACE(testing::Message() << c.zone << " " << c.fileTime);
        EXPECT_EQ(FileTimeToTimeStr(c.fileTime), QLatin1String(c.time));
        for (int order = 0; order < 3; ++order) {
            QString text = QStringLiteral("unset");
            uint16_t compact = 0;
            FileTimeToDateStr(c.fileTime, &text, &compact, order);
            EXPECT_EQ(text, QLatin1String(c.dates[order])) << order;
            EXPECT_EQ(compact, c.compact) << order;
        }
        // An unknown order empties the text but still fills the compact date, which does not
        // depend on the order.
        for (int order : {3, -1}) {
            QString text = QStringLiteral("unset");
            uint16_t compact = 0;
            FileTimeToDateStr(c.fileTime, &text, &compact, order);
            EXPECT_TRUE(text.isEmpty()) << order;
            EXPECT_EQ(compact, c.compact) << order;
        }
    }
    // Either output may be left out.
    UseZone("UTC");
    uint16_t compact = 0;
    FileTimeToDateStr(Utc(2020, 3, 10), nullptr, &compact, 0);
    EXPECT_EQ(compact, 0x646A);
    QString text;
    FileTimeToDateStr(Utc(2020, 3, 10), &text, nullptr, 1);
    EXPECT_EQ(text, QStringLiteral("2020/03/10 "));
}

TEST(LibGenDate, FormatDateTimeByType)
{
    const char* expected[] = {"31/12/2020 23:05:09", "2020/12/31 23:05:09", "12/31/2020 23:05:09", "", ""};
    const int orders[] = {0, 1, 2, 3, -1};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(FormatDateTimeByType(31, 12, 2020, 23, 5, 9, orders[i]), QLatin1String(expected[i])) << orders[i];
    EXPECT_EQ(FormatDateTimeByType(1, 2, 3, 4, 5, 6, 0), QStringLiteral("01/02/03 04:05:06"));
    // Every field as "%.2d" writes it, whatever its value.
    for (const int v : {0, 7, 10, 99, 100, 65535, 123456789, -1, -10, -123, INT_MAX, INT_MIN})
        EXPECT_EQ(FormatDateTimeByType(v, v, v, v, v, v, 1), QString::asprintf("%.2d/%.2d/%.2d %.2d:%.2d:%.2d", v, v, v, v, v, v))
                << v;
}

TEST(LibGenDate, ParseDateTimeStr)
{
    // The length decides whether a text is read at all: 10 characters give a date at midnight, 19
    // a date and time, and the other lengths here a record of zeros without an error.
    const struct {
        const char* text;
        uint16_t year, month, day, hour, minute, second;
    } cases[] = {
        {"2019:07:14 08:30:00", 2019, 7, 14, 8, 30, 0},
        {"2019:07:14", 2019, 7, 14, 0, 0, 0},
        {"2019-07-14T08:30:59", 2019, 7, 14, 8, 30, 59}, // separators are not looked at
        {"0000:00:00 00:00:00", 0, 0, 0, 0, 0, 0},
        {"2019:07:14 08:30", 0, 0, 0, 0, 0, 0},          // neither 10 nor 19 characters
        {"2019:07:14 08:30:00Z", 0, 0, 0, 0, 0, 0},
        {"", 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const SYSTEMTIME t = ParseDateTimeStr(QString::fromLatin1(c.text));
        EXPECT_EQ(t.wYear, c.year) << c.text;
        EXPECT_EQ(t.wMonth, c.month) << c.text;
        EXPECT_EQ(t.wDay, c.day) << c.text;
        EXPECT_EQ(t.wHour, c.hour) << c.text;
        EXPECT_EQ(t.wMinute, c.minute) << c.text;
        EXPECT_EQ(t.wSecond, c.second) << c.text;
        EXPECT_EQ(t.wDayOfWeek, 0) << c.text;
        EXPECT_EQ(t.wMilliseconds, 0) << c.text;
    }

    // A text of accepted length with a field that is not plain digits throws instead, and the
    // message quotes that field alone. A minus sign is refused too, although -8 is an integer.
    const struct {
        const char* text;
        const char* message;
    } errors[] = {
        {"2019:07:14 08:3x:00", "'3x' is not a valid integer value"},
        {"20a9:07:14", "'20a9' is not a valid integer value"},
        {"    :  :     :  :  ", "'    ' is not a valid integer value"}, // a blanked-out camera date
        {"2019:07:14 -8:30:00", "'-8' is not a valid integer value"},
        {"2019:07:1\xb9", "'1\xc2\xb9' is not a valid integer value"},       // a superscript digit
    };
    for (const auto& e : errors) {
        // Latin-1 turns the byte B9 into one character, so the last text keeps its 10 characters
        // and gets as far as the digit check. In the UTF-8 message that character takes two bytes,
        // C2 B9.
        const QString text = QString::fromLatin1(e.text);
        try {
            ParseDateTimeStr(text);
            ADD_FAILURE() << e.text << " was read";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), e.message);
        }
    }
}

TEST(LibGenDate, DateTimeRecToStr)
{
    const SYSTEMTIME t = ParseDateTimeStr(QStringLiteral("2019:07:14 08:30:05"));
    EXPECT_EQ(DateTimeRecToStr(t, 0), QStringLiteral("14/07/2019 08:30:05"));
    EXPECT_EQ(DateTimeRecToStr(t, 1), QStringLiteral("2019/07/14 08:30:05"));
    EXPECT_EQ(DateTimeRecToStr(t, 2), QStringLiteral("07/14/2019 08:30:05"));
    EXPECT_TRUE(DateTimeRecToStr(t, 7).isEmpty());
    EXPECT_EQ(DateTimeRecToStr(SYSTEMTIME{}, 0), QStringLiteral("00/00/00 00:00:00"));
}

TEST(LibGenDate, Durations)
{
    const struct {
        int64_t ms;
        bool hours;
        // Placeholders are filled from left to right, starting with the hours when hours is set
        // and otherwise with the total minutes. 90061000 ms is 90061 s: 25 h 1 min 1 s in the
        // first form, 1501 min 1 s in the second. The row with 2777777777 hours is beyond a signed
        // 32-bit int.
        const char* format;
        const char* text;
    } cases[] = {
        {0, true, "%.1d:%.2d:%.2d", "0:00:00"},
        {0, false, "%.2d:%.2d", "00:00"},
        {999, true, "%.1dh %.2dm %.2ds", "0h 00m 00s"},            // below a second: dropped
        {59999, false, "%.1d min  %.2d s", "0 min  59 s"},
        {3723004, true, "%.1d:%.2d:%.2d", "1:02:03"},
        {123004, false, "%.2d:%.2d", "02:03"},
        {6000000, true, "%.1dh %.2dm %.2ds", "1h 40m 00s"},
        {6000000, false, "%.1d min  %.2d s", "100 min  00 s"},      // minutes are not reduced
        {90061000, true, "%.1d:%.2d:%.2d", "25:01:01"},             // over a day
        {90061000, false, "%.2d:%.2d", "1501:01"},
        {10000000000000000, true, "%.1d:%.2d:%.2d", "2777777777:46:40"},
        {-3723004, true, "%.1d:%.2d:%.2d", "-1:-02:-03"},           // truncated toward zero
        {123004, false, "%3d|%-4d|%%", "  2|3   |%"},
        {123004, false, "%d:%d:%d %s", "2:3:%d %s"},                // nothing to fill the rest with
    };
    for (const auto& c : cases) {
        const QString format = QString::fromLatin1(c.format);
        const QString text = c.hours ? FormatDurationHMS(c.ms, format) : FormatDurationMS(c.ms, format);
        EXPECT_EQ(text, QLatin1String(c.text)) << c.ms << " " << c.format;
    }
}

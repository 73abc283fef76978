#pragma once
// Compact 16-bit dates, Unix seconds, and DOS wildcard masks.
//
// TDate16 packs a day as ((year - 1970) * 512) + (month * 32) + day, modulo 65,536, with no
// masking of the fields, so that two valid dates compare chronologically as unsigned numbers;
// 0x0021 is 1970-01-01 and 0xFF9F 2097-12-31. Date order of the texts: 0 day/month/year,
// 1 year/month/day, 2 month/day/year; another order gives an empty text.
//
// TDosWidecards matches a name, ignoring case, against a list of masks such as *.jpg or
// IMG_????.*; each mask becomes a regular expression, compiled (and JIT-compiled where the
// machine allows) once when the masks are set. A name wholly in ASCII is lowered in place and
// meets plain masks such as *.jpg without the expression engine. An object serves one thread.
#include "platform/DateTime.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TDate16 {
    uint16_t Value = 0;
};

uint16_t EncodeDate16(int year, int month, int day);
QString Date16ToStr(uint16_t value, int order);
QString Date16ToStrEx(const TDate16& date, int order);
// Raises std::runtime_error "Invalid date format" for a text that is not a date between the
// two bounds in the order's fixed-position form, and std::invalid_argument for a field that is
// not a number.
TDate16 StrToDate16(const QString& text, int order);
void Date16FromStr(TDate16& date, const QString& text, int order);
// These three keep dates outside 1970..2097 at the nearest bound.
void Date16Today(TDate16& date);
void Date16FromDateTime(TDate16& date, TDateTime value);
void Date16FromFileTime(TDate16& date, FILETIME fileTime); // the FILETIME's own day, no time zone
TDateTime Date16ToDateTime(const TDate16& date);
void Date16Max(TDate16& date, uint16_t other);
void Date16Min(TDate16& date, uint16_t other);
void Date16MaxValue(TDate16& date);
void Date16MinValue(TDate16& date);
void Date16Release(TDate16& date);

// Unix seconds (unsigned 32-bit, UTC); 0 before 1970.
uint32_t SystemTimeToUnix(const SYSTEMTIME& time);
uint32_t FileTimeToUnix(FILETIME fileTime);

// The regular expression of one mask: escaped, ? one character but a dot, * any run.
QString DosMaskToRegEx(const QString& mask);

struct pcre2_real_code_16;
struct pcre2_real_match_data_16;

class TDosWidecards {
public:
    TDosWidecards(); // matches every name
    TDosWidecards(const QString& masks, const QString& separator);
    ~TDosWidecards();
    TDosWidecards(const TDosWidecards&) = delete;
    TDosWidecards& operator=(const TDosWidecards&) = delete;

    // "*.*" or "*" as the whole text match everything; otherwise the text is cut at the
    // separator (and at line breaks), each part a mask, untrimmed.
    void SetMasks(const QString& masks, const QString& separator);
    bool Match(const QString& name);

private:
    // A mask of plain characters with at most one star is also kept as its folded prefix and
    // suffix, compared directly with an ASCII name.
    struct TMask {
        pcre2_real_code_16* Code = nullptr; // null where the expression does not compile
        bool Plain = false;
        bool Star = false;
        std::u16string Prefix, Suffix;
    };
    void FreeCompiled();
    static bool MatchPlain(const TMask& mask, std::u16string_view name);

    bool mMatchAll = true;
    std::vector<TMask> mMasks;
    std::u16string mLowered; // the lowered ASCII name, its buffer kept from name to name
    pcre2_real_match_data_16* mMatchData = nullptr;
};

#pragma once
// Reads a theme's "Theme.ini" the way the system's profile functions read such files:
// section and key names match without regard to case, a value is the text after the first
// "=" with its blanks trimmed and one pair of enclosing quotes removed, and the first
// occurrence of a key in a section wins. Lines without "=" are ignored. The file is read
// whole once; a missing or unreadable file reads as empty, so every lookup yields its default.
// Also the text-to-integer conversion theme values go through.
#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

class TThemeIni {
public:
    // A file far larger than any theme file is not read (Error() tells so).
    static constexpr qsizetype kMaxFileSize = 1024 * 1024;

    explicit TThemeIni(const QString& path);
    // Parses text already in memory (no file).
    static TThemeIni FromText(const QString& text);

    // The default when the section or key is missing; a key present with nothing after "="
    // yields an empty text. Values longer than the profile functions' buffer are cut to it.
    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    // 0, or the system error code of a file that exists but could not be read (too large:
    // kInsufficientBuffer).
    int32_t Error() const { return mError; }

private:
    TThemeIni() = default;
    void Parse(const QString& text);

    QHash<QString, QString> mValues; // "section\nkey", both lower-cased
    int32_t mError = 0;
};

// The class library's text-to-integer conversion: leading blanks, an optional sign, then
// decimal digits, or hexadecimal ones after "$", "x", "X", "0x" or "0X"; nothing may follow.
// Empty when the text is not such a number or does not fit 64 bits (hexadecimal: 64 bits as
// written, then taken as signed).
std::optional<int64_t> ThemeTextToInt64(const QString& text);
// The same for 32 bits: decimal within the signed range, hexadecimal up to 8 digits' worth.
std::optional<int32_t> ThemeTextToInt32(const QString& text);

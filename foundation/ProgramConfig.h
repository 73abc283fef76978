#pragma once
// The program's read-only configuration: values that are not written into the program file
// (the scramble keys and passwords of the shipped archives, the key of the scrambled theme
// pictures). They come from "sorvane.conf" beside the program, one "Name=Value" per line,
// '#' comments; byte strings are hexadecimal.
// The file is read once on first use and kept; a missing file, a malformed line or a missing
// value raises an ExceptionEx that names the file and the value.
// Locking: one mutex covers the kept copy and the chosen path; a copy handed out stays valid
// for its holder even when the path is changed afterwards.
#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>

namespace progconf {
inline constexpr char kFileName[] = "sorvane.conf";
inline constexpr char kArchiveKey[] = "ArchiveKey";
inline constexpr char kArchivePassword[] = "ArchivePassword";
inline constexpr char kCodecArchiveKey[] = "CodecArchiveKey";
inline constexpr char kCodecArchivePassword[] = "CodecArchivePassword";
inline constexpr char kThemePictureKey[] = "ThemePictureKey";
inline constexpr char kMapHost[] = "MapHost";
// A configuration file is a few kilobytes; anything far larger is not one.
inline constexpr qint64 kMaxFileSize = 64 * 1024;
} // namespace progconf

class TProgramConfig {
public:
    // Reads and checks the whole file. Raises "Configuration file not read!" (with the
    // system's code: 2 for a missing file) or "Configuration file not valid!" (a line without
    // '=', an empty or repeated name, a file too large or not UTF-8).
    static TProgramConfig Load(const QString& path);

    const QString& Path() const { return mPath; }
    bool Contains(const QString& name) const { return mValues.contains(name); }
    // Raises "Configuration value missing!" when the file has no such name.
    QString Text(const QString& name) const;
    // The hexadecimal value as bytes. Raises "Configuration value missing!", or
    // "Configuration value not valid!" when it is empty or not pairs of hex digits.
    QByteArray Bytes(const QString& name) const;

private:
    QString mPath;
    QHash<QString, QString> mValues;
};

// The file read by GetProgramConfig: the one SetProgramConfigPath chose, else
// <GetExeDir()>/sorvane.conf.
QString GetProgramConfigPath();
// Reads another file from now on (tests, tools); an empty path goes back to the default.
// The kept copy is dropped, the new file is read on next use.
void SetProgramConfigPath(const QString& path);
// The process-wide configuration, read on first use. Raises as TProgramConfig::Load; a
// failed read is tried again on the next call.
std::shared_ptr<const TProgramConfig> GetProgramConfig();

// Shorthands over GetProgramConfig().
QString GetConfigText(const QString& name);
QByteArray GetConfigBytes(const QString& name);

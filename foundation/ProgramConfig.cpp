/*
 * Parses a text file of Name=Value lines into a hash and shares one immutable copy across the
 * process. Load stops at the first bad line by raising, so no half-read configuration ever gets
 * out. GetProgramConfig fills the shared slot from the chosen path, SetProgramConfigPath empties
 * it, and the two shorthands at the end look values up through it.
 */
#include "foundation/ProgramConfig.h"

#include "foundation/ExceptionEx.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "platform/ReadFile.h"
#include "platform/SysError.h"

#include <QStringDecoder>
#include <QStringList>

#include <mutex>

constexpr QLatin1String kSourceUnit("ProgramConfig");

namespace {

// Reads at most kMaxFileSize + 1 bytes so that an oversized file is seen without reading it all.
QByteArray ReadConfigFile(const QString& path)
{
    QByteArray bytes;
    const int32_t error = ReadWholeFile(path, bytes, progconf::kMaxFileSize + 1);
    if (error != syserr::kSuccess) SV_RAISE(QStringLiteral("Configuration file not read!"), llError, path, error);
    return bytes;
}

[[noreturn]] void RaiseInvalidFile(const QString& path, const QString& why)
{
    SV_RAISE(QStringLiteral("Configuration file not valid!"), llError, path + QStringLiteral(": ") + why, -1);
}

int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

std::mutex gLock;
QString gPath;                                   // empty: the default beside the program
std::shared_ptr<const TProgramConfig> gConfig;   // read on first use

// The caller must hold gLock, which is not recursive, so this must not take it again.
QString ChosenPathLocked()
{
    return gPath.isEmpty() ? GetExeDir() + QLatin1Char('/') + QLatin1String(progconf::kFileName) : gPath;
}

} // namespace

TProgramConfig TProgramConfig::Load(const QString& path)
{
    const QByteArray bytes = ReadConfigFile(path);
    // A file of exactly 65,536 bytes passes; the one extra byte asked for above is what gives a
    // larger one away.
    if (bytes.size() > progconf::kMaxFileSize) RaiseInvalidFile(path, QStringLiteral("too large"));
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError()) RaiseInvalidFile(path, QStringLiteral("not UTF-8"));

    TProgramConfig config;
    config.mPath = path;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        // Values are not trimmed, so the carriage return of a Windows line end would otherwise
        // become part of the value.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) continue;
        // Counted from 1 and over blank and comment lines too, so the number matches what a text
        // editor shows.
        const QString where = QStringLiteral("line ") + QString::number(i + 1);
        // The first '=' splits the line: "Key = a=b" gives the name "Key" and the value " a=b",
        // with its leading space kept.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) RaiseInvalidFile(path, where + QStringLiteral(" has no '='"));
        const QString name = line.left(eq).trimmed();
        if (name.isEmpty()) RaiseInvalidFile(path, where + QStringLiteral(" has no name"));
        if (config.mValues.contains(name)) RaiseInvalidFile(path, where + QStringLiteral(" repeats ") + name);
        config.mValues.insert(name, line.mid(eq + 1));
    }
    return config;
}

QString TProgramConfig::Text(const QString& name) const
{
    const auto it = mValues.constFind(name);
    if (it == mValues.constEnd())
        SV_RAISE(QStringLiteral("Configuration value missing!"), llError, name + QStringLiteral(" in ") + mPath, -1);
    return *it;
}

QByteArray TProgramConfig::Bytes(const QString& name) const
{
    const QString hex = Text(name);
    QByteArray bytes;
    bool ok = !hex.isEmpty() && hex.size() % 2 == 0;
    if (ok) {
        bytes.resize(hex.size() / 2);
        for (qsizetype i = 0; ok && i < bytes.size(); ++i) {
            const int high = HexDigit(hex[2 * i].unicode());
            const int low = HexDigit(hex[2 * i + 1].unicode());
            ok = high >= 0 && low >= 0;
            // "4F" gives 4 * 16 + 15 = 79. A bad digit still writes a byte here, but ok then ends
            // the loop and the raise below discards the array.
            bytes[i] = static_cast<char>(high * 16 + low);
        }
    }
    if (!ok)
        SV_RAISE(QStringLiteral("Configuration value not valid!"), llError, name + QStringLiteral(" in ") + mPath, -1);
    return bytes;
}

QString GetProgramConfigPath()
{
    std::lock_guard<std::mutex> guard(gLock);
    return ChosenPathLocked();
}

void SetProgramConfigPath(const QString& path)
{
    std::lock_guard<std::mutex> guard(gLock);
    gPath = path;
    // Drops only this reference; holders of the earlier configuration keep theirs.
    gConfig.reset();
}

std::shared_ptr<const TProgramConfig> GetProgramConfig()
{
    std::lock_guard<std::mutex> guard(gLock);
    // The file is read under the lock, so callers that arrive together wait for a single read.
    // When Load raises, gConfig stays empty and the guard releases the lock.
    if (!gConfig) gConfig = std::make_shared<const TProgramConfig>(TProgramConfig::Load(ChosenPathLocked()));
    return gConfig;
}

// The temporary pointer keeps the configuration alive until Text has returned its own copy.
QString GetConfigText(const QString& name) { return GetProgramConfig()->Text(name); }

QByteArray GetConfigBytes(const QString& name) { return GetProgramConfig()->Bytes(name); }

/*
 * Reads text files for the preview, builds the service and site addresses, reports on the
 * thumbnail cache and turns version texts and pixel formats into numbers. The addresses are
 * decoded from their scrambled constants on each call, and the site pages append a language text,
 * so they follow the language in force at that moment. Failures show in different ways: file
 * reading raises ExceptionEx, version parsing throws std::invalid_argument, and the pixel format
 * functions answer 0 for a value they do not know.
 */
#include "foundation/LibSpecMisc.h"

#include "foundation/Bitmap.h"
#include "foundation/Charcrypt.h"
#include "foundation/ExceptionEx.h"
#include "foundation/FoundationSettings.h"
#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "platform/AnsiCodePage.h"
#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/ReadFile.h"
#include "platform/SysError.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr QLatin1String kSourceUnit("LibSpec");

namespace {

// The two service addresses (the first for older systems) and the web site, kept scrambled.
constexpr auto kServiceAddress1 = charcrypt::Stored8("https://update-legacy.sorvane.example", 0x61);
constexpr auto kServiceAddress2 = charcrypt::Stored8("https://update.sorvane.example", 0x9E);
constexpr auto kSiteAddress = charcrypt::Stored8("https://www.sorvane.example/", 0x2D);

// Numbers of the language texts that are appended to the site address.
constexpr int32_t kTextHomePage = 50;
constexpr int32_t kTextVersionPage = 51;

// The size folders of the freedesktop.org thumbnail cache, and the folder of failed attempts.
constexpr const char* kThumbnailFolders[] = {"normal", "large", "x-large", "xx-large", "fail"};

QString Decode(const uint8_t* stored) { return QString::fromLatin1(CharCryptDecode(stored)); }

QString SiteAddressWith(int32_t textId)
{
    // The language text goes through the 8-bit code page, as the site's paths are 8-bit.
    return AnsiToUnicode(CharCryptDecode(kSiteAddress.Bytes.data()) + UnicodeToAnsi(TLang::GetText(textId)));
}

QString ThumbnailCacheRoot()
{
    const QString value = qEnvironmentVariable("XDG_CACHE_HOME");
    const QString cache = !value.isEmpty() && value.startsWith(QLatin1Char('/')) ? value
                                                                                 : QDir::homePath() + QStringLiteral("/.cache");
    return QDir::cleanPath(cache) + QStringLiteral("/thumbnails");
}

// The newest change of the folder or anything below it, and the total size of its files.
void SummariseFolder(const QString& folder, QDateTime& newest, uint64_t& size)
{
    // Starting from the folder's own time gives an empty folder a valid date, and also counts the
    // removal of a file, which changes only the folder.
    newest = QFileInfo(folder).lastModified().toUTC();
    size = 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // QFileInfo reports the time and size of a link's target, which may lie outside the cache,
        // so links are left out.
        if (info.isSymLink()) continue;
        const QDateTime changed = info.lastModified().toUTC();
        if (changed > newest) newest = changed;
        if (info.isFile()) size += static_cast<uint64_t>(info.size());
    }
}

int32_t ToInteger(const QByteArray& part)
{
    // One leading sign and then ASCII digits are accepted; blanks are refused here, whatever toInt
    // would make of them. An empty part or a lone "+" fails at once because no digit follows, and
    // a number beyond 32 bits such as "2147483648" passes the digit check but fails in toInt,
    // ending in the same exception.
    qsizetype i = part.startsWith('+') || part.startsWith('-') ? 1 : 0;
    bool ok = i < part.size();
    for (; ok && i < part.size(); ++i) ok = part[i] >= '0' && part[i] <= '9';
    const int32_t value = ok ? part.toInt(&ok) : 0;
    if (!ok) throw std::invalid_argument("'" + part.toStdString() + "' is not a valid integer value");
    return value;
}

} // namespace

QString ReadTextFile(const QString& path, int32_t count)
{
    // A named pipe must not hang the preview.
    TFd fd;
    int32_t error = OpenRegularFile(path, fd);
    if (error != syserr::kSuccess) SV_RAISE(QStringLiteral("Cannot open file!"), llError, path, error);

    QByteArray bytes;
    error = ReadAllFrom(fd.Get(), bytes, count > 0 ? count : 0);
    if (error != syserr::kSuccess) SV_RAISE(QStringLiteral("Read error!"), llError, path, error);
    const qsizetype got = bytes.size();

    // FF FE is the UTF-16 little-endian mark. For the bytes FF FE 41 00 42, got is 5 and units is
    // (5 - 2) / 2 = 1, so the text is "A". Two bytes holding just the mark give an empty text.
    if (got >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
        // The units after the mark; a final odd byte is dropped.
        const qsizetype units = (got - 2) / 2;
        QString text(units, Qt::Uninitialized);
        char16_t* out = reinterpret_cast<char16_t*>(text.data());
        // Each unit is put together from its low and high byte, so the result does not depend on
        // the byte order of the machine.
        for (qsizetype i = 0; i < units; ++i)
            out[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 + 2 * i]) |
                                           static_cast<uint8_t>(bytes[3 + 2 * i]) << 8);
        return text;
    }
    return AnsiToUnicode(bytes);
}

uint8_t MakeTriState(bool enabled, bool inverted)
{
    // inverted has no effect while the filter is off.
    if (!enabled) return 0;
    return inverted ? 255 : 1;
}

QString GetOsDependentText()
{
    switch (foundationsettings::ServiceAddressChoice()) {
    case 1: return Decode(kServiceAddress1.Bytes.data());
    case 2: return Decode(kServiceAddress2.Bytes.data());
    // Every system this runs on is a current one.
    default: return Decode(kServiceAddress2.Bytes.data());
    }
}

QString GetHomePageUrl() { return SiteAddressWith(kTextHomePage); }

QString GetVersionPageUrl() { return SiteAddressWith(kTextVersionPage); }

QString GetThumbnailCacheInfo()
{
    const QString root = ThumbnailCacheRoot();
    QString lines;
    for (const char* name : kThumbnailFolders) {
        const QString folder = root + QLatin1Char('/') + QLatin1String(name);
        // A size folder that does not exist adds no line; when none exists, lines stays empty and
        // so does the whole report.
        if (!QFileInfo(folder).isDir()) continue;
        QDateTime newest;
        uint64_t size = 0;
        SummariseFolder(folder, newest, size);
        const QDate d = newest.date();
        const QTime t = newest.time();
        // Day first and padded to two digits, in UTC: 5 March 2024, 07:08:09 gives "05/03/2024
        // 07:08:09".
        lines += QLatin1String(name) + QStringLiteral("\tDate=") +
                 QString::asprintf("%.2d/%.2d/%d %.2d:%.2d:%.2d", d.day(), d.month(), d.year(), t.hour(), t.minute(),
                                   t.second()) +
                 QStringLiteral("\tFilesize=") + QString::number(static_cast<uint32_t>(size)) + QStringLiteral("\r\n");
    }
    if (lines.isEmpty()) return QString();
    return QStringLiteral("Thumbnails cache location:") + root + QStringLiteral("/{normal,large,x-large,xx-large,fail}") +
           QStringLiteral("\r\n") + lines;
}

std::pair<int32_t, int32_t> ParseVersionText(const QByteArray& text)
{
    // Only the first dot splits. "7.25" gives (7, 25) and "725" gives (0, 0), but "3.14.2" throws
    // because its second part is "14.2", and ".5" throws because its first part is empty.
    const qsizetype dot = text.indexOf('.');
    if (dot < 0) return {0, 0};
    return {ToInteger(text.left(dot)), ToInteger(text.mid(dot + 1, 999))};
}

int32_t PixelFormatToBits(int32_t format)
{
    // 15 counts the colour bits, although such a pixel is stored in 16, so the result cannot serve
    // directly for a row size. 0 means an unknown format and must be tested before it is used in a
    // calculation.
    switch (format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit: return 15;
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    default: return 0;
    }
}

int32_t JpegPixelFormatToBits(int32_t format)
{
    // These numbers are a set of their own, starting at jf24Bit = 0; they must not be passed to
    // PixelFormatToBits, nor the other way round.
    switch (format) {
    case jf24Bit: return 24;
    case jf8Bit: return 8;
    default: return 0;
    }
}

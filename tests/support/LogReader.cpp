/*
 * Turns a log on disk back into its plain record texts. The folder reader picks the loose file or
 * unpacks the archive first, and both ways end in the same parser. That parser walks the records
 * by their lengths, checks the markers around each and hands the scrambled part to the
 * unscrambler. Failures come back as text in the result, not as exceptions.
 */
#include "support/LogReader.h"

#include "foundation/Charcrypt.h"
#include "foundation/LibGenSevenZip.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"

#include <QFile>

// The first two units carry the length and the key, so the input must hold at least n + 2 units;
// ReadLogFile checks that before it calls.
QString UnscrambleWide(const QString& s)
{
    const auto* u = reinterpret_cast<const char16_t*>(s.utf16());
    const int n = static_cast<uint16_t>(u[0] ^ u[1]);
    const int key = static_cast<uint16_t>(u[1] ^ charcrypt::kWideMask);
    QString out(n, Qt::Uninitialized);
    auto* p = reinterpret_cast<char16_t*>(out.data());
    for (int i = 0; i < n; ++i) p[i] = u[2 + i];
    charcrypt::XorUnits(p, n, key);
    charcrypt::SwapUnits(p, n);
    return out;
}

TLogContent ReadLogFile(const QString& path)
{
    TLogContent result;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        result.Error = QStringLiteral("cannot open");
        return result;
    }
    const QByteArray bytes = f.readAll();
    if (bytes.size() < 2 || static_cast<uint8_t>(bytes[0]) != 0xFF || static_cast<uint8_t>(bytes[1]) != 0xFE ||
        bytes.size() % 2 != 0) {
        result.Error = QStringLiteral("bad byte-order mark or odd size");
        return result;
    }
    // From here on, positions and sizes count 16-bit units after the byte-order mark, not bytes.
    const auto* u = reinterpret_cast<const char16_t*>(bytes.constData() + 2);
    const qsizetype count = (bytes.size() - 2) / 2;
    qsizetype at = 0;
    while (at < count) {
        // Eight units is the smallest record, one with empty text, so both length units can be
        // read below.
        if (count - at < 8 || u[at] != logfile::kStart[0] || u[at + 1] != logfile::kStart[1] ||
            u[at + 2] != logfile::kStart[2]) {
            result.Error = QStringLiteral("bad start marker at unit %1").arg(at);
            return result;
        }
        const int n = static_cast<uint16_t>(u[at + 3] ^ u[at + 4]);
        // Three start units, two header units, the text and three end units: with n = 5 a record
        // at 0 fills 13 units, and the next starts at 13.
        if (at + 3 + 2 + n + 3 > count) {
            result.Error = QStringLiteral("truncated record at unit %1").arg(at);
            return result;
        }
        const char16_t* end = u + at + 5 + n;
        if (end[0] != logfile::kEnd[0] || end[1] != logfile::kEnd[1] || end[2] != logfile::kEnd[2]) {
            result.Error = QStringLiteral("bad end marker at unit %1").arg(at);
            return result;
        }
        // Records read before a bad one stay in the result, though Ok remains false.
        result.Records.append(UnscrambleWide(QString(reinterpret_cast<const QChar*>(u + at + 3), n + 2)));
        at += 3 + 2 + n + 3;
    }
    result.Ok = true;
    return result;
}

TLogContent ReadLogArchive(const QString& archive, const QString& folder)
{
    // Not QProcess: the thread checker takes its clone with a shared address space for a fork
    // and from then on sees none of the calling thread's locks.
    TSevenZipRun run;
    run.Program = Get7zPath();
    // With -y an existing Logs.dat is overwritten without a prompt; -spd keeps wildcard characters
    // in the path literal.
    run.Arguments = {QStringLiteral("x"), QStringLiteral("-y"), QLatin1String(sevenzip::kIntoFolder),
                     QStringLiteral("-spd"), QStringLiteral("--"), SevenZipAbsolutePath(archive)};
    run.Folder = folder;
    RunSevenZip(run);
    return ReadLogFile(folder + QStringLiteral("/Logs.dat"));
}

TLogContent ReadLogFolder(const QString& folder)
{
    const QString dat = folder + QStringLiteral("/Logs.dat");
    // Once unpacked, Logs.dat exists, so a later call reads it directly.
    if (!QFile::exists(dat)) return ReadLogArchive(folder + QStringLiteral("/Logs.zip"), folder);
    return ReadLogFile(dat);
}

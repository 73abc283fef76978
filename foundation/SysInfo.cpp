#include "foundation/SysInfo.h"

#include <QFile>

namespace {

// The "Name:  value kB" lines of a /proc file that we want, in their order.
QString ProcLines(const char* path, const QStringList& names)
{
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    const QStringList lines = QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'));
    QString out;
    for (const QString& name : names) {
        for (const QString& line : lines) {
            if (line.startsWith(name + QLatin1Char(':'))) {
                out += name + QStringLiteral("=\t") + line.mid(name.size() + 1).trimmed() + QStringLiteral("\r\n");
                break;
            }
        }
    }
    return out;
}

} // namespace

QString GetMemorySnapshot()
{
    return ProcLines("/proc/meminfo", {QStringLiteral("MemTotal"), QStringLiteral("MemAvailable"),
                                       QStringLiteral("CommitLimit"), QStringLiteral("Committed_AS")}) +
           ProcLines("/proc/self/status", {QStringLiteral("VmPeak"), QStringLiteral("VmSize"),
                                           QStringLiteral("VmHWM"), QStringLiteral("VmRSS")});
}

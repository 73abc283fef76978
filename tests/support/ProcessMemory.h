#pragma once
// What the kernel tells of this process's memory in /proc/self/status.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstring>

// A field of the status in KB ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
inline int64_t StatusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// How far the process's resident memory rose above where it stood when made: the kernel's
// high-water mark, reset by the making.
class TPeakGrowth {
public:
    TPeakGrowth()
    {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        mReset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        mStart = StatusKb("VmRSS:");
    }
    bool Reset() const { return mReset; }
    int64_t Kb() const { return StatusKb("VmHWM:") - mStart; }

private:
    bool mReset = false;
    int64_t mStart = 0;
};

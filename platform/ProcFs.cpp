#include "platform/ProcFs.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool ReadSmallFile(const char* path, QByteArray& content)
{
    content.clear();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return n == 0;
    }
}

bool ReadProcValues(const char* path, QHash<QByteArray, uint64_t>& values)
{
    values.clear();
    QByteArray content;
    if (!ReadSmallFile(path, content)) return false;
    for (const QByteArray& line : content.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        const QList<QByteArray> words = line.mid(colon + 1).simplified().split(' ');
        bool ok = false;
        uint64_t value = words.value(0).toULongLong(&ok);
        if (!ok) continue;
        if (words.value(1) == "kB") value *= 1024u;
        values.insert(line.left(colon), value);
    }
    return true;
}

QList<int> ParseCpuList(const QByteArray& text)
{
    QList<int> cpus;
    for (const QByteArray& range : text.trimmed().split(',')) {
        const QList<QByteArray> ends = range.split('-');
        bool okFirst = false, okLast = false;
        const int first = ends.value(0).toInt(&okFirst);
        const int last = ends.size() == 2 ? ends[1].toInt(&okLast) : first;
        if (!okFirst || (ends.size() == 2 && !okLast) || ends.size() > 2 || first < 0 || last < first ||
            last - first > 65535)
            return {};
        for (int cpu = first; cpu <= last; ++cpu) cpus.append(cpu);
    }
    return cpus;
}

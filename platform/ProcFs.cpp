/*
 * Reads the kernel's small text files through ReadWholeFile and turns their text into byte
 * strings, named numbers or CPU numbers.
 */
#include "platform/ProcFs.h"

#include "platform/FileName.h"
#include "platform/ReadFile.h"
#include "platform/SysError.h"

#include <cerrno>

bool ReadSmallFile(const char* path, QByteArray& content)
{
    const int32_t error = ReadWholeFile(FileNameFromBytes(QByteArray(path)), content);
    // ReadWholeFile returns its error as a code, so it is put back into errno, where callers of
    // both readers look for it.
    if (error != syserr::kSuccess) errno = syserr::ToErrno(error);
    return error == syserr::kSuccess;
}

bool ReadProcValues(const char* path, QHash<QByteArray, uint64_t>& values)
{
    values.clear();
    QByteArray content;
    if (!ReadSmallFile(path, content)) return false;
    for (const QByteArray& line : content.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // Passes over lines without a colon or with nothing before it.
        if (colon <= 0) continue;
        const QList<QByteArray> words = line.mid(colon + 1).simplified().split(' ');
        bool ok = false;
        uint64_t value = words.value(0).toULongLong(&ok);
        if (!ok) continue;
        // "MemTotal:  16 kB" is stored as 16384 under "MemTotal".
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
        // One bad range voids the whole list: "0-3,5-2" gives nothing, as 2 lies below 5. The span
        // limit keeps a absurd range from filling memory.
        if (!okFirst || (ends.size() == 2 && !okLast) || ends.size() > 2 || first < 0 || last < first ||
            last - first > 65535)
            return {};
        for (int cpu = first; cpu <= last; ++cpu) cpus.append(cpu);
    }
    return cpus;
}

#pragma once
// What the process holds open, read from /proc, and a file that keeps a reader busy: for the
// tests of readers that must stop, or give back what they opened.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

inline std::vector<int> Descriptors()
{
    std::vector<int> out;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') out.push_back(std::atoi(entry->d_name));
        ::closedir(dir);
    }
    return out;
}

inline int OpenDescriptors() { return int(Descriptors().size()) - 1; } // less the one that lists them

// The descriptors whose link text starts with the given one ("anon_inode:inotify", or a
// folder's real path and '/'): a test counts those of its own objects, not those that another
// test's thread, still ending in the same process, happens to open or close meanwhile.
inline std::vector<int> DescriptorNumbersTo(const std::string& start)
{
    std::vector<int> out;
    for (const int fd : Descriptors()) {
        char target[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, size_t(n)).compare(0, start.size(), start) == 0) out.push_back(fd);
    }
    return out;
}
inline int DescriptorsTo(const std::string& start) { return int(DescriptorNumbersTo(start).size()); }
inline int InotifyDescriptors() { return DescriptorsTo("anon_inode:inotify"); }
inline int EventDescriptors() { return DescriptorsTo("anon_inode:[eventfd]"); }

// A WAVE file whose chunks, after a little sound, run on through a terabyte of holes: the
// demuxer reads it eight bytes at a time while the file opens, for far longer than any test.
// Empty when the file system cannot hold such a file.
inline QString EndlessWave(const QString& path)
{
    QByteArray wave("RIFF\xF0\xFF\xFF\xFFWAVEfmt ", 16);
    const auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) wave.append(char(value >> (8 * i)));
    };
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(8000, 4);
    put(16000, 4);
    put(2, 2);
    put(16, 2);
    wave.append("data", 4);
    put(16, 4);
    wave.append(QByteArray(16, '\0'));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(wave) != wave.size() || !file.resize(qint64(1) << 40))
        return {};
    return path;
}

// How far a descriptor open on path has read; -1 while none is open.
inline int64_t ReadPosition(const QString& path)
{
    char wanted[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), wanted)) return -1;
    for (const int fd : Descriptors()) {
        char target[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::strcmp(target, wanted) != 0) continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(fd));
        if (!info.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = info.readAll();
        const qsizetype at = text.indexOf("pos:");
        if (at >= 0) return text.mid(at + 4, text.indexOf('\n', at) - at - 4).trimmed().toLongLong();
    }
    return -1;
}

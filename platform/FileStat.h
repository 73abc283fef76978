#pragma once
// File times and attribute bits as the program keeps them: FILETIME counts 100 ns since
// 1601-01-01 UTC; the attribute bits are the Win32 numbers the callers test.
// A creation time comes from the birth time where the file system keeps one, else from the
// change time (never the modification time).
#include "platform/DateTime.h"

#include <QString>

#include <cstdint>
#include <ctime>

struct statx;
struct statx_timestamp;

constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x0001;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x0002;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x0010;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x0080;
constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x0400;
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeUnixEpochSeconds = 11644473600LL;

constexpr FILETIME FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds = 0)
{
    return (seconds + kFileTimeUnixEpochSeconds) * 10000000LL + nanoseconds / 100;
}
FILETIME FileTimeFromStatx(const statx_timestamp& t);

// A regular file at the path (links followed): not a pipe, a device or a folder, which a
// library that opens by name could block on or never finish.
bool IsRegularFile(const QString& path);
timespec FileTimeToTimespec(FILETIME t);

// The three times of a statx record (creation as described above).
struct TFileTimes {
    FILETIME Creation = 0;
    FILETIME LastAccess = 0;
    FILETIME LastWrite = 0;
};
TFileTimes FileTimesFromStatx(const struct statx& st);
// The later of the last-write and change times: what moves whenever the bytes may have changed.
FILETIME ContentTimeFromStatx(const struct statx& st);

// Win32-style attributes of a file of this mode and name: read-only when the owner may not
// write, hidden when the name starts with a dot, reparse point for a symbolic link.
uint32_t FileAttributesFromMode(uint32_t mode, const QString& name);

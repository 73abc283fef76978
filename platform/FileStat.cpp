/*
 * Translates what the kernel reports about a file, statx times and mode bits, into 100 ns counts
 * and Win32 attribute bits, and turns such counts back into a timespec. Anything finer than 100 ns
 * is lost on the way. Apart from the regular-file test, which asks the file system, the results
 * depend on the arguments alone.
 */
#include "platform/FileStat.h"

#include "platform/FileName.h"

#include <fcntl.h>
#include <sys/stat.h>

FILETIME FileTimeFromStatx(const statx_timestamp& t)
{
    return FileTimeFromUnix(t.tv_sec, t.tv_nsec);
}

timespec FileTimeToTimespec(FILETIME t)
{
    // Floor division, so times before 1970 keep a nanosecond part in [0, 1e9).
    int64_t seconds = t / 10000000LL;
    int64_t rest = t % 10000000LL;
    // Division truncates toward zero, so t = -1 gives 0 and -1; this makes it second -1 with
    // 9999999 ticks, or 999999900 ns.
    if (rest < 0) {
        rest += 10000000LL;
        --seconds;
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds - kFileTimeUnixEpochSeconds);
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

TFileTimes FileTimesFromStatx(const struct statx& st)
{
    TFileTimes times;
    // Without the mask bit stx_btime holds no time of the file.
    times.Creation = FileTimeFromStatx((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime);
    times.LastAccess = FileTimeFromStatx(st.stx_atime);
    times.LastWrite = FileTimeFromStatx(st.stx_mtime);
    return times;
}

FILETIME ContentTimeFromStatx(const struct statx& st)
{
    const FILETIME write = FileTimeFromStatx(st.stx_mtime);
    const FILETIME change = FileTimeFromStatx(st.stx_ctime);
    return write > change ? write : change;
}

uint32_t FileAttributesFromMode(uint32_t mode, const QString& name)
{
    uint32_t attributes = 0;
    if (!(mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    if (name.startsWith(QLatin1Char('.'))) attributes |= FILE_ATTRIBUTE_HIDDEN;
    if (S_ISDIR(mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    else if (S_ISLNK(mode)) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    // NORMAL is returned only on its own, when no other bit applies.
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

bool IsRegularFile(const QString& path)
{
    struct stat st {};
    return ::stat(FileNameToBytes(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

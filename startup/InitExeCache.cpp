// The purge of old cache files at start-up. The walk goes through descriptors of the folders
// it has opened (openat, never following a link), so an entry replaced by a link while it
// runs cannot lead it out of the cache folder.
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "platform/FileName.h"
#include "platform/FileStat.h"
#include "startup/InitExeSteps.h"

#include <QDateTime>

#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const QString kFunction = QStringLiteral("DeleteCacheTooOld");

void PurgeFolder(int folderFd, const QString& folder, FILETIME now, int64_t limitSeconds)
{
    DIR* dir = fdopendir(folderFd);
    if (!dir) {
        close(folderFd);
        return;
    }
    // Names first: deleting while reading may make the listing skip entries.
    std::vector<QByteArray> names;
    while (const dirent* entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names.push_back(name);
    }
    const int fd = dirfd(dir);
    struct stat self {};
    if (fstat(fd, &self) != 0) {
        closedir(dir);
        return;
    }
    for (const QByteArray& name : names) {
        const QString path = folder + QLatin1Char('/') + FileNameFromBytes(name);
        struct statx st {};
        if (statx(fd, name.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_BTIME | STATX_CTIME,
                  &st) != 0)
            continue;
        // What is mounted inside the cache is not the cache's: another device, or a bind
        // mount of this one, which only the kernel's mark tells.
        if (makedev(st.stx_dev_major, st.stx_dev_minor) != self.st_dev) continue;
        if ((st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT)) continue;
        if (S_ISDIR(st.stx_mode)) {
            const int sub = openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) PurgeFolder(sub, path, now, limitSeconds);
            continue;
        }
        const FILETIME created = FileTimesFromStatx(st).Creation;
        // A creation time in the future (the clock was set back) makes a new file, not an old one.
        const int64_t age = now > created ? (now - created) / 10000000 : 0;
        if (age > limitSeconds && unlinkat(fd, name.constData(), 0) == 0)
            LogInitExe(__LINE__, kFunction, QStringLiteral("Cache file too old deleted"), llInit, path);
    }
    closedir(dir);
}

FILETIME NowAsFileTime()
{
    return kFileTimeUnixEpoch + QDateTime::currentMSecsSinceEpoch() * 10000;
}

} // namespace

void DeleteCacheTooOldAt(const TStartup& startup, const QString& cacheDir, FILETIME now)
{
    // A negative age from a damaged setting would make every file old.
    if (startup.CacheAge <= 0) return;
    LogStepBegin(__LINE__, kFunction);
    const int fd = open(FileNameToBytes(cacheDir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) PurgeFolder(fd, cacheDir, now, int64_t{startup.CacheAge} * 86400);
    LogStepEnd(__LINE__, kFunction);
}

void DeleteCacheTooOld(const TStartup& startup, const QString& folder)
{
    DeleteCacheTooOldAt(startup, folder.isEmpty() ? GetCacheDir() : folder, NowAsFileTime());
}

/*
 * Creates folders, checks and tightens private ones and removes trees, returning 0 or a system
 * error code. A private folder gets its parents from the general recursive routine, then goes
 * through the same check whether it was just made or already there.
 */
#include "platform/Folders.h"

#include "platform/FileName.h"
#include "platform/SysError.h"

#include <cerrno>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsFolder(const QByteArray& path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int32_t MakeFolders(const QString& path, mode_t mode)
{
    const QByteArray native = FileNameToBytes(path);
    // An empty path counts as done. The test follows links, so a link to a folder is accepted.
    if (native.isEmpty() || IsFolder(native)) return 0;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // The recursion stops below the root: "/a/b" asks for "/a", whose only slash is at 0.
    if (slash > 0) {
        const int32_t err = MakeFolders(path.left(slash), mode);
        if (err != 0) return err;
    }
    if (::mkdir(native.constData(), mode) != 0) {
        const int32_t err = syserr::GetLastError();
        // A folder that appeared since the test above is fine, as when another process made it.
        if (errno != EEXIST || !IsFolder(native)) return err; // a file in the way, say
    }
    return 0;
}

int32_t CheckPrivateFolder(const QByteArray& path)
{
    struct stat st {};
    // lstat looks at the link itself, so a link to a folder is refused even when its target would
    // pass.
    if (lstat(path.constData(), &st) != 0) return syserr::GetLastError();
    if (S_ISLNK(st.st_mode)) return syserr::kCantResolveFilename;
    if (!S_ISDIR(st.st_mode)) return syserr::kAlreadyExists;
    if (st.st_uid != geteuid()) return syserr::kAccessDenied;
    // Any group or other bit triggers the change: 0750 & 077 leaves 050, so the folder becomes
    // 0700.
    if ((st.st_mode & 077) != 0 && chmod(path.constData(), 0700) != 0) return syserr::GetLastError();
    return 0;
}

int32_t MakePrivateFolder(const QString& path)
{
    const QByteArray native = FileNameToBytes(path);
    if (native.isEmpty()) return syserr::kPathNotFound;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        if (const int32_t err = MakeFolders(path.left(slash), 0700)) return err;
    }
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return syserr::GetLastError();
    return CheckPrivateFolder(native);
}

namespace {
int RemoveFtwEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
} // namespace

int32_t RemoveFolderTree(const QString& path)
{
    // FTW_DEPTH hands over a folder after its contents, as remove takes only an empty one;
    // FTW_PHYS has a link removed instead of followed. A non-zero result from the callback ends
    // the walk at once.
    if (::nftw(FileNameToBytes(path).constData(), RemoveFtwEntry, 16, FTW_DEPTH | FTW_PHYS) != 0)
        return syserr::GetLastError();
    return 0;
}

/*
 * Deletes, trims, measures, copies and stamps files and folders, reporting failures mostly as
 * syserr codes. A recursive walk is a public function that opens the top folder and a private one
 * that works from the open descriptor, reaching entries by name relative to it; a folder replaced
 * higher up thus cannot lead the walk elsewhere. The path text travels along for the trash, the
 * log and the system-folder test. A folder's entries are listed in full before the first of them
 * is removed.
 */
#include "foundation/LibGenFile.h"

#include "foundation/ExceptionEx.h"
#include "foundation/LibGenFsUtil.h"
#include "foundation/LibGenPath.h"
#include "foundation/LibGenShell.h"
#include "foundation/Logs.h"
#include "platform/Folders.h"
#include "platform/SysError.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

constexpr QLatin1String kSourceUnit("LibGen");

using fsutil::Encode;
using fsutil::TEntry;
using fsutil::TFd;

namespace {

// "a/b/" names the folder a/b, but would resolve a final link; the walks want the entry itself.
QString WithoutTrailingSlash(const QString& path)
{
    // The length test keeps "/" itself from becoming empty.
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    return p;
}

QString Child(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// A missing folder is a missing path, as the callers expect from a listing.
int32_t ListingError(int err)
{
    return err == ENOENT ? syserr::kPathNotFound : syserr::FromErrno(err);
}

// A null character inside the text would end the path early at the system call and so name another
// file.
void RequirePath(const QString& path)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        SV_RAISE(QStringLiteral("Invalid path"), llError, path, syserr::kInvalidParameter);
}

// Empties an open folder; files go to the trash when recycle is set.
int32_t DeleteTreeAt(int dirFd, const QString& dirPath, bool recycle)
{
    // Listed completely first, since removing entries while a directory is being read may upset
    // the listing.
    std::vector<TEntry> entries;
    if (const int err = fsutil::ListEntries(dirFd, entries)) return ListingError(err);
    const TTrashSystem trash = recycle ? SystemTrash() : TTrashSystem();
    // The first trash failure is kept while the rest of this folder is still tried. Returned as
    // non-zero, it then stops the folder above before it tries to remove this one.
    int32_t firstTrashFault = 0;
    for (const TEntry& e : entries) {
        // A mounted file system stays whole; the folder above it then cannot go either.
        if (e.MountPoint) continue;
        if (e.IsDir()) {
            TFd sub;
            if (const int err = fsutil::OpenDirAt(dirFd, e.Bytes, sub)) return syserr::FromErrno(err);
            if (const int32_t r = DeleteTreeAt(sub.Get(), Child(dirPath, e.Name), recycle)) return r;
            sub.Reset();
            // Folders are removed outright even when recycling; just the files inside go to the
            // trash.
            if (unlinkat(dirFd, e.Bytes.constData(), AT_REMOVEDIR) != 0) return syserr::GetLastError();
        } else if (recycle) {
            // From this folder, not by path: a folder above may be replaced meanwhile.
            const int32_t r = MoveToTrashAt(dirFd, e.Bytes, Child(dirPath, e.Name), trash);
            if (r != 0 && firstTrashFault == 0) firstTrashFault = r;
        } else if (unlinkat(dirFd, e.Bytes.constData(), 0) != 0) {
            return syserr::GetLastError();
        }
    }
    return firstTrashFault;
}

// Removes empty folders from the bottom up and returns how many went, or -1 on a failure, which
// does not bring back those already removed. In a chain a/b/c with nothing else inside, c goes
// first, which empties b and then a, so the count is 3.
int32_t RemoveEmptyAt(int dirFd, const QString& dirPath, bool includeSystem)
{
    std::vector<TEntry> entries;
    if (fsutil::ListEntries(dirFd, entries) != 0) return -1;
    int32_t count = 0;
    for (const TEntry& e : entries) {
        if (!e.IsOwnSubfolder()) continue;
        const QString path = Child(dirPath, e.Name);
        // A system folder is passed over together with what lies below it.
        if (!includeSystem && IsSystemFolder(path)) continue;
        TFd sub;
        if (fsutil::OpenDirAt(dirFd, e.Bytes, sub) != 0) return -1;
        if (!fsutil::IsDirEmpty(sub.Get())) {
            const int32_t inner = RemoveEmptyAt(sub.Get(), path, includeSystem);
            if (inner < 0) return -1;
            // Nothing was removed inside, so the folder still holds what it held and needs no
            // second look.
            if (inner == 0) continue;
            count += inner;
            // The inner removals are counted even where something else keeps this folder in place.
            if (!fsutil::IsDirEmpty(sub.Get())) continue;
        }
        sub.Reset();
        if (unlinkat(dirFd, e.Bytes.constData(), AT_REMOVEDIR) != 0) return -1;
        ++count;
    }
    return count;
}

// Adds the lengths of regular files; links add nothing, and a folder that cannot be opened or
// listed counts as 0. A file with two names inside the tree is counted twice.
uint64_t FolderSizeAt(int dirFd)
{
    std::vector<TEntry> entries;
    if (fsutil::ListEntries(dirFd, entries) != 0) return 0;
    uint64_t total = 0;
    for (const TEntry& e : entries) {
        if (S_ISREG(e.St.st_mode)) {
            total += static_cast<uint64_t>(e.St.st_size);
        } else if (e.IsOwnSubfolder()) {
            TFd sub;
            if (fsutil::OpenDirAt(dirFd, e.Bytes, sub) == 0) total += FolderSizeAt(sub.Get());
        }
    }
    return total;
}

// Returns true when something failed, not when it succeeded. The walk goes on after a failure, and
// folders stay even when they end up empty.
bool TrimAt(int dirFd, const QString& dirPath, int64_t sizeLimit, FILETIME timeLimit)
{
    std::vector<TEntry> entries;
    if (fsutil::ListEntries(dirFd, entries) != 0) return true;
    bool failed = false;
    for (const TEntry& e : entries) {
        const QString path = Child(dirPath, e.Name);
        if (e.MountPoint) continue;
        if (e.IsDir()) {
            TFd sub;
            // The recursion runs only after a successful open, and |= keeps an earlier failure in
            // mind.
            failed |= fsutil::OpenDirAt(dirFd, e.Bytes, sub) != 0 || TrimAt(sub.Get(), path, sizeLimit, timeLimit);
            continue;
        }
        // A link's own size is the length of its target's name: it counts as empty.
        const int64_t size = S_ISLNK(e.St.st_mode) ? 0 : e.St.st_size;
        const FILETIME written = FileTimeFromUnix(e.St.st_mtim.tv_sec, static_cast<uint32_t>(e.St.st_mtim.tv_nsec));
        // A file stays only if it passes both limits: with a size limit of 1,000, one of 1,000
        // bytes written exactly at the time limit stays, while one of 1,001 bytes goes whatever
        // its date.
        if (size <= sizeLimit && written >= timeLimit) continue;
        if (unlinkat(dirFd, e.Bytes.constData(), 0) != 0) {
            if (auto logs = GetLogs())
                logs->Log(kSourceUnit, __LINE__, QStringLiteral("DeleteFilesFromDir"),
                          QStringLiteral("File deletion failed!"), llInfoData, path, -1);
            failed = true;
        }
    }
    return failed;
}

} // namespace

int32_t RemoveDirLongPath(const QString& folder)
{
    if (IsWpdPath(folder)) return syserr::kNotSupported;
    const QByteArray path = Encode(WithoutTrailingSlash(folder));
    struct stat st {};
    // rmdir refuses a link, so a link to a folder is unlinked and its target left alone. The
    // trailing slash had to go first, or lstat would look through the link.
    if (lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        return unlink(path.constData()) == 0 ? 0 : syserr::GetLastError();
    return rmdir(path.constData()) == 0 ? 0 : syserr::GetLastError();
}

int32_t DeleteFileLongPath(const QString& file)
{
    if (IsWpdPath(file)) return syserr::kNotSupported;
    return unlink(Encode(file).constData()) == 0 ? 0 : syserr::GetLastError();
}

int32_t DeleteFolderTree(const QString& folder, bool toRecycleBin)
{
    const QString top = WithoutTrailingSlash(folder);
    if (top.isEmpty()) return syserr::kPathNotFound;
    // O_NOFOLLOW: a link planted in place of the folder must not redirect the deletion.
    TFd dir;
    if (const int err = fsutil::OpenDir(top, false, dir)) return ListingError(err);
    // A failure here, a trash failure included, leaves the top folder in place.
    if (const int32_t r = DeleteTreeAt(dir.Get(), top, toRecycleBin)) return r;
    dir.Reset();
    return rmdir(Encode(top).constData()) == 0 ? 0 : syserr::GetLastError();
}

// Empties the folder behind folderFd and then removes its name from the parent. Both descriptors
// stay open and belong to the caller.
int32_t DeleteFolderTreeAt(int parentFd, const QByteArray& name, int folderFd, const QString& absolute,
                           bool toRecycleBin)
{
    if (const int32_t r = DeleteTreeAt(folderFd, WithoutTrailingSlash(absolute), toRecycleBin)) return r;
    struct stat entry {}, emptied {};
    if (fstatat(parentFd, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || fstat(folderFd, &emptied) != 0)
        return syserr::GetLastError();
    // The name may have come to stand for another folder meanwhile. Device and inode together
    // identify a folder, so a newcomer is left alone and reported; the old folder's contents are
    // gone by then.
    if (entry.st_dev != emptied.st_dev || entry.st_ino != emptied.st_ino) return syserr::kChangedSinceSearch;
    return unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0 ? 0 : syserr::GetLastError();
}

// The top folder itself is neither removed nor counted, even when it ends up empty.
int32_t RemoveEmptyFolders(const QString& folder, bool includeSystem)
{
    TFd dir;
    if (fsutil::OpenDir(WithoutTrailingSlash(folder), true, dir) != 0) return -1;
    return RemoveEmptyAt(dir.Get(), WithoutTrailingSlash(folder), includeSystem);
}

uint64_t GetFolderSize(const QString& folder)
{
    TFd dir;
    // An unreadable folder gives 0, just like an empty one.
    if (fsutil::OpenDir(folder, true, dir) != 0) return 0;
    return FolderSizeAt(dir.Get());
}

bool IsFolderMissingOrEmpty(const QString& folder)
{
    TFd dir;
    if (fsutil::OpenDir(folder, true, dir) == 0) return fsutil::IsDirEmpty(dir.Get());
    // A folder that exists but cannot be read is not known to be empty.
    struct stat st {};
    return stat(Encode(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode);
}

int32_t CopyFileForceDirs(const QString& source, const QString& target)
{
    RequirePath(source);
    RequirePath(target);
    bool targetSide = false;
    // The copy is tried before any folder is made, so an existing target folder costs nothing
    // extra. targetSide tells a missing target folder from a missing source, for which making
    // folders would be no help.
    int err = fsutil::CopyRegularFile(Encode(source), Encode(target), true, &targetSide);
    if (err == ENOENT && targetSide) {
        MakeFolders(QFileInfo(target).path(), 0777);
        err = fsutil::CopyRegularFile(Encode(source), Encode(target), true, &targetSide);
    }
    if (err == ENOENT && targetSide) return syserr::kPathNotFound;
    return syserr::FromErrno(err);
}

// The number goes before the last dot: photo.jpg becomes "photo (2).jpg". A dot in first place
// starts no extension, so .profile becomes ".profile (2)".
QString NumberedFileName(const QString& name, int n)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString number = QStringLiteral(" (%1)").arg(n);
    return dot > 0 ? name.left(dot) + number + name.mid(dot) : name + number;
}

// Returns the bare name without its folder, while `taken` is searched by full path. Numbering
// starts at 2 and the name as given is not tried. Nothing is created, so the name is not reserved.
QString MakeUniqueFileName(const QString& path, const QSet<QString>& taken)
{
    RequirePath(path);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    // Any entry takes the name, a dangling link too: writing through it would land elsewhere.
    struct stat st {};
    for (int n = 2;; ++n) {
        const QString candidate = NumberedFileName(name, n);
        if (!taken.contains(folder + candidate) && lstat(Encode(folder + candidate).constData(), &st) != 0)
            return candidate;
    }
}

int32_t DeleteFileRetry(const QString& file, int32_t retries, int32_t pauseMs)
{
    // Multiplied in 64 bits, with negative arguments counting as 0. Retries 3 and pauseMs 200 give
    // up to four attempts with 600 ms before each one after the first.
    const int64_t pause = static_cast<int64_t>(std::max(retries, 0)) * std::max(pauseMs, 0);
    int32_t result = 0;
    for (int32_t attempt = 0; attempt <= std::max(retries, 0); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        result = DeleteFileLongPath(file);
        if (result == 0) return 0;
    }
    return result;
}

// Returns true on a failure, an unopened folder included, in keeping with TrimAt.
bool DeleteFilesFromDir(const QString& folder, int64_t sizeLimit, FILETIME timeLimit)
{
    TFd dir;
    if (fsutil::OpenDir(folder, true, dir) != 0) return true;
    return TrimAt(dir.Get(), WithoutTrailingSlash(folder), sizeLimit, timeLimit);
}

int32_t SetFileDateTime(const QString& file, FILETIME lastWrite)
{
    timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; tv_sec is ignored beside this mark.
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = FileTimeToTimespec(lastWrite);
    return utimensat(AT_FDCWD, Encode(file).constData(), times, 0) == 0 ? 0 : syserr::GetLastError();
}

// Returns the size, or -1 on failure, when only *error is written. Each output pointer may be
// null.
int64_t GetFileAttributesAndSize(const QString& file, TFileAttributeData* attributes, TFileIdentity* identity,
                                 FILETIME* creation, FILETIME* lastWrite, FILETIME* lastAccess, int32_t* error)
{
    struct statx st {};
    // No flag forbids following links, so a link is answered with its target's size and times.
    if (statx(AT_FDCWD, Encode(file).constData(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
        if (error) *error = syserr::GetLastError();
        return -1;
    }
    const TFileTimes times = FileTimesFromStatx(st);
    // The name is looked at only for the attributes: an export reads the times of every file.
    const uint32_t bits = attributes || identity ? FileAttributesFromMode(st.stx_mode, QFileInfo(file).fileName()) : 0;
    const int64_t size = static_cast<int64_t>(st.stx_size);
    const TFileAttributeData data{bits, times.Creation, times.LastAccess, times.LastWrite, size};
    if (attributes) *attributes = data;
    // The device number is packed with its major part above: major 8 and minor 1 give
    // 34,359,738,369. Together with the inode it shows whether two paths are the same file.
    if (identity)
        *identity = {data, (static_cast<uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor, st.stx_nlink, st.stx_ino};
    if (creation) *creation = times.Creation;
    if (lastWrite) *lastWrite = times.LastWrite;
    if (lastAccess) *lastAccess = times.LastAccess;
    if (error) *error = 0;
    return size;
}

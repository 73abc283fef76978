#include "platform/ScannedFile.h"

#include "platform/FileName.h"
#include "platform/FileStat.h"
#include "platform/KernelFs.h"
#include "platform/SysError.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

FILETIME WriteTimeOf(const struct stat& st)
{
    return FileTimeFromUnix(st.st_mtim.tv_sec, uint32_t(st.st_mtim.tv_nsec));
}

FILETIME ContentTimeOf(const struct stat& st)
{
    const FILETIME change = FileTimeFromUnix(st.st_ctim.tv_sec, uint32_t(st.st_ctim.tv_nsec));
    return std::max(WriteTimeOf(st), change);
}

} // namespace

void RecordScannedFile(TScannedFile& file, const struct stat& st)
{
    file.Device = uint64_t(st.st_dev);
    file.Inode = uint64_t(st.st_ino);
    file.Size = uint64_t(st.st_size);
    file.LastWrite = WriteTimeOf(st);
    file.ContentTime = ContentTimeOf(st);
    file.Link = false;
}

// A folder on the way that is now a link or a file is another place than the one searched.
int32_t FolderOpenError(int err)
{
    if (err == ENOENT) return syserr::kFileNotFound;
    if (err == ELOOP || err == ENOTDIR) return syserr::kChangedSinceSearch;
    return syserr::FromErrno(err);
}

int OpenFolderNoLinks(const QString& folder, TFd& out, const QString& root)
{
    QByteArray path = FileNameToBytes(folder);
    if (!path.startsWith('/')) return EINVAL;
    // O_PATH: a folder we may pass through but not list is still a folder we may act in.
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    QByteArray top = "/";
    const QByteArray rootBytes = FileNameToBytes(root);
    if (rootBytes.startsWith('/') && rootBytes != "/" && !rootBytes.endsWith('/') &&
        (path == rootBytes || path.startsWith(rootBytes + '/'))) {
        top = rootBytes;
        path = path.mid(rootBytes.size());
    }
    TFd dir(::open(top.constData(), top == "/" ? kFlags : kFlags & ~O_NOFOLLOW));
    if (!dir.Valid()) return errno;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".") continue;
        if (part == "..") return EINVAL; // a search records clean paths
        TFd next(::openat(dir.Get(), part.constData(), kFlags));
        if (!next.Valid()) return errno;
        // With O_PATH a link may open as itself: only a real folder goes on.
        struct stat st {};
        if (::fstat(next.Get(), &st) != 0) return errno;
        if (!S_ISDIR(st.st_mode)) return ENOTDIR;
        dir = std::move(next);
    }
    out = std::move(dir);
    return 0;
}

int32_t TCheckedFile::CheckName()
{
    mName = FileNameToBytes(mFile.Name);
    mDir.Reset();
    if (mName.isEmpty() || mName.contains('/') || mName == "." || mName == "..") return syserr::kInvalidName;
    return 0;
}

int32_t TCheckedFile::OpenIn(int folderFd, const TScannedFile& file)
{
    mFile = file;
    if (const int32_t code = CheckName()) return code;
    mDir = TFd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (!mDir.Valid()) return syserr::GetLastError();
    const int32_t code = CheckEntry(mEntry);
    if (code != 0) mDir.Reset();
    return code;
}

int32_t TCheckedFile::Open(const TScannedFile& file)
{
    mFile = file;
    if (const int32_t code = CheckName()) return code;
    TFd dir;
    if (const int err = OpenFolderNoLinks(file.Folder, dir, file.Root)) return FolderOpenError(err);
    mDir = std::move(dir);
    const int32_t code = CheckEntry(mEntry);
    if (code != 0) mDir.Reset();
    return code;
}

int32_t TCheckedFile::Recheck() const
{
    if (!mDir.Valid()) return syserr::kInvalidHandle;
    struct stat entry {};
    const int32_t code = CheckEntry(entry);
    if (code != 0) return code;
    // Still the same entry as at Open: nothing took its place in between.
    if (entry.st_dev != mEntry.st_dev || (entry.st_ino != mEntry.st_ino && KeepsInodeNumbers(entry.st_dev)))
        return syserr::kChangedSinceSearch;
    return 0;
}

int32_t TCheckedFile::CheckEntry(struct stat& entry) const
{
    if (::fstatat(mDir.Get(), mName.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? syserr::kFileNotFound : syserr::GetLastError();
    // Without a recorded identity there is no telling it is the same file.
    if (mFile.Inode == 0) return syserr::kChangedSinceSearch;
    const bool isLink = S_ISLNK(entry.st_mode);
    if (!(S_ISREG(entry.st_mode) || isLink) || isLink != mFile.Link) return syserr::kChangedSinceSearch;
    if (uint64_t(entry.st_size) != mFile.Size || WriteTimeOf(entry) != mFile.LastWrite)
        return syserr::kChangedSinceSearch;
    struct stat identity = entry;
    if (isLink && ::fstatat(mDir.Get(), mName.constData(), &identity, 0) != 0) return syserr::kChangedSinceSearch;
    // Where inode numbers change as the kernel forgets files, the size and write time tell it.
    if (uint64_t(identity.st_dev) != mFile.Device ||
        (uint64_t(identity.st_ino) != mFile.Inode && KeepsInodeNumbers(identity.st_dev)))
        return syserr::kChangedSinceSearch;
    if (mFile.ContentTime != 0 && ContentTimeOf(identity) != mFile.ContentTime) return syserr::kChangedSinceSearch;
    return 0;
}

int32_t TCheckedFile::MoveAside(const QByteArray& hidden, const QByteArray& to, const QString& records,
                                privnames::TRecord& record) const
{
    const int dir = mDir.Get();
    struct stat folder {};
    if (!records.isEmpty() && mFile.Folder.startsWith(QLatin1Char('/')) && ::fstat(dir, &folder) == 0)
        record.Write(records, privnames::MoveAsideRecordText(to.isEmpty(), folder, FileNameToBytes(mFile.Folder),
                                                             mName, hidden, mEntry, to));
    if (const int err = privnames::RenameToFresh(dir, mName, hidden))
        return err == ENOENT ? syserr::kFileNotFound : syserr::FromErrno(err);
    struct stat moved {};
    if (::fstatat(dir, hidden.constData(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
        privnames::TIdentity::Of(mEntry).Matches(moved))
        return 0;
    // Not the file checked: it gets its name back.
    if (const int err = privnames::RenameNoReplace(dir, hidden, dir, mName)) return syserr::FromErrno(err);
    return syserr::kChangedSinceSearch;
}

int32_t TCheckedFile::Unlink(const QString& records) const
{
    if (const int32_t code = Recheck()) return code;
    // A save may rename a new version over the name between the check and the removal: the
    // entry first takes a private name in its folder, is checked there, and only then goes.
    const QByteArray hidden = privnames::FreshName(privnames::kDeletePrefix);
    privnames::TRecord record;
    if (const int32_t code = MoveAside(hidden, QByteArray(), records, record)) return code;
    const int dir = mDir.Get();
    if (::unlinkat(dir, hidden.constData(), 0) == 0) return 0;
    const int32_t code = syserr::GetLastError();
    // It would not go: it gets its name back.
    if (const int err = privnames::RenameNoReplace(dir, hidden, dir, mName)) return syserr::FromErrno(err);
    return code;
}

int32_t TCheckedFile::RenameTo(const QByteArray& to, const QString& records) const
{
    if (const int32_t code = Recheck()) return code;
    const int dir = mDir.Get();
    if (::renameat2(dir, mName.constData(), dir, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    const int first = errno;
    const bool refused = first == EINVAL || first == ENOSYS || first == EOPNOTSUPP;
    // A file system that ignores case finds the file itself under a name that differs in case only.
    const bool caseOnly = to != mName && FileNameFromBytes(to).compare(FileNameFromBytes(mName), Qt::CaseInsensitive) == 0;
    if (first == EEXIST && caseOnly) {
        struct stat target {};
        const bool self = ::fstatat(dir, to.constData(), &target, AT_SYMLINK_NOFOLLOW) == 0 &&
                          target.st_dev == mEntry.st_dev && target.st_ino == mEntry.st_ino;
        if (!self && !privnames::OnlyCaseVariantOf(dir, to, mName)) return syserr::kFileExists;
    } else if (!refused) {
        return first == EEXIST ? syserr::kFileExists : syserr::FromErrno(first);
    }
    // The flag is refused (NFS, CIFS, FUSE), or the new name is the file's own in another case:
    // the entry steps aside under a private name, is checked there, and takes the new name only
    // if nothing has it.
    const QByteArray hidden = privnames::FreshName(privnames::kRenamePrefix);
    privnames::TRecord record;
    if (const int32_t code = MoveAside(hidden, to, records, record)) return code;
    int err = privnames::RenameNoReplace(dir, hidden, dir, to);
    // Only a name the file system still remembers for the file now aside holds it: a plain
    // rename, as a rename onto the file itself can lose it there.
    if (err == EEXIST && caseOnly && privnames::OnlyCaseVariantOf(dir, to, hidden))
        err = ::renameat(dir, hidden.constData(), dir, to.constData()) == 0 ? 0 : errno;
    if (err == 0) return 0;
    if (const int back = privnames::RenameNoReplace(dir, hidden, dir, mName)) return syserr::FromErrno(back);
    return err == EEXIST ? syserr::kFileExists : syserr::FromErrno(err);
}

int32_t CheckScannedFile(const TScannedFile& file)
{
    TCheckedFile checked;
    return checked.Open(file);
}

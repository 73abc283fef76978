#include "foundation/LibGenFsUtil.h"

#include "foundation/DiskInfo.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "platform/FileName.h"
#include "platform/PrivateNames.h"
#include "platform/ReadFile.h"
#include "platform/SysError.h"
#include "platform/WriteAll.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace fsutil {

namespace {

constexpr QLatin1String kSourceUnit("LibGen");

} // namespace

QByteArray Encode(const QString& path)
{
    return FileNameToBytes(path);
}

QByteArray ResolvedPath(const QByteArray& path)
{
    QByteArray head = path;
    QByteArray rest;
    for (;;) {
        if (char* real = realpath(head.constData(), nullptr)) {
            QByteArray out(real);
            free(real);
            return out == "/" && !rest.isEmpty() ? rest : out + rest;
        }
        const qsizetype slash = head.lastIndexOf('/');
        if (slash <= 0) return path;
        rest.prepend(head.mid(slash));
        head.truncate(slash);
    }
}

bool IsSameOrInside(const QByteArray& folder, const QByteArray& path)
{
    const QByteArray top = ResolvedPath(folder);
    const QByteArray below = ResolvedPath(path);
    if (top == "/") return below.startsWith('/');
    return below == top || below.startsWith(top + '/');
}

int OpenDir(const QByteArray& path, bool followLink, TFd& out)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    const int fd = open(path.constData(), flags);
    if (fd < 0) return errno;
    out.Reset(fd);
    return 0;
}

int OpenDir(const QString& path, bool followLink, TFd& out)
{
    return OpenDir(Encode(path), followLink, out);
}

int OpenDirAt(int dirFd, const QByteArray& name, TFd& out)
{
    const int fd = openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    out.Reset(fd);
    return 0;
}

namespace {

// Runs `each` for every entry but "." and ".."; the listing owns a duplicate of dirFd.
template <typename Each>
int ForEachEntry(int dirFd, Each each)
{
    const int copy = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return errno;
    DIR* dir = fdopendir(copy);
    if (!dir) {
        const int err = errno;
        close(copy);
        return err;
    }
    rewinddir(dir);
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent* d = readdir(dir);
        if (!d) {
            err = errno;
            break;
        }
        if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) continue;
        if (!each(*d)) break;
    }
    closedir(dir);
    return err;
}

template <typename Each>
int ForEachName(int dirFd, Each each)
{
    return ForEachEntry(dirFd, [&](const dirent& d) { return each(d.d_name); });
}

} // namespace

namespace {

bool IsMountRoot(int dirFd, const char* name)
{
    struct statx st {};
    return statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &st) == 0 &&
           (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

} // namespace

int ListEntries(int dirFd, std::vector<TEntry>& out)
{
    out.clear();
    struct stat self {};
    if (fstat(dirFd, &self) != 0) return errno;
    int statErr = 0;
    const int err = ForEachName(dirFd, [&](const char* name) {
        TEntry entry;
        entry.Bytes = QByteArray(name);
        entry.Name = FileNameFromBytes(entry.Bytes);
        if (fstatat(dirFd, name, &entry.St, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since it was listed: nothing left to do with it.
            if (errno == ENOENT) return true;
            statErr = errno;
            return false;
        }
        // A bind mount of the same file system keeps the device: the kernel's mark tells it.
        entry.MountPoint = entry.IsDir() && (entry.St.st_dev != self.st_dev || IsMountRoot(dirFd, name));
        out.push_back(std::move(entry));
        return true;
    });
    return err ? err : statErr;
}

int ListNames(int dirFd, std::vector<TNamedKind>& out)
{
    out.clear();
    return ForEachEntry(dirFd, [&](const dirent& d) {
        out.push_back({QByteArray(d.d_name), d.d_type});
        return true;
    });
}

bool IsDirEmpty(int dirFd)
{
    bool empty = true;
    const int err = ForEachName(dirFd, [&](const char*) {
        empty = false;
        return false;
    });
    return err == 0 && empty;
}

namespace {

int CopyBytes(int from, int to)
{
    for (;;) {
        const ssize_t n = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n == 0) return 0;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
        break;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (WriteAll(to, buffer, static_cast<size_t>(n)) != syserr::kSuccess) return errno;
    }
}

} // namespace

namespace {

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Still the file as it was seen: same file, same size, not written or changed since.
bool Unchanged(const struct stat& before, const struct stat& now)
{
    return SameFile(before, now) && before.st_size == now.st_size &&
           before.st_mtim.tv_sec == now.st_mtim.tv_sec && before.st_mtim.tv_nsec == now.st_mtim.tv_nsec &&
           before.st_ctim.tv_sec == now.st_ctim.tv_sec && before.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
}

QByteArray FolderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

int SyncFd(int fd)
{
    return fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
}

// Puts the entries of the folder holding a path on disk.
int SyncFolderOf(const QByteArray& path)
{
    TFd dir;
    if (const int err = OpenDir(FolderOf(path), true, dir)) return err;
    return SyncFd(dir.Get());
}

// A folder for a copy or move of a source folder: made, or with overwrite an existing one.
int MakeTargetFolder(const QByteArray& target, const struct stat& source, bool overwrite, bool* made)
{
    if (made) *made = false;
    if (mkdir(target.constData(), (source.st_mode & 0777) | S_IRWXU) == 0) {
        if (made) *made = true;
        return 0;
    }
    struct stat old {};
    if (errno != EEXIST || !overwrite) return errno;
    if (lstat(target.constData(), &old) != 0) return errno;
    if (!S_ISDIR(old.st_mode)) return ENOTDIR;
    return SameFile(old, source) ? EBUSY : 0;
}

} // namespace

namespace {

// An unnamed file in the folder, nowhere to be seen until it is linked in: a kill leaves
// nothing behind. EOPNOTSUPP (or the like) where the file system cannot make one.
int OpenUnnamed(const QByteArray& folder, mode_t mode, TFd& out)
{
    out.Reset(open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    return out.Valid() ? 0 : errno;
}

// Gives the unnamed file its name; never replaces what is there (EEXIST).
int LinkUnnamed(int fd, const QByteArray& target)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    // Without /proc: the descriptor itself (needs the right to look up any file).
    return linkat(fd, "", AT_FDCWD, target.constData(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// A hidden name beside the target, for file systems without unnamed files. It is recorded
// before it exists, and the file made under it once it is open, so that the next start can
// remove what a kill left of it.
int OpenHidden(const QByteArray& folder, const QByteArray& target, mode_t mode, QByteArray& written, TFd& out,
               privnames::TRecord& record, const QByteArray& source, const struct stat& copied)
{
    struct stat dir {};
    const bool recorded = folder.startsWith('/') && stat(folder.constData(), &dir) == 0;
    const QByteArray targetName = target.mid(target.lastIndexOf('/') + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = privnames::FreshName(privnames::kCopyPrefix);
        written = folder + '/' + name;
        // Only a free name is recorded: whatever the next start finds under it came after the
        // record, where a file system shows no write-only mode to tell it by (exFAT).
        struct stat taken {};
        if (lstat(written.constData(), &taken) == 0) continue;
        if (recorded)
            record.Write(GetPrivateNamesDir(), privnames::CopyRecordText(dir, folder, name, source, &copied, targetName));
        out.Reset(open(written.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        struct stat made {};
        if (out.Valid()) {
            if (record.Written() && fstat(out.Get(), &made) == 0) record.Append(privnames::CopyMadeLine(made));
            return 0;
        }
        record.Remove();
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// Whether the name holds the very file whose status (of its descriptor) is `file`.
bool NameHolds(const QByteArray& path, const struct stat& file, struct stat& now)
{
    return lstat(path.constData(), &now) == 0 && (now.st_mode & S_IFMT) == (file.st_mode & S_IFMT) &&
           SameFile(now, file);
}

// The same regular file as the job left it, by what every file system keeps of it: its size and
// write time.
bool SameStamp(const struct stat& a, const struct stat& b)
{
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whether `linked` shows the regular file `file` under a name of its own: another node (each
// link is one on sshfs) with the same size, write time and mode.
bool ShowsSameCopy(const struct stat& file, const struct stat& linked)
{
    return file.st_dev == linked.st_dev && !SameFile(file, linked) && SameStamp(file, linked) &&
           (file.st_mode & 07777) == (linked.st_mode & 07777);
}

// The log's note on a copy that arrived whole in a folder shared with others, where nothing
// proves that the name still holds it.
void NoteUnproven(const QByteArray& target)
{
    LogWrite(kSourceUnit, __LINE__, "CopyRegularFile", QStringLiteral("Copy not proven"), llInfo,
             FileNameFromBytes(target) +
                 QStringLiteral(": the file arrived whole, but in a folder other users may change it cannot be "
                                "proven to be the file written"),
             -1);
}

// Gives the hidden file written through `pin` (whose status once written is `ours`) the target's
// name; `named` gets the status under it. Where other users may write to the folder (no sticky
// bit), any of them can swap the hidden name or the target's for a file of theirs at any moment:
// the target counts as the copy only when it is proven ours, or for a copy into a folder shared
// with others, when it shows the file written; what is not ours is neither renamed nor removed
// (ESTALE; the record stays for the next start).
int NameHidden(int pin, const struct stat& ours, const QByteArray& written, const QByteArray& target, bool overwrite,
               bool sharedCopy, struct stat& named, privnames::TRecord& record)
{
    struct stat now {};
    // Made with O_EXCL, it has no other name unless someone gave it one.
    if (!NameHolds(written, ours, now) || now.st_nlink != 1) return ESTALE;
    if (!overwrite) {
        // A link from the descriptor names this very file, whatever the hidden name holds by now.
        const int err = LinkUnnamed(pin, target);
        if (err == 0) {
            bool proven = NameHolds(target, ours, named);
            // Where each link is a node with a number of its own (sshfs), the new name is the
            // job's while the hidden name still holds the file written.
            struct stat folder {};
            // Who "the user" is here is what the file system shows of the file the job made
            // (sshfs shows the server's ids, not ours).
            if (!proven && lstat(target.constData(), &named) == 0 && stat(FolderOf(target).constData(), &folder) == 0) {
                const bool shown = NameHolds(written, ours, now) && SameStamp(now, ours);
                proven = shown && IsRenumberedLink(now, named, folder, ours);
                if (!proven && shown && sharedCopy && ShowsSameCopy(now, named)) {
                    NoteUnproven(target);
                    proven = true;
                }
            }
            if (!proven) {
                record.Leave();
                return ESTALE;
            }
            if (NameHolds(written, ours, now)) unlink(written.constData());
            return 0;
        }
        if (err == EEXIST) return err;
        // No hard links here (exFAT, FAT, some FUSE daemons): the hidden name is renamed.
    }
    const int err = overwrite ? (rename(written.constData(), target.constData()) == 0 ? 0 : errno)
                              : privnames::RenameNoReplace(AT_FDCWD, written, AT_FDCWD, target,
                                                            privnames::TReserve::Name, &record);
    if (err || NameHolds(target, ours, named)) return err;
    // Another file took the hidden name before the rename, or the target's right after it: it
    // keeps the name it has now.
    record.Leave();
    return ESTALE;
}

// Whether each link on the file system of the device is a node with a number of its own, so
// that no inode number proves a name the job's: sshfs, by the mount table.
bool RenumbersLinks(dev_t device)
{
    const TMountEntry* mount = LiveMountTable()->OfDevice(major(device), minor(device));
    return mount != nullptr && mount->FsType == QLatin1String("fuse.sshfs");
}

// The group an account's new files get where no setgid folder hands them its own: its primary
// group, by the user database; -1 when the account is not known here.
gid_t PrimaryGroupOf(uid_t uid)
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    return getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found ? found->pw_gid : gid_t(-1);
}

// Whether the group database lists nobody in the group but the account (a user's private group
// lists none).
bool NoOtherMember(gid_t gid, uid_t uid)
{
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> buffer(65536);
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->gr_mem) return true;
    struct passwd user {};
    struct passwd* known = nullptr;
    std::vector<char> names(16384);
    const bool named = getpwuid_r(uid, &user, names.data(), names.size(), &known) == 0 && known;
    for (char** member = found->gr_mem; *member; ++member)
        if (!named || std::strcmp(*member, known->pw_name) != 0) return false;
    return true;
}

// Decides, before the first byte is written into the file made in folder (its descriptor fd,
// its status made), whether the copy may go there: 0, or why not. access gets the folder's.
int FolderAllows(int fd, const QByteArray& folder, const struct stat& made, TCopyFor purpose, TFolderAccess& access)
{
    struct stat dir {};
    if (stat(folder.constData(), &dir) != 0) return errno;
    access = FolderAccessOf(dir, made);
    // Elsewhere the inode numbers prove the copy, whoever may write there.
    if (access == TFolderAccess::Own || !RenumbersLinks(dir.st_dev)) return 0;
    // Whether the user is in the folder's group, where only the server can tell.
    if (access == TFolderAccess::Open) access = FolderAccessOf(dir, made, fd);
    if (access == TFolderAccess::Open) return syserr::kErrnoFolderOpenToOthers;
    if (access == TFolderAccess::Shared && purpose == TCopyFor::Move) return syserr::kErrnoMoveIntoSharedFolder;
    return 0;
}

enum class TNotKept { Modes, Times };

// Where the file system keeps no modes or times of ours (exFAT or FAT mounted for another user,
// a FUSE driver without chmod), the bytes and the name are what count, as for cp; said once
// per file system, run and kind. 0, or err when it is another fault.
int NotKept(int err, const struct stat& file, const QByteArray& folder, TNotKept what)
{
    if (err != EPERM && err != ENOSYS && err != EOPNOTSUPP) return err;
    static std::mutex lock;
    static std::set<std::pair<dev_t, TNotKept>> told;
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (!told.insert({file.st_dev, what}).second) return 0;
    }
    const QString text =
        what == TNotKept::Modes ? QStringLiteral("Permission bits not kept") : QStringLiteral("File times not kept");
    LogWrite(kSourceUnit, __LINE__, "CopyRegularFile", text, llWarning, FileNameFromBytes(folder),
             syserr::FromErrno(err));
    return 0;
}

} // namespace

int RenameNoReplace(int fromDir, const QByteArray& from, int toDir, const QByteArray& to, bool reserve,
                    const QByteArray& toFolder)
{
    privnames::TRecord record;
    const bool recorded = reserve && toFolder.startsWith('/');
    return privnames::RenameNoReplace(fromDir, from, toDir, to,
                                      reserve ? privnames::TReserve::Name : privnames::TReserve::Look,
                                      recorded ? &record : nullptr, recorded ? GetPrivateNamesDir() : QString(),
                                      toFolder);
}

bool IsSshfs(dev_t device)
{
    return RenumbersLinks(device);
}

bool HoldsFile(const QByteArray& path, const struct stat& file)
{
    struct stat now {};
    return NameHolds(path, file, now);
}

TFolderAccess FolderAccessOf(const struct stat& folder, const struct stat& made, int madeFd)
{
    const mode_t mode = folder.st_mode;
    if (mode & S_ISVTX) return TFolderAccess::Own;
    if (mode & S_IWOTH) return TFolderAccess::Open;
    const bool ownFolder = folder.st_uid == made.st_uid;
    if (!(mode & S_IWGRP)) return ownFolder ? TFolderAccess::Own : TFolderAccess::Shared;
    // In a setgid folder every new file gets the folder's group, which then tells nothing of the
    // user's: the user's own is the one the account's new files get elsewhere.
    const bool setgid = mode & S_ISGID;
    const gid_t own = setgid ? PrimaryGroupOf(made.st_uid) : made.st_gid;
    if (ownFolder && folder.st_gid == own && own != gid_t(-1) && NoOtherMember(own, made.st_uid))
        return TFolderAccess::Own;
    // The file made got the folder's group as the user's own: the user is in it.
    if (!setgid && folder.st_gid == made.st_gid) return TFolderAccess::Shared;
    if (madeFd < 0) return TFolderAccess::Open;
    if (!setgid) {
        const bool member = fchown(madeFd, uid_t(-1), folder.st_gid) == 0;
        if (member) fchown(madeFd, uid_t(-1), made.st_gid);
        return member ? TFolderAccess::Shared : TFolderAccess::Open;
    }
    // The file has the folder's group already, which its owner may keep whoever they are: it
    // gets the user's own group, and the folder's back only where the user is in that group.
    // Where the user's own group is unknown or not the server's, nobody can tell.
    if (own == gid_t(-1) || own == folder.st_gid || fchown(madeFd, uid_t(-1), own) != 0) return TFolderAccess::Shared;
    return fchown(madeFd, uid_t(-1), folder.st_gid) == 0 ? TFolderAccess::Shared : TFolderAccess::Open;
}

bool IsRenumberedLink(const struct stat& file, const struct stat& linked, const struct stat& folder,
                      const struct stat& made)
{
    return FolderAccessOf(folder, made) == TFolderAccess::Own && ShowsSameCopy(file, linked);
}

int SyncFileSystemOf(int fd)
{
    return syncfs(fd) == 0 ? 0 : errno;
}

int CopyRegularFile(const QByteArray& source, const QByteArray& target, bool overwrite, bool* targetSide,
                    TDurability durability, struct stat* made, TCopyFor purpose)
{
    if (targetSide) *targetSide = false;
    TFd in(open(source.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!in.Valid() || fstat(in.Get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    struct stat old {};
    if (lstat(target.constData(), &old) == 0 && SameFile(old, st)) {
        if (targetSide) *targetSide = true;
        return EBUSY;
    }
    auto targetFailed = [targetSide](int err) {
        if (targetSide) *targetSide = true;
        return err;
    };
    const QByteArray folder = FolderOf(target);
    // The bytes go to a file without a name, or with a hidden one, and reach the target's name
    // only whole: a kill or a full disk never leaves part of a file under it.
    QByteArray written; // the hidden name, when one was needed
    privnames::TRecord record;
    TFd out;
    const mode_t mode = st.st_mode & 0777;
    // Made with its mode, and readable and writable by its owner: where the file system keeps
    // the mode given at creation but refuses a change, the copy stays usable, as cp's does.
    const mode_t created = mode | S_IRUSR | S_IWUSR;
    int err = overwrite ? EOPNOTSUPP : OpenUnnamed(folder, created, out);
    if (err) err = OpenHidden(folder, target, created, written, out, record, source, st);
    if (err) return targetFailed(err);
    // The file written, kept open till it has its name: while it is, no other file can take
    // its number, so a name that holds that number holds this file.
    struct stat ours {};
    TFd pin;
    if (fstat(out.Get(), &ours) != 0) err = errno;
    // With a hidden name, what the folder allows is known before the first byte.
    TFolderAccess access = TFolderAccess::Own;
    if (!err && !written.isEmpty()) err = FolderAllows(out.Get(), folder, ours, purpose, access);
    if (!err && !written.isEmpty()) {
        pin.Reset(fcntl(out.Get(), F_DUPFD_CLOEXEC, 0));
        if (!pin.Valid()) err = errno;
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (!err) err = CopyBytes(in.Get(), out.Get());
    if (!err && fchmod(out.Get(), mode) != 0) err = NotKept(errno, ours, folder, TNotKept::Modes);
    if (!err && futimens(out.Get(), times) != 0) err = NotKept(errno, ours, folder, TNotKept::Times);
    if (!err && durability == TDurability::EachFile) err = SyncFd(out.Get());
    // What the file is once written: its name must show this.
    struct stat done {};
    if (!err && fstat(out.Get(), &done) != 0) err = errno;
    if (!err && written.isEmpty()) err = LinkUnnamed(out.Get(), target);
    if (close(out.Release()) != 0 && !err) err = errno;
    struct stat named = done;
    const bool sharedCopy = access == TFolderAccess::Shared && purpose == TCopyFor::Copy;
    if (!err && !written.isEmpty())
        err = NameHidden(pin.Get(), done, written, target, overwrite, sharedCopy, named, record);
    if (err) {
        if (!written.isEmpty() && HoldsFile(written, ours)) unlink(written.constData());
        return targetFailed(err);
    }
    if (made) *made = named;
    if (durability == TDurability::EachFile) return SyncFolderOf(target);
    return 0;
}

int CopyTree(const QByteArray& source, const QByteArray& target, bool overwrite, bool* madeFolder,
             TDurability durability, struct stat* made, TCopyFor purpose)
{
    if (madeFolder) *madeFolder = false;
    struct stat st {};
    if (lstat(source.constData(), &st) != 0) return errno;
    if (S_ISREG(st.st_mode)) return CopyRegularFile(source, target, overwrite, nullptr, durability, made, purpose);
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = readlink(source.constData(), text.data(), text.size() - 1);
        if (n < 0) return errno;
        text[static_cast<size_t>(n)] = '\0';
        int err = symlink(text.data(), target.constData()) == 0 ? 0 : errno;
        if (err == EEXIST && overwrite) {
            struct stat old {};
            if (lstat(target.constData(), &old) != 0) return errno;
            if (S_ISDIR(old.st_mode)) return EISDIR;
            if (unlink(target.constData()) != 0) return errno;
            err = symlink(text.data(), target.constData()) == 0 ? 0 : errno;
        }
        if (!err && made && lstat(target.constData(), made) != 0) err = errno;
        return err;
    }
    if (!S_ISDIR(st.st_mode)) return EOPNOTSUPP;
    if (const int err = MakeTargetFolder(target, st, overwrite, madeFolder)) return err;
    TFd dir;
    if (const int err = OpenDir(source, false, dir)) return err;
    std::vector<TEntry> entries;
    if (const int err = ListEntries(dir.Get(), entries)) return err;
    for (const TEntry& e : entries)
        if (const int err =
                CopyTree(source + '/' + e.Bytes, target + '/' + e.Bytes, overwrite, nullptr, durability, nullptr, purpose))
            return err;
    chmod(target.constData(), st.st_mode & 0777);
    return 0;
}

int MoveTree(const QByteArray& source, const QByteArray& target, bool overwrite)
{
    struct stat st {};
    if (lstat(source.constData(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) {
        struct stat made {};
        if (const int err = CopyTree(source, target, overwrite, nullptr, TDurability::EachFile, &made, TCopyFor::Move))
            return err;
        if (const int err = SyncFolderOf(target)) return err;
        // The source goes only while the target holds the copy made, not what another user put there.
        if (!HoldsFile(target, made)) return ESTALE;
        struct stat now {};
        if (lstat(source.constData(), &now) != 0) return errno;
        if (!Unchanged(st, now)) return EBUSY;
        return unlink(source.constData()) == 0 ? 0 : errno;
    }
    TFd dir;
    if (const int err = OpenDir(source, false, dir)) return err;
    if (const int err = MakeTargetFolder(target, st, overwrite, nullptr)) return err;
    // The new folder's own entry is on disk before anything leaves the source.
    if (const int err = SyncFolderOf(target)) return err;
    TFd out;
    if (const int err = OpenDir(target, false, out)) return err;
    std::vector<TEntry> entries;
    if (const int err = ListEntries(dir.Get(), entries)) return err;
    std::vector<std::pair<const TEntry*, struct stat>> copied;
    for (const TEntry& e : entries) {
        const QByteArray from = source + '/' + e.Bytes;
        const QByteArray to = target + '/' + e.Bytes;
        if (e.IsDir()) {
            if (const int err = MoveTree(from, to, overwrite)) return err;
            continue;
        }
        struct stat made {};
        if (const int err = CopyTree(from, to, overwrite, nullptr, TDurability::EachFile, &made, TCopyFor::Move))
            return err;
        copied.emplace_back(&e, made);
    }
    // One sync of the folder for all its copies, then the sources that were copied go, each
    // only while its copy is still there and nothing has written to it since it was listed.
    if (const int err = SyncFd(out.Get())) return err;
    for (const auto& [e, made] : copied) {
        if (!HoldsFile(target + '/' + e->Bytes, made)) return ESTALE;
        struct stat now {};
        if (fstatat(dir.Get(), e->Bytes.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (!Unchanged(e->St, now)) return EBUSY;
        if (unlinkat(dir.Get(), e->Bytes.constData(), 0) != 0) return errno;
    }
    chmod(target.constData(), st.st_mode & 0777);
    dir.Reset();
    // Whatever arrived in the source meanwhile keeps it: rmdir refuses a folder that is not empty.
    return rmdir(source.constData()) == 0 ? 0 : errno;
}

} // namespace fsutil

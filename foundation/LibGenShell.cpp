#include "foundation/LibGenShell.h"

#include "foundation/DiskInfo.h"
#include "foundation/LibGenFile.h"
#include "foundation/LibGenFsUtil.h"
#include "foundation/Lang.h"
#include "foundation/LibSpec.h"
#include "foundation/MsgDlg.h"
#include "foundation/TextIds.h"
#include "platform/FileManager.h"
#include "platform/FileName.h"
#include "platform/Folders.h"
#include "platform/PrivateNames.h"
#include "platform/ReadFile.h"
#include "platform/Spawn.h"
#include "platform/SysError.h"
#include "platform/WriteAll.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using fsutil::Encode;
using fsutil::RenameNoReplace;
using fsutil::TFd;

// A trash folder opened for a run of deletions, with its files/ and info/ folders once made.
struct TOpenedTrash {
    TFd Dir, Files, Info;
    QString Path;
    uint64_t Device = 0;
    struct stat Status {};
    bool Statted = false;
};

namespace {

// Enough numbered names for any trash; past this something else is wrong.
constexpr int kMaxTrashNames = 100000;

QString AbsoluteClean(const QString& path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path);
}

QString FileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// made (optional) tells whether this call made the folder.
int EnsureSubdir(int parentFd, const QByteArray& name, TFd& out, bool* made = nullptr)
{
    const bool madeNow = mkdirat(parentFd, name.constData(), 0700) == 0;
    if (made) *made = madeNow;
    if (!madeNow && errno != EEXIST) return errno;
    return fsutil::OpenDirAt(parentFd, name, out);
}

QByteArray DeletionDateNow()
{
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return QByteArray(text);
}

using TTrashCheck = std::function<bool(const struct stat& moved)>;
// TrashInto's result when what it moved was not the expected entry (and went back).
constexpr int kMovedAnotherEntry = -1;
// OpenTopdirTrash's result when the mount's trash folder shows another owner than the user.
constexpr int kTrashOfAnotherUser = -2;
// OpenTopdirTrash's result when the mount has no trash of the user's and its top folder is not
// the user's to make one in.
constexpr int kNoTrashHere = -3;
// OpenTopdirTrash's result when the trash folder shows another owner on a volume that is no
// network mount (a FUSE volume mounted for another user shows every file as that user's).
constexpr int kTrashOfVolumeOwner = -4;

int32_t TrashResult(int err)
{
    if (err == kTrashOfAnotherUser) return syserr::kTrashOfAnotherUser;
    if (err == kNoTrashHere) return syserr::kNoTrashOnVolume;
    if (err == kTrashOfVolumeOwner) return syserr::kTrashOfVolumeOwner;
    return err == kMovedAnotherEntry ? syserr::kChangedSinceSearch : syserr::FromErrno(err);
}

// Moves the entry into files/ without replacing what is there, then checks that what moved is
// the entry expected; when it is not (kMovedAnotherEntry), it goes back, and `left` says whether
// something stays under the trash's name. Where the file system lacks rename flags and a link
// and an unlink stand in for the rename (sshfs), the source goes only once the link is proven
// the entry: by its inode, or where each link gets a number of its own, by the source's name
// still holding the entry and the link showing the same file.
int MoveChecked(int sourceDir, const QByteArray& source, int filesDir, const QByteArray& to,
                const TTrashCheck& isExpected, bool& left)
{
    left = false;
    struct stat moved {}, now {}, folder {}, user {};
    // A trash is used only where it shows as the local user's own.
    user.st_uid = geteuid();
    user.st_gid = getegid();
    auto at = [](int dir, const QByteArray& name, struct stat& st) {
        return fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    };
    if (renameat2(sourceDir, source.constData(), filesDir, to.constData(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
        if (linkat(sourceDir, source.constData(), filesDir, to.constData(), 0) == 0) {
            const bool both = at(filesDir, to, moved) && at(sourceDir, source, now);
            const bool second = both && now.st_dev == moved.st_dev && now.st_ino == moved.st_ino;
            if ((second && isExpected(moved)) || (both && isExpected(now) && fstat(filesDir, &folder) == 0 &&
                                                  fsutil::IsRenumberedLink(now, moved, folder, user)))
                return unlinkat(sourceDir, source.constData(), 0) == 0 ? 0 : errno;
            // A second name of what the source holds goes again; anything else stays.
            left = !(second && unlinkat(filesDir, to.constData(), 0) == 0);
            return kMovedAnotherEntry;
        }
        if (errno == EEXIST || (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)) return errno;
        // No links either: as the shared rename does it.
        if (const int err = RenameNoReplace(sourceDir, source, filesDir, to)) return err;
    }
    if (at(filesDir, to, moved) && isExpected(moved)) return 0;
    // Another file took the name between the last check and the rename: it goes back.
    left = RenameNoReplace(filesDir, to, sourceDir, source) != 0;
    return kMovedAnotherEntry;
}

// Writes the info file first (O_EXCL claims the name), then renames the entry into files/. A
// record names each info file before it is made, so that the next start removes one whose file
// never arrived after a kill.
int TrashIntoOpened(TOpenedTrash& trashDir, int sourceDir, const QByteArray& source, const QString& name,
                    const QByteArray& pathValue, QString* trashedAs, const TTrashCheck& isExpected)
{
    const TFd& files = trashDir.Files;
    const TFd& info = trashDir.Info;
    const QString& trashPath = trashDir.Path;
    const QByteArray text = "[Trash Info]\nPath=" + pathValue.toPercentEncoding("/") +
                            "\nDeletionDate=" + DeletionDateNow() + "\n";
    privnames::TRecord record;
    const QByteArray trashBytes = Encode(trashPath);
    if (trashBytes.startsWith('/') && trashDir.Statted)
        record.Write(GetPrivateNamesDir(), privnames::TrashRecordText(trashDir.Status, trashBytes));
    for (int n = 1; n <= kMaxTrashNames; ++n) {
        const QString candidate = n == 1 ? name : NumberedFileName(name, n);
        const QByteArray bytes = Encode(candidate);
        const QByteArray infoName = bytes + ".trashinfo";
        if (record.Written()) record.Append(privnames::TrashInfoLine(infoName));
        TFd fd(openat(info.Get(), infoName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.Valid()) {
            const int err = errno;
            if (record.Written()) record.Append(privnames::TrashInfoMadeLine(nullptr));
            if (err == EEXIST) continue;
            return err;
        }
        int err = WriteAll(fd.Get(), text) == syserr::kSuccess ? 0 : errno;
        struct stat written {};
        if (!err && record.Written() && fstat(fd.Get(), &written) == 0)
            record.Append(privnames::TrashInfoMadeLine(&written));
        if (close(fd.Release()) != 0 && !err) err = errno;
        bool left = false;
        if (!err)
            err = isExpected ? MoveChecked(sourceDir, source, files.Get(), bytes, isExpected, left)
                             : RenameNoReplace(sourceDir, source, files.Get(), bytes);
        if (err == kMovedAnotherEntry) {
            if (!left) unlinkat(info.Get(), infoName.constData(), 0);
            return err;
        }
        if (!err) {
            if (trashedAs) *trashedAs = trashPath + QStringLiteral("/files/") + candidate;
            return 0;
        }
        unlinkat(info.Get(), infoName.constData(), 0);
        if (err != EEXIST) return err;
    }
    return EEXIST;
}

// Whether the folder open as fd has been removed (a trash emptied with its folders).
bool Removed(const TFd& fd)
{
    struct stat st {};
    return fd.Valid() && fstat(fd.Get(), &st) == 0 && st.st_nlink == 0;
}

// TrashIntoOpened, with the trash's files/ and info/ folders made and opened once for a run:
// where they were removed meanwhile, they are made again.
int TrashInto(TOpenedTrash& trashDir, int sourceDir, const QByteArray& source, const QString& name,
              const QByteArray& pathValue, QString* trashedAs, const TTrashCheck& isExpected)
{
    for (int round = 0;; ++round) {
        if (!trashDir.Files.Valid()) {
            trashDir.Statted = fstat(trashDir.Dir.Get(), &trashDir.Status) == 0;
            if (const int err = EnsureSubdir(trashDir.Dir.Get(), "files", trashDir.Files)) return err;
        }
        if (!trashDir.Info.Valid())
            if (const int err = EnsureSubdir(trashDir.Dir.Get(), "info", trashDir.Info)) return err;
        const int err = TrashIntoOpened(trashDir, sourceDir, source, name, pathValue, trashedAs, isExpected);
        if (err != ENOENT || round > 0 || !(Removed(trashDir.Files) || Removed(trashDir.Info))) return err;
        trashDir.Files.Reset();
        trashDir.Info.Reset();
    }
}

bool OwnedFolder(int fd, uid_t uid)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// Why a trash folder that shows another owner cannot be used, as is true of its volume: a volume
// that keeps no owners shows every file as the user it was mounted for; sshfs shows the server's.
int ForeignTrash(int fd)
{
    struct stat st {};
    struct statfs fs {};
    if (fstat(fd, &st) != 0 || fstatfs(fd, &fs) != 0 || fsutil::IsSshfs(st.st_dev)) return kTrashOfAnotherUser;
    switch (fs.f_type) {
    case 0x65735546: // FUSE
    case 0x4d44:     // FAT
    case 0x2011bab0: // exFAT
    case 0x7366746e: // NTFS
        return kTrashOfVolumeOwner;
    default:
        return kTrashOfAnotherUser;
    }
}

int CheckTrashDir(const TTrashSystem& sys, int fd, const QString& path, uint64_t fileDevice)
{
    if (!OwnedFolder(fd, sys.Uid)) return ForeignTrash(fd);
    uint64_t device = 0;
    if (const int err = sys.DeviceOf(path, device)) return err;
    return device == fileDevice ? 0 : EXDEV;
}

// The folder `name` of parent as a trash folder of the user's, made when missing; a folder
// this call made goes again when it cannot be used (sshfs shows what it makes as the server's
// user's), so that a refused trash leaves nothing behind.
int OpenTrashDir(const TTrashSystem& sys, int parentFd, const QByteArray& name, const QString& path,
                 uint64_t fileDevice, TFd& out)
{
    bool made = false;
    TFd dir;
    int err = EnsureSubdir(parentFd, name, dir, &made);
    if (!err) err = CheckTrashDir(sys, dir.Get(), path, fileDevice);
    if (err && made) unlinkat(parentFd, name.constData(), AT_REMOVEDIR);
    if (!err) out = std::move(dir);
    return err;
}

bool InGroup(gid_t group)
{
    if (getegid() == group) return true;
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(size_t(count > 0 ? count : 0));
    return count > 0 && getgroups(count, groups.data()) == count &&
           std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Whether the mode bits of the open top folder let the user make a folder in it, where the kernel
// keeps them itself: on FUSE and network file systems the daemon or the server decides, which
// the attempt tells. The superuser's right to write anywhere is not used for a trash.
bool MayMakeIn(int topFd, uid_t uid)
{
    struct stat st {};
    struct statfs fs {};
    if (fstat(topFd, &st) != 0 || fstatfs(topFd, &fs) != 0) return true;
    switch (fs.f_type) {
    case 0x65735546: // FUSE
    case 0x6969:     // NFS
    case 0x517b:     // SMB
    case 0xff534d42: // CIFS
    case 0xfe534d42: // SMB2
    case 0x01021997: // 9p
        return true;
    default:
        break;
    }
    if (st.st_uid == uid) return st.st_mode & S_IWUSR;
    return (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && InGroup(st.st_gid));
}

// The trash of another mount: "$topdir/.Trash/$uid" when ".Trash" is a sticky folder and no
// link, else "$topdir/.Trash-$uid". kTrashOfAnotherUser when the folder shows another owner.
int OpenTopdirTrash(const TTrashSystem& sys, const QString& topdir, uint64_t fileDevice, TFd& out, QString& outPath)
{
    TFd top;
    if (const int err = fsutil::OpenDir(topdir, true, top)) return err;
    const QString root = topdir == QLatin1String("/") ? QString() : topdir;
    const QByteArray uid = QByteArray::number(static_cast<qulonglong>(sys.Uid));
    struct stat st {};
    TFd shared;
    if (fstatat(top.Get(), ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
        fsutil::OpenDirAt(top.Get(), ".Trash", shared) == 0) {
        const QString path = root + QStringLiteral("/.Trash/") + QString::fromLatin1(uid);
        if (OpenTrashDir(sys, shared.Get(), uid, path, fileDevice, out) == 0) {
            outPath = path;
            return 0;
        }
    }
    const QByteArray name = ".Trash-" + uid;
    const QString path = root + QLatin1Char('/') + QString::fromLatin1(name);
    // A top folder not the user's to write in (a second disk's, a tmpfs's, a bind mount of a
    // folder of root's) gets no trash: said as such, and nothing is made.
    const bool there = fstatat(top.Get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there && !MayMakeIn(top.Get(), sys.Uid)) return kNoTrashHere;
    if (const int err = OpenTrashDir(sys, top.Get(), name, path, fileDevice, out))
        return !there && (err == EACCES || err == EPERM) ? kNoTrashHere : err;
    outPath = path;
    return 0;
}

int OpenHomeTrash(const TTrashSystem& sys, TFd& out, uint64_t& device)
{
    if (sys.HomeTrash.isEmpty()) return ENOENT;
    MakeFolders(QFileInfo(sys.HomeTrash).path(), 0777);
    if (mkdir(Encode(sys.HomeTrash).constData(), 0700) != 0 && errno != EEXIST) return errno;
    if (const int err = fsutil::OpenDir(sys.HomeTrash, true, out)) return err;
    return sys.DeviceOf(sys.HomeTrash, device);
}

bool IsReadOnly(const struct stat& st)
{
    return !(st.st_mode & S_IWUSR);
}

// Runs `each` over the indices of a list, collecting per-entry results and the first failure;
// a skipped entry (read-only, or already gone) keeps its code but does not fail the call.
template <typename Each>
int32_t ForEachEntry(qsizetype count, QList<int32_t>* results, Each each)
{
    if (results) results->fill(0, count);
    int32_t first = 0;
    for (qsizetype i = 0; i < count; ++i) {
        bool skipped = false;
        const int32_t code = each(i, skipped);
        if (results) (*results)[i] = code;
        if (code != 0 && !skipped && first == 0) first = code;
    }
    return first;
}

} // namespace

TTrashSystem SystemTrash()
{
    TTrashSystem sys;
    sys.HomeTrash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    sys.Uid = getuid();
    sys.DeviceOf = [](const QString& path, uint64_t& device) {
        struct stat st {};
        if (lstat(Encode(path).constData(), &st) != 0) return errno;
        device = st.st_dev;
        return 0;
    };
    sys.MountPointOf = GetMountPointOf;
    return sys;
}

namespace {

// The entry `source` of the folder sourceDir (AT_FDCWD for a whole path), known by its
// absolute path for the info file, on the file system fileDevice.
int32_t TrashEntry(int sourceDir, const QByteArray& source, const QString& absolute, uint64_t fileDevice,
                   TTrashSession& session, QString* trashedAs, const TTrashCheck& isExpected = {})
{
    const TTrashSystem& trash = session.System();
    const QString name = FileNameOf(absolute);
    const QByteArray pathBytes = Encode(absolute);
    // Nothing leaves a read-only mount; said before a trash elsewhere answers that it is
    // another mount.
    struct statvfs fs {};
    const int statted = sourceDir == AT_FDCWD ? statvfs(Encode(QFileInfo(absolute).path()).constData(), &fs)
                                              : fstatvfs(sourceDir, &fs);
    if (statted == 0 && (fs.f_flag & ST_RDONLY)) return syserr::FromErrno(EROFS);
    // The home trash takes what lies on its own mount (a bind mount of a folder of the home's
    // disk has the home's device, but no rename leads from it into the home); where mounts
    // cannot be told, the device decides.
    const QString topdir = session.MountPointOf(absolute);
    int homeErr = 0;
    TOpenedTrash* home = session.Home();
    if (home && home->Device == fileDevice) {
        const QString homeTop = topdir.isEmpty() ? QString() : session.MountPointOf(trash.HomeTrash);
        if (homeTop.isEmpty() || homeTop == topdir) {
            homeErr = TrashInto(*home, sourceDir, source, name, pathBytes, trashedAs, isExpected);
            // Another mount after all, where the home's could not be told: its own trash is
            // tried (on the home's own mount, as on overlayfs, that trash would fail alike).
            if (homeErr != EXDEV || homeTop == topdir) return TrashResult(homeErr);
        }
    }
    if (topdir.isEmpty() || !QDir::isAbsolutePath(topdir))
        return homeErr ? TrashResult(homeErr) : syserr::kNotSupported;
    TOpenedTrash* opened = nullptr;
    if (const int err = session.Topdir(topdir, fileDevice, opened)) return TrashResult(err);
    // Below a mount the original place is kept relative to it, so it survives another mount point.
    const QString prefix = topdir.endsWith(QLatin1Char('/')) ? topdir : topdir + QLatin1Char('/');
    const QByteArray pathValue = absolute.startsWith(prefix) ? Encode(absolute.mid(prefix.size())) : pathBytes;
    return TrashResult(TrashInto(*opened, sourceDir, source, name, pathValue, trashedAs, isExpected));
}

} // namespace

TTrashSession::TTrashSession(TTrashSystem system) : mSystem(std::move(system)) {}

TTrashSession::~TTrashSession() = default;

QString TTrashSession::MountPointOf(const QString& absolute)
{
    if (!mSystem.MountPointOf) return QString();
    // What a folder holds lies on the folder's mount, unless it is a mount point itself, which no
    // rename moves: one look per folder.
    const QString folder = QFileInfo(absolute).path();
    const auto known = mMountPoints.find(folder);
    if (known != mMountPoints.end()) return known->second;
    const QString point = mSystem.MountPointOf(absolute);
    if (mMountPoints.size() >= kKeptFolders) mMountPoints.clear();
    mMountPoints.emplace(folder, point);
    return point;
}

TOpenedTrash* TTrashSession::Home()
{
    if (!mHomeTried) {
        mHomeTried = true;
        auto home = std::make_unique<TOpenedTrash>();
        home->Path = mSystem.HomeTrash;
        if (OpenHomeTrash(mSystem, home->Dir, home->Device) == 0) mHome = std::move(home);
    }
    return mHome.get();
}

int TTrashSession::Topdir(const QString& topdir, uint64_t fileDevice, TOpenedTrash*& out)
{
    auto& opened = mTopdirs[{topdir, fileDevice}];
    if (!opened) {
        auto trash = std::make_unique<TOpenedTrash>();
        if (const int err = OpenTopdirTrash(mSystem, topdir, fileDevice, trash->Dir, trash->Path)) {
            mTopdirs.erase({topdir, fileDevice});
            return err;
        }
        trash->Device = fileDevice;
        opened = std::move(trash);
    }
    out = opened.get();
    return 0;
}

int32_t MoveToTrash(const QString& path, const TTrashSystem& trash, QString* trashedAs)
{
    const QString absolute = AbsoluteClean(path);
    if (path.isEmpty() || FileNameOf(absolute).isEmpty()) return syserr::kInvalidParameter;
    const QByteArray source = Encode(absolute);
    struct stat st {};
    if (lstat(source.constData(), &st) != 0) return syserr::GetLastError();
    uint64_t fileDevice = 0;
    if (const int err = trash.DeviceOf(absolute, fileDevice)) return syserr::FromErrno(err);
    TTrashSession session(trash);
    return TrashEntry(AT_FDCWD, source, absolute, fileDevice, session, trashedAs);
}

int32_t MoveToTrashAt(int folderFd, const QByteArray& name, const QString& absolute, const TTrashSystem& trash,
                      QString* trashedAs, const TTrashCheck& isExpected)
{
    if (name.isEmpty() || name.contains('/') || FileNameOf(absolute).isEmpty()) return syserr::kInvalidParameter;
    struct stat st {};
    if (fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return syserr::GetLastError();
    TTrashSession session(trash);
    return MoveToTrashAt(folderFd, name, absolute, st.st_dev, session, trashedAs, isExpected);
}

int32_t MoveToTrashAt(int folderFd, const QByteArray& name, const QString& absolute, uint64_t device,
                      TTrashSession& session, QString* trashedAs, const TTrashCheck& isExpected)
{
    if (name.isEmpty() || name.contains('/') || FileNameOf(absolute).isEmpty()) return syserr::kInvalidParameter;
    return TrashEntry(folderFd, name, AbsoluteClean(absolute), device, session, trashedAs, isExpected);
}

int32_t ShellDeleteFiles(const QStringList& files, bool includeReadOnly, bool toRecycleBin, uint16_t flags,
                         QList<int32_t>* results)
{
    if (toRecycleBin) flags |= FOF_ALLOWUNDO;
    const bool toTrash = flags & FOF_ALLOWUNDO;
    const TTrashSystem trash = toTrash ? SystemTrash() : TTrashSystem();
    return ForEachEntry(files.size(), results, [&](qsizetype i, bool& skipped) -> int32_t {
        const QString& path = files[i];
        struct stat st {};
        if (path.isEmpty()) return syserr::kInvalidParameter;
        if (lstat(Encode(path).constData(), &st) != 0) {
            // Gone already: nothing to delete, and no reason to fail the others.
            skipped = errno == ENOENT || errno == ENOTDIR;
            return syserr::GetLastError();
        }
        if (!includeReadOnly && IsReadOnly(st)) {
            skipped = true;
            return syserr::kAccessDenied;
        }
        if (toTrash) return MoveToTrash(path, trash);
        if (S_ISDIR(st.st_mode)) return DeleteFolderTree(path, false);
        return DeleteFileLongPath(path);
    });
}

int32_t ShellFileOperation(int operation, const QStringList& sources, const QStringList& targets,
                           bool includeReadOnly, uint16_t flags, QList<int32_t>* results)
{
    if ((operation != kFileOpMove && operation != kFileOpCopy) || sources.size() != targets.size()) {
        if (results) results->fill(syserr::kInvalidParameter, sources.size());
        return syserr::kInvalidParameter;
    }
    const bool overwrite = flags & FOF_NOCONFIRMATION;
    // Copies reach the disk by one sync of each target file system at the end, not file by file.
    std::map<dev_t, std::pair<TFd, std::vector<qsizetype>>> copiedTo;
    QList<int32_t> own;
    if (!results) results = &own;
    QString lastFolder; // the target folder of the entry before, made and known
    dev_t lastDevice = 0;
    int32_t first = ForEachEntry(sources.size(), results, [&](qsizetype i, bool& skipped) -> int32_t {
        if (sources[i].isEmpty() || targets[i].isEmpty()) return syserr::kInvalidParameter;
        const QByteArray source = Encode(sources[i]);
        const QByteArray target = Encode(targets[i]);
        struct stat st {};
        if (lstat(source.constData(), &st) != 0) return syserr::GetLastError();
        if (operation == kFileOpMove && !includeReadOnly && IsReadOnly(st)) {
            skipped = true;
            return syserr::kAccessDenied;
        }
        // A folder copied into itself would copy its own copy until the path grows too long.
        if (operation == kFileOpCopy && S_ISDIR(st.st_mode) &&
            fsutil::IsSameOrInside(source, Encode(AbsoluteClean(targets[i]))))
            return syserr::kInvalidParameter;
        const QString targetFolder = QFileInfo(targets[i]).path();
        // A list into one folder makes it once.
        if (targetFolder != lastFolder) {
            if (const int32_t made = MakeFolders(targetFolder, 0777)) return made;
        }
        if (operation == kFileOpMove) {
            const int err = overwrite ? (rename(source.constData(), target.constData()) == 0 ? 0 : errno)
                                      : RenameNoReplace(AT_FDCWD, source, AT_FDCWD, target);
            // Across file systems a half-done move is left as it is: its files are in one
            // place or the other, and removing the copies would lose those already moved.
            return syserr::FromErrno(err == EXDEV ? fsutil::MoveTree(source, target, overwrite) : err);
        }
        bool madeFolder = false;
        const int err = fsutil::CopyTree(source, target, overwrite, &madeFolder, fsutil::TDurability::Later);
        // Leave no half copy behind where nothing was before; a file copy cleans up itself.
        if (err && madeFolder) DeleteFolderTree(targets[i], false);
        if (err) return syserr::FromErrno(err);
        if (targetFolder != lastFolder) {
            TFd folder;
            struct stat where {};
            if (fsutil::OpenDir(Encode(targetFolder), true, folder) != 0 || fstat(folder.Get(), &where) != 0)
                return syserr::GetLastError();
            lastFolder = targetFolder;
            lastDevice = where.st_dev;
            auto& fd = copiedTo[lastDevice].first;
            if (!fd.Valid()) fd = std::move(folder);
        }
        copiedTo[lastDevice].second.push_back(i);
        return 0;
    });
    for (auto& [device, copied] : copiedTo) {
        const int err = fsutil::SyncFileSystemOf(copied.first.Get());
        if (err == 0) continue;
        for (const qsizetype i : copied.second) (*results)[i] = syserr::FromErrno(err);
        if (first == 0) first = syserr::FromErrno(err);
    }
    return first;
}

int32_t ShellExecuteWait(const QString& program, const QStringList& arguments)
{
    // Our own path look-up: a missing program is "not found", whatever unreadable folders PATH holds.
    const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (program.isEmpty() || path.isEmpty()) return syserr::kFileNotFound;
    std::vector<QByteArray> store;
    store.push_back(Encode(program));
    for (const QString& a : arguments) store.push_back(Encode(a));
    std::vector<char*> argv;
    for (QByteArray& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    SetCleanSignals(attributes);

    pid_t pid = 0;
    const QByteArray file = Encode(path);
    const int err = posix_spawn(&pid, file.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (err != 0) return syserr::FromErrno(err);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return syserr::GetLastError();
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

QString MountPointFromMountInfo(const QString& path, const QByteArray& mountInfo)
{
    return MountPointOfPath(QDir::cleanPath(path), ParseMountInfo(mountInfo));
}

QString GetMountPointOf(const QString& path)
{
    // Resolve the folders above the entry, but not the entry itself: a link lives where it is.
    const QString absolute = AbsoluteClean(path);
    const QString parent = absolute.left(absolute.lastIndexOf(QLatin1Char('/')));
    QString real = absolute;
    if (!parent.isEmpty())
        real = QDir::cleanPath(FileNameFromBytes(fsutil::ResolvedPath(Encode(parent))) + QLatin1Char('/') +
                               FileNameOf(absolute));
    return LiveMountTable()->MountPointOf(real);
}

bool OpenLocalPath(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromEncoded(FileUriOfPath(path).toLatin1()));
}

namespace {

// The desktop gives no reason: the file's own state tells a missing file from one that nothing
// on the desktop takes.
void TellNotHandled(const QString& path, int32_t what, int32_t noHandler)
{
    struct stat info {};
    const QString why = ::stat(FileNameToBytes(path).constData(), &info) != 0
                            ? syserr::ErrorText(syserr::FromErrno(errno))
                            : TLang::GetText(noHandler);
    ShowMsgDlg(TLang::GetText(what) + QStringLiteral("\r\n\r\n") + path + QStringLiteral("\r\n\r\n") + why,
               MsgDlgKind::Error);
}

} // namespace

bool OpenLocalPathOrTell(const QString& path, const std::function<bool(const QString&)>& open)
{
    if (open(path)) return true;
    TellNotHandled(path, textid::kNotOpened, textid::kNoApplication);
    return false;
}

bool ShowInFileManager(const QString& path, const QString& folder)
{
    return FileManagerShowItems({FileUriOfPath(path)}) || OpenLocalPath(folder);
}

bool ShowInFileManagerOrTell(const QString& path, const QString& folder,
                             const std::function<bool(const QString&, const QString&)>& show)
{
    if (show(path, folder)) return true;
    TellNotHandled(path, textid::kNotShownInFileManager, textid::kNoFileManager);
    return false;
}

bool ShowProperties(const QString& path) { return FileManagerShowItemProperties({FileUriOfPath(path)}); }

bool ShowPropertiesOrTell(const QString& path, const std::function<bool(const QString&)>& show)
{
    if (show(path)) return true;
    TellNotHandled(path, textid::kPropertiesNotShown, textid::kNoPropertiesBox);
    return false;
}

#include "platform/PrivateNames.h"

#include "platform/FileName.h"
#include "platform/SysError.h"
#include "platform/VolumeId.h"

#include <QDir>
#include <QFileInfo>
#include <QList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace privnames {

namespace {

bool FlagRefused(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

int WriteAll(int fd, const QByteArray& text)
{
    for (qsizetype done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += n;
    }
    return 0;
}

// At most `limit` bytes of the file.
bool ReadAll(int fd, QByteArray& text, qsizetype limit)
{
    text.clear();
    char buffer[65536];
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, buffer, size_t(std::min<qsizetype>(qsizetype(sizeof buffer), limit - text.size())));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        text.append(buffer, n);
    }
    return true;
}

bool LockedElsewhere(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) != 0; }

// Still the entry made: same entry, size, write and change times.
bool StillMade(const struct stat& made, const struct stat& now)
{
    return made.st_dev == now.st_dev && made.st_ino == now.st_ino && made.st_size == now.st_size &&
           (made.st_mode & S_IFMT) == (now.st_mode & S_IFMT) && made.st_mtim.tv_sec == now.st_mtim.tv_sec &&
           made.st_mtim.tv_nsec == now.st_mtim.tv_nsec && made.st_ctim.tv_sec == now.st_ctim.tv_sec &&
           made.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
}

// Said before the reservation is made: when, and by which user, so that the next start can tell
// an empty file the job made but had no time to record from one made before.
QByteArray ReservingLine()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return "reserving " + QByteArray::number(qlonglong(now.tv_sec)) + ' ' + QByteArray::number(qlonglong(now.tv_nsec)) +
           ' ' + QByteArray::number(qulonglong(::geteuid())) + '\n';
}

// Without the flag and without links: the name is reserved with an empty file made exclusively,
// so that a file another user makes there first keeps its name (EEXIST), and the rename replaces
// the reservation only while it is still the one made; else the entry keeps its name (EEXIST:
// the caller takes another free one) and the reservation, no longer ours, stays as it is.
int RenameOverReservation(int fromDir, const QByteArray& from, int toDir, const QByteArray& to,
                          const struct stat& self, TRecord* record, const QString& records, const QByteArray& toFolder)
{
    struct stat there {};
    // Nothing to reserve where the rename cannot go.
    if (toDir != AT_FDCWD && ::fstat(toDir, &there) != 0) return errno;
    if (toDir != AT_FDCWD && self.st_dev != there.st_dev) return EXDEV;
    // A job without a record of its own gets one for the reservation.
    struct stat folder {};
    if (record && !record->Written() && !records.isEmpty() && ::stat(toFolder.constData(), &folder) == 0)
        record->Write(records, ReserveRecordText(folder, toFolder, to));
    if (record) record->Append(ReservingLine());
    struct stat made {};
    {
        // Nobody but its maker may write to it (where the file system keeps modes).
        TFd fd(::openat(toDir, to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IWUSR));
        if (!fd.Valid() || ::fstat(fd.Get(), &made) != 0) {
            const int err = errno;
            if (err == EEXIST && record) record->Append("taken\n");
            return err;
        }
    }
    // The next start removes this file only.
    if (record) record->Append("reserved " + TIdentity::Of(made).Text() + '\n');
    struct stat now {};
    if (::fstatat(toDir, to.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !StillMade(made, now)) return EEXIST;
    if (::renameat(fromDir, from.constData(), toDir, to.constData()) == 0) return 0;
    const int err = errno;
    if (::fstatat(toDir, to.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && StillMade(made, now))
        ::unlinkat(toDir, to.constData(), 0);
    return err;
}

} // namespace

int RenameNoReplace(int fromDir, const QByteArray& from, int toDir, const QByteArray& to, TReserve reserve,
                    TRecord* record, const QString& records, const QByteArray& toFolder)
{
    if (::renameat2(fromDir, from.constData(), toDir, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (!FlagRefused(errno)) return errno;
    // A link refuses a taken name in one step, as the flag would.
    if (::linkat(fromDir, from.constData(), toDir, to.constData(), 0) == 0) {
        ::unlinkat(fromDir, from.constData(), 0);
        return 0;
    }
    if (errno == EEXIST || (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)) return errno;
    struct stat st {};
    if (reserve == TReserve::Name && ::fstatat(fromDir, from.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(st.st_mode))
        return RenameOverReservation(fromDir, from, toDir, to, st, record, records, toFolder);
    // A folder, or no links here: look, then rename.
    if (::fstatat(toDir, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(fromDir, from.constData(), toDir, to.constData()) == 0 ? 0 : errno;
}

int RenameToFresh(int dir, const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(dir, from.constData(), dir, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (!FlagRefused(errno)) return errno;
    // The name is the process's own: only this thread could make it between the look and the rename.
    struct stat st {};
    if (::fstatat(dir, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::renameat(dir, from.constData(), dir, to.constData()) == 0 ? 0 : errno;
}

QByteArray FreshName(const char* prefix)
{
    static std::atomic<uint32_t> counter{0};
    return QByteArray(prefix) + QByteArray::number(::getpid()) + '-' + QByteArray::number(counter.fetch_add(1));
}

int TRecord::Write(const QString& folder, const QByteArray& text)
{
    Remove();
    const QByteArray dir = FileNameToBytes(folder);
    // The folder is made when missing: a job writes a record per file, and it is there after
    // the first.
    bool made = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = FreshName("");
        const QByteArray hidden = dir + "/." + name, path = dir + '/' + name + ".txt";
        TFd fd(::open(hidden.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_APPEND, 0600));
        if (!fd.Valid()) {
            if (errno == EEXIST) continue;
            if (errno != ENOENT || made) return syserr::FromErrno(errno);
            made = true;
            errno = 0;
            if (!QDir().mkpath(folder)) return syserr::FromErrno(errno ? errno : EACCES);
            continue;
        }
        if (::flock(fd.Get(), LOCK_EX) != 0) {
            const int err = errno;
            ::unlink(hidden.constData());
            return syserr::FromErrno(err);
        }
        if (const int32_t code = WriteAll(fd.Get(), text)) {
            ::unlink(hidden.constData());
            return code;
        }
        // Only a whole record takes its name.
        if (const int err = RenameNoReplace(AT_FDCWD, hidden, AT_FDCWD, path)) {
            ::unlink(hidden.constData());
            if (err == EEXIST || err == ENOENT) continue;
            return syserr::FromErrno(err);
        }
        mFd = std::move(fd);
        mPath = path;
        return 0;
    }
    return syserr::FromErrno(EEXIST);
}

int TRecord::Append(const QByteArray& line)
{
    return mFd.Valid() ? WriteAll(mFd.Get(), line) : syserr::FromErrno(EBADF);
}

void TRecord::Remove()
{
    if (!mFd.Valid()) return;
    // Removed while still locked: no other process acts on it in between.
    ::unlink(mPath.constData());
    mFd.Reset();
    mPath.clear();
}

void TRecord::Leave()
{
    mFd.Reset();
    mPath.clear();
}

namespace {

// Each record of folder as RecoverRecordsKept says; `noFile` also gets each entry that is no
// plain file (a symbolic link, say), with empty text.
void RecoverEach(const QString& folder, qsizetype maxBytes, bool noFile,
                 const std::function<TRecordFate(const QString& path, const QByteArray& text)>& recover)
{
    const QDir dir(folder);
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        const QString path = dir.filePath(entry);
        const QByteArray bytes = FileNameToBytes(path);
        TFd fd(::open(bytes.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat st {};
        if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            // No job writes such an entry; it is never followed nor read.
            if (noFile && ::lstat(bytes.constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
                recover(path, QByteArray());
            continue;
        }
        if (LockedElsewhere(fd.Get())) continue; // its job still runs
        // Gone or renamed while we waited for it: its process finished it.
        struct stat now {};
        if (::lstat(bytes.constData(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) continue;
        QByteArray text;
        TRecordFate fate = TRecordFate::Done;
        if (!entry.startsWith(QLatin1Char('.'))) {
            if (!ReadAll(fd.Get(), text, maxBytes + 1)) continue; // unread now: the next start tries again
            fate = recover(path, text);
        }
        if (fate == TRecordFate::Done) ::unlink(bytes.constData());
    }
}

} // namespace

void RecoverRecordsKept(const QString& folder, qsizetype maxBytes,
                        const std::function<TRecordFate(const QString& path, const QByteArray& text)>& recover)
{
    RecoverEach(folder, maxBytes, true, recover);
}

void RecoverRecords(const QString& folder, const std::function<void(const QString& path, const QByteArray& text)>& recover)
{
    RecoverEach(folder, std::numeric_limits<qsizetype>::max() - 1, false, [&](const QString& path, const QByteArray& text) {
        recover(path, text);
        return TRecordFate::Done;
    });
}

QString SetRecordAside(const QString& path)
{
    const QFileInfo record(path);
    const QString folder = record.absolutePath() + QStringLiteral("/Unread");
    if (!QDir().mkpath(folder)) return QString();
    // A record of an earlier process of the same number may be there already.
    for (int n = 0; n < 100; ++n) {
        const QString aside = folder + QLatin1Char('/') + record.fileName() +
                              (n ? QLatin1Char('.') + QString::number(n) : QString());
        const int err = RenameNoReplace(AT_FDCWD, FileNameToBytes(path), AT_FDCWD, FileNameToBytes(aside));
        if (err == 0) return aside;
        if (err != EEXIST) break;
    }
    return QString();
}

TIdentity TIdentity::Of(const struct stat& st)
{
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
            int64_t(st.st_mtim.tv_nsec)};
}

bool TIdentity::Matches(const struct stat& st) const
{
    const TIdentity now = Of(st);
    return now.Device == Device && now.Inode == Inode && now.Size == Size && now.WriteSec == WriteSec &&
           now.WriteNsec == WriteNsec;
}

bool TIdentity::SameStamp(const struct stat& st) const
{
    return uint64_t(st.st_size) == Size && int64_t(st.st_mtim.tv_sec) == WriteSec;
}

QByteArray TIdentity::Text() const
{
    return QByteArray::number(qulonglong(Device)) + ' ' + QByteArray::number(qulonglong(Inode)) + ' ' +
           QByteArray::number(qulonglong(Size)) + ' ' + QByteArray::number(qlonglong(WriteSec)) + ' ' +
           QByteArray::number(qlonglong(WriteNsec));
}

bool TIdentity::Parse(const QList<QByteArray>& fields, qsizetype at, TIdentity& out)
{
    if (fields.size() < at + 5) return false;
    bool ok[5] = {};
    out.Device = fields[at].toULongLong(&ok[0]);
    out.Inode = fields[at + 1].toULongLong(&ok[1]);
    out.Size = fields[at + 2].toULongLong(&ok[2]);
    out.WriteSec = fields[at + 3].toLongLong(&ok[3]);
    out.WriteNsec = fields[at + 4].toLongLong(&ok[4]);
    return ok[0] && ok[1] && ok[2] && ok[3] && ok[4];
}

bool IsOwnName(const QByteArray& name, const QByteArray& prefix)
{
    return name.startsWith(prefix) && name.size() > prefix.size() && !name.contains('/') && !name.contains('\0');
}

int OpenRecordedFolder(const QByteArray& path, uint64_t device, uint64_t inode, TFd& out)
{
    if (!path.startsWith('/')) return EINVAL;
    TFd dir(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!dir.Valid() || ::fstat(dir.Get(), &st) != 0) return errno;
    out = std::move(dir);
    return uint64_t(st.st_dev) != device || uint64_t(st.st_ino) != inode ? ESTALE : 0;
}

bool OnlyCaseVariantOf(int dir, const QByteArray& to, const QByteArray& self)
{
    const QString wanted = FileNameFromBytes(to);
    TFd listed(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* folder = listed.Valid() ? ::fdopendir(listed.Get()) : nullptr;
    if (!folder) return false;
    listed.Release();
    bool only = true;
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (name != self && FileNameFromBytes(name).compare(wanted, Qt::CaseInsensitive) == 0) only = false;
    }
    if (errno != 0) only = false;
    ::closedir(folder);
    return only;
}

namespace {

// Records no start can read are never longer than this.
constexpr qsizetype kMaxRecordBytes = 64 * 1024;

// The kind of file system (statfs's magic number) a folder is on, 0 when unknown.
uint32_t FileSystemType(const QByteArray& folderPath)
{
    struct statfs fs {};
    return folderPath.startsWith('/') && ::statfs(folderPath.constData(), &fs) == 0 ? uint32_t(fs.f_type) : 0;
}

uint32_t FileSystemTypeOf(int dir)
{
    struct statfs fs {};
    return ::fstatfs(dir, &fs) == 0 ? uint32_t(fs.f_type) : 0;
}

// Whether a file keeps its inode number when its file system is mounted again: not where the
// driver numbers files as it meets them (FUSE, FAT, exFAT, NTFS) nor where a server gives the
// numbers (NFS, SMB, 9p).
bool InodesHoldAcrossMounts(uint32_t type)
{
    switch (type) {
    case 0x65735546: // FUSE
    case 0x4d44:     // FAT
    case 0x2011bab0: // exFAT
    case 0x5346544e: // NTFS
    case 0x7366746e: // NTFS (ntfs3)
    case 0x6969:     // NFS
    case 0x517b:     // SMB
    case 0xff534d42: // CIFS
    case 0xfe534d42: // SMB2
    case 0x01021997: // 9p
        return false;
    default:
        return true;
    }
}

QByteArray FolderFields(const struct stat& folder, const QByteArray& folderPath)
{
    return QByteArray::number(qulonglong(folder.st_dev)) + ' ' + QByteArray::number(qulonglong(folder.st_ino)) + ' ' +
           folderPath.toBase64();
}

// The volume a record names, "-" where nothing tells it.
QByteArray VolumeField(const QByteArray& folderPath)
{
    const QByteArray volume = VolumeIdAt(folderPath);
    return volume.isEmpty() ? QByteArray("-") : volume.toBase64();
}

bool IsPlainName(const QByteArray& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

bool Base64Field(const QByteArray& field, QByteArray& out)
{
    auto decoded = QByteArray::fromBase64Encoding(field, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return false;
    out = *decoded;
    return true;
}

bool NumberField(const QByteArray& field, uint64_t& out)
{
    bool ok = false;
    out = field.toULongLong(&ok);
    return ok;
}

// The volume recorded, empty where the record has none or names none.
bool VolumeOfField(const QByteArray& field, QByteArray& out)
{
    out.clear();
    return field == "-" || (Base64Field(field, out) && !out.isEmpty());
}

// The folder a record names, found by its path. Same: its device and inode are the recorded
// ones; Other: a folder of the same kind of file system (or of a kind not recorded) is at that
// path, maybe the same after a remount; Elsewhere: the path leads to another kind of file
// system, as the empty mount point of a disk not plugged in does; OtherVolume: it leads to
// another volume than the recorded one, or to one that cannot be told now, maybe of the same
// kind (a second stick on the same device, the mount point of a disk of its host's kind);
// Unreachable: err says why.
enum class TFolder { Same, Other, Elsewhere, OtherVolume, Unreachable };
struct TFolderAt {
    TFd Dir;
    TFolder Where = TFolder::Unreachable;
    // Its inode numbers can prove that a file is not the one recorded: the same folder, on a
    // file system that keeps them across mounts.
    bool NumbersProve = false;
    int Err = 0;
    QByteArray Volume; // the volume at that path, where another than the recorded one
};

// `recordedVolume` empty: a record that names no volume is taken as on the one there.
TFolderAt OpenFolder(const QByteArray& path, const QList<QByteArray>& f, uint64_t recordedType,
                     const QByteArray& recordedVolume)
{
    TFolderAt at;
    uint64_t device = 0, inode = 0;
    if (!NumberField(f[1], device) || !NumberField(f[2], inode)) device = inode = 0;
    at.Err = OpenRecordedFolder(path, device, inode, at.Dir);
    if (at.Err != 0 && at.Err != ESTALE) return at;
    const uint32_t type = FileSystemTypeOf(at.Dir.Get());
    if (recordedType != 0 && type != 0 && type != recordedType) at.Where = TFolder::Elsewhere;
    else if (!recordedVolume.isEmpty() && (at.Volume = VolumeIdOf(at.Dir.Get())) != recordedVolume)
        at.Where = TFolder::OtherVolume;
    else at.Where = at.Err == 0 ? TFolder::Same : TFolder::Other;
    at.NumbersProve = at.Where == TFolder::Same && InodesHoldAcrossMounts(type);
    return at;
}

TRecovered Outcome(const QByteArray& folder, const QByteArray& hidden, int err, const QString& why = QString())
{
    return {FileNameFromBytes(folder + '/' + hidden), err == 0, syserr::FromErrno(err), false, why};
}

// Reports an entry the next start leaves under its private name, its record gone.
TRecordFate Leave(const QByteArray& folder, const QByteArray& hidden, const QString& why,
                  const std::function<void(const TRecovered&)>& report)
{
    TRecovered left = Outcome(folder, hidden, 0, why);
    left.Done = false;
    left.Code = syserr::kChangedSinceSearch;
    left.Left = true;
    report(left);
    return TRecordFate::Done;
}

// Reports a record kept for the next start.
TRecordFate Keep(const QByteArray& folder, const QByteArray& hidden, int err, const QString& why,
                 const std::function<void(const TRecovered&)>& report)
{
    report(Outcome(folder, hidden, err ? err : EAGAIN, why + QStringLiteral("; the record is kept for the next start")));
    return TRecordFate::Keep;
}

// A record whose folder cannot be acted on now waits: what it names may be on a disk that is
// not plugged in.
bool KeptForNow(const TFolderAt& at, const QByteArray& folder, const QByteArray& hidden,
                const std::function<void(const TRecovered&)>& report)
{
    if (at.Where == TFolder::Unreachable) Keep(folder, hidden, at.Err, QStringLiteral("its folder cannot be opened"), report);
    else if (at.Where == TFolder::Elsewhere)
        Keep(folder, hidden, ENODEV,
             QStringLiteral("another file system than the recorded one is at its folder's path (a disk not plugged in?)"),
             report);
    else if (at.Where == TFolder::OtherVolume)
        Keep(folder, hidden, ENODEV,
             at.Volume.isEmpty()
                 ? QStringLiteral("the volume at its folder's path cannot be told from another now")
                 : QStringLiteral("another volume than the recorded one is at its folder's path (a disk not plugged in?)"),
             report);
    else return false;
    return true;
}

bool IsFileOrLink(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode); }

bool HasStamp(int dir, const QByteArray& name, const TIdentity& file)
{
    struct stat st {};
    return ::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IsFileOrLink(st) && file.SameStamp(st);
}

// Whether name is another name of the entry at hidden, both looked up now on the same mount.
bool SecondName(int dir, const QByteArray& name, const QByteArray& hidden, const struct stat& entry)
{
    // A name that differs in case only finds the entry itself where case is ignored.
    if (name.isEmpty() || FileNameFromBytes(name).compare(FileNameFromBytes(hidden), Qt::CaseInsensitive) == 0)
        return false;
    struct stat st {};
    return ::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == entry.st_dev &&
           st.st_ino == entry.st_ino;
}

// A deletion killed between its private rename and the removal: the checked file goes, any
// other file is left; a rename's file gets its old name back, or its new one, or a rename that
// had linked the file under its new name only lacked the removal of the private one; a start
// killed while linking a file back under a name only lacked the same. Where the folder is not
// proved the one recorded, a deletion's file too is only given its name back; where inode
// numbers do not hold across mounts, the size and write time say whether it is the job's file.
TRecordFate RecoverMovedAside(const QList<QByteArray>& f, const std::function<void(const TRecovered&)>& report,
                              bool& understood)
{
    const bool finish = f[0] == "delete";
    // And the file system's kind, then its volume, where recorded.
    const qsizetype fields = finish ? 11 : 12;
    TIdentity file;
    QByteArray folder, name, hidden, to, volume;
    uint64_t type = 0;
    understood = f.size() >= fields && f.size() <= fields + 2 && Base64Field(f[3], folder) &&
                 Base64Field(f[4], name) && Base64Field(f[5], hidden) && TIdentity::Parse(f, 6, file) &&
                 (finish || Base64Field(f[11], to)) && (f.size() == fields || NumberField(f[fields], type)) &&
                 (f.size() < fields + 2 || VolumeOfField(f[fields + 1], volume)) &&
                 folder.startsWith('/') && IsPlainName(name) && IsOwnName(hidden, finish ? kDeletePrefix : kRenamePrefix) &&
                 (finish || IsPlainName(to));
    if (!understood) return TRecordFate::Done;
    const TFolderAt at = OpenFolder(folder, f, type, volume);
    if (KeptForNow(at, folder, hidden, report)) return TRecordFate::Keep;
    const int dir = at.Dir.Get();
    const bool same = at.Where == TFolder::Same;
    struct stat left {};
    if (::fstatat(dir, hidden.constData(), &left, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return Keep(folder, hidden, errno, QStringLiteral("it cannot be looked up"), report);
        // Never renamed, or already gone; after a remount a rename's file must be here under a name.
        if (same || finish || HasStamp(dir, name, file) || HasStamp(dir, to, file)) return TRecordFate::Done;
        return Keep(folder, hidden, ENOENT, QStringLiteral("the file is in none of its names in the folder at that path"),
                    report);
    }
    if (!IsFileOrLink(left) || !(at.NumbersProve ? file.Matches(left) : file.SameStamp(left)))
        return Leave(folder, hidden, QStringLiteral("not the file the job moved aside"), report);
    int err = 0;
    if (SecondName(dir, name, hidden, left) || (!finish && SecondName(dir, to, hidden, left)) || (finish && same && file.Matches(left)))
        err = ::unlinkat(dir, hidden.constData(), 0) == 0 ? 0 : errno;
    else {
        err = RenameNoReplace(dir, hidden, dir, name);
        // Its old name taken again: the rename is finished instead.
        if (err == EEXIST && !finish) err = RenameNoReplace(dir, hidden, dir, to);
    }
    if (err == EEXIST) return Leave(folder, hidden, QStringLiteral("its names are taken"), report);
    if (err) return Keep(folder, hidden, err, QStringLiteral("it cannot be renamed"), report);
    report(Outcome(folder, hidden, 0));
    return TRecordFate::Done;
}

// Whether the bytes of the entry are all in the file at path, whose size and write time are
// `stamp` (to the nanosecond where `exact`): then removing the entry loses nothing.
bool BytesAreIn(int dir, const QByteArray& hidden, const struct stat& left, const QByteArray& path,
                const TIdentity& stamp, bool exact)
{
    TFd mine(::openat(dir, hidden.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    TFd theirs(::openat(dir, path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat a {}, b {};
    if (!mine.Valid() || !theirs.Valid() || ::fstat(mine.Get(), &a) != 0 || ::fstat(theirs.Get(), &b) != 0) return false;
    if (a.st_dev != left.st_dev || a.st_ino != left.st_ino || !S_ISREG(b.st_mode) || (a.st_dev == b.st_dev && a.st_ino == b.st_ino))
        return false;
    if (!stamp.SameStamp(b) || (exact && b.st_mtim.tv_nsec != stamp.WriteNsec) || a.st_size > b.st_size) return false;
    QByteArray x, y;
    for (off_t done = 0; done < a.st_size;) {
        const qsizetype chunk = qsizetype(std::min<off_t>(a.st_size - done, 1 << 20));
        if (!ReadAll(mine.Get(), x, chunk) || !ReadAll(theirs.Get(), y, chunk) || x.size() != chunk || x != y) return false;
        done += chunk;
    }
    return true;
}

// What a record says of a reservation of the target's name (the lines RenameOverReservation
// appends): bare "reserve" and "taken" come from earlier versions or a name found taken.
struct TReservation {
    bool Intended = false, Made = false, Taken = false;
    int64_t Sec = 0, Nsec = 0;
    uint64_t Uid = 0;
    TIdentity File;
};

// Reads one line of a reservation; false when it is none.
bool ReservationLine(const QByteArray& line, TReservation& r)
{
    const QList<QByteArray> f = line.split(' ');
    if (line == "reserve") return true;
    if (line == "taken") return r.Taken = true;
    if (f.size() == 4 && f[0] == "reserving") {
        bool ok[3] = {};
        r.Sec = f[1].toLongLong(&ok[0]);
        r.Nsec = f[2].toLongLong(&ok[1]);
        r.Uid = f[3].toULongLong(&ok[2]);
        return r.Intended = ok[0] && ok[1] && ok[2];
    }
    return f.size() == 6 && f[0] == "reserved" && (r.Made = TIdentity::Parse(f, 1, r.File));
}

// Removes the empty reservation a kill left at `name` between its making and the rename over it:
// the file recorded once made, or, where the job was killed before it could record it, an empty
// file of the job's user changed within two seconds of when the job said it would make it (the
// times of a file system may be coarser by that much, FAT's): one made later is another's.
// Anything else stays.
void RemoveReservation(int dir, const QByteArray& name, const TReservation& r, bool same)
{
    struct stat held {};
    if (r.Taken || (!r.Made && !r.Intended) || ::fstatat(dir, name.constData(), &held, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(held.st_mode) || held.st_size != 0 || held.st_nlink != 1)
        return;
    const bool ours = r.Made ? (same ? r.File.Matches(held)
                                     : r.File.SameStamp(held) && int64_t(held.st_mtim.tv_nsec) == r.File.WriteNsec)
                             : uint64_t(held.st_uid) == r.Uid && int64_t(held.st_ctim.tv_sec) >= r.Sec - 2 &&
                                   int64_t(held.st_ctim.tv_sec) <= r.Sec + 2;
    if (ours) ::unlinkat(dir, name.constData(), 0);
}

// A move within a volume without links nor rename flags killed between the reservation of its
// target's name and the rename over it: the reservation goes.
TRecordFate RecoverReservation(const QList<QByteArray>& f, const QList<QByteArray>& lines,
                               const std::function<void(const TRecovered&)>& report, bool& understood)
{
    QByteArray folder, name, volume;
    uint64_t type = 0;
    TReservation r;
    understood = f.size() == 7 && Base64Field(f[3], folder) && folder.startsWith('/') && Base64Field(f[4], name) &&
                 IsPlainName(name) && NumberField(f[5], type) && VolumeOfField(f[6], volume);
    for (qsizetype line = 1; understood && line < lines.size() - 1; ++line)
        understood = ReservationLine(lines[line], r);
    if (!understood) return TRecordFate::Done;
    const TFolderAt at = OpenFolder(folder, f, type, volume);
    if (KeptForNow(at, folder, name, report)) return TRecordFate::Keep;
    RemoveReservation(at.Dir.Get(), name, r, at.Where == TFolder::Same);
    return TRecordFate::Done;
}

// A copy killed before its bytes took the target's name: the partial file goes when it is the
// file the copy made, when it is still empty, when it is a second name of the file at the
// target's name, or when all its bytes are still in the file copied or at the target's name.
TRecordFate RecoverCopy(const QList<QByteArray>& f, const QList<QByteArray>& lines,
                        const std::function<void(const TRecovered&)>& report, bool& understood)
{
    QByteArray folder, hidden, source, target, volume;
    TIdentity copied, made;
    uint64_t type = 0;
    const QList<QByteArray> m = lines.size() > 2 ? lines[1].split(' ') : QList<QByteArray>();
    const bool known = m.size() == 6 && m[0] == "made" && TIdentity::Parse(m, 1, made);
    // Then what became of a reservation of the target's name for the rename.
    TReservation reserved;
    bool linesKnown = true;
    for (qsizetype line = known ? 2 : 1; line < lines.size() - 1; ++line)
        linesKnown = linesKnown && ReservationLine(lines[line], reserved);
    // The file copied, and the target's name and the file system's kind (then its volume), each
    // where recorded.
    const qsizetype n = f.size();
    const bool withSource = n == 9 || n == 11 || n == 12, withTarget = n == 7 || n == 8 || n == 11 || n == 12;
    const qsizetype tail = withSource ? 9 : 5; // the target's fields
    understood = (n == 5 || withSource || withTarget) && linesKnown && Base64Field(f[3], folder) &&
                 Base64Field(f[4], hidden) && folder.startsWith('/') && IsOwnName(hidden, kCopyPrefix);
    if (withSource) {
        understood = understood && Base64Field(f[5], source) && source.startsWith('/') &&
                     TIdentity::Parse({"0", "0", f[6], f[7], f[8]}, 0, copied);
    }
    if (withTarget) {
        understood = understood && Base64Field(f[tail], target) && IsPlainName(target) && NumberField(f[tail + 1], type) &&
                     (n == tail + 2 || VolumeOfField(f[tail + 2], volume));
    }
    if (!understood) return TRecordFate::Done;
    const TFolderAt at = OpenFolder(folder, f, type, volume);
    if (KeptForNow(at, folder, hidden, report)) return TRecordFate::Keep;
    const int dir = at.Dir.Get();
    struct stat left {};
    if (::fstatat(dir, hidden.constData(), &left, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return TRecordFate::Done;
        return Keep(folder, hidden, errno, QStringLiteral("it cannot be looked up"), report);
    }
    // An empty file there is the copy's own where the copy made it (known), or where the record
    // was written only once the name was free (with the target's name), or, for a record of an
    // earlier version without the target's name, where it is still write-only for its owner as
    // that version made it; removing it loses no byte.
    const bool single = left.st_nlink == 1;
    const bool empty = single && left.st_size == 0 &&
                       (known || withTarget || (left.st_mode & 07777) == S_IWUSR);
    const bool own = S_ISREG(left.st_mode) &&
                     ((at.Where == TFolder::Same && known && uint64_t(left.st_dev) == made.Device &&
                       uint64_t(left.st_ino) == made.Inode) ||
                      empty || (withTarget && SecondName(dir, target, hidden, left)) ||
                      (withSource && single && left.st_size > 0 && BytesAreIn(dir, hidden, left, source, copied, true)) ||
                      (withTarget && withSource && single && left.st_size > 0 &&
                       BytesAreIn(dir, hidden, left, target, copied, false)));
    if (!own) return Leave(folder, hidden, QStringLiteral("not provably the copy's own file"), report);
    const int err = ::unlinkat(dir, hidden.constData(), 0) == 0 ? 0 : errno;
    if (err) return Keep(folder, hidden, err, QStringLiteral("it cannot be removed"), report);
    // Killed between the reservation of the target's name and the rename over it: the empty
    // reservation goes too.
    if (withTarget) RemoveReservation(dir, target, reserved, at.Where == TFolder::Same);
    report(Outcome(folder, hidden, 0));
    return TRecordFate::Done;
}

// What a record says of the last info file a trashing was about to make: its name, when and by
// whom, then its identity once written, or that the name was taken.
struct TTrashInfoNote {
    QByteArray Name;
    int64_t Sec = 0;
    uint64_t Uid = 0;
    bool Made = false, Taken = false;
    TIdentity File;
};

bool TrashInfoNoteLine(const QByteArray& line, TTrashInfoNote& note)
{
    const QList<QByteArray> f = line.split(' ');
    if (line == "taken") return note.Taken = true;
    if (f.size() == 6 && f[0] == "written") return note.Made = TIdentity::Parse(f, 1, note.File);
    if (f.size() != 5 || f[0] != "info") return false;
    note = {};
    bool ok[3] = {};
    note.Sec = f[2].toLongLong(&ok[0]);
    f[3].toLongLong(&ok[1]);
    note.Uid = f[4].toULongLong(&ok[2]);
    return Base64Field(f[1], note.Name) && IsPlainName(note.Name) && note.Name.endsWith(".trashinfo") && ok[0] &&
           ok[1] && ok[2];
}

// Whether the info file at name of the open folder infoDir is the one the record notes: the one
// written, or where the job was killed before it could say so, an info file (or the start of one)
// of the job's user changed within two seconds of the note (file times may be that coarse).
bool IsNotedInfo(int infoDir, const TTrashInfoNote& note, bool same)
{
    struct stat held {};
    if (::fstatat(infoDir, note.Name.constData(), &held, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(held.st_mode) ||
        held.st_nlink != 1)
        return false;
    if (note.Made)
        return same ? note.File.Matches(held)
                    : note.File.SameStamp(held) && int64_t(held.st_mtim.tv_nsec) == note.File.WriteNsec;
    if (uint64_t(held.st_uid) != note.Uid || int64_t(held.st_ctim.tv_sec) < note.Sec - 2 ||
        int64_t(held.st_ctim.tv_sec) > note.Sec + 2)
        return false;
    TFd fd(::openat(infoDir, note.Name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    QByteArray text;
    const QByteArray head = "[Trash Info]\n";
    return fd.Valid() && ReadAll(fd.Get(), text, head.size()) && head.startsWith(text);
}

// A trashing killed between writing the info file and moving the file into the trash: the
// info file goes when it is the one the job wrote and the trash holds no file of its name.
TRecordFate RecoverTrashInfo(const QList<QByteArray>& f, const QList<QByteArray>& lines,
                             const std::function<void(const TRecovered&)>& report, bool& understood)
{
    QByteArray trash, volume;
    uint64_t type = 0;
    understood = f.size() == 6 && Base64Field(f[3], trash) && trash.startsWith('/') && NumberField(f[4], type) &&
                 VolumeOfField(f[5], volume);
    TTrashInfoNote note;
    for (qsizetype line = 1; understood && line < lines.size() - 1; ++line)
        understood = TrashInfoNoteLine(lines[line], note);
    if (!understood || note.Name.isEmpty() || note.Taken) return TRecordFate::Done;
    const TFolderAt at = OpenFolder(trash, f, type, volume);
    if (KeptForNow(at, trash, note.Name, report)) return TRecordFate::Keep;
    TFd info(::openat(at.Dir.Get(), "info", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    TFd files(::openat(at.Dir.Get(), "files", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const QByteArray name = note.Name.chopped(qsizetype(sizeof ".trashinfo") - 1);
    struct stat arrived {};
    if (!info.Valid() || !files.Valid() || ::fstatat(files.Get(), name.constData(), &arrived, AT_SYMLINK_NOFOLLOW) == 0 ||
        errno != ENOENT || !IsNotedInfo(info.Get(), note, at.Where == TFolder::Same))
        return TRecordFate::Done;
    const int err = ::unlinkat(info.Get(), note.Name.constData(), 0) == 0 ? 0 : errno;
    report(Outcome(trash + "/info", note.Name, err));
    return TRecordFate::Done;
}

} // namespace

void RecoverPrivateNames(const QString& folder, const std::function<void(const TRecovered&)>& report)
{
    RecoverRecordsKept(folder, kMaxRecordBytes, [&](const QString& path, const QByteArray& text) {
        const QList<QByteArray> lines = text.split('\n');
        const QList<QByteArray> first = lines[0].split(' ');
        bool understood = false;
        TRecordFate fate = TRecordFate::Done;
        if (text.size() <= kMaxRecordBytes && text.endsWith('\n')) {
            if ((first[0] == "delete" || first[0] == "rename") && lines.size() == 2)
                fate = RecoverMovedAside(first, report, understood);
            else if (first[0] == "copy")
                fate = RecoverCopy(first, lines, report, understood);
            else if (first[0] == "reserve")
                fate = RecoverReservation(first, lines, report, understood);
            else if (first[0] == "trash")
                fate = RecoverTrashInfo(first, lines, report, understood);
        }
        if (understood) return fate;
        // Nothing is done for a record not understood, nor for one that is no file (a symbolic
        // link, say): it is kept for a person, out of the way.
        const QString what = text.isEmpty() ? QStringLiteral("a record that is no file") : QStringLiteral("a record not understood");
        const QString aside = SetRecordAside(path);
        report({aside.isEmpty() ? path : aside, false, syserr::FromErrno(EBADMSG), false,
                aside.isEmpty() ? what + QStringLiteral(", kept for the next start")
                                : what + QStringLiteral(", set aside here for a person to read")});
        return aside.isEmpty() ? TRecordFate::Keep : TRecordFate::Done;
    });
}

QByteArray MoveAsideRecordText(bool finish, const struct stat& folder, const QByteArray& folderPath,
                               const QByteArray& name, const QByteArray& hidden, const struct stat& entry,
                               const QByteArray& to)
{
    return QByteArray(finish ? "delete " : "rename ") + FolderFields(folder, folderPath) + ' ' + name.toBase64() + ' ' +
           hidden.toBase64() + ' ' + TIdentity::Of(entry).Text() + (finish ? QByteArray() : ' ' + to.toBase64()) + ' ' +
           QByteArray::number(FileSystemType(folderPath)) + ' ' + VolumeField(folderPath) + '\n';
}

QByteArray CopyRecordText(const struct stat& folder, const QByteArray& folderPath, const QByteArray& hidden,
                          const QByteArray& sourcePath, const struct stat* source, const QByteArray& target)
{
    QByteArray text = "copy " + FolderFields(folder, folderPath) + ' ' + hidden.toBase64();
    if (source && sourcePath.startsWith('/')) {
        const TIdentity copied = TIdentity::Of(*source);
        text += ' ' + sourcePath.toBase64() + ' ' + QByteArray::number(qulonglong(copied.Size)) + ' ' +
                QByteArray::number(qlonglong(copied.WriteSec)) + ' ' + QByteArray::number(qlonglong(copied.WriteNsec));
    }
    if (!target.isEmpty())
        text += ' ' + target.toBase64() + ' ' + QByteArray::number(FileSystemType(folderPath)) + ' ' + VolumeField(folderPath);
    return text + '\n';
}

QByteArray ReserveRecordText(const struct stat& folder, const QByteArray& folderPath, const QByteArray& name)
{
    return "reserve " + FolderFields(folder, folderPath) + ' ' + name.toBase64() + ' ' +
           QByteArray::number(FileSystemType(folderPath)) + ' ' + VolumeField(folderPath) + '\n';
}

QByteArray CopyMadeLine(const struct stat& made) { return "made " + TIdentity::Of(made).Text() + '\n'; }

QByteArray TrashRecordText(const struct stat& trash, const QByteArray& trashPath)
{
    return "trash " + FolderFields(trash, trashPath) + ' ' + QByteArray::number(FileSystemType(trashPath)) + ' ' +
           VolumeField(trashPath) + '\n';
}

QByteArray TrashInfoLine(const QByteArray& infoName)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return "info " + infoName.toBase64() + ' ' + QByteArray::number(qlonglong(now.tv_sec)) + ' ' +
           QByteArray::number(qlonglong(now.tv_nsec)) + ' ' + QByteArray::number(qulonglong(::geteuid())) + '\n';
}

QByteArray TrashInfoMadeLine(const struct stat* made)
{
    return made ? "written " + TIdentity::Of(*made).Text() + '\n' : QByteArray("taken\n");
}

} // namespace privnames

#include "platform/PrivateNames.h"

#include "platform/FileName.h"
#include "platform/SysError.h"

#include <QDir>
#include <QFileInfo>
#include <QList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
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

} // namespace

int RenameNoReplace(int fromDir, const QByteArray& from, int toDir, const QByteArray& to)
{
    if (::renameat2(fromDir, from.constData(), toDir, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (!FlagRefused(errno)) return errno;
    // A link refuses a taken name in one step, as the flag would.
    if (::linkat(fromDir, from.constData(), toDir, to.constData(), 0) == 0) {
        ::unlinkat(fromDir, from.constData(), 0);
        return 0;
    }
    if (errno == EEXIST || (errno != EPERM && errno != EOPNOTSUPP)) return errno;
    // A folder, or no links here: look, then rename.
    struct stat st {};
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
    if (!QDir().mkpath(folder)) return syserr::FromErrno(errno ? errno : EACCES);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = FreshName("");
        const QByteArray hidden = dir + "/." + name, path = dir + '/' + name + ".txt";
        TFd fd(::open(hidden.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_APPEND, 0600));
        if (!fd.Valid()) {
            if (errno == EEXIST) continue;
            return syserr::FromErrno(errno);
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

void RecoverRecordsKept(const QString& folder, qsizetype maxBytes,
                        const std::function<TRecordFate(const QString& path, const QByteArray& text)>& recover)
{
    const QDir dir(folder);
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        const QString path = dir.filePath(entry);
        const QByteArray bytes = FileNameToBytes(path);
        TFd fd(::open(bytes.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat st {};
        if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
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

void RecoverRecords(const QString& folder, const std::function<void(const QString& path, const QByteArray& text)>& recover)
{
    RecoverRecordsKept(folder, std::numeric_limits<qsizetype>::max() - 1, [&](const QString& path, const QByteArray& text) {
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

QByteArray FolderFields(const struct stat& folder, const QByteArray& folderPath)
{
    return QByteArray::number(qulonglong(folder.st_dev)) + ' ' + QByteArray::number(qulonglong(folder.st_ino)) + ' ' +
           folderPath.toBase64();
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

// The folder a record names, by its path: Same (proved by device and inode), Other (a folder is
// at that path, maybe the same after a remount), or Unreachable (err says why).
enum class TFolder { Same, Other, Unreachable };
TFolder OpenFolder(const QByteArray& path, const QList<QByteArray>& f, TFd& dir, int& err)
{
    uint64_t device = 0, inode = 0;
    if (!NumberField(f[1], device) || !NumberField(f[2], inode)) device = inode = 0;
    err = OpenRecordedFolder(path, device, inode, dir);
    return err == 0 ? TFolder::Same : err == ESTALE ? TFolder::Other : TFolder::Unreachable;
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

bool IsFileOrLink(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode); }

bool HasStamp(int dir, const QByteArray& name, const TIdentity& file)
{
    struct stat st {};
    return ::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IsFileOrLink(st) && file.SameStamp(st);
}

// A deletion killed between its private rename and the removal: the checked file goes, any
// other file is left; a rename's file gets its old name back, or its new one, or a rename that
// had linked the file under its new name only lacked the removal of the private one. Where the
// folder is not proved the one recorded, a deletion's file too is only given its name back.
TRecordFate RecoverMovedAside(const QList<QByteArray>& f, const std::function<void(const TRecovered&)>& report,
                              bool& understood)
{
    const bool finish = f[0] == "delete";
    TIdentity file;
    QByteArray folder, name, hidden, to;
    understood = f.size() == (finish ? 11 : 12) && Base64Field(f[3], folder) && Base64Field(f[4], name) &&
                 Base64Field(f[5], hidden) && TIdentity::Parse(f, 6, file) && (finish || Base64Field(f[11], to)) &&
                 folder.startsWith('/') && IsPlainName(name) && IsOwnName(hidden, finish ? kDeletePrefix : kRenamePrefix) &&
                 (finish || IsPlainName(to));
    if (!understood) return TRecordFate::Done;
    TFd dir;
    int err = 0;
    const TFolder where = OpenFolder(folder, f, dir, err);
    if (where == TFolder::Unreachable) return Keep(folder, hidden, err, QStringLiteral("its folder cannot be opened"), report);
    const bool same = where == TFolder::Same;
    struct stat left {};
    if (::fstatat(dir.Get(), hidden.constData(), &left, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return Keep(folder, hidden, errno, QStringLiteral("it cannot be looked up"), report);
        // Never renamed, or already gone; after a remount a rename's file must be here under a name.
        if (same || finish || HasStamp(dir.Get(), name, file) || HasStamp(dir.Get(), to, file)) return TRecordFate::Done;
        return Keep(folder, hidden, ENOENT, QStringLiteral("the file is in none of its names in the folder at that path"),
                    report);
    }
    if (!IsFileOrLink(left) || !(same ? file.Matches(left) : file.SameStamp(left)))
        return Leave(folder, hidden, QStringLiteral("not the file the job moved aside"), report);
    struct stat renamed {};
    const bool linked = !finish && ::fstatat(dir.Get(), to.constData(), &renamed, AT_SYMLINK_NOFOLLOW) == 0 &&
                        renamed.st_dev == left.st_dev && renamed.st_ino == left.st_ino;
    if (linked || (finish && same)) err = ::unlinkat(dir.Get(), hidden.constData(), 0) == 0 ? 0 : errno;
    else {
        err = RenameNoReplace(dir.Get(), hidden, dir.Get(), name);
        // Its old name taken again: the rename is finished instead.
        if (err == EEXIST && !finish) err = RenameNoReplace(dir.Get(), hidden, dir.Get(), to);
    }
    if (err == EEXIST) return Leave(folder, hidden, QStringLiteral("its names are taken"), report);
    if (err) return Keep(folder, hidden, err, QStringLiteral("it cannot be renamed"), report);
    report(Outcome(folder, hidden, 0));
    return TRecordFate::Done;
}

// Whether the bytes of the entry are all in the file at source, as the record saw it: then
// removing the entry loses nothing.
bool BytesAreIn(int dir, const QByteArray& hidden, const struct stat& left, const QByteArray& source,
                const TIdentity& copied)
{
    TFd mine(::openat(dir, hidden.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    TFd theirs(::open(source.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat a {}, b {};
    if (!mine.Valid() || !theirs.Valid() || ::fstat(mine.Get(), &a) != 0 || ::fstat(theirs.Get(), &b) != 0) return false;
    if (a.st_dev != left.st_dev || a.st_ino != left.st_ino || !S_ISREG(b.st_mode) || (a.st_dev == b.st_dev && a.st_ino == b.st_ino))
        return false;
    if (uint64_t(b.st_size) != copied.Size || b.st_mtim.tv_sec != copied.WriteSec || b.st_mtim.tv_nsec != copied.WriteNsec ||
        a.st_size > b.st_size)
        return false;
    QByteArray x, y;
    for (off_t done = 0; done < a.st_size;) {
        const qsizetype chunk = qsizetype(std::min<off_t>(a.st_size - done, 1 << 20));
        if (!ReadAll(mine.Get(), x, chunk) || !ReadAll(theirs.Get(), y, chunk) || x.size() != chunk || x != y) return false;
        done += chunk;
    }
    return true;
}

// A copy killed before its bytes took the target's name: the partial file goes when it is the
// file the copy made, or when all its bytes are still in the file copied.
TRecordFate RecoverCopy(const QList<QByteArray>& f, const QList<QByteArray>& lines,
                        const std::function<void(const TRecovered&)>& report, bool& understood)
{
    QByteArray folder, hidden, source;
    TIdentity copied, made;
    const QList<QByteArray> m = lines.size() == 3 ? lines[1].split(' ') : QList<QByteArray>();
    const bool known = m.size() == 6 && m[0] == "made" && TIdentity::Parse(m, 1, made);
    understood = (f.size() == 5 || f.size() == 9) && (lines.size() == 2 || known) && Base64Field(f[3], folder) &&
                 Base64Field(f[4], hidden) && folder.startsWith('/') && IsOwnName(hidden, kCopyPrefix);
    if (f.size() == 9) {
        understood = understood && Base64Field(f[5], source) && source.startsWith('/') &&
                     TIdentity::Parse({"0", "0", f[6], f[7], f[8]}, 0, copied);
    }
    if (!understood) return TRecordFate::Done;
    TFd dir;
    int err = 0;
    const TFolder where = OpenFolder(folder, f, dir, err);
    if (where == TFolder::Unreachable) return Keep(folder, hidden, err, QStringLiteral("its folder cannot be opened"), report);
    struct stat left {};
    if (::fstatat(dir.Get(), hidden.constData(), &left, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return TRecordFate::Done;
        return Keep(folder, hidden, errno, QStringLiteral("it cannot be looked up"), report);
    }
    // Known, it may also have the target's name already: removing the private one loses nothing.
    // Made but not yet recorded, it is empty and write-only for its owner, as a user's file is not.
    const bool own = S_ISREG(left.st_mode) &&
                     ((where == TFolder::Same && known && uint64_t(left.st_dev) == made.Device &&
                       uint64_t(left.st_ino) == made.Inode) ||
                      (!known && left.st_size == 0 && left.st_nlink == 1 && (left.st_mode & 07777) == S_IWUSR) ||
                      (!source.isEmpty() && left.st_size > 0 && left.st_nlink == 1 &&
                       BytesAreIn(dir.Get(), hidden, left, source, copied)));
    if (!own) return Leave(folder, hidden, QStringLiteral("not provably the copy's own file"), report);
    err = ::unlinkat(dir.Get(), hidden.constData(), 0) == 0 ? 0 : errno;
    if (err) return Keep(folder, hidden, err, QStringLiteral("it cannot be removed"), report);
    report(Outcome(folder, hidden, 0));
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
        }
        if (understood) return fate;
        // Nothing is done for a record not understood: it is kept for a person, out of the way.
        const QString aside = SetRecordAside(path);
        report({aside.isEmpty() ? path : aside, false, syserr::FromErrno(EBADMSG), false,
                aside.isEmpty() ? QStringLiteral("a record not understood, kept for the next start")
                                : QStringLiteral("a record not understood, set aside here for a person to read")});
        return aside.isEmpty() ? TRecordFate::Keep : TRecordFate::Done;
    });
}

QByteArray MoveAsideRecordText(bool finish, const struct stat& folder, const QByteArray& folderPath,
                               const QByteArray& name, const QByteArray& hidden, const struct stat& entry,
                               const QByteArray& to)
{
    return QByteArray(finish ? "delete " : "rename ") + FolderFields(folder, folderPath) + ' ' + name.toBase64() + ' ' +
           hidden.toBase64() + ' ' + TIdentity::Of(entry).Text() + (finish ? QByteArray() : ' ' + to.toBase64()) + '\n';
}

QByteArray CopyRecordText(const struct stat& folder, const QByteArray& folderPath, const QByteArray& hidden,
                          const QByteArray& sourcePath, const struct stat* source)
{
    QByteArray text = "copy " + FolderFields(folder, folderPath) + ' ' + hidden.toBase64();
    if (source && sourcePath.startsWith('/')) {
        const TIdentity copied = TIdentity::Of(*source);
        text += ' ' + sourcePath.toBase64() + ' ' + QByteArray::number(qulonglong(copied.Size)) + ' ' +
                QByteArray::number(qlonglong(copied.WriteSec)) + ' ' + QByteArray::number(qlonglong(copied.WriteNsec));
    }
    return text + '\n';
}

QByteArray CopyMadeLine(const struct stat& made) { return "made " + TIdentity::Of(made).Text() + '\n'; }

} // namespace privnames

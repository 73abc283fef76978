#include "platform/PrivateNames.h"

#include "platform/FileName.h"
#include "platform/SysError.h"

#include <QDir>
#include <QList>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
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

bool ReadAll(int fd, QByteArray& text)
{
    text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buffer, n);
    }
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
    if (!QDir().mkpath(folder)) return errno ? errno : EACCES;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = FreshName("");
        const QByteArray hidden = dir + "/." + name, path = dir + '/' + name + ".txt";
        TFd fd(::open(hidden.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_APPEND, 0600));
        if (!fd.Valid()) {
            if (errno == EEXIST) continue;
            return errno;
        }
        int err = ::flock(fd.Get(), LOCK_EX) == 0 ? 0 : errno;
        if (!err) err = WriteAll(fd.Get(), text);
        // Only a whole record takes its name.
        if (!err) err = RenameNoReplace(AT_FDCWD, hidden, AT_FDCWD, path);
        if (err) {
            ::unlink(hidden.constData());
            if (err == EEXIST || err == ENOENT) continue;
            return err;
        }
        mFd = std::move(fd);
        mPath = path;
        return 0;
    }
    return EEXIST;
}

int TRecord::Append(const QByteArray& line) { return mFd.Valid() ? WriteAll(mFd.Get(), line) : EBADF; }

void TRecord::Remove()
{
    if (!mFd.Valid()) return;
    // Removed while still locked: no other process acts on it in between.
    ::unlink(mPath.constData());
    mFd.Reset();
    mPath.clear();
}

void RecoverRecords(const QString& folder, const std::function<void(const QString& path, const QByteArray& text)>& recover)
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
        if (!entry.startsWith(QLatin1Char('.')) && ReadAll(fd.Get(), text)) recover(path, text);
        ::unlink(bytes.constData());
    }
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
    if (uint64_t(st.st_dev) != device || uint64_t(st.st_ino) != inode) return ESTALE;
    out = std::move(dir);
    return 0;
}

namespace {

QByteArray FolderFields(const struct stat& folder, const QByteArray& folderPath)
{
    return QByteArray::number(qulonglong(folder.st_dev)) + ' ' + QByteArray::number(qulonglong(folder.st_ino)) + ' ' +
           folderPath.toBase64();
}

bool IsPlainName(const QByteArray& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

// A deletion killed between its private rename and the removal: the checked file goes, any
// other file gets its name back, as a renamed file does.
void RecoverMovedAside(const QList<QByteArray>& f, const std::function<void(const TRecovered&)>& report)
{
    const bool finish = f[0] == "delete";
    TIdentity file;
    if (f.size() != (finish ? 11 : 12) || !TIdentity::Parse(f, 6, file)) return;
    const QByteArray to = finish ? QByteArray() : QByteArray::fromBase64(f[11]);
    const QByteArray folder = QByteArray::fromBase64(f[3]), name = QByteArray::fromBase64(f[4]),
                     hidden = QByteArray::fromBase64(f[5]);
    if (!IsPlainName(name) || !IsOwnName(hidden, finish ? kDeletePrefix : kRenamePrefix)) return;
    TFd dir;
    struct stat left {};
    if (OpenRecordedFolder(folder, f[1].toULongLong(), f[2].toULongLong(), dir) != 0 ||
        ::fstatat(dir.Get(), hidden.constData(), &left, AT_SYMLINK_NOFOLLOW) != 0)
        return; // never renamed, or already gone
    TRecovered done{FileNameFromBytes(folder + '/' + hidden), true, 0};
    int err = 0;
    struct stat renamed {};
    // A rename that had linked the file under its new name only lacked the removal of the private one.
    const bool linked = !finish && IsPlainName(to) && ::fstatat(dir.Get(), to.constData(), &renamed, AT_SYMLINK_NOFOLLOW) == 0 &&
                        renamed.st_dev == left.st_dev && renamed.st_ino == left.st_ino;
    if ((finish || linked) && file.Matches(left)) err = ::unlinkat(dir.Get(), hidden.constData(), 0) == 0 ? 0 : errno;
    else err = RenameNoReplace(dir.Get(), hidden, dir.Get(), name);
    done.Done = err == 0;
    done.Code = syserr::FromErrno(err);
    report(done);
}

// A copy killed before its bytes took the target's name: the partial file goes, when it is
// the file the copy made (or, made but not yet recorded, still empty).
void RecoverCopy(const QList<QByteArray>& f, const QList<QByteArray>& lines,
                 const std::function<void(const TRecovered&)>& report)
{
    if (f.size() != 5) return;
    const QByteArray folder = QByteArray::fromBase64(f[3]), hidden = QByteArray::fromBase64(f[4]);
    if (!IsOwnName(hidden, kCopyPrefix)) return;
    TFd dir;
    struct stat left {};
    if (OpenRecordedFolder(folder, f[1].toULongLong(), f[2].toULongLong(), dir) != 0 ||
        ::fstatat(dir.Get(), hidden.constData(), &left, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    TIdentity made;
    const QList<QByteArray> m = lines.size() > 1 ? lines[1].split(' ') : QList<QByteArray>();
    const bool known = m.size() == 6 && m[0] == "made" && TIdentity::Parse(m, 1, made);
    // Known, it may also have the target's name already: removing the private one loses nothing.
    const bool own = S_ISREG(left.st_mode) &&
                     (known ? uint64_t(left.st_dev) == made.Device && uint64_t(left.st_ino) == made.Inode
                            : left.st_nlink == 1 && left.st_size == 0);
    TRecovered done{FileNameFromBytes(folder + '/' + hidden), false, syserr::kChangedSinceSearch};
    if (own) {
        const int err = ::unlinkat(dir.Get(), hidden.constData(), 0) == 0 ? 0 : errno;
        done.Done = err == 0;
        done.Code = syserr::FromErrno(err);
    }
    report(done);
}

} // namespace

void RecoverPrivateNames(const QString& folder, const std::function<void(const TRecovered&)>& report)
{
    RecoverRecords(folder, [&](const QString&, const QByteArray& text) {
        const QList<QByteArray> lines = text.split('\n');
        const QList<QByteArray> first = lines[0].split(' ');
        if (first[0] == "delete" || first[0] == "rename") RecoverMovedAside(first, report);
        else if (first[0] == "copy") RecoverCopy(first, lines, report);
    });
}

QByteArray MoveAsideRecordText(bool finish, const struct stat& folder, const QByteArray& folderPath,
                               const QByteArray& name, const QByteArray& hidden, const struct stat& entry,
                               const QByteArray& to)
{
    return QByteArray(finish ? "delete " : "rename ") + FolderFields(folder, folderPath) + ' ' + name.toBase64() + ' ' +
           hidden.toBase64() + ' ' + TIdentity::Of(entry).Text() + (finish ? QByteArray() : ' ' + to.toBase64()) + '\n';
}

QByteArray CopyRecordText(const struct stat& folder, const QByteArray& folderPath, const QByteArray& hidden)
{
    return "copy " + FolderFields(folder, folderPath) + ' ' + hidden.toBase64() + '\n';
}

QByteArray CopyMadeLine(const struct stat& made) { return "made " + TIdentity::Of(made).Text() + '\n'; }

} // namespace privnames

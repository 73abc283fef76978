/*
 * Finds a folder private to the user, then turns a path into a held lock through open and a
 * non-blocking flock. The two functions share no state, and neither throws a failure of its own:
 * an empty path or a State other than Taken tells the caller.
 */
#include "platform/NamedLock.h"

#include "platform/FileName.h"
#include "platform/Folders.h"
#include "platform/SysError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString TempRoot()
{
    const QString value = qEnvironmentVariable("TMPDIR");
    // A relative TMPDIR is passed over: it would name another folder for each working directory,
    // and processes would miss each other's locks.
    return !value.isEmpty() && value.startsWith(QLatin1Char('/')) ? value : QStringLiteral("/tmp");
}

} // namespace

QString GetRuntimeDir(int32_t* error)
{
    if (error) *error = 0;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.startsWith(QLatin1Char('/'))) {
        struct stat st {};
        const QByteArray bytes = FileNameToBytes(runtime);
        // Only the user's own folder: a shared one would let others hold our locks.
        if (stat(bytes.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
            (st.st_mode & 077) == 0)
            return runtime;
    }
    // User 1000 without TMPDIR gets /tmp/sorvane-runtime-1000.
    const QString own = TempRoot() + QStringLiteral("/sorvane-runtime-") + QString::number(geteuid());
    const QByteArray bytes = FileNameToBytes(own);
    // EEXIST is normal from the second run on, but says nothing of who made the entry, hence the
    // check below.
    if (mkdir(bytes.constData(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = syserr::GetLastError();
        return QString();
    }
    const int32_t err = CheckPrivateFolder(bytes);
    if (err != 0) {
        if (error) *error = err;
        return QString();
    }
    return own;
}

TNamedLock TakeNamedLock(const QString& path)
{
    TNamedLock lock;
    const int fd = open(FileNameToBytes(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        lock.Error = syserr::GetLastError();
        return lock;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept before close, which may overwrite errno.
        const int e = errno;
        close(fd);
        if (e == EWOULDBLOCK) {
            lock.State = TLockState::HeldElsewhere;
        } else {
            lock.Error = syserr::FromErrno(e);
        }
        return lock;
    }
    lock.State = TLockState::Taken;
    lock.Descriptor = fd;
    return lock;
}

/*
 * Both overloads end in one sequence: write a temporary file, set its mode, sync, close, call the
 * hook, rename. The first error is kept and skips the later steps except the close, and the
 * temporary file is then removed.
 */
#include "platform/ReplaceFile.h"

#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/SysError.h"
#include "platform/WriteAll.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int32_t ReplaceFileAtomically(const QString& path, const QByteArray& bytes, const TReplaceFileOptions& options)
{
    return ReplaceFileAtomically(path, [&bytes](int fd) { return WriteAll(fd, bytes); }, options);
}

int32_t ReplaceFileAtomically(const QString& path, const TContentWriter& write, const TReplaceFileOptions& options)
{
    const QByteArray target = FileNameToBytes(path);
    // Without a slash the index is -1, so the whole path is the name and the folder stays empty;
    // "a/b" gives "a/" and "b". A path ending in a slash has no name and is refused.
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray name = target.mid(slash + 1);
    if (name.isEmpty()) return syserr::kInvalidName;
    const QByteArray folder = target.left(slash + 1);
    // The temporary name stays within the folder's name limit: a name near it is cut short.
    const long limit = ::pathconf(folder.isEmpty() ? "." : folder.constData(), _PC_NAME_MAX);
    constexpr qsizetype kAdded = 8; // the leading dot and ".XXXXXX"
    // With a limit of 255, room is 247: a 250-byte name is cut to 247, and the dot and suffix
    // bring it to exactly 255.
    const qsizetype room = (limit > 0 ? qsizetype(limit) : qsizetype(NAME_MAX)) - kAdded;
    QByteArray temp = folder + '.' + name.left(std::max<qsizetype>(room, 1)) + ".XXXXXX";

    // Fills in the X's within temp itself, so temp names the real file from here on.
    TFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.Valid()) return syserr::GetLastError();
    int32_t error = 0;
    try {
        error = write(fd.Get());
    } catch (...) {
        // The writer gave up mid-way: the target stays as it was, as after a failed write.
        ::unlink(temp.constData());
        throw;
    }
    if (error == 0 && ::fchmod(fd.Get(), options.Mode) != 0) error = syserr::GetLastError();
    if (error == 0 && ::fsync(fd.Get()) != 0) error = syserr::GetLastError();
    // Closed even after an error, and released first so that fd does not close it again. A close
    // can report a late write failure, which must stop the rename.
    if (::close(fd.Release()) != 0 && error == 0) error = syserr::GetLastError();
    if (error == 0 && options.BeforeRename && !options.BeforeRename(FileNameFromBytes(temp)))
        return syserr::kCancelled;
    if (error == 0 && ::rename(temp.constData(), target.constData()) != 0) error = syserr::GetLastError();
    if (error != 0) ::unlink(temp.constData());
    return error;
}

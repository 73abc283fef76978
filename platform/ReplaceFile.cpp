#include "platform/ReplaceFile.h"

#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/SysError.h"
#include "platform/WriteAll.h"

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
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray name = target.mid(slash + 1);
    if (name.isEmpty()) return syserr::kInvalidName;
    QByteArray temp = target.left(slash + 1) + '.' + name + ".XXXXXX";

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
    if (::close(fd.Release()) != 0 && error == 0) error = syserr::GetLastError();
    if (error == 0 && options.BeforeRename && !options.BeforeRename(FileNameFromBytes(temp)))
        return syserr::kCancelled;
    if (error == 0 && ::rename(temp.constData(), target.constData()) != 0) error = syserr::GetLastError();
    if (error != 0) ::unlink(temp.constData());
    return error;
}

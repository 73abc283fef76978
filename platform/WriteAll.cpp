/*
 * Advances through the buffer by however much each ::write took, so 10 bytes with 4 taken leave 6
 * for the next pass.
 */
#include "platform/WriteAll.h"

#include "platform/SysError.h"

#include <cerrno>
#include <unistd.h>

int32_t WriteAll(int fd, const void* data, size_t size)
{
    const auto* at = static_cast<const char*>(data);
    // A size of 0 makes no system call and gives kSuccess.
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return syserr::GetLastError();
        if (n == 0) return syserr::kDiskFull;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return syserr::kSuccess;
}

int32_t WriteAll(int fd, const QByteArray& bytes)
{
    return WriteAll(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
}

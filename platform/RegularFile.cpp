/*
 * Loads a file through one descriptor, so the type check and the reads concern the same file even
 * if the path is replaced meanwhile. Content beyond the limit is cut off and still reported as
 * success.
 */
#include "platform/RegularFile.h"

#include "platform/FileName.h"
#include "platform/SysError.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int32_t ReadRegularFile(const QString& path, qsizetype maxBytes, QByteArray& content)
{
    content.clear();
    const int fd = ::open(FileNameToBytes(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return syserr::GetLastError();
    struct stat st {};
    int32_t error = syserr::kSuccess;
    if (::fstat(fd, &st) != 0) error = syserr::GetLastError();
    else if (!S_ISREG(st.st_mode)) error = syserr::kAccessDenied;
    if (error == syserr::kSuccess) {
        // Sized from the file, grown should it grow meanwhile.
        const qsizetype limit = maxBytes > 0 ? maxBytes : 0;
        // The spare byte leaves room for the read that returns 0: a 100-byte file gets 101 bytes
        // and needs no growth. Files in /proc may report size 0, hence the 4096.
        content.resize(std::min<qsizetype>(limit, st.st_size > 0 ? st.st_size + 1 : 4096));
        qsizetype got = 0;
        for (;;) {
            if (got == content.size()) {
                if (got >= limit) break;
                // Never doubles zero: an empty buffer means a limit of 0, which has left the loop
                // above.
                content.resize(std::min<qsizetype>(limit, got * 2));
            }
            const ssize_t n = ::read(fd, content.data() + got, static_cast<size_t>(content.size() - got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = syserr::GetLastError();
                break;
            }
            if (n == 0) break;
            got += n;
        }
        content.truncate(error == syserr::kSuccess ? got : 0);
    }
    ::close(fd);
    return error;
}

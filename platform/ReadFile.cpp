/*
 * Opens regular files and reads them in chunks, to keep the bytes, to prove them readable or to
 * compare two files. The path functions open through OpenRegularFile, and all reading ends in
 * ReadAllFrom, which returns fewer bytes than its limit only at the end of the file. The callers'
 * loops rest on that rule to tell the end from a full chunk. A stop flag is looked at between
 * chunks, never within one.
 */
#include "platform/ReadFile.h"

#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/ReadPause.h"
#include "platform/SysError.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kChunk = 65536;

} // namespace

int32_t ReadAllFrom(int fd, QByteArray& out, qsizetype limit)
{
    out.clear();
    while (out.size() < limit) {
        // Grows by chunks, not by the size the file claims.
        const qsizetype want = std::min(kChunk, limit - out.size());
        const qsizetype at = out.size();
        // Room doubles: growing by a chunk at a time would copy a large file over and over.
        if (at + want > out.capacity()) out.reserve(std::max(at + want, 2 * out.capacity()));
        out.resize(at + want);
        const ssize_t n = ::read(fd, out.data() + at, static_cast<size_t>(want));
        if (n < 0 && errno == EINTR) {
            // Drops the room made for this read, or its unread bytes would count as content in the
            // next round.
            out.truncate(at);
            continue;
        }
        if (n < 0) {
            const int32_t error = syserr::GetLastError();
            out.clear();
            return error;
        }
        out.truncate(at + n);
        if (n == 0) break;
    }
    return syserr::kSuccess;
}

int32_t OpenRegularFile(const QString& path, TFd& fd, TFollowLinks follow)
{
    // O_NONBLOCK keeps the open from waiting for a pipe's writer, and O_NOCTTY keeps a terminal
    // from becoming the process's controlling one.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow == TFollowLinks::No ? O_NOFOLLOW : 0);
    fd.Reset(::open(FileNameToBytes(path).constData(), flags));
    if (!fd.Valid()) return syserr::GetLastError();
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return syserr::GetLastError();
    if (!S_ISREG(st.st_mode)) return syserr::kAccessDenied;
    return syserr::kSuccess;
}

int32_t ReadWholeFile(const QString& path, QByteArray& out, qsizetype limit, TFollowLinks follow)
{
    out.clear();
    TFd fd;
    if (const int32_t code = OpenRegularFile(path, fd, follow)) return code;
    return ReadAllFrom(fd.Get(), out, limit);
}

int32_t ReadThrough(const QString& path, const std::atomic<uint8_t>* stop)
{
    TFd fd;
    if (const int32_t code = OpenRegularFile(path, fd)) return code;
    QByteArray chunk;
    do {
        if (const int32_t code = ReadAllFrom(fd.Get(), chunk, kChunk)) return code;
        // A stop gives the same 0 as a full read, so the caller must look at its flag to tell them
        // apart.
        if (stop && stop->load(std::memory_order_relaxed) != 0) return syserr::kSuccess;
    } while (chunk.size() == kChunk);
    return syserr::kSuccess;
}

TByteComparison CompareBytesFrom(int fdA, int fdB, uint64_t size, const std::atomic<uint8_t>* stop)
{
    TByteComparison result;
    constexpr qsizetype kCompareChunk = qsizetype(1) << 20;
    QByteArray chunkA, chunkB;
    for (uint64_t done = 0;;) {
        // One byte past the size must be the end of both.
        const qsizetype want = qsizetype(std::min<uint64_t>(kCompareChunk, size - done + 1));
        if ((result.Error = ReadAllFrom(fdA, chunkA, want)) != 0) {
            result.FailedFile = 0;
            return result;
        }
        if ((result.Error = ReadAllFrom(fdB, chunkB, want)) != 0) {
            result.FailedFile = 1;
            return result;
        }
        if (chunkA != chunkB) return result;
        done += uint64_t(chunkA.size());
        // Must come before the next round, where size - done would wrap around.
        if (done > size) return result;
        if (chunkA.size() < want) {
            result.Same = done == size;
            return result;
        }
        ReadPausePoint();
        if (stop && stop->load(std::memory_order_relaxed) != 0) return result;
    }
}

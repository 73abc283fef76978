#pragma once
// Reads a file into memory from its start. Sizes are not trusted: the kernel's own files
// (/proc, /sys) say they are empty and are still read to their end, and a file that grows or
// shrinks while it is read gives what was there. The open never blocks on a named pipe.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <limits>

constexpr qsizetype kReadNoLimit = std::numeric_limits<qsizetype>::max();

enum class TFollowLinks { No, Yes };

class TFd;

// Opens a regular file to read, never blocking on a named pipe or a device: what is checked is
// the opened descriptor, so nothing can take the name's place in between. Anything but a
// regular file is refused with kAccessDenied; TFollowLinks::No refuses a final link too.
// 0 or a system error code.
int32_t OpenRegularFile(const QString& path, TFd& fd, TFollowLinks follow = TFollowLinks::Yes);

// Reads until the end of the file or until `limit` bytes are in, whichever comes first: a
// caller that allows n bytes asks for n + 1 to see that a file is longer. Anything but a
// regular file is refused with kAccessDenied; TFollowLinks::No refuses a final link too.
// 0 or a system error code; `out` holds what was read, empty after a failure.
int32_t ReadWholeFile(const QString& path, QByteArray& out, qsizetype limit = kReadNoLimit,
                      TFollowLinks follow = TFollowLinks::Yes);

// Reads the file to its end and keeps nothing, as a check that the disk yields every byte of
// it; a set stop flag ends it early with 0. 0 or the system error code of what failed.
int32_t ReadThrough(const QString& path, const std::atomic<uint8_t>* stop = nullptr);

// The same from an open descriptor, from its current position.
int32_t ReadAllFrom(int fd, QByteArray& out, qsizetype limit = kReadNoLimit);

// The comparison of two files byte for byte, read side by side from their current positions.
struct TByteComparison {
    int32_t Error = 0;  // the system error code of a read that failed, else 0
    int FailedFile = -1; // 0 or 1: which file's read failed
    bool Same = false;   // both hold exactly `size` bytes, the same ones
};
// Whether both files hold the same `size` bytes and end there; a set stop flag ends it early
// with Same false.
TByteComparison CompareBytesFrom(int fdA, int fdB, uint64_t size, const std::atomic<uint8_t>* stop = nullptr);

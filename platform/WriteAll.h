#pragma once
// Writes every byte to a descriptor: a write may take only part of what it is given, and a
// signal may interrupt it, so the rest goes out until all is written or the system refuses.
#include <QByteArray>

#include <cstddef>
#include <cstdint>

// 0, or the system error code of the write that failed (errno is left as it set it); a write
// that takes nothing gives kDiskFull.
int32_t WriteAll(int fd, const void* data, size_t size);
int32_t WriteAll(int fd, const QByteArray& bytes);

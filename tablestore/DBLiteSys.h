#pragma once
// The system calls of the table store, reached through one replaceable table so that a test
// can make any one of them fail (a full disk at the Nth allocation, a refused lock, a failed
// mapping) and check what the store leaves behind. Each entry has the system's own signature
// and error convention. The table is process-wide and is only replaced while no table is in use.
#include <sys/stat.h>
#include <sys/types.h>

struct TDBLiteSysCalls {
    int (*Open)(const char* path, int flags, mode_t mode);
    int (*Close)(int fd);
    int (*Fstat)(int fd, struct stat* st);
    int (*Stat)(const char* path, struct stat* st);
    int (*Flock)(int fd, int operation);
    int (*Fallocate)(int fd, off_t offset, off_t length); // posix_fallocate: returns the error
    int (*Ftruncate)(int fd, off_t length);
    void* (*Mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
    int (*Munmap)(void* address, size_t length);
    int (*Unlink)(const char* path);
    // The copy of a whole file for the backup and its recovery: 0 or the error.
    int (*CopyFile)(const char* from, const char* to, bool overwrite);
    // The compaction reads the table's rows view by view and writes them into a new file,
    // which is synced and renamed over the table's, the folder synced.
    ssize_t (*Pread)(int fd, void* buffer, size_t count, off_t offset);
    ssize_t (*Pwrite)(int fd, const void* buffer, size_t count, off_t offset);
    int (*Fsync)(int fd);
    int (*Renameat)(int fromFolder, const char* from, int toFolder, const char* to);
};

// The table in use; starts as the system's own calls.
TDBLiteSysCalls& DBLiteSys();
// The system's own calls, to restore or to forward to.
const TDBLiteSysCalls& DBLiteSysDefault();

/*
 * Keeps a constant set of the real calls and a mutable copy of it, in which single entries can be
 * replaced.
 */
#include "tablestore/DBLiteSys.h"

#include "foundation/LibGenFsUtil.h"

#include <QByteArray>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int SysOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int SysCopyFile(const char* from, const char* to, bool overwrite)
{
    return fsutil::CopyRegularFile(QByteArray(from), QByteArray(to), overwrite);
}

// The order must follow the struct's fields: swapping two entries of one signature, such as Close
// and Fsync, would still compile.
const TDBLiteSysCalls kDefault = {
    SysOpen,   ::close,     ::fstat, ::stat,   ::flock, ::posix_fallocate,
    ::ftruncate, ::mmap, ::munmap, ::unlink, SysCopyFile, ::pread, ::pwrite, ::fsync, ::renameat,
};

TDBLiteSysCalls gCurrent = kDefault;

} // namespace

TDBLiteSysCalls& DBLiteSys() { return gCurrent; }

const TDBLiteSysCalls& DBLiteSysDefault() { return kDefault; }

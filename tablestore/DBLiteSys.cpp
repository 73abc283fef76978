#include "tablestore/DBLiteSys.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int SysOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

const TDBLiteSysCalls kDefault = {
    SysOpen,   ::close,     ::fstat, ::stat,   ::flock, ::posix_fallocate,
    ::ftruncate, ::mmap, ::munmap, ::unlink,
};

TDBLiteSysCalls gCurrent = kDefault;

} // namespace

TDBLiteSysCalls& DBLiteSys() { return gCurrent; }

const TDBLiteSysCalls& DBLiteSysDefault() { return kDefault; }

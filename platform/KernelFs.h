#pragma once
// The kernel's own file systems: its tables of processes, devices and controls (proc, sysfs,
// devtmpfs, cgroups, tracing ...). They hold no files of the user's; their links lead back into
// the disks under other names (a process's working folder), and reading some of their files
// waits for ever or has effects. A walk of folders never enters them, wherever they are mounted.
#include <QString>

#include <sys/types.h>

// Whether the file system on `device` keeps a file's inode number for as long as the file lives.
// A FUSE driver (fuse, fuseblk: exFAT sticks, sshfs) may number a file anew once the kernel
// forgot it, so there the number tells nothing of which file it is. Judged by the type the mount
// table names (asking the volume would wait on its driver, a share's server); true when the
// device is not in it.
bool KeepsInodeNumbers(dev_t device);

// By the type the mount table names.
bool IsKernelFileSystemType(const QString& fsType);

// Whether the folder at the path, whose device is `device`, lies on one: its file system's
// number, or (devtmpfs shares tmpfs's) the type its mount table line names. False when neither
// can be read.
bool IsOnKernelFileSystem(const QByteArray& path, dev_t device);

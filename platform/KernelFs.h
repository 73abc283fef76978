#pragma once
// The kernel's own file systems: its tables of processes, devices and controls (proc, sysfs,
// devtmpfs, cgroups, tracing ...). They hold no files of the user's; their links lead back into
// the disks under other names (a process's working folder), and reading some of their files
// waits for ever or has effects. A walk of folders never enters them, wherever they are mounted.
#include <QString>

#include <sys/types.h>

// By the type the mount table names.
bool IsKernelFileSystemType(const QString& fsType);

// Whether the folder at the path, whose device is `device`, lies on one: its file system's
// number, or (devtmpfs shares tmpfs's) the type its mount table line names. False when neither
// can be read.
bool IsOnKernelFileSystem(const QByteArray& path, dev_t device);

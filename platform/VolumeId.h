#pragma once
// Tells which volume a folder is on, so that another volume mounted later at the same path (a
// second stick on the same loop device, the empty mount point of a disk not plugged in) is not
// taken for it: its file system's UUID or serial, read from the device or image it was mounted
// from or named in /dev/disk/by-uuid; for ext2/3/4 and btrfs the file-system id that statfs
// derives from that UUID, readable without the device; for a volume mounted from no device or
// image (a network share, a server over FUSE), its kind of file system and where it came from.
// Answers are kept till the mount table changes; safe to call from any thread.
#include <QByteArray>

// The volume of the folder (or any entry) open at fd; empty where nothing tells it.
QByteArray VolumeIdOf(int fd);
// The same for a folder's absolute path.
QByteArray VolumeIdAt(const QByteArray& path);

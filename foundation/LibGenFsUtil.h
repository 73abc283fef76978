#pragma once
// Low-level pieces shared by the file and shell helpers: folder descriptors, listings that
// never follow a link, and plain copies. Names travel as the file system's own bytes, so a
// name that is not valid UTF-8 is still reached. Results are errno values (0 = success).
#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <vector>

namespace fsutil {

// The owned file descriptor of the platform layer.
using TFd = ::TFd;

// One folder entry with its own (not followed) status.
struct TEntry {
    QByteArray Bytes;
    QString Name;
    struct stat St {};
    // Another file system (or a bind mount) sits on this folder: walks that delete, trim or
    // add up never descend into it, as they never follow a link.
    bool MountPoint = false;
    bool IsDir() const { return S_ISDIR(St.st_mode); }
    bool IsOwnSubfolder() const { return IsDir() && !MountPoint; }
};

QByteArray Encode(const QString& path);
// An absolute path with the links and dots of its existing part resolved; the missing rest
// is kept as it is (it cannot hold a link).
QByteArray ResolvedPath(const QByteArray& path);
// True when the path is the folder or lies below it, links resolved.
bool IsSameOrInside(const QByteArray& folder, const QByteArray& path);
// A folder by path; with followLink false a final link is refused (ELOOP).
int OpenDir(const QByteArray& path, bool followLink, TFd& out);
int OpenDir(const QString& path, bool followLink, TFd& out);
// A subfolder of an open folder, never through a link.
int OpenDirAt(int dirFd, const QByteArray& name, TFd& out);
// The entries of an open folder except "." and "..", in the order the system lists them.
int ListEntries(int dirFd, std::vector<TEntry>& out);
// True when the open folder holds no entry (an unreadable folder counts as not empty).
bool IsDirEmpty(int dirFd);

// Copies a regular file's bytes, permission bits and times, synced to disk. Without
// overwrite an existing target fails with EEXIST; with it the copy is made beside the target
// and renamed over it, so the old target stays whole until the copy is, and a link there is
// replaced, never written through. A target that is the source itself fails with EBUSY.
// A failed copy leaves no partial target. targetSide tells whether the failure was on the
// target's side.
int CopyRegularFile(const QByteArray& source, const QByteArray& target, bool overwrite, bool* targetSide = nullptr);
// Copies a file, a link (as a link) or a folder tree; links inside are copied as links.
// madeFolder (optional) tells whether the target folder was created by this copy.
int CopyTree(const QByteArray& source, const QByteArray& target, bool overwrite, bool* madeFolder = nullptr);
// Moves a file, link or folder tree to another file system. Each file's source is removed
// only after its copy and the copy's folder entry are on disk, and only when it is still the
// file that was copied (else EBUSY); a folder goes when it is empty. On failure every file is
// in one place or the other, none lost.
int MoveTree(const QByteArray& source, const QByteArray& target, bool overwrite);

} // namespace fsutil

#pragma once
// Low-level pieces shared by the file and shell helpers: folder descriptors, listings that
// never follow a link, and plain copies. Names travel as the file system's own bytes, so a
// name that is not valid UTF-8 is still reached. Results are errno values (0 = success).
#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <cstdint>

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
// One name of a folder with the kind its listing gives (DT_DIR, DT_LNK, ...; DT_UNKNOWN where
// the file system tells none): a folder of thousands is known without a stat per entry.
struct TNamedKind {
    QByteArray Bytes;
    unsigned char Type = 0;
};
int ListNames(int dirFd, std::vector<TNamedKind>& out);

// When a copy's bytes reach the disk: each file synced with its folder entry before the call
// returns, or left to one sync of the target's file system (SyncFileSystemOf) by the caller.
enum class TDurability : uint8_t { EachFile, Later };

// What a copy is made for: a move lets its source go only once its copy is proven the job's own.
enum class TCopyFor : uint8_t { Copy, Move };

// Who besides the job's user may change the names of a folder: nobody (a folder of the user's
// own that no other user or group may write to, or a sticky one), only those the user shares it
// with (a group the user is in, or the folder's owner), or anyone (writable by all without the
// sticky bit, or by a group the user is not in).
enum class TFolderAccess : uint8_t { Own, Shared, Open };
// The access of the folder whose status is `folder` for the user whom the file system shows as
// the owner (and group) of `made`, an entry the job has just made there: sshfs shows the
// server's ids, whatever the local ones are. A group-writable folder of the user's counts as the
// user's own where its group is the one the user's new files get where no setgid folder hands
// them another (`made`'s, or in a setgid folder, the account's primary group by the user
// database) and the group database shows no other member in it. Where only the file system can
// say whether the user is in the folder's group, madeFd (a descriptor of `made`) is given the
// folder's group and its own back (in a setgid folder, the user's own group and the folder's
// back), which a server allows a member only; without it (-1) the user counts as no member.
TFolderAccess FolderAccessOf(const struct stat& folder, const struct stat& made, int madeFd = -1);

// Copies a regular file's bytes, permission bits and times. The bytes go to an unnamed file
// (O_TMPFILE) in the target's folder, or a short hidden name where the file system has none,
// and get the target's name only once they are all written: a kill, a full disk or a failure
// never leaves part of a file under it. Without overwrite the name is linked into place
// without replacing anything (EEXIST when taken); with it the copy is renamed over the
// target, so the old target stays whole until the copy is, and a link there is replaced,
// never written through. A target that is the source itself fails with EBUSY; a source that
// is no regular file (a named pipe is never waited on) with EINVAL. targetSide tells whether
// the failure was on the target's side. Where the file system has no unnamed files, the hidden
// name gets the target's name only while it holds the very file written (in a folder others may
// write to, another user could have put a file of theirs under it): else nothing of theirs is
// named, renamed or removed, and the copy fails with ESTALE. Where each link is a node with a
// number of its own (sshfs), nothing proves a name the job's but the folder's access, decided
// before the first byte is written: into a folder of the user's own a link counts as the copy
// while the hidden name still holds the file written and both show the size and times it was
// given; into a shared folder a copy that arrived so counts too (the log says it could not be
// proven), but a move is refused (syserr::kErrnoMoveIntoSharedFolder); into an open folder
// nothing is written (syserr::kErrnoFolderOpenToOthers). Permission bits a file system cannot
// keep (exFAT mounted for all users, a FUSE driver without chmod) do not fail the copy; the log
// says so once per file system. made (optional) gets the status of the copy under the target's
// name.
int CopyRegularFile(const QByteArray& source, const QByteArray& target, bool overwrite, bool* targetSide = nullptr,
                    TDurability durability = TDurability::EachFile, struct stat* made = nullptr,
                    TCopyFor purpose = TCopyFor::Copy);
// rename that never replaces what is at the target (EEXIST): renameat2's flag, else, where the
// file system lacks it, a link and the unlink of the old name; without links either, a look and
// the rename, or with reserve (not for a folder), the rename over an empty file made exclusively
// under the name while it is still the one made (else EEXIST), so that a file another user makes
// there meanwhile is never replaced; with the target folder's absolute path, the reservation is
// recorded for the next start, which removes it after a kill.
int RenameNoReplace(int fromDir, const QByteArray& from, int toDir, const QByteArray& to, bool reserve = false,
                    const QByteArray& toFolder = QByteArray());
// Whether the file system of the device is sshfs, by the mount table.
bool IsSshfs(dev_t device);
// Whether the name (not followed) holds the very entry whose status is `file`.
bool HoldsFile(const QByteArray& path, const struct stat& file);
// Whether `linked`, what a name the job has just linked in the folder whose status is `folder`
// shows, is the regular file that still shows `file` under its first name, on a file system
// where each link is a node with a number of its own (sshfs): the job's own link tells it only
// where nobody but the job's user can have changed the folder's names since (FolderAccessOf
// answers Own for `made`, an entry the job itself has just created there), and the two show the
// same size, write time and mode. Everywhere else only the inode tells.
bool IsRenumberedLink(const struct stat& file, const struct stat& linked, const struct stat& folder,
                      const struct stat& made);
// Puts everything written to the file system holding the open file on disk: 0 or errno.
int SyncFileSystemOf(int fd);
// Copies a file, a link (as a link) or a folder tree; links inside are copied as links.
// madeFolder (optional) tells whether the target folder was created by this copy; made
// (optional) gets the status of a file's or a link's copy; purpose as for CopyRegularFile.
int CopyTree(const QByteArray& source, const QByteArray& target, bool overwrite, bool* madeFolder = nullptr,
             TDurability durability = TDurability::EachFile, struct stat* made = nullptr,
             TCopyFor purpose = TCopyFor::Copy);
// Moves a file, link or folder tree to another file system. Each file's source is removed
// only after its copy and the copy's folder entry are on disk, only while the copy's name
// still holds the copy made (else ESTALE), and only when the source is still the file that
// was copied (else EBUSY); a folder goes when it is empty. On failure every file is in one
// place or the other, none lost.
int MoveTree(const QByteArray& source, const QByteArray& target, bool overwrite);

} // namespace fsutil

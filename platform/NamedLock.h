#pragma once
// Locks that the program's processes share: a file held with an exclusive flock, in the user's
// runtime folder, or beside the files it guards when it guards files (every start that would use
// them finds it there, whatever its environment). The kernel drops the lock with the last
// descriptor of the open file, so a process that dies never leaves a stale lock behind. The
// folders are per user, so one user can never block another.
// Descriptors are close-on-exec: a child program (7-Zip) never inherits and prolongs a lock.
#include <QString>

#include <cstdint>

// $XDG_RUNTIME_DIR when it is a folder of ours that no one else may enter; otherwise a folder
// of our own below the system's temporary folder ($TMPDIR, else /tmp), made 0700 and checked
// to belong to the user and not to be a link. Empty, with the system error code in *error,
// when neither can be had.
QString GetRuntimeDir(int32_t* error = nullptr);

enum class TLockState { Taken, HeldElsewhere, Failed };

struct TNamedLock {
    TLockState State = TLockState::Failed;
    int Descriptor = -1;  // holds the lock when Taken; -1 otherwise
    int32_t Error = 0;    // the system error code when Failed
};

// Opens (creates 0600, never through a link) the lock file and takes its lock without waiting.
// HeldElsewhere: another open of the file holds it (another process, or another open in this
// one). The caller owns a Taken descriptor; closing it releases the lock.
TNamedLock TakeNamedLock(const QString& path);

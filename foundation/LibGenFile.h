#pragma once
// Direct work on files and folders: removal, tree deletion, removal of empty folders, folder
// sizes, cache trimming, copies into new folders, free file names, retried deletion, file
// times and status. Walks below a folder never follow a symbolic link: a link is removed or
// trimmed as the entry it is and its target is never touched. Nor do they enter a folder on
// which another file system (or a bind mount) sits: it is neither emptied nor removed. Results are 0 or the system
// error code (Win32 numbers, platform/SysError.h) unless said otherwise. No state is kept;
// every function may run on any thread.
#include "platform/FileStat.h"

#include <QSet>
#include <QString>

#include <cstdint>

// A file's status as the attribute query gives it.
struct TFileAttributeData {
    uint32_t Attributes = 0;
    FILETIME CreationTime = 0;
    FILETIME LastAccessTime = 0;
    FILETIME LastWriteTime = 0;
    int64_t Size = 0;
};

// A file's identity: the device and the file's number on it identify it across names.
struct TFileIdentity : TFileAttributeData {
    uint64_t VolumeSerialNumber = 0;
    uint32_t NumberOfLinks = 0;
    uint64_t FileIndex = 0;
};

// Removes an empty folder, or a link to a folder (the link, not its target).
// A portable-device path is not on the file system: refused.
int32_t RemoveDirLongPath(const QString& folder);
// Removes a file or a link (never its target). Refuses a portable-device path.
int32_t DeleteFileLongPath(const QString& file);
// Deletes a folder with everything below it: files for good or to the trash, folders for
// good. Stops at the first failure. A folder that is itself a symbolic link is refused.
int32_t DeleteFolderTree(const QString& folder, bool toRecycleBin);
// The same for the sub-folder `name` of the open folder parentFd, already open as folderFd:
// only what is below folderFd goes, and the entry is removed only while it is still that
// folder (else kChangedSinceSearch). absolute is its path, for the trash.
int32_t DeleteFolderTreeAt(int parentFd, const QByteArray& name, int folderFd, const QString& absolute,
                           bool toRecycleBin);
// Removes every empty folder below the folder (never the folder itself), leaving system
// folders alone unless includeSystem. Result: the number removed, or -1 at the first failure.
int32_t RemoveEmptyFolders(const QString& folder, bool includeSystem);
// The bytes of the regular files below the folder; what cannot be listed adds 0.
uint64_t GetFolderSize(const QString& folder);
// True when the path is no folder (links followed) or holds no entry.
bool IsFolderMissingOrEmpty(const QString& folder);
// Copies a file over any existing target, creating the target's missing folders.
// Raises ExceptionEx for an empty path.
int32_t CopyFileForceDirs(const QString& source, const QString& target);
// The first free name "name (2).ext", "name (3).ext", ... beside the path (the name only);
// a name whose whole path `taken` holds counts as used too. Raises ExceptionEx for an empty path.
QString MakeUniqueFileName(const QString& path, const QSet<QString>& taken = {});
// "photo.jpg", 3 -> "photo (3).jpg"; a leading dot starts no extension.
QString NumberedFileName(const QString& name, int n);
// Up to retries + 1 attempts, retries x pauseMs milliseconds apart.
int32_t DeleteFileRetry(const QString& file, int32_t retries, int32_t pauseMs);
// Deletes the entries below the folder larger than sizeLimit or last written before
// timeLimit. Result: false when every wanted deletion succeeded and every folder could be
// listed, else true; each failed deletion is logged.
bool DeleteFilesFromDir(const QString& folder, int64_t sizeLimit, FILETIME timeLimit);
// Sets the last-write time, leaving the other times as they are.
int32_t SetFileDateTime(const QString& file, FILETIME lastWrite);
// The file's size (links followed), or -1 on failure; fills each output that is given.
int64_t GetFileAttributesAndSize(const QString& file, TFileAttributeData* attributes = nullptr,
                                 TFileIdentity* identity = nullptr, FILETIME* creation = nullptr,
                                 FILETIME* lastWrite = nullptr, FILETIME* lastAccess = nullptr,
                                 int32_t* error = nullptr);

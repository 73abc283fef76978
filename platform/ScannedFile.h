#pragma once
// A file as the search found it, found again before a file job acts on it.
//
// The rule every file job keeps: it acts on the file the search found, or on nothing. The disk
// changes while a results tab stays open: a file is replaced by another of the same name, by a
// folder, a folder on its path by a link to somewhere else. So a job never acts by path. It
// opens the file's folder without following a link anywhere below the searched folder (which
// the search itself reached by its path), looks the name up in that folder without following
// it, compares device, inode, size, modification time and the later of the modification and
// change times with what the search recorded (a file rewritten in place with its modification
// time put back still moves its change time), and then acts relative to that same folder
// descriptor, so the entry checked is the entry acted on. Anything but a regular file or a link
// is never touched.
//
// A link found by the search keeps its target's device and inode and its own size and time:
// the link's entry must match size and time, and what it leads to must be the recorded target.
//
// The objects are not shared between threads; the functions may run on any thread.
#include "platform/DateTime.h"
#include "platform/FileDescriptor.h"
#include "platform/PrivateNames.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <cstdint>

// What the search recorded of a file.
struct TScannedFile {
    QString Folder; // absolute
    QString Name;
    uint64_t Device = 0;
    uint64_t Inode = 0;
    uint64_t Size = 0;
    FILETIME LastWrite = 0;
    FILETIME ContentTime = 0; // the later of the write and change times of the file the bytes come from
    bool Link = false;
    // The searched folder that holds Folder (empty: none known). The search opened it by its
    // path, links followed, so it is opened so again; below it no link is followed.
    QString Root;
};

// Records the file's identity, size and times as the status shows them now (a regular file's).
void RecordScannedFile(TScannedFile& file, const struct stat& st);

class TCheckedFile {
public:
    // Finds the file again. 0 when the entry is still the file the search found; else
    // kFileNotFound (gone, or its folder is), syserr::kChangedSinceSearch (another file, a
    // folder, or a link on its path), or the system's code.
    int32_t Open(const TScannedFile& file);
    // The same in a folder already open (which stays the caller's).
    int32_t OpenIn(int folderFd, const TScannedFile& file);

    // The same check again, on the folder already open, right before acting.
    int32_t Recheck() const;
    // Removes the checked entry for good (the entry only, never a tree): only the file checked
    // goes, whatever takes its name meanwhile; another file found there keeps the name. With
    // a records folder, the private name it takes on the way is recorded there first.
    int32_t Unlink(const QString& records = QString()) const;
    // Gives the checked entry another name in its folder, never over an existing one
    // (kFileExists): only the file checked is renamed, also where the file system refuses
    // rename flags.
    int32_t RenameTo(const QByteArray& to, const QString& records = QString()) const;

    bool IsOpen() const { return mDir.Valid(); }
    int FolderFd() const { return mDir.Get(); }
    const QByteArray& Name() const { return mName; }
    const TScannedFile& Scanned() const { return mFile; }
    // The entry as it was found (not followed).
    const struct stat& Entry() const { return mEntry; }
    // No owner write bit (a link never is).
    bool IsReadOnly() const { return !(mEntry.st_mode & S_IWUSR); }

private:
    // The checked entry under a fresh private name of its folder, recorded first when records
    // is given (a rename's with its new name to, a deletion's with none); anything else found
    // there gets its name back (kChangedSinceSearch).
    int32_t MoveAside(const QByteArray& hidden, const QByteArray& to, const QString& records,
                      privnames::TRecord& record) const;
    int32_t CheckName();
    int32_t CheckEntry(struct stat& entry) const;

    TScannedFile mFile;
    TFd mDir;
    QByteArray mName;
    struct stat mEntry {};
};

// Opens an absolute folder without following a link on any of its components. 0 or errno
// (ELOOP or ENOTDIR where a component is a link).
// With a root that holds the folder, the root is opened by its path with its links followed
// and only the rest of the way goes without links.
int OpenFolderNoLinks(const QString& folder, TFd& out, const QString& root = QString());

// The code of a failure of OpenFolderNoLinks: kFileNotFound when a folder of the path is gone,
// syserr::kChangedSinceSearch when one is a link or a file, else the system's code.
int32_t FolderOpenError(int err);

// The check alone: 0 when the file is still the one the search found, else as TCheckedFile::Open.
int32_t CheckScannedFile(const TScannedFile& file);

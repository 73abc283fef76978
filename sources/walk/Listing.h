#pragma once
// A listing: what a container holds (a folder and those below it, the explicit list of files,
// an archive or a device's folder), handed on file by file in its own order. Each file carries
// what the filter takes: its folder, its find record, its device object, the length of its
// archive's path and what else an archive entry carries, whether it comes from the explicit
// list, and what following it gave when it is a link the listing followed.
#include "sources/IdentificationJob.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <cstdint>
#include <memory>

struct TArchiveOrigin;

namespace walk {

// What a pausable walk asks of its thread, from any of its threads.
class IWalkControl {
public:
    virtual ~IWalkControl() = default;
    // The walking thread's pause point: waits there while a pause is asked.
    virtual void PausePoint() = 0;
    // A helper thread's: waits while a pause is asked or held.
    virtual void WaitWhilePaused() = 0;
    virtual bool Terminated() const = 0;
};

// A followed link: its target's status and real path, or why it could not be followed.
struct TFollowedLink {
    struct statx Target {};
    QByteArray RealPath;
    int Error = 0;
};

// Where a file found on a portable device lies: enough to find the object again.
struct TDeviceObject {
    QString DeviceName;
    QString ObjectId;
    QString ParentPath;
};

// What an archive entry carries beyond a file: its archive as listed, and its path as the
// archive program knows it when that is not the path the item is named by.
struct TArchiveEntryOf {
    std::shared_ptr<TArchiveOrigin> Origin;
    QString Listed;
};

// One file as its listing found it, on its way to the filter. The folder walk leaves the making
// of the find record to the taking thread: it gives the file's status, and its name as a place
// in the folder's names, shared by all its files. Kept small: the walk hands on blocks of them.
struct TListedFile {
    bool FolderEnd = false; // no file: what came before is done with
    bool FromExplicitList = false;
    int16_t ArchivePathLength = 0;
    std::unique_ptr<TDeviceObject> Device;
    QString Folder;     // when it differs from the last file's
    QByteArray Listing; // the folder's names, holding this one at NameAt; given with Folder
    qsizetype NameAt = 0;
    QString Name;       // when not in a listing
    struct statx Stat {};
    // The find record, when the listing made it; else Stat and the name make it.
    std::unique_ptr<TFindRecord> Find;
    std::unique_ptr<TFollowedLink> Link; // of a link the listing followed
    std::unique_ptr<TArchiveEntryOf> Archive; // of an archive entry
};

// Where a listing hands on what it finds, and whence it learns when to pause or stop.
class IListingOutput : public IWalkControl {
public:
    // The next file to fill in; handed on by Added.
    virtual TListedFile& Next() = 0;
    virtual void Added() = 0;
    // The path being looked at, for the user: a folder, or a file when WantsFilePath says that
    // its text, which costs, is wanted now.
    virtual void ShowFolder(const QString& folder) = 0;
    virtual bool WantsFilePath() = 0;
    virtual void ShowFile(const QString& folder, const QString& name) = 0;
    // A folder whose permissions do not let the user open it: none of its files is listed.
    virtual void FolderClosed(const QString& path) { (void)path; }
};

class IListing {
public:
    virtual ~IListing() = default;
    // Hands on its files in order, keeping to the output's pause points, up to a stop. May raise.
    virtual void List(IListingOutput& out) = 0;
    // What it lists, for the log when List raised.
    virtual QString Path() const = 0;
    // The function named in that entry.
    virtual const char* Function() const = 0;
};

} // namespace walk

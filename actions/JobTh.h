#pragma once
// The file-job thread: one file operation on duplicates that a results grid shows (delete
// their files, delete the folders that hold them, remove the empty folders below the searched
// ones, move or copy them to a folder, replace them by links to the file in column 1). A grid
// runs at most one job at a time; a running move or copy cannot be cancelled.
//
// The threaded form runs on a thread of its own: it walks its items, marks in each item's grid
// state what became of the file, logs a begin and an end entry, then hands its result to the
// grid on the main thread through Synchronize and frees itself. The inline form runs a job to
// its end on the calling thread and reports to no grid.
//
// Every file the job acts on is first found again as the search found it (platform/ScannedFile.h):
// a file that changed, moved or is gone since the search is marked faulty and left alone.
//
// Sharing: the job owns copies of its lists and texts; the items are the grid's. The job writes
// only their file state and fault code, both atomics, while the main thread may paint them, and
// it touches neither the grid nor the items once its end report has run. What else a job learns
// of an item (a duplicate that became a symbolic link) is written on the main thread, as the
// end report runs.
#include "actions/GridJobs.h"
#include "platform/ScannedFile.h"
#include "platform/Thread.h"

#include <QList>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <utility>
#include <vector>

class TScanItem;

// What a launcher hands to a job; the job copies it, so it may go once the job is built.
struct TJobParams {
    std::vector<TScanItem*> Items; // kinds 1, 2, 4, 5, 6, in this order
    QStringList Folders;           // kind 3
    QString TargetFolder;          // kinds 4, 5
    bool ToRecycleBin = false;     // kinds 1, 2
    QString SubFolderPrefix;       // kinds 4, 5
    bool KeepTree = false;         // kind 4
    bool SymbolicLinks = false;    // kind 6
    bool AlsoSystemFolders = false; // kind 3
    bool IgnoreReadOnly = false;    // the main window's switch, read by the launcher
    // Kinds 4, 5 with a prefix: the grid row of each item of Items, taken on the main thread
    // as the job is launched (a search may still add groups while the job runs); -1: none.
    std::vector<int32_t> Rows;
};

// The file operations a job calls, replaceable so that tests can make one of them fail.
// A job takes a copy of the table as it is built; the launchers use it on the main thread.
struct TJobFileOps {
    // Deletes the item's file if it is still the file the search found: 0 deleted, else the
    // reason it stays (not found, changed since the search, read-only, cancelled, ...).
    std::function<int32_t(TScanItem* item, bool includeReadOnly, bool toRecycleBin)> DeleteItem;
    // 0 when the item's file is still the file the search found, else why not.
    std::function<int32_t(const TScanItem* item)> CheckItem;
    std::function<uint64_t(const QString& folder)> FolderSize;
    // Deletes the folder that holds the item's file, with everything in it, if it is still the
    // folder the search found: 0 deleted, kFileNotFound when it is gone, kChangedSinceSearch
    // when it no longer holds the file found or a link is on its path below the searched
    // folder, else the failure. begun is set once that folder is being emptied: after a
    // failure, part of what it held may be gone.
    std::function<int32_t(const TScanItem* item, bool toRecycleBin, bool* begun)> DeleteItemFolder;
    std::function<int32_t(const QString& folder, bool includeSystem)> RemoveEmptyFolders;
    // Deletes an archive entry from its archive if the archive is still the file the search
    // listed: 0 deleted (or the archive gone), else why it stays.
    std::function<int32_t(TScanItem* item)> DeleteArchiveEntry;
    // Makes the entry itemName of the folder open as itemFolderFd a link to the master: a
    // symbolic link holding masterPath, or a hard link to the entry masterName of the folder
    // open as masterFolderFd. 0 or the failure.
    std::function<int32_t(bool symbolic, const QString& masterPath, int masterFolderFd, const QByteArray& masterName,
                          int itemFolderFd, const QByteArray& itemName)>
        CreateLink;
    // Removes the entry of the folder open as folderFd: 0 or the failure.
    std::function<int32_t(int folderFd, const QByteArray& name)> RemoveEntry;
    // Deletes a portable device's object if it is still the one the search found: 0 deleted,
    // else why it stays.
    std::function<int32_t(TScanItem* item)> DeleteDeviceObject;
};
// The process-wide table; change it on the main thread, before a job is built.
TJobFileOps& JobFileOps();
// The system's operations.
TJobFileOps SystemJobFileOps();

// What the search recorded of a plain item's file.
TScannedFile ScannedFileOf(const TScanItem* item);
// The system's check that the item is still the file the search found: a plain file as
// recorded, an archive entry in its archive's listing, a device object on its device; 0 or
// the fault code.
int32_t CheckScannedItem(const TScanItem* item);
// The system's deletion of one item's file: found again by TCheckedFile, removed from its
// folder (unlinkat) or renamed from it into the trash. Regular files and links only.
int32_t DeleteScannedItem(TScanItem* item, bool includeReadOnly, bool toRecycleBin);

class TTrashSession;
// What the files of one deletion share while it runs on the thread that made it: each folder
// is opened (without links) once, each trash found once; DeleteScannedItem uses the one in
// force, and without one sets up each file alone. Each file is still found again and checked.
class TDeleteSetUp {
public:
    TDeleteSetUp();
    ~TDeleteSetUp();
    TDeleteSetUp(const TDeleteSetUp&) = delete;
    TDeleteSetUp& operator=(const TDeleteSetUp&) = delete;

    // The one in force on this thread, or null.
    static TDeleteSetUp* Current();
    // The file's folder, opened as TCheckedFile::Open opens it: 0 or its fault code.
    int32_t Folder(const TScannedFile& file, int& fd);
    TTrashSession& Trash();

private:
    static constexpr size_t kKeptFolders = 256;
    TDeleteSetUp* mOuter = nullptr;
    std::map<std::pair<QString, QString>, TFd> mFolders;
    std::unique_ptr<TTrashSession> mTrash;
};
// The system's deletion of an item's folder: opened without following a link on its path below
// the searched folder, known as the folder found by the item's file in it, emptied and removed
// through descriptors. begun, when given, is set as the emptying starts.
int32_t DeleteScannedFolder(const TScanItem* item, bool toRecycleBin, bool* begun = nullptr);

// The system's link and removal in open folders (TJobFileOps::CreateLink, RemoveEntry).
int32_t CreateLinkAt(bool symbolic, const QString& masterPath, int masterFolderFd, const QByteArray& masterName,
                     int itemFolderFd, const QByteArray& itemName);
int32_t RemoveEntryAt(int folderFd, const QByteArray& name);

// At start-up, before any job runs: puts back what replacements by links that did not reach
// their end left under their temporary names (the entries their journals name), logs what
// cannot be, and removes the journals.
void RecoverInterruptedLinkJobs();
// At start-up: finishes or undoes the deletions, renames and copies that a kill left under
// their private names (their records in the data folder), and logs what it cannot. The names
// it leaves files under are shown to the user in one message, and returned.
QStringList RecoverPrivateFileNames();

// Whether a deletion job of the program, in any results tab, holds the item's file to delete
// it: such a file no longer counts as a copy that stays. A job holds its files, or the folders
// it deletes with every file below them, from the moment it is built (on the main thread, where
// the launchers ask their questions) to its end.
bool IsBeingDeleted(const TScanItem* item);

// The item's file state (TItemFileState); present without a grid state.
uint8_t ItemFileState(const TScanItem* item);
// Marks an item faulty: its fault code (cut to 16 bits), then file state 1.
void MarkItemFaulty(TScanItem* item, int32_t code);

// Whether kind 2 may delete a folder with everything below it.
enum class TFolderTreeCheck : uint8_t {
    Deletable, // a real folder that is none of the places below
    Missing,   // gone already (an earlier item of the same folder, say): nothing to do
    Refused,   // "/", a mount point, the home folder or a folder above it, a system folder,
               // a shared temporary folder, or no real folder (a link, a file)
};
// realFolder gets the folder with its links resolved, which is what may be deleted.
TFolderTreeCheck CheckFolderTree(const QString& folder, QString* realFolder = nullptr);

class TJobTh final : public TThread {
public:
    // The threaded form (main thread): copies the parameters, tells the grid that a job started
    // and runs the job on its own thread, which frees the object after the grid's end report.
    // The caller keeps the pointer in the grid's job slot and never frees it.
    static TJobTh* Start(TJobKind kind, const TJobParams* params, IJobGrid* grid);

    // The inline form: no grid, no thread; SetJob with runNow runs the job on the caller's thread.
    TJobTh();
    ~TJobTh() override;

    // Sets the kind, clears the result and copies the parameters (when given); runNow runs the
    // job at once on the calling thread.
    void SetJob(TJobKind kind, const TJobParams* params, bool runNow);
    // Runs the job of the kind; any other kind does nothing.
    void Run();

    TJobKind Kind() const { return mKind; }
    bool Cancelled() const { return mCancelled; }
    const TJobResult& Result() const { return mResult; }
    // For the log: each item's path, one per line ending in "\r\n".
    QString ListFiles() const;

    // Kinds 4 and 5: the folder an item goes to, its row given (-1: none). The target folder;
    // with keep tree the item's source folder below it, without its leading "/" and with the
    // characters other systems' disks refuse made "%"; with a prefix a numbered sub-folder for
    // the row, none for an item without a row.
    QString GetTargetDir(const TScanItem* item, int32_t row) const;
    // The prefix and the number padded with "0" to six digits (a longer one is not cut).
    QString GetSubDirName(int32_t number) const;
    // GetTargetDir, "/" and the item's safe name.
    QString GetTargetPath(const TScanItem* item, int32_t row) const;

protected:
    void Execute() override;

private:
    template <class T, class... A>
    friend T* NewThread(A&&... args);
    TJobTh(TJobKind kind, const TJobParams* params, IJobGrid* grid);

    void DeleteItems();
    void DeleteDirItem();
    void DeleteEmptyDir();
    void Move();
    void Copy();
    int32_t RowOf(size_t index) const;
    void MoveOut(TScanItem* item, const QString& folder);
    // A copy across file systems whose source goes once the copy is on disk.
    struct TPendingMove;
    // Moves one plain item: renamed into place, or copied and added to pending. 0 or why not.
    int32_t MovePlain(size_t index, std::vector<TPendingMove>& pending, uint64_t& pendingBytes);
    // One sync of each file system that received copies, then their sources go.
    void FinishMoves(std::vector<TPendingMove>& pending);
    // Tells in the result why moves into this folder kept their sources.
    void TellSharedFolder(const QString& folder);
    void ReplaceByLinks();
    int32_t ReplaceByLink(TScanItem* item);
    void RecordNewLinks();
    void OpenLinkJournal();
    void SyncJobEnded();
    // The job's items left in fault, by their code, into the result.
    void CountFaults();
    void HoldFiles();
    void ReleaseFiles();

    TJobKind mKind = jkNone;
    bool mCancelled = false;
    IJobGrid* mGrid = nullptr;
    std::vector<TScanItem*> mItems;
    QStringList mFolders;
    QString mTargetFolder;
    bool mToRecycleBin = false;
    QString mSubFolderPrefix;
    bool mKeepTree = false;
    bool mSymbolicLinks = false;
    bool mAlsoSystemFolders = false;
    bool mIgnoreReadOnly = false;
    std::vector<int32_t> mRows;
    TJobResult mResult;
    TJobFileOps mOps;
    std::vector<std::pair<uint64_t, uint64_t>> mHeld; // device and inode of each file held
    std::vector<std::pair<uint64_t, uint64_t>> mHeldFolders; // device and inode of each folder held, whole
    std::vector<std::pair<TScanItem*, QString>> mNewLinks; // kind 6: items now symbolic links, their target
    std::vector<std::pair<const TScanItem*, TScannedFile>> mMasters; // kind 6: each master as it is now
    // Kind 6: the record naming the entries the job may replace and the links it makes, locked while it runs.
    privnames::TRecord mJournal;
};

#pragma once
// Identification: one thread per disk group walks that group's checked paths, filters every
// file it meets and hands each accepted one to the search's pools, sub-pool = its disk group.
// So each sub-pool has one writer during identification and takes no lock.
//
// Names travel as the file system's bytes turned into text without loss, so any name a folder
// holds (quotes, '<', '>', '|', control characters, bytes that are not UTF-8) reaches the pools.
// A folder is walked at most once per thread, known by (st_dev, st_ino), so followed links
// neither show a tree twice nor loop. Whatever a path raises is caught, logged and the walk
// goes on; the thread always reports its end to the identification, which counts on it.
//
// The counters and the current path are written by the thread alone and read on the main
// thread only inside Synchronize, while the thread waits.
#include "foundation/LibClass.h"
#include "foundation/LibGenPath.h"
#include "foundation/ThreadPause.h"
#include "platform/DateTime.h"
#include "platform/Messages.h"
#include "scan/ScanParameters.h"
#include "scan/IdentifiedFile.h"
#include "scan/SearchCriteria.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <utility>

class TCrashFiles;
class TFileExtType;

constexpr uint64_t kUnknownSize = UINT64_MAX;

// A file as its source found it: the scan item's find record (Size is kUnknownSize when the
// source cannot tell).
using TFindRecord = TFindData;

// Where accepted files go: the search's pools. Called by one identification thread per
// sub-pool. True when an item was made; the sink may take the file's parts. May raise
// ExceptionEx, which the thread logs.
class IIdentifiedSink {
public:
    virtual ~IIdentifiedSink() = default;
    virtual bool AddItem(uint8_t mediaType, int32_t subPool, TIdentifiedFile& file) = 0;
    // The items added since the last call may read their stored rows now, together: called by
    // the sub-pool's thread at the end of each folder and of its walk. May raise ExceptionEx.
    virtual void EndOfFolder(int32_t subPool) { (void)subPool; }
    // The same in two halves, so that another thread may read the rows while items are still
    // added: what is to be read, taken on the adding thread, and its reading, run later on one
    // thread, in the order taken, up to the end of the walk (a stop too). Empty: all was done
    // here. The reading may raise ExceptionEx.
    virtual std::function<void()> TakeEndOfFolder(int32_t subPool)
    {
        EndOfFolder(subPool);
        return {};
    }
};

// What the threads of one search share; read-only while they run.
struct TIdentificationJob {
    // What to walk and which files to keep. Filter modes: 0 off, 1 keep what lies inside the
    // closed range (or matches a mask), 255 reject it.
    TScanParameters Parameters;
    // From the criteria: the media types 0 to 3 searched for, and whether names are compared.
    std::array<bool, 4> TypeIncluded{};
    bool NameCriteria = false;
    int32_t ImageFileSizeMax = 100000000;
    IIdentifiedSink* Sink = nullptr;
    const TFileExtType* ExtTypes = nullptr; // none: every file is of media type 5
    QStringList ExplicitFiles;              // the files under "Search for files"
    const TCrashFiles* CrashFiles = nullptr;
    const std::atomic<bool>* ProcessExcludedItems = nullptr; // the main window's switch, read live
    QString AppDataDir;                                     // never walked
    QString TrashDir;                                       // the user's trash, never walked
    std::function<void()> KeepSystemAwake;                  // called from the thread
    // Register and unregister the calling thread with the table store, around its walk.
    std::function<void()> RegisterThread;
    std::function<void()> UnregisterThread;
};

// The search's identification as its threads see it; main thread only (through Synchronize).
class IIdentificationProgress {
public:
    virtual ~IIdentificationProgress() = default;
    virtual void UpdateProgress(int32_t filesDelta, int32_t itemsDelta, const QString& folder, const QString& name) = 0;
    virtual void OnThreadsEnded() = 0;
};

class TDevicePathsTh : public TThreadPause {
public:
    // Built suspended; the identification fills Paths and TakesExplicitList before Start.
    TDevicePathsTh(int32_t diskGroupIndex, const TIdentificationJob& job, IIdentificationProgress* progress);
    // Stops the walk and waits for the thread to end (serving its synchronous calls).
    ~TDevicePathsTh() override;

    QStringList Paths;
    bool TakesExplicitList = false;
    // Threads that read folders ahead of the walk: for a disk that serves many reads at once.
    // The items and their order are the same with any number.
    int32_t WalkHelpers = 0;
    // They read while the folders walked hold at least this many names on average: handing a
    // folder of a few names to another thread and back costs more than reading it.
    uint32_t ReadAheadMeanNames = 32;

    int32_t DiskGroupIndex() const { return mDiskGroupIndex; }
    int32_t FilesFound() const { return mFilesFound.load(); }
    int32_t ItemsAdded() const { return mItemsAdded.load(); }
    int32_t FoldersNotOpened() const { return mFoldersNotOpened; }

    struct TFollowedLink;

    // The filter for one file (public for the device and archive walkers of this thread). A
    // link's target is followed here unless the walk gives what following it gave.
    void ProcessFile(const QString& folder, const TFindRecord& find, int16_t archivePathLength, bool fromExplicitList,
                     const TFollowedLink* link = nullptr);
    void ShowCurrentPath(const QString& folder, const QString& name);

protected:
    void Execute() override;
    // The walk of the explicit list and of Paths.
    virtual void Run();
    // Walks a checked path and every folder below it, depth first in the order the folders list
    // their entries; a folder that cannot be opened is logged and counted.
    void ScanDirectory(const QString& root);
    void PausePoint();

private:
    void ScanRoot(const QString& path);
    void ProcessExplicitFile(const QString& path);
    struct TWalkEntry;
    struct TSinkEntry;
    struct TRowsEntry;
    template <class TEntry>
    class TStagePipe;
    class TReadAheadPool;

    // Hand a walked file on to the filter: through its pipe when it runs, else here.
    TWalkEntry& NextWalkEntry();
    void WalkEntryAdded();
    void TakeWalkEntry(TWalkEntry& entry);
    void WalkPipeEnded(bool stopped);
    // Hand on to the sink: through its pipe when it runs, else here.
    void AddItem(uint8_t mediaType, TIdentifiedFile& file);
    void EndOfFolder();
    void TakeSinkEntry(TSinkEntry& entry);
    void SinkPipeEnded(bool stopped);
    void SinkAddItem(uint8_t mediaType, TIdentifiedFile& file);
    void SinkEndOfFolder();
    void TakeRowsEntry(TRowsEntry& entry);
    void SyncProgress();
    uint8_t FormatCodeOf(const QString& name);

    const int32_t mDiskGroupIndex;
    const TIdentificationJob& mJob;
    IIdentificationProgress* mProgress;
    TDosWidecards mWidecards;
    QSet<QString> mExplicitSet;
    std::set<std::pair<uint64_t, uint64_t>> mVisited; // folders walked: (st_dev, st_ino)
    QString mFoundText;
    bool mKeepFoundText = false;
    std::atomic<int32_t> mFilesFound{0}; // written by the filter's thread when it runs
    std::atomic<int32_t> mItemsAdded{0}; // written by the sink's thread when it runs
    int32_t mFoldersNotOpened = 0;
    QString mCurrentFolder;
    QString mCurrentName;
    int32_t mFilesFoundShown = 0;
    int32_t mItemsAddedShown = 0;
    uint64_t mNextProgressTick = 0;
    QString mRawExtensions; // the setting, read once a walk
    QString mFolderSeen;    // the folder of the last file filtered, and what it gave
    bool mFolderIsSystem = false;
    // The filter's work, the sink's and the rows' reading, each on a thread of its own, fed in
    // the walk's order: the walk's system calls, the filters, the item making and the row
    // reading overlap, while one thread alone walks the disk (its helpers only read ahead).
    std::unique_ptr<TStagePipe<TWalkEntry>> mWalkPipe;
    std::unique_ptr<TStagePipe<TSinkEntry>> mPipe;
    std::unique_ptr<TStagePipe<TRowsEntry>> mRowsPipe; // the rows of the items, read a folder at a time
    std::unique_ptr<TWalkEntry> mWalkEntry; // the one entry when no filter thread runs
    std::unique_ptr<TReadAheadPool> mReadAhead;
    QString mWalkedFolder;     // the filter's: the folder of the walk's entries, and its listing
    QByteArray mWalkedListing;
    const QString* mFolderInterned = nullptr;
    QHash<QString, uint8_t> mFormatCodes; // by extension as named, before its letters are lowered
    QString mLastExt;
    uint8_t mLastCode = 0;
};


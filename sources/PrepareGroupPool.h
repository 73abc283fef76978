#pragma once
// Identification: one thread per disk group walks that group's checked paths, filters every
// file it meets and hands each accepted one to the search's pools, sub-pool = its disk group.
// So each sub-pool has one writer during identification and takes no lock.
//
// Names travel as the file system's bytes turned into text without loss, so any name a folder
// holds (quotes, '<', '>', '|', control characters, bytes that are not UTF-8) reaches the pools.
// A folder is walked at most once per thread, known by (st_dev, st_ino), so followed links
// neither show a tree twice nor loop. Whatever a path raises is caught, logged and the walk
// goes on; the thread always reports its end to the window, which counts on it.
//
// The counters and the current path are written by the thread alone and read on the main
// thread only inside Synchronize, while the thread waits.
#include "foundation/LibClass.h"
#include "foundation/ThreadPause.h"
#include "platform/DateTime.h"
#include "platform/Messages.h"
#include "scan/ScanParameters.h"
#include "scan/ScanStandInItems.h"
#include "scan/SearchCriteria.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <utility>

class TCrashFiles;
class TFileExtType;

constexpr uint32_t WM_CheckIdle = WM_USER + 37;           // main window: both parameters 0
constexpr uint32_t WM_IdentificationEnded = WM_USER + 38; // main window: wParam window token, lParam result

constexpr uint64_t kUnknownSize = UINT64_MAX;

// A file as its source found it: the scan item's find record (Size is kUnknownSize when the
// source cannot tell).
using TFindRecord = TFindData;

// What the filter hands over with each accepted file.
struct TAcceptedFile {
    QString Folder;
    TFindRecord FindData;
    bool NameCriteria = false;
    QString LinkTarget; // a link's resolved target
    uint64_t Size = 0;  // a link's: its target's
    int16_t ArchivePathLength = 0;
    int32_t ArchiveKind = 0;
    bool FromExplicitList = false;
    uint8_t MediaType = 0;
    uint8_t FormatCode = 0;
};

// Where accepted files go: the search's pools. Called by one identification thread per
// sub-pool. True when an item was made; may raise ExceptionEx, which the thread logs.
class IIdentifiedSink {
public:
    virtual ~IIdentifiedSink() = default;
    virtual bool AddItem(uint8_t mediaType, int32_t subPool, const TAcceptedFile& file) = 0;
};

// The search's switches that the filter reads. Filter modes: 0 off, 1 keep what lies inside
// the closed range (or matches a mask), 255 reject it.
struct TIdentifyOptions {
    uint8_t SearchFilesMode = 0;
    uint8_t ScanHiddenFolders = 0;
    uint8_t ScanHiddenFiles = 0;
    uint8_t ScanSystemFolders = 0;
    uint8_t FollowJunctionPoints = 0;
    int32_t ItemDateType = 2; // 0 creation, 1 last access, else last write
    uint8_t FilenameWildcardsMode = 0;
    QString FilenameWildcards = QStringLiteral("*.*");
    uint8_t DateFilterMode = 0;
    uint16_t DateMin = 0;
    uint16_t DateMax = 0;
    uint8_t SizeFilterMode = 0;
    uint64_t SizeMin = 0;
    uint64_t SizeMax = 0;
    int32_t ImageFileSizeMax = 100000000;
    // From the criteria.
    std::array<bool, 4> TypeIncluded{}; // by media type 0 to 3
    bool NameCriteria = false;
};

// What the threads of one search share; read-only while they run.
struct TIdentificationJob {
    TIdentifyOptions Options;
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

// The identification window as the threads see it; main thread only (through Synchronize).
class IIdentificationForm {
public:
    virtual ~IIdentificationForm() = default;
    virtual void UpdateProgress(int32_t filesDelta, int32_t itemsDelta, const QString& folder, const QString& name) = 0;
    virtual void OnThreadsEnded() = 0;
};

class TDevicePathsTh : public TThreadPause {
public:
    // Built suspended; the window fills Paths and TakesExplicitList before Start.
    TDevicePathsTh(int32_t diskGroupIndex, const TIdentificationJob& job, IIdentificationForm* form);
    // Stops the walk and waits for the thread to end (serving its synchronous calls).
    ~TDevicePathsTh() override;

    QStringList Paths;
    bool TakesExplicitList = false;

    int32_t DiskGroupIndex() const { return mDiskGroupIndex; }
    int32_t FilesFound() const { return mFilesFound; }
    int32_t ItemsAdded() const { return mItemsAdded; }
    int32_t FoldersNotOpened() const { return mFoldersNotOpened; }

    // The filter for one file (public for the device and archive walkers of this thread).
    void ProcessFile(const QString& folder, const TFindRecord& find, int16_t archivePathLength, bool fromExplicitList);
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
    void AddItem(uint8_t mediaType, const TAcceptedFile& file);
    void SyncProgress();

    const int32_t mDiskGroupIndex;
    const TIdentificationJob& mJob;
    IIdentificationForm* mForm;
    TDosWidecards mWidecards;
    QSet<QString> mExplicitSet;
    std::set<std::pair<uint64_t, uint64_t>> mVisited; // folders walked: (st_dev, st_ino)
    QString mFoundText;
    bool mKeepFoundText = false;
    int32_t mFilesFound = 0;
    int32_t mItemsAdded = 0;
    int32_t mFoldersNotOpened = 0;
    QString mCurrentFolder;
    QString mCurrentName;
    int32_t mFilesFoundShown = 0;
    int32_t mItemsAddedShown = 0;
    uint64_t mNextProgressTick = 0;
};

// "folder/name", without doubling the separator after "/".
QString JoinPath(const QString& folder, const QString& name);

// ---- The identification window, as its callers see it (the widgets live in PrepareGroupPoolForm) ----

class TfPrepareGroopPool;
class TDiskGroups;

// Results posted with WM_IdentificationEnded.
enum TIdentificationResult : int32_t {
    irDone = 0,         // every thread ended by itself
    irCompareNow = 1,   // the user asked to compare what was found so far
    irCancelled = 2,    // the user cancelled the search
    irNothingToScan = 3 // no checked path belongs to a disk group
};

// The search's pause clock, which the window moves while identification is paused.
struct TPauseClock {
    uint64_t PauseStartTick = 0;
    uint64_t PausedTime = 0;
};

class TScanTabs;

struct TPrepareSetup {
    // With a list of scans, the window makes its search there (with copies of the parameters
    // and criteria, and Paths), hands the items to its pools, and deletes it for results 2
    // and 3; DeleteSearch and PauseClock are then the search's own.
    TScanTabs* Tabs = nullptr;
    TScanParameters Parameters;
    TSearchCriteria Criteria;
    TIdentificationJob Job; // the window keeps its own copy for its threads
    QStringList Paths;      // the checked paths, in the tree's order
    int32_t DiskGroupCount = 0;
    std::function<int32_t(const QString&)> DiskGroupOfPath; // -1: none
    HWND MainWindow = 0;                                   // receives the window's messages
    std::function<void()> DeleteSearch;                    // for results 2 and 3, at destruction
    TPauseClock* PauseClock = nullptr;
    bool ShowHints = true;
};

// The disk-group lookups of the run's groups (which must outlive the window).
void UseDiskGroups(TPrepareSetup& setup, const TDiskGroups& groups);

// Builds the window hidden, with one suspended thread per disk group. Main thread.
TfPrepareGroopPool* CreatePrepareGroopPool(const TPrepareSetup& setup);
// Starts the threads that got paths; true when none was started.
bool StartDeviceThreads(TfPrepareGroopPool* window);
// The live window a WM_IdentificationEnded names, or none once it is gone.
TfPrepareGroopPool* FindPrepareGroopPool(uintptr_t token);

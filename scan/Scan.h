#pragma once
// One search and its run through the statuses. Only the main thread changes the status;
// pools and workers report on any thread (OnGroupPoolChangeStatus, holding Lock), and what
// they report becomes a posted message that the main thread applies: WM_StartGroupPool to the
// scan's message window, WM_ScanChangeStatus to the main window. Applying a posted status
// checks the present one, so a report that crossed a user's pause or stop is dropped rather
// than applied out of turn, and each scan ends exactly once. The results grid is changed on
// the main thread only: batches pushed from other threads wait in mPendingBatches.
// Messages to the main window name a scan by its token, never reused, so a message that
// outlives its scan finds nothing.
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "scan/DeviceObjects.h"
#include "scan/ForceSimilarity.h"
#include "scan/ScanParameters.h"
#include "scan/SearchCriteria.h"
#include "scan/ScanDisplay.h"
#include "scan/ScanPools.h"
#include "scan/ScanServices.h"
#include "scan/ScanStatus.h"

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

constexpr uint32_t WM_ScanChangeStatus = WM_USER + 33; // main window: wParam scan token, lParam status
constexpr uint32_t WM_PauseProgress = WM_USER + 34;    // scan window: workers, workers paused
constexpr uint32_t WM_CloseScan = WM_USER + 36;        // main window: wParam scan token
constexpr uint32_t WM_StartGroupPool = WM_USER + 37;   // scan window: wParam the pool
constexpr uint32_t WM_ShowTip = WM_USER + 40;          // main window: wParam tip kind
constexpr uint32_t WM_PushGroups = WM_USER + 41;       // scan window: batches are waiting

constexpr int kMediaTypeCount = 4;
constexpr int kTipDelayMs = 500;

using TTickSource = uint64_t (*)();

class TCrashFiles;
class TWM_Dispatcher;
class IItemRowStore;

class TScan {
public:
    using TPoolFactory = std::function<std::unique_ptr<IGroupPool>(TScan& scan, uint8_t mediaType)>;

    // Main thread. Makes the message window, its devices, loads the forced pairs and one pool
    // per media type. services: what it reaches above the engine; empty, it has no archive
    // side, no devices and writes no crash marker.
    TScan(const TScanParameters& parameters, const TSearchCriteria& criteria, const QStringList& paths,
          IScanMainWindow& mainWindow, const TPoolFactory& makePool, TTickSource ticks = MonotonicMs,
          const QString& settingsRoot = GetRegKeyRoot(), const TScanServices& services = {});
    ~TScan();
    TScan(const TScan&) = delete;
    TScan& operator=(const TScan&) = delete;

    // What WM_ScanChangeStatus and WM_CloseScan carry to name this scan.
    uintptr_t Token() const { return mToken; }
    TScanSStatus GetStatus() const { return mStatus.load(); }
    HWND DispatcherHandle() const;

    // The page is handed over once built: counts the files to scan and sets up its controls.
    void BuildPage(std::unique_ptr<IScanPage> page);
    IScanPage* Page() const { return mPage.get(); }
    bool DisplayBuilt() const { return mDisplayBuilt; }
    // Whether the page is the one shown on the results page (the list of scans keeps one).
    bool IsShown() const { return mShown; }
    void SetShown(bool shown) { mShown = shown && mDisplayBuilt; }
    void Show() { SetShown(true); }
    void UpdateStatistics();
    void UpdateDisplay();
    // The identification window's pause and continue move the search's pause clock.
    void PauseClockStart();
    void PauseClockStop();

    void Start();
    void SetScanStatus(TScanSStatus status);
    // Any thread; the pools' worker threads call it holding Lock.
    void OnGroupPoolChangeStatus(TScanSStatus poolStatus);
    // Main thread, from WM_ScanChangeStatus. True when the status was applied (the scan ended,
    // for Aborting and Ending), false when it no longer fits the scan's status.
    bool OnChangeStatus(int32_t posted);
    IGroupPool* GetNextGroupPool();
    IGroupPool* GetGroupPool(int mediaType) const;
    IGroupPool* GetCurrentGroupPool() const { return mCurrentGroupPool.load(); }
    int32_t GetThreadCount() const;
    // Any thread.
    bool PostToDispatcher(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    // Any thread; the caller gives up the batch. A null batch only refreshes the group count.
    void PushGroups(std::unique_ptr<TGroupBatch> batch);
    void AddVolume(uint64_t bytes);
    bool IsEnded(bool withoutJob) const;
    void RequestClose();
    void sbPauseContinueClick();
    void sbStopClick();
    // A media-filter button changed.
    void FilterClick(bool down);
    // The message window's handlers.
    void StartGroupPool(IGroupPool* pool);
    void ShowPauseProgress(int32_t workers, int32_t paused);
    void TakePendingGroups();

    // The configuration summary, also set as the page's report hint.
    QString BuildReportText();

    const TScanParameters& Parameters() const { return mParameters; }
    const TSearchCriteria& Criteria() const { return mCriteria; }
    const QStringList& Paths() const { return mPaths; }
    TForceSimilarity& ForcedPairs() { return *mForcedPairs; }
    TCrashFiles* CrashFiles() const { return mServices.CrashFiles; }
    // The archive side for its items that are archive entries; null without one.
    IArchiveEntries* ArchiveEntries() const { return mServices.ArchiveEntries; }
    // The image workers' thumbnail source; null without one.
    const TThumbnail2Image* Thumbnail2Image() const { return mServices.Thumbnail2Image; }
    // What its checksums are made under: the table store's key, or a random one of its own, so
    // that nothing is ever hashed under a published key.
    const TChecksumKey& ChecksumKey() const { return mChecksumKey; }
    // The run's item rows; null without tables, and once they are gone.
    IItemRowStore* RowStore() const;
    const TGroupPoolMakers& PoolMakers() const { return mServices.PoolMakers; }
    QSize ThumbnailScreen() const { return mServices.ThumbnailScreen; }
    const IFileKinds* FileKinds() const { return mServices.FileKinds.get(); }
    // The portable devices of this search, listed when it was made; null without a device layer.
    IDeviceObjects* Wpd() const { return mWpd.get(); }
    bool CloseRequested() const { return mCloseRequested; }
    // The tab's stop item: the stop is no longer on its way to a close.
    void ClearCloseRequest() { mCloseRequested = false; }
    // Now, on the scan's own clock.
    uint64_t CurrentTick() const { return mTicks(); }
    int64_t FilesToScan() const { return mFilesToScan; }
    uint64_t CreateTick() const { return mCreateTick; }
    uint64_t StartTick() const { return mStartTick; }
    uint64_t EndTick() const { return mEndTick; }
    uint64_t PausedTime() const { return mPausedTime; }
    uint64_t PauseStartTick() const { return mPauseStartTick; }
    uint64_t ReclaimedVolume() const { return mReclaimedVolume; }

    // Serialises the pools' status reports with the scan's checks of them.
    std::recursive_mutex Lock;
    // The grid's sort of the items inside a group: -15 to 15, the sign the direction.
    std::atomic<int32_t> ItemSortOrder{0};
    // The grid's sort of the groups, same convention; every new scan starts at 4.
    std::atomic<int32_t> GroupSortOrder{4};
    // The main window's switch that hides deleted and moved items, and groups with fewer than
    // two visible items: the window sets it, any thread reads it.
    std::atomic<bool> AutoHideOnDel{false};
    // The last percentage shown on the page (the main window shows it on its taskbar button).
    std::atomic<int32_t> ProgressPercent{0};
    // Bytes examined by the workers.
    std::atomic<uint64_t> VolumeExamined{0};
    // Files left out of the comparison because the store had no room for their rows.
    std::atomic<int32_t> ItemsNotStored{0};
    // Files left out because their paths are longer than the system opens.
    std::atomic<int32_t> ItemsPathTooLong{0};
    // Sounds left out because they are shorter than the 15 s their signature takes.
    std::atomic<int32_t> ItemsTooShort{0};
    // Pictures left out because their file or their pixels exceed what the search decodes.
    std::atomic<int32_t> ItemsTooLarge{0};
    // JPEG pictures left out because of a coding the search does not decode (12 or 16 bits per
    // sample, lossless, hierarchical).
    std::atomic<int32_t> ItemsNotDecoded{0};
    // Pictures left out because they could not be read: damaged, or made in a way the search
    // refuses.
    std::atomic<int32_t> ItemsNotRead{0};
    // Files left out because a read of them failed: their disk went away, or could not read them.
    std::atomic<int32_t> ItemsUnreadable{0};
    // Files left out because their permissions do not let the user read them.
    std::atomic<int32_t> ItemsClosed{0};
    // Counts one file whose read failed with the system's code `error` (any thread): with the
    // closed ones when the system refused it to the user, else with the unreadable ones. The
    // first of each is kept to be named.
    void NoteUnreadable(const QString& path, int32_t error = -1);
    QString FirstUnreadable() const;
    QString FirstClosed() const;
    // Folders the walk could not open because their permissions do not let the user: no file
    // in them was searched. Counted as FoldersClosed, the first kept to be named (any thread).
    std::atomic<int32_t> FoldersClosed{0};
    void NoteFolderClosed(const QString& path);
    QString FirstClosedFolder() const;
    // Files found and left out of the comparison, for whatever reason.
    int32_t ItemsNotCompared() const
    {
        return ItemsNotStored.load() + ItemsPathTooLong.load() + ItemsTooShort.load() + ItemsTooLarge.load() +
               ItemsNotDecoded.load() + ItemsNotRead.load() + ItemsUnreadable.load() + ItemsClosed.load();
    }

private:
    void PostStatus(TScanSStatus status);
    void EndScan(TScanSStatus posted);

    const uintptr_t mToken;
    TScanParameters mParameters;
    TSearchCriteria mCriteria;
    QStringList mPaths;
    IScanMainWindow& mMainWindow;
    TTickSource mTicks;
    const TScanServices mServices;
    const TChecksumKey mChecksumKey;
    std::atomic<TScanSStatus> mStatus{TScanSStatus::WaitingRun};
    std::unique_ptr<TWM_Dispatcher> mDispatcher;
    std::unique_ptr<TForceSimilarity> mForcedPairs;
    std::array<std::unique_ptr<IGroupPool>, kMediaTypeCount> mGroupPools;
    std::atomic<IGroupPool*> mCurrentGroupPool{nullptr};
    std::unique_ptr<IScanPage> mPage;
    bool mDisplayBuilt = false;
    bool mShown = false;
    bool mCloseRequested = false;
    uint64_t mCreateTick = 0;
    uint64_t mStartTick = 0;
    uint64_t mPauseStartTick = 0;
    uint64_t mPausedTime = 0;
    uint64_t mEndTick = 0;
    uint64_t mReclaimedVolume = 0;
    int64_t mFilesToScan = 0;
    std::mutex mPendingLock; // guards mPendingBatches
    std::vector<std::unique_ptr<TGroupBatch>> mPendingBatches;
    std::unique_ptr<IDeviceObjects> mWpd;
    IItemRowStore* mHeldStore = nullptr; // the store whose rows the items keep
    mutable std::mutex mUnreadableLock; // guards the first paths below
    QString mFirstUnreadable;
    QString mFirstClosed;
    QString mFirstClosedFolder;
};

// The report texts, built from values so that they can be checked on their own.
QString BuildDurationLine(int32_t searchId, uint64_t createTick, uint64_t startTick, uint64_t endTick);
struct TEndReportTotals {
    int32_t FilesToScan = 0;
    int32_t GroupListCount = 0;
    int32_t GroupsReceived = 0;
    int32_t FilesReceived = 0;
    uint64_t VolumeReceived = 0;
};
QString BuildEndReport(const QString& durationLine, const TEndReportTotals& totals, const TSearchCriteria& criteria);
QString BuildCriteriaSummary(const TSearchCriteria& criteria, const QStringList& folders);

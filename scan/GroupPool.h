#pragma once
// Every scan item of one media type of one search, one sub-pool per disk group, with the
// pool's groups and status. Subclasses bring the workers (StartScan, Stop, Pause, Resume).
//
// Threads: built, started, paused, stopped and destroyed on the main thread; each sub-pool is
// filled by one identification thread before the pool starts, so AddItem takes no lock; a
// sub-pool's Lock guards its hand-out fields and is never held with another scan-engine lock;
// Status and PausedCount change under the scan's Lock. Items, groups and the heap outlive the
// pool's run: the grid shows them until the pool is destroyed.
#include "scan/ScanItem.h"
#include "scan/ScanPools.h"
#include "scan/SearchCriteria.h"
#include "scan/PoolHeap.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

class TDiskGroups;
class TScan;
class TThread;
struct TScanParameters;
class TForceSimilarity;

class TGroopPoolDevice;

// Scan items made in blocks, so that an item costs no allocation of its own. One writer at a
// time; an item's memory lasts as long as its slab, whichever sub-pool destroys the item.
class TItemSlab {
public:
    TItemSlab() = default;
    TItemSlab(const TItemSlab&) = delete;
    TItemSlab& operator=(const TItemSlab&) = delete;
    TScanItem* Make(TGroopPoolDevice* device, TIdentifiedFile& file, bool readRow);

private:
    static constexpr size_t kItemsPerBlock = 256;
    std::vector<std::unique_ptr<std::byte[]>> mBlocks;
    size_t mUsed = kItemsPerBlock;
};

// A content worker's piece of work: items First to Last of one sub-pool's list.
struct TBatchRequest {
    int32_t First = -1;
    int32_t Last = -1;
    const std::vector<TScanItem*>* Items = nullptr; // none: the worker holds no batch
    TGroopPoolDevice* Device = nullptr;             // the sub-pool the worker has a place on
};

// An identical-mode worker's piece of work: runs of two or more items with equal keys.
struct TRangesRequest {
    std::vector<std::pair<int32_t, int32_t>> Ranges; // first, last (inclusive), ascending
    int32_t Count = 0;                                // items consumed by the last request
    int32_t First = 0;                                // the first of them
    const std::vector<TScanItem*>* Items = nullptr;
    TGroopPoolDevice* Device = nullptr;
};

// Work is handed out under the sub-pool's Lock, one sub-pool lock at a time; the item lists
// are not changed while a pool runs. WorkingThreads never passes ThreadLimit.
class TGroopPoolDevice {
public:
    TGroopPoolDevice(const QString& name, TGroupPool* pool, int32_t threadLimit, bool slowDevice);
    ~TGroopPoolDevice();
    TGroopPoolDevice(const TGroopPoolDevice&) = delete;
    TGroopPoolDevice& operator=(const TGroopPoolDevice&) = delete;

    QString Name;
    int32_t ThreadLimit = 1;
    int32_t WorkingThreads = 0;
    int32_t HandedOut = 0;
    int32_t LastIndex = -1;
    int32_t DeviceStatus = 0; // 0 open, 2 exhausted
    std::mutex Lock;
    // The pieces handed out and not yet ended, by first item: the last, and the one a content
    // worker is on (-1: the whole piece is read at once).
    struct TInWork {
        int32_t Last = -1;
        int32_t At = -1;
    };
    std::map<int32_t, TInWork> InWork;
    // The large files of pieces in work that were read to their end, or failed: results no
    // longer wait for them, though their piece goes on.
    std::set<const TScanItem*> LargeRead;
    std::vector<TScanItem*> Items; // owned
    TGroupPool* Pool = nullptr;
    uint8_t SlowDevice = 0;

    // Gives the worker its next batch, or clears the request and its place here.
    void AssignBatch(TBatchRequest& request);
    // Gives the worker its next ranges; false (request cleared) when it has none here.
    bool AssignRanges(TRangesRequest& request);
    // The worker of the piece from `first` is on item `at`.
    void Working(int32_t first, int32_t at);
    // A large file of a piece in work is read to its end.
    void LargeFileRead(const TScanItem* item);
    // A worker that died while it held a place here gives it back, with its piece from `first`.
    void ThreadEnded(int32_t first = -1);
    void FreeItems();

private:
    // Under Lock: counts the worker's last piece, lets it leave an exhausted sub-pool and
    // refuses it when every place is taken; true when it may have its next piece here.
    bool Seat(bool on, int32_t lastPiece, int32_t lastFirst);
    void NextBatch();
    int32_t BuildRanges(TRangesRequest& request);
};

class TGroupPool : public IGroupPool {
public:
    // The scan gives its criteria, parameters and forced pairs; the run's disk groups make the
    // sub-pools.
    TGroupPool(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups);
    ~TGroupPool() override;
    TGroupPool(const TGroupPool&) = delete;
    TGroupPool& operator=(const TGroupPool&) = delete;

    // IGroupPool
    TScanSStatus GetStatus() const override { return static_cast<TScanSStatus>(Status.load()); }
    uint8_t GetMediaType() const override { return static_cast<uint8_t>(MediaType); }
    int32_t CountItems() const override;
    int32_t GetWorkerCount() const override { return static_cast<int32_t>(Threads.size()); }
    bool HasRunningWorkers() const override { return !Threads.empty(); }

    // With rowsToRead, an item whose row may be read later joins it unread, for
    // TScanItem::ReadFileRows.
    TScanItem* AddItem(int32_t deviceIndex, TIdentifiedFile& file, std::vector<TScanItem*>* rowsToRead = nullptr);
    void GetAllItems(std::vector<TScanItem*>& list, bool onlyUngrouped) const;
    // The items handed out and the side work done, of all items and all side work.
    void AddProgress(int64_t& handedOut, int64_t& total) const;
    // The large files of the pieces in work, once every piece is handed out (the last groups
    // wait for them) or while every piece in work holds one (no worker is left for the files
    // not handed out yet, as with one worker). A pool that groups in order says which of them
    // hold groups back.
    void AddWaitedOn(TWaitedOn& waited) const override;
    // Adds the files of LargeFile bytes or more, not yet read to their end, that the pieces in
    // work hold, before item `before` (sub-pool, item) only: all of a request, a content
    // worker's the one it is on. Answers how many of those pieces hold none.
    int32_t AddLargeInWork(TWaitedOn& waited, std::pair<size_t, int32_t> before) const;
    // Before the workers start: the archive entries among `items` are gathered by archive, so
    // that each archive's are copied in one run when the first is asked for.
    void PlanArchiveCopies(const std::vector<TScanItem*>& items);
    // The same for the entries whose analysis is not stored (media pools).
    void PlanArchiveCopiesToAnalyse();
    // Side work (copies made in one run) of `units` more, with the pool's share already done
    // counted done, so that the progress never goes back; the units so counted.
    int64_t BeginSideWork(int64_t units);
    void SideWorkDone(int64_t units) { SideDone += units; }
    void BuildItemMap();
    TGroupItems* NewGroup(TScanItem* first, TScanItem* second);
    bool HasExtension(const QString& ext) const;
    // Media types 1 to 3: the scan's view filter of the type is up.
    bool IsTypeFilteredOut() const;
    void PostPauseProgress();
    void SetPaused();
    void OnGroupPoolTerminated();
    void PushUngroupedItems();
    void ReleaseWorkData(bool keepResults);
    // True when it let the message loop run (at most once a second).
    bool ProcessMessagesEverySecond();

    // Content workers: the next batch from the sub-pool the worker is on, else the least
    // loaded one with a free place, else any; a cleared request when none has work.
    void ProcessDevices(TBatchRequest& request);
    // Identical mode, main thread, before any worker: every item into the sub-pool with the
    // smallest thread limit, sorted so that equal keys stand together.
    void MergeAndSort();
    // Identical mode: false when the worker has no more work. A worker stays on its sub-pool.
    bool GetRanges(TRangesRequest& request);
    // Negative when item1 goes first: the greater key first.
    static int32_t CompareByKey(const TScanItem* item1, const TScanItem* item2);
    // The sub-pool's place among the pool's; the count of sub-pools for none of them.
    size_t DeviceIndex(const TGroopPoolDevice* device) const;
    // The item count of each sub-pool, in order.
    std::vector<int32_t> DeviceItemCounts() const;

    const TSearchCriteria& Criteria() const;
    const TScanParameters& Parameters() const;
    TForceSimilarity& ForcedPairs() const;
    TScan& Scan() const { return *mScan; }

    std::vector<TThread*> Threads;
    int32_t PausedCount = 0;
    // By sub-pool, each filled by its sub-pool's writer; they outlive the sub-pools, which
    // exchange items.
    std::vector<std::unique_ptr<TItemSlab>> ItemSlabs;
    std::vector<std::unique_ptr<TGroopPoolDevice>> Devices;
    TGroup_GroupItems Groups;
    uint64_t NextMessageTick = 0;
    std::unique_ptr<std::map<uint32_t, TScanItem*>> ItemMap;
    std::atomic<int32_t> Status{0};
    int8_t MediaType = 0;
    int32_t KeyMode = 0;
    uint8_t NonTransitive = 0;
    const std::optional<QString>* ExtList = nullptr; // the criteria's, not owned
    uint8_t IdentifySubGroups = 0;
    std::unique_ptr<TPoolHeap> Heap; // shared by the workers and the main thread
    int32_t Coverage1 = 0;
    int32_t SizeThreshold1 = 0;
    int32_t Coverage2 = 0;
    int32_t SizeThreshold2 = 0;
    QString CoverageExtList;
    std::atomic<int64_t> SideTotal{0};
    std::atomic<int64_t> SideDone{0};
    // A file that takes a piece of work of its own; the progress names such files while
    // results wait for them.
    uint64_t LargeFile = 0;

private:
    TScan* mScan;
};

// One run of side work for a pool (none: nothing is counted): Step moves it to a share in
// percent, its end completes it.
class TSideWork {
public:
    TSideWork(TGroupPool* pool, int64_t units)
        : mPool(pool), mUnits(units), mBegun(pool ? pool->BeginSideWork(units) : 0), mTold(mBegun)
    {
    }
    ~TSideWork() { Tell(mUnits); }
    TSideWork(const TSideWork&) = delete;
    TSideWork& operator=(const TSideWork&) = delete;
    void Step(int32_t percent) { Tell(mBegun + (mUnits - mBegun) * std::clamp(percent, 0, 100) / 100); }

private:
    void Tell(int64_t at)
    {
        if (!mPool || at <= mTold) return;
        mPool->SideWorkDone(at - mTold);
        mTold = at;
    }
    TGroupPool* mPool;
    int64_t mUnits;
    int64_t mBegun;
    int64_t mTold;
};

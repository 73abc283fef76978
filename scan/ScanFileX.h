#pragma once
// The group pool that compares files by their properties and checksums: every file of the
// identical mode, and media files when they are compared as plain files. Its workers take
// ranges of items with equal keys, compare them pair by pair, build groups in their own
// thread and hand the new ones to the scan batch by batch.
//
// Threads: StartScan, Stop, Pause and Resume run on the main thread; a worker reports its end
// on its own thread (ThreadChangingStatus). The scan's Lock guards Threads, Status and
// PausedCount, the worker starts and replacements and the pool's end. Workers share only the
// sub-pool (its own lock), the group list (its own lock) and the table store; groups, batches,
// ranges and the representatives' lists belong to one worker. Two paths of one file (a link
// and its target, two hard links) never stand in one group.
#include "foundation/ThreadPause.h"
#include "scan/GroupPool.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <vector>

class TScanFileX;

class TScanFileXTh final : public TThreadPause {
public:
    TScanFileXTh(TScan& scan, TScanFileX& pool, int32_t index);
    // Reports the end to the pool: the last thing the worker does with it.
    ~TScanFileXTh() override;

    // True when the two items are duplicates under the criteria; a fault counts as different.
    bool Test2Items(TScanItem* first, TScanItem* second);
    // Hands the pending groups to the scan.
    void SyncPushGroups();

    TScan* Scan;
    int32_t Index;
    uint8_t CrashFlag = 1; // until the work loop ends normally
    std::vector<TScanItem*> UngroupedList;
    std::vector<TScanItem*> GroupedList;
    TScanFileX* Pool;
    std::unique_ptr<TGroupBatch> Batch;
    TGroupItems* CurrentGroup = nullptr;
    int32_t ItemsTreated = 0;
    TRangesRequest Request;

protected:
    void Execute() override;

private:
    void Run();
    void PairwiseLoop(int32_t first, int32_t last);
    // Links each item of the run to the next one that can be its copy (equal size and
    // checksums): next[k] relative to first, -1 at a chain's end. False when stopped.
    bool ChainByChecksums(int32_t first, int32_t last, std::vector<int32_t>& next);
    // The item's checksum, from its row or its file; false when it has none (logged).
    bool FetchChecksum(TScanItem* item, int32_t which);
    void RepresentativesLoop(int32_t first, int32_t last);
    // False when the worker was stopped, before or while it waited.
    bool PausePoint();
    TGroupBatch& OpenBatch();
    bool RangeHasListedItem(int32_t first, int32_t last) const;

    bool mRegistered = false;
};

class TScanFileX final : public TGroupPool {
public:
    TScanFileX(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups);
    // Stops the workers that still run and waits until they have all reported.
    ~TScanFileX() override;

    void StartScan() override;
    void Stop() override;
    bool Pause() override;
    bool Resume() override;

    // change 3: the worker ended normally; 4: it died and is replaced while the pool runs.
    void ThreadChangingStatus(TScanFileXTh* worker, int32_t change);

    // Set by Stop: a checksum under way returns early.
    std::atomic<uint8_t> StopFlag{0};

private:
    TScanFileXTh* NewWorker(int32_t index);

    bool mDestroying = false;            // under the scan's Lock
    std::condition_variable_any mAllEnded; // with the scan's Lock
};

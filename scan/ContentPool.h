#pragma once
// The start, stop, pause, resume and worker-replacement machine shared by the pools whose
// workers analyse file contents. A kind of pool brings its workers (NewWorker) and what it
// prepares before they start and frees after the last one.
//
// Threads: StartScan, Stop, Pause, Resume and destruction run on the main thread; a worker
// reports its end on its own thread (ThreadChangingStatus) and counts its pause at its pause
// point. The scan's Lock guards Threads, Status and PausedCount, the worker starts and
// replacements and the pool's end. Only a Pausing pool becomes Pause: a stop that comes first
// leaves it Aborting, whatever the workers then do. A worker counts itself paused at its pause
// point and off again when it wakes, so a pause asked before every worker woke from the last
// one still completes.
#include "foundation/ThreadPause.h"
#include "scan/GroupPool.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>

class TContentPool;

class TContentWorker : public TThreadPause {
public:
    TContentWorker(TScan& scan, TContentPool& pool, int32_t index);

    TScan* Scan;
    int32_t Index;
    int32_t ItemsTreated = 0;

protected:
    // The worker's body between its start and end entries in the log: whatever escapes `run`
    // is logged and ends the worker (unknownText names what is not an exception of ours).
    void ExecuteLogged(const std::function<void()>& run, const QString& unknownText);
    // The worker's pause point: counts its pause, waits until resumed; false when stopped.
    bool PausePoint();
    // The last thing a worker does with its pool: 3 it ended, 4 it died in its work.
    void ReportEnd(int32_t change);
    // Groups the worker's batch on the main thread, manage giving the groups. A failed grouping
    // is the batch's, not a file's: logged once, and the worker goes on without marking a file.
    void GroupBatchLogged(const std::function<std::unique_ptr<TGroupBatch>()>& manage);

private:
    TContentPool* mPool;
};

class TContentPool : public TGroupPool {
public:
    TContentPool(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups);

    void StartScan() override;
    void Stop() override;
    bool Pause() override;
    bool Resume() override;

    // change 3: the worker ended normally; 4: it died and is replaced while the pool runs.
    void ThreadChangingStatus(TContentWorker* worker, int32_t change);

    // Set by Stop: a long read under way returns early.
    std::atomic<uint8_t> StopFlag{0};

protected:
    // The source unit that the pool's log entries name.
    virtual QLatin1String LogUnit() const = 0;
    // Creates and starts a worker of this kind; under the scan's Lock.
    virtual TContentWorker* NewWorker(int32_t index) = 0;
    // Main thread, before the first worker.
    virtual void PrepareStart() {}
    // The last worker has ended, before the pool's end is reported; under the scan's Lock.
    virtual void ReleaseAfterLastWorker() { ReleaseWorkData(true); }
    // A comparison stage's candidate: its words are loaded when not in memory. One whose
    // stored words do not load is warned about and passed over (false).
    bool CandidateHashesPresent(TScanItem* item, int32_t expectedCount) const;
    // Runs a comparison stage: what escapes it reaches the worker's synchronous call as an
    // ExceptionEx of this pool.
    std::unique_ptr<TGroupBatch> GuardManageItems(const std::function<std::unique_ptr<TGroupBatch>()>& stage) const;
    // Every derived destructor calls this first: stops the workers that still run and waits
    // until they have all reported, serving their synchronous calls meanwhile.
    void StopWorkersAndWait();

private:
    void AddWorker(int32_t index);
    // Under the scan's Lock: the last worker that has not paused went, or paused.
    void SetPausedWhenAllPaused();

    friend class TContentWorker;
    bool mDestroying = false;              // under the scan's Lock
    std::atomic<bool> mAllEnded{false};    // while destroying: no worker is left
    std::condition_variable_any mEndedSignal; // with the scan's Lock, off the main thread
};

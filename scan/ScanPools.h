#pragma once
// What a search asks of its group pools, and the batch of groups they hand to the results
// grid. The pools implement IGroupPool.
#include "scan/ScanGroup.h"
#include "scan/ScanStatus.h"

#include <QString>

#include <cstdint>

// The files a pool's results wait for while workers still read them: how many, and the path of
// the first.
struct TWaitedOn {
    int32_t Count = 0;
    QString First;
};

class IGroupPool {
public:
    virtual ~IGroupPool() = default;
    // Starts the pool's workers (main thread).
    virtual void StartScan() = 0;
    // Asks every worker to end and sets the status to Aborting, whatever it was.
    virtual void Stop() = 0;
    // From Run only: status Pausing, workers asked to pause; true when it acted.
    virtual bool Pause() = 0;
    // From Pause only: status Run, workers resumed; true when it acted.
    virtual bool Resume() = 0;

    virtual TScanSStatus GetStatus() const = 0;
    virtual uint8_t GetMediaType() const = 0;
    virtual int32_t CountItems() const = 0;
    virtual int32_t GetWorkerCount() const = 0;
    // True from StartScan until its last worker has reported the pool's end. Read under the
    // scan's lock, which that report holds.
    virtual bool HasRunningWorkers() const = 0;
    // The end of the run (main thread): every worker asked to end, as Stop asks, with nothing
    // more reported to the search, and waited for at most limitMs while their calls to the main
    // thread are served; true when none is left. A pool without workers of its own only stops.
    virtual bool EndWorkers(uint64_t limitMs)
    {
        (void)limitMs;
        Stop();
        return !HasRunningWorkers();
    }
    // Adds the items already handed out to workers and all the pool's items.
    virtual void AddProgress(int64_t& handedOut, int64_t& total) const
    {
        (void)handedOut;
        total += CountItems();
    }
    // Adds the files that results still wait for (any thread).
    virtual void AddWaitedOn(TWaitedOn& waited) const { (void)waited; }
};

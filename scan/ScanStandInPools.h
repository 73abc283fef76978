#pragma once
// What a search asks of its group pools, and the batch of groups they hand to the results
// grid. The pools implement IGroupPool; the group, its list and TGroupBatch are stand-ins
// until the groups unit brings the real ones.
#include "scan/ScanStatus.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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
    // Adds the items already handed out to workers and all the pool's items.
    virtual void AddProgress(int64_t& handedOut, int64_t& total) const
    {
        (void)handedOut;
        total += CountItems();
    }
};

class TGroupPool;
class TScanItem;

// Stand-in for the groups unit's group: its items in order, the first the master.
class TGroupItems {
public:
    TGroupItems(int32_t kind, TGroupPool* owner) : Kind(kind), Owner(owner) {}
    // Gives the item its grid state naming this group.
    void Add(TScanItem* item);

    int32_t Kind = 0;
    TGroupPool* Owner = nullptr;
    std::vector<TScanItem*> Items;
};

// Stand-in for the groups unit's list: owns its groups; the lock is on for pools whose
// workers add groups side by side.
class TGroup_GroupItems {
public:
    void SetLocked(bool on) { mLock = on ? std::make_unique<std::mutex>() : nullptr; }
    void Append(std::unique_ptr<TGroupItems> group);
    void Clear();
    int32_t Count() const;
    TGroupItems* Get(int32_t index) const;

private:
    std::unique_ptr<std::mutex> mLock;
    std::vector<std::unique_ptr<TGroupItems>> mGroups;
};

// Stand-in for the groups unit's batch: new groups on their way to the grid.
class TGroupBatch {
public:
    virtual ~TGroupBatch() = default;
    void Init(uint8_t mediaType) { MediaType = mediaType; }
    void Add(TGroupItems* group) { Groups.push_back(group); }

    uint8_t MediaType = 0;
    std::vector<TGroupItems*> Groups;
};

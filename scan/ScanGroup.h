#pragma once
// A pool's list of groups, which owns them, and the batch in which new groups travel from a
// pool's workers to the results grid.
//
// Threads: the list's lock, when on, guards appends and reads of the list against workers that
// add groups side by side; it is taken after the scan's Lock when both are held. A batch
// belongs to one worker until it is handed over, then to the main thread, which frees it.
#include "scan/ScanGroupItems.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TGroup_GroupItems {
public:
    explicit TGroup_GroupItems(TGroupPool* pool = nullptr) : Pool(pool) {}
    ~TGroup_GroupItems();
    TGroup_GroupItems(const TGroup_GroupItems&) = delete;
    TGroup_GroupItems& operator=(const TGroup_GroupItems&) = delete;

    // On for pools whose workers add groups side by side; set before any worker exists.
    void UseLock(bool on);
    void Append(std::unique_ptr<TGroupItems> group);
    // Frees every group.
    void Clear();
    int32_t Count() const;
    TGroupItems* Get(int32_t index) const;

    TGroupPool* Pool = nullptr;

private:
    std::unique_lock<std::mutex> Guard() const;

    std::unique_ptr<std::mutex> mLock;
    std::vector<std::unique_ptr<TGroupItems>> mGroups;
};

// New groups, and items that joined groups handed over in an earlier batch. The batch owns
// its two lists, made on first use, but neither the groups nor the items in them.
class TGroupBatch {
public:
    virtual ~TGroupBatch() = default;

    void Init(int8_t mediaType);
    void Add(TGroupItems* group);
    // Nothing when the item's group travels in this batch already.
    void AddJoinedItem(TScanItem* item);
    bool IsEmpty() const { return !NewGroups && !JoinedItems; }
    void Free();

    std::unique_ptr<std::vector<TGroupItems*>> NewGroups;
    std::unique_ptr<std::vector<TScanItem*>> JoinedItems;
    int8_t MediaType = 0;
};

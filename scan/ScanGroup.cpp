/*
 * Stores a pool's groups behind an optional mutex and gathers what a worker hands over in one
 * batch. Appending, reading and clearing take the lock through Guard, so a list without a mutex
 * runs the same code unlocked. The batch makes its lists on first use and Free drops them, which
 * is why IsEmpty can go by the pointers alone.
 */
#include "scan/ScanGroup.h"

#include "scan/ScanItem.h"

#include <algorithm>

TGroup_GroupItems::~TGroup_GroupItems()
{
    mLock.reset();
    mGroups.clear();
}

void TGroup_GroupItems::UseLock(bool on)
{
    if (on && !mLock) mLock = std::make_unique<std::mutex>();
    if (!on) mLock.reset();
}

std::unique_lock<std::mutex> TGroup_GroupItems::Guard() const
{
    return mLock ? std::unique_lock<std::mutex>(*mLock) : std::unique_lock<std::mutex>();
}

void TGroup_GroupItems::Append(std::unique_ptr<TGroupItems> group)
{
    const auto guard = Guard();
    mGroups.push_back(std::move(group));
}

void TGroup_GroupItems::Clear()
{
    const auto guard = Guard();
    mGroups.clear();
}

int32_t TGroup_GroupItems::Count() const
{
    const auto guard = Guard();
    return static_cast<int32_t>(mGroups.size());
}

TGroupItems* TGroup_GroupItems::Get(int32_t index) const
{
    const auto guard = Guard();
    // The pointer outlives the lock: an append may move the vector's storage but not the group
    // itself. Clear ends it. at() throws for an index out of range, a negative one included.
    return mGroups.at(size_t(index)).get();
}

void TGroupBatch::Init(int8_t mediaType)
{
    Free();
    MediaType = mediaType;
}

void TGroupBatch::Add(TGroupItems* group)
{
    if (!NewGroups) NewGroups = std::make_unique<std::vector<TGroupItems*>>();
    NewGroups->push_back(group);
}

void TGroupBatch::AddJoinedItem(TScanItem* item)
{
    const TGroupItems* group = item->GridState ? item->GridState->Group : nullptr;
    if (NewGroups && group && std::find(NewGroups->begin(), NewGroups->end(), group) != NewGroups->end()) return;
    if (!JoinedItems) JoinedItems = std::make_unique<std::vector<TScanItem*>>();
    JoinedItems->push_back(item);
}

void TGroupBatch::Free()
{
    NewGroups.reset();
    JoinedItems.reset();
}

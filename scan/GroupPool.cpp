/*
 * Holds a pool's items in one list per disk group and hands them to worker threads in pieces,
 * under each list's Lock. AddItem fills the lists, and MergeAndSort can join them into one sorted
 * by key. Workers then ask ProcessDevices for batches limited by count and bytes, or GetRanges for
 * runs of equal keys. They pass the same request back each time, which returns the former piece
 * and keeps their seat at the list. Progress and the large files waited for come from the same
 * bookkeeping. After the pool's end, the items and groups stay until destruction.
 */
#include "scan/GroupPool.h"

#include "foundation/DiskGroups.h"
#include "foundation/Logs.h"
#include "platform/Clock.h"
#include "scan/ArchiveEntries.h"
#include "scan/Scan.h"
#include "settings/Settings.h"

#include <QCoreApplication>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <new>

// ---- sub-pool ----

TGroopPoolDevice::TGroopPoolDevice(const QString& name, TGroupPool* pool, int32_t threadLimit, bool slowDevice)
    : Name(name), ThreadLimit(threadLimit), Pool(pool), SlowDevice(slowDevice ? 1 : 0)
{
}

TGroopPoolDevice::~TGroopPoolDevice() { FreeItems(); }

void TGroopPoolDevice::FreeItems()
{
    // The memory stays with the pool's slabs.
    for (TScanItem* item : Items) {
        // The items were built by placement new inside a slab's block, so the destructor is called
        // by hand and delete must not be used on them.
        TScanItem::Free(item);
        item->~TScanItem();
    }
    Items.clear();
}

TScanItem* TItemSlab::Make(TGroopPoolDevice* device, TIdentifiedFile& file, bool readRow)
{
    // A full block is left as it is and a new one begun, so pointers to earlier items stay valid
    // however many follow.
    if (mUsed == kItemsPerBlock) {
        mBlocks.emplace_back(new std::byte[kItemsPerBlock * sizeof(TScanItem)]);
        mUsed = 0;
    }
    // A constructor that raises leaves its place free for the next item.
    auto* item = new (mBlocks.back().get() + mUsed * sizeof(TScanItem)) TScanItem(device, file, readRow);
    ++mUsed;
    return item;
}

namespace {

// A file above this size is a request of its own in identical mode.
constexpr uint64_t kLargeRequestFile = 104857600;

struct TContentCaps {
    int32_t Items;
    uint64_t Bytes;
};

// Media type 0 has no caps: its pools never ask for batches.
std::optional<TContentCaps> ContentCaps(int32_t mediaType)
{
    switch (mediaType) {
    case mtImage: return TContentCaps{20, 100000000};
    case mtVideo: return TContentCaps{1, 500000000};
    case mtAudio: return TContentCaps{15, 80000000};
    default: return std::nullopt;
    }
}

// Above its share of a batch's bytes a file is a batch of its own.
uint64_t BatchShare(const TContentCaps& caps) { return caps.Bytes / uint64_t(caps.Items); }

} // namespace

// ---- pool ----

TGroupPool::TGroupPool(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups)
    : Groups(this), NextMessageTick(MonotonicMs()), MediaType(static_cast<int8_t>(mediaType)), mScan(&scan)
{
    ItemMap = std::make_unique<std::map<uint32_t, TScanItem*>>();
    for (int32_t i = 0; i < diskGroups.Count(); ++i) {
        const TDiskGroup* group = diskGroups.Get(i);
        QString paths;
        group->GetPathsText(paths);
        // At least one thread, since Seat would turn every worker away from a list with a limit of
        // 0 and its items would never be handed out.
        const int32_t limit = std::max(1, std::min(scan.GetThreadCount(), group->GetThreadCount(mediaType)));
        ItemSlabs.push_back(std::make_unique<TItemSlab>());
        Devices.push_back(std::make_unique<TGroopPoolDevice>(QString::number(i) + QLatin1Char('-') + paths, this,
                                                             limit, group->IsSlowDevice()));
    }
    Heap = std::make_unique<TPoolHeap>();

    // The same for every kind of pool.
    const TSearchCriteria& criteria = scan.Criteria();
    KeyMode = criteria.GetPropertiesMode(mediaType);
    NonTransitive = criteria.UsesTimeOrGps(mediaType) ? 1 : 0;
    ExtList = &criteria.GetExtensionList(mediaType);
    IdentifySubGroups = scan.Parameters().IdentifySubGroups(mediaType);
    Coverage1 = settings::Coverage100_1.load();
    SizeThreshold1 = settings::FileSizeThreshold_1.load();
    Coverage2 = settings::Coverage100_2.load();
    SizeThreshold2 = settings::FileSizeThreshold_2.load();
    // Media compared as plain files are checksummed like any file.
    const bool plainFiles = mediaType == mtFileX || criteria.bModeMediaAsModeFileX;
    const std::optional<TContentCaps> caps = ContentCaps(mediaType);
    // LargeFile is the smallest size that counts as large, hence the + 1: an image of 5000000
    // bytes is not large, one of 5000001 is.
    LargeFile = plainFiles || !caps ? kLargeRequestFile + 1 : BatchShare(*caps) + 1;
    if (plainFiles) CoverageExtList = settings::ListExtFileX.Get();
    else if (mediaType == mtImage) CoverageExtList = settings::ListExtImage.Get();
    else if (mediaType == mtVideo) CoverageExtList = settings::ListExtVideo.Get();
    else CoverageExtList = settings::ListExtAudio.Get();
}

TGroupPool::~TGroupPool() { ReleaseWorkData(false); }

const TSearchCriteria& TGroupPool::Criteria() const { return mScan->Criteria(); }
const TScanParameters& TGroupPool::Parameters() const { return mScan->Parameters(); }
TForceSimilarity& TGroupPool::ForcedPairs() const { return mScan->ForcedPairs(); }

TScanItem* TGroupPool::AddItem(int32_t deviceIndex, TIdentifiedFile& file, std::vector<TScanItem*>* rowsToRead)
{
    TGroopPoolDevice* device = Devices.at(size_t(deviceIndex)).get();
    // The row is put off only when the caller gave a list to collect such items. They are in the
    // sub-pool already, so the caller has to read their rows before they are used.
    const bool later = rowsToRead && TScanItem::RowReadDeferrable(this);
    TScanItem* item = ItemSlabs.at(size_t(deviceIndex))->Make(device, file, !later);
    device->Items.push_back(item);
    if (later) rowsToRead->push_back(item);
    return item;
}

int32_t TGroupPool::CountItems() const
{
    size_t count = 0;
    for (const auto& device : Devices) count += device->Items.size();
    return static_cast<int32_t>(count);
}

void TGroupPool::GetAllItems(std::vector<TScanItem*>& list, bool onlyUngrouped) const
{
    for (const auto& device : Devices)
        for (TScanItem* item : device->Items)
            if (!onlyUngrouped || !item->GridState || !item->GridState->Group) list.push_back(item);
}

// Adds to the caller's numbers without clearing them. The lists are locked one after another, so
// while workers run the sums are not a picture of a single moment.
void TGroupPool::AddProgress(int64_t& handedOut, int64_t& total) const
{
    for (const auto& device : Devices) {
        std::lock_guard<std::mutex> guard(device->Lock);
        handedOut += device->HandedOut;
        total += int64_t(device->Items.size());
    }
    handedOut += SideDone.load();
    total += SideTotal.load();
}

void TGroupPool::AddWaitedOn(TWaitedOn& waited) const
{
    bool handedOut = true;
    for (const auto& device : Devices)
        if (std::lock_guard<std::mutex> guard(device->Lock); device->DeviceStatus != 2 && !device->Items.empty())
            handedOut = false;
    TWaitedOn large;
    // A limit one past the last list takes in every piece in work.
    const int32_t withoutLarge = AddLargeInWork(large, {Devices.size(), 0});
    // A piece of smaller files in work means results still come: the files not handed out
    // wait for that worker, not for the large ones.
    if (!handedOut && withoutLarge > 0) return;
    if (waited.Count == 0) waited.First = large.First;
    waited.Count += large.Count;
}

// Counts the large files in work that are placed before the given list and index, leaving out
// those already read, and returns how many pieces showed none. A piece whose worker has told its
// position counts only that item: with items 40 to 59 and At 45 only item 45 is looked at, with At
// -1 all twenty are.
int32_t TGroupPool::AddLargeInWork(TWaitedOn& waited, std::pair<size_t, int32_t> before) const
{
    int32_t withoutLarge = 0;
    for (size_t list = 0; list < Devices.size() && list <= before.first; ++list) {
        TGroopPoolDevice& device = *Devices[list];
        std::lock_guard<std::mutex> guard(device.Lock);
        for (const auto& [first, piece] : device.InWork) {
            const int32_t to = piece.At >= 0 ? piece.At : piece.Last;
            bool large = false;
            for (int32_t k = std::max(first, piece.At); k <= to && std::make_pair(list, k) < before; ++k) {
                const TScanItem* item = device.Items[size_t(k)];
                if (TScanItem::ContentSize(item) < LargeFile || device.LargeRead.count(item) != 0) continue;
                large = true;
                if (waited.Count++ == 0) waited.First = TScanItem::FullPath(item);
            }
            if (!large) ++withoutLarge;
        }
    }
    return withoutLarge;
}

// Adds work to the total without making the shown share fall back. With 30 of 120 done and 40 new
// units, 40 * 30 / 120 = 10 count as done at once, so the share stays at a quarter (40 of 160).
// The result tells how many units are already counted; with nothing in the pool it is 0.
int64_t TGroupPool::BeginSideWork(int64_t units)
{
    int64_t done = 0, total = 0;
    AddProgress(done, total);
    const int64_t begun = total > 0 ? units * std::min(done, total) / total : 0;
    SideTotal += units;
    SideDone += begun;
    return begun;
}

void TGroupPool::PlanArchiveCopies(const std::vector<TScanItem*>& items)
{
    std::unordered_map<const TArchiveOrigin*, std::shared_ptr<TArchiveBatch>> batches;
    for (TScanItem* item : items) {
        if (!item->ArchiveEntry || !item->ArchiveEntry->Origin) continue;
        // Items with the same origin share one batch, created when the first of them is met. The
        // batch holds plain item pointers, and each entry's shared pointer keeps the batch alive.
        std::shared_ptr<TArchiveBatch>& batch = batches[item->ArchiveEntry->Origin.get()];
        if (!batch) {
            batch = std::make_shared<TArchiveBatch>();
            batch->Pool = this;
        }
        batch->Wanted.push_back(item);
        item->ArchiveEntry->Batch = batch;
    }
}

void TGroupPool::PlanArchiveCopiesToAnalyse()
{
    std::vector<TScanItem*> wanted;
    // An entry that has both a row and stored sub-hashes is left out, even if it is marked for
    // analysis.
    for (const auto& device : Devices)
        for (TScanItem* item : device->Items)
            if (item->ArchiveEntry && TScanItem::NeedsAnalysis(item) && (item->RowId == 0 || item->SubHashCount == 0))
                wanted.push_back(item);
    PlanArchiveCopies(wanted);
}

void TGroupPool::BuildItemMap()
{
    // ReleaseWorkData drops the map, so it may have to be made anew. Should two items have the
    // same FileId, the later one replaces the earlier.
    if (!ItemMap) ItemMap = std::make_unique<std::map<uint32_t, TScanItem*>>();
    for (const auto& device : Devices)
        for (TScanItem* item : device->Items) (*ItemMap)[item->FileId] = item;
}

TGroupItems* TGroupPool::NewGroup(TScanItem* first, TScanItem* second)
{
    auto group = std::make_unique<TGroupItems>(this, 0, second, first);
    // The pointer is taken before the move, as the pool's list owns the group from then on.
    TGroupItems* result = group.get();
    Groups.Append(std::move(group));
    return result;
}

bool TGroupPool::HasExtension(const QString& ext) const
{
    if (!ExtList || !ExtList->has_value() || (*ExtList)->isEmpty() || ext.isEmpty()) return false;
    // The bar is part of the search so that "jp" does not match the start of "jpg|". Only ext is
    // put in lower case, so the list must be in lower case already.
    return (*ExtList)->contains(ext.toLower() + QLatin1Char('|'));
}

bool TGroupPool::IsTypeFilteredOut() const
{
    if (MediaType < mtImage || MediaType > mtAudio) return false;
    const IScanPage* page = mScan->Page();
    return page && !page->IsMediaFilterDown(MediaType);
}

void TGroupPool::PostPauseProgress()
{
    mScan->PostToDispatcher(WM_PauseProgress, uintptr_t(Threads.size()), PausedCount);
}

void TGroupPool::SetPaused()
{
    Status = static_cast<int32_t>(TScanSStatus::Pause);
    mScan->OnGroupPoolChangeStatus(TScanSStatus::Pause);
}

// The order matters: ungrouped items are pushed while the pool still counts as running, then the
// scan hears of the end, and the item map goes last. A status other than Run or Aborting is
// logged, but the end is reported all the same.
void TGroupPool::OnGroupPoolTerminated()
{
    const int32_t status = Status.load();
    if (status == int32_t(TScanSStatus::Run)) {
        if (Criteria().Mode == smMediaNotSimilarContent && Parameters().DisplayGroupsWith1Item) PushUngroupedItems();
    } else if (status == int32_t(TScanSStatus::Aborting)) {
        Status = int32_t(TScanSStatus::Aboarted);
    } else {
        LogWrite(QLatin1String("ScanGroup"), __LINE__, "OnGroupPoolTerminated", QStringLiteral("Unexpected case"), 4,
                 QStringLiteral("eGroupPoolSStatus=") + QString::number(status), -1);
    }
    mScan->OnGroupPoolChangeStatus(TScanSStatus::Ended);
    ReleaseWorkData(true);
}

void TGroupPool::PushUngroupedItems()
{
    auto batch = std::make_unique<TGroupBatch>();
    batch->Init(MediaType);
    std::vector<TScanItem*> single;
    GetAllItems(single, true);
    for (TScanItem* item : single) {
        if (item->GridState && item->GridState->Group) continue;
        auto group = std::make_unique<TGroupItems>(this, 0, nullptr, item);
        // The batch gets only a plain pointer; the group belongs to the pool's list, which has to
        // outlive the batch's use of it.
        batch->Add(group.get());
        Groups.Append(std::move(group));
    }
    // The scan queues a batch from any thread and shows it on the main thread, before the
    // pool's end that follows it in the same queue.
    mScan->PushGroups(std::move(batch));
}

void TGroupPool::ReleaseWorkData(bool keepResults)
{
    if (!keepResults) {
        // Items give their signature blocks back to the heap, so they go first.
        Groups.Clear();
        // Merged items still name the sub-pool they came from: every sub-pool stays until
        // all items are gone.
        for (const auto& device : Devices) device->FreeItems();
        Devices.clear();
        // The slabs are the memory the items lived in, so they can go only after every item's
        // destructor has run.
        ItemSlabs.clear();
        Heap.reset();
    }
    ItemMap.reset();
}

bool TGroupPool::ProcessMessagesEverySecond()
{
    const uint64_t now = MonotonicMs();
    if (NextMessageTick >= now) return false;
    QCoreApplication::processEvents();
    // The second counts from before the events ran: if they took 1.5 seconds, the next call
    // handles events again at once.
    NextMessageTick = now + 1000;
    return true;
}

// ---- work distribution ----

namespace {

// The most items of one identical-mode request, by the size of a run's first item: small
// files are cheap to compare, large ones cost a checksum each.
uint32_t RangeItemLimit(uint64_t size)
{
    static const std::map<uint64_t, uint32_t> table = {
        {1024, 150}, {1048576, 100}, {10485760, 50}, {kLargeRequestFile, 10}, {9223372036854775807ull, 2}};
    // Finds the first row whose size is not below the given one: 1024 bytes give 150 items, 1025
    // give 100, and a file of 104857601 bytes gives 2.
    const auto row = table.lower_bound(size);
    return row == table.end() ? 2 : row->second;
}

} // namespace


// Takes back a seated worker's last piece and decides whether the worker may have another; the
// caller holds Lock. The piece is counted before the status is looked at, so the last pieces of a
// closed list still reach HandedOut, which therefore grows when a piece comes back and not when it
// goes out. A seated worker loses its seat only when the list is closed, a new one is refused when
// all seats are taken.
bool TGroopPoolDevice::Seat(bool on, int32_t lastPiece, int32_t lastFirst)
{
    // A list that is empty from the start never opens.
    if (Items.empty()) DeviceStatus = 2;
    if (on) {
        HandedOut += lastPiece;
        InWork.erase(lastFirst);
    }
    if (DeviceStatus == 2) {
        if (on) --WorkingThreads;
        return false;
    }
    if (!on && WorkingThreads >= ThreadLimit) return false;
    if (!on) ++WorkingThreads;
    return true;
}

void TGroopPoolDevice::AssignBatch(TBatchRequest& request)
{
    std::lock_guard<std::mutex> guard(Lock);
    // A request that still points at this list holds a seat here. Its First and Last must be
    // unchanged since the last call, because they name the piece being returned.
    const bool on = request.Items == &Items;
    if (!Seat(on, on ? request.Last - request.First + 1 : 0, request.First)) {
        request.First = request.Last = -1;
        request.Items = nullptr;
        request.Device = nullptr;
        return;
    }
    request.First = LastIndex + 1;
    NextBatch();
    request.Last = LastIndex;
    InWork[request.First] = {request.Last, -1};
    request.Items = &Items;
    request.Device = this;
}

// Moves LastIndex to the end of the next batch. The limit is an even share of what is left: with
// 90 images and 4 threads the first batch may have 90 / 4 = 22, cut to 20 by the cap, while with 6
// left it is 1, so the threads finish at about the same time.
void TGroopPoolDevice::NextBatch()
{
    const int32_t count = static_cast<int32_t>(Items.size());
    if (LastIndex >= count - 1) return;
    const int32_t first = ++LastIndex;
    int32_t limit = std::max(1, (count - first) / std::max(1, ThreadLimit));
    const std::optional<TContentCaps> caps = ContentCaps(Pool ? Pool->MediaType : 0);
    if (caps) limit = std::min(limit, caps->Items);
    uint64_t bytes = TScanItem::ContentSize(Items[size_t(first)]);
    // A file above its share of a batch goes alone: the files after it are grouped only once it
    // is through, so large files are spread over the workers rather than read one after another.
    const uint64_t share = caps ? BatchShare(*caps) : 0;
    const bool alone = caps && bytes > share;
    for (int32_t joined = 1; joined < limit && !alone && LastIndex + 1 < count; ++joined) {
        const uint64_t next = TScanItem::ContentSize(Items[size_t(LastIndex + 1)]);
        // Reaching the byte cap also ends a batch: of images of 5000000 bytes each, 19 go
        // together, since the twentieth would make 100000000. A file above the share is left to
        // begin the next batch, where it goes alone.
        if (caps && (bytes + next >= caps->Bytes || next > share)) break;
        bytes += next;
        ++LastIndex;
    }
    if (LastIndex >= count - 1) {
        LastIndex = count - 1;
        // The list closes as its last item is handed out, but the worker that took it keeps its
        // seat until it asks again or ends.
        DeviceStatus = 2;
    }
}

// True means that the worker has a seat, not that there is something to compare: when only single
// items were passed, Ranges is empty and the worker has to ask again.
bool TGroopPoolDevice::AssignRanges(TRangesRequest& request)
{
    std::lock_guard<std::mutex> guard(Lock);
    const bool on = request.Items == &Items;
    if (!Seat(on, on ? request.Count : 0, request.First)) {
        request.Ranges.clear();
        request.Count = 0;
        request.Items = nullptr;
        request.Device = nullptr;
        return false;
    }
    if (BuildRanges(request) > 0) InWork[request.First] = {request.First + request.Count - 1, -1};
    request.Items = &Items;
    request.Device = this;
    return true;
}

// Collects runs of equal keys, so the list must be sorted with equal keys side by side. For keys A
// A B C C C the ranges are 0 to 1 and 3 to 5, and B is passed over. Returns the number of items
// consumed, singles included.
int32_t TGroopPoolDevice::BuildRanges(TRangesRequest& request)
{
    const int32_t count = static_cast<int32_t>(Items.size());
    const int32_t start = LastIndex;
    request.Ranges.clear();
    int32_t consumed = count - 1;
    // With fewer than two items left there is no pair to make, and the rest is consumed without a
    // range.
    if (start + 2 < count) {
        const bool bySize = Pool && Pool->Criteria().bCompareContentWithSameCRC2;
        int32_t a = start + 1;
        uint32_t total = 0;
        for (;;) {
            const TScanItem* head = Items[size_t(a)];
            int32_t last = a;
            while (last + 1 < count && TScanItem::SameKey(head, Items[size_t(last + 1)])) ++last;
            if (last > a) {
                request.Ranges.emplace_back(a, last);
                total += uint32_t(last - a + 1);
            }
            const uint32_t limit = bySize ? RangeItemLimit(TScanItem::ContentSize(head)) : 150;
            // The limit is tested only after a whole run, so equal keys are never split between
            // two workers: a run of 400 goes out as one range even when the limit is 150.
            if (total >= limit || last == count - 1) {
                consumed = last;
                break;
            }
            a = last + 1;
            if (a == count - 1) break; // a last single item: nothing left to pair it with
        }
    }
    LastIndex = std::min(consumed, count - 1);
    request.First = start + 1;
    // Skipped singles count too (6 in the example above, though the ranges hold 5), so that
    // HandedOut can reach the number of items.
    request.Count = LastIndex - start;
    if (LastIndex == count - 1) DeviceStatus = 2;
    return request.Count;
}

void TGroopPoolDevice::Working(int32_t first, int32_t at)
{
    std::lock_guard<std::mutex> guard(Lock);
    if (const auto piece = InWork.find(first); piece != InWork.end()) piece->second.At = at;
}

void TGroopPoolDevice::LargeFileRead(const TScanItem* item)
{
    std::lock_guard<std::mutex> guard(Lock);
    LargeRead.insert(item);
}

// Gives up the seat of a worker that ends without asking again. The count drops unconditionally,
// so this is only for a worker that holds a seat. Its piece is not added to HandedOut.
void TGroopPoolDevice::ThreadEnded(int32_t first)
{
    std::lock_guard<std::mutex> guard(Lock);
    --WorkingThreads;
    InWork.erase(first);
}

void TGroupPool::ProcessDevices(TBatchRequest& request)
{
    // Kept aside because a refused AssignBatch clears request.Device, and the searches below must
    // not ask the same list twice.
    TGroopPoolDevice* asked = request.Device;
    if (asked) {
        asked->AssignBatch(request);
        if (request.Items) return;
    }
    TGroopPoolDevice* least = nullptr;
    int32_t leastLoad = 100;
    for (const auto& device : Devices) {
        if (device->Items.empty()) continue;
        std::lock_guard<std::mutex> guard(device->Lock);
        if (device->DeviceStatus == 2) continue;
        // Load is the percentage of seats taken: 1 of 4 gives 25. A full list gives 100, which is
        // not below the starting value, so it is never chosen.
        const int32_t load = device->WorkingThreads * 100 / std::max(1, device->ThreadLimit);
        if (load < leastLoad) {
            leastLoad = load;
            least = device.get();
        }
    }
    if (least && least != asked) {
        least->AssignBatch(request);
        if (request.Items) return;
    }
    // The lock was released after the loads were read, so the chosen list may have filled or
    // closed since; the remaining lists are then tried in turn.
    for (const auto& device : Devices) {
        if (device.get() == asked || device.get() == least) continue;
        device->AssignBatch(request);
        if (request.Items) return;
    }
}

int32_t TGroupPool::CompareByKey(const TScanItem* item1, const TScanItem* item2)
{
    // The arguments are swapped to sort in descending order, in line with the largest-first order
    // of sizes in MergeAndSort.
    return TScanItem::CompareKey(item2, item1);
}

size_t TGroupPool::DeviceIndex(const TGroopPoolDevice* device) const
{
    size_t index = 0;
    while (index < Devices.size() && Devices[index].get() != device) ++index;
    return index;
}

std::vector<int32_t> TGroupPool::DeviceItemCounts() const
{
    std::vector<int32_t> counts;
    for (const auto& device : Devices) counts.push_back(static_cast<int32_t>(device->Items.size()));
    return counts;
}

// Moves all items into the non-empty list with the lowest thread limit, the last such list on a
// tie, and sorts them there unless no key is used. No Lock is taken, so no worker may be asking
// for pieces meanwhile. The emptied lists close at their first request.
void TGroupPool::MergeAndSort()
{
    if (Devices.empty()) return;
    TGroopPoolDevice* target = nullptr;
    for (const auto& device : Devices)
        if (!device->Items.empty() && (!target || device->ThreadLimit <= target->ThreadLimit)) target = device.get();
    if (!target) target = Devices.front().get();
    size_t total = 0;
    for (const auto& device : Devices) total += device->Items.size();
    target->Items.reserve(total);
    for (const auto& device : Devices) {
        if (device.get() == target) continue;
        target->Items.insert(target->Items.end(), device->Items.begin(), device->Items.end());
        device->Items.clear();
        device->Items.shrink_to_fit();
    }
    if (KeyMode == pmNone) return;
    // Stable, so that a key comparison that is not a strict order can only keep runs apart,
    // never lead the sort astray.
    auto& items = target->Items;
    if (KeyMode == pmSize) {
        // Each size read once: a comparison that reads the items misses the cache at every step.
        struct TKeyed {
            uint64_t Size;
            uint32_t At;
        };
        // Largest first: the key is the size's complement. A radix sort by 16-bit digits, lowest
        // first, keeps equal sizes in their order and reads each item once.
        std::vector<TKeyed> keyed(items.size());
        uint64_t used = 0; // the key bits that differ anywhere
        for (size_t i = 0; i < items.size(); ++i) {
            keyed[i] = {~TScanItem::ContentSize(items[i]), uint32_t(i)};
            used |= keyed[i].Size ^ keyed[0].Size;
        }
        std::vector<TKeyed> spare(keyed.size());
        std::vector<uint32_t> counts(size_t(1) << 16);
        // Passes stop above the highest differing bit: sizes 300 and 500 need one pass, 300 and
        // 70000 need two, and equal sizes none.
        for (int shift = 0; shift < 64 && (used >> shift) != 0; shift += 16) {
            std::fill(counts.begin(), counts.end(), 0);
            for (const TKeyed& k : keyed) ++counts[(k.Size >> shift) & 0xFFFF];
            uint32_t at = 0;
            // Turns the counts into start positions: 2, 0, 3 become 0, 2, 2. Each item placed
            // below then moves its digit's position on by one.
            for (uint32_t& count : counts) at += std::exchange(count, at);
            for (const TKeyed& k : keyed) spare[counts[(k.Size >> shift) & 0xFFFF]++] = k;
            keyed.swap(spare);
        }
        std::vector<TScanItem*> sorted(items.size());
        for (size_t i = 0; i < keyed.size(); ++i) sorted[i] = items[keyed[i].At];
        items.swap(sorted);
    } else {
        std::stable_sort(items.begin(), items.end(),
                         [](const TScanItem* a, const TScanItem* b) { return CompareByKey(a, b) < 0; });
    }
    // The archive entries of runs of equal keys are read.
    std::vector<TScanItem*> wanted;
    for (size_t first = 0; first < items.size();) {
        size_t end = first + 1;
        while (end < items.size() && TScanItem::SameKey(items[first], items[end])) ++end;
        // A lone key gets no range from BuildRanges, so no copy is planned for its archive entry.
        if (end - first >= 2)
            for (size_t k = first; k < end; ++k)
                if (items[k]->ArchiveEntry) wanted.push_back(items[k]);
        first = end;
    }
    PlanArchiveCopies(wanted);
}

bool TGroupPool::GetRanges(TRangesRequest& request)
{
    // A worker with a list asks only that one. When it is refused, its Device is cleared, so
    // another call would go through all lists.
    if (request.Device) return request.Device->AssignRanges(request);
    for (const auto& device : Devices)
        if (device->AssignRanges(request)) return true;
    request.Items = nullptr;
    request.Device = nullptr;
    return false;
}

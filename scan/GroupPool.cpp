#include "scan/GroupPool.h"

#include "foundation/DiskGroups.h"
#include "foundation/Logs.h"
#include "platform/Clock.h"
#include "scan/Scan.h"
#include "startup/Settings.h"

#include <QCoreApplication>

#include <algorithm>

// ---- sub-pool ----

TGroopPoolDevice::TGroopPoolDevice(const QString& name, TGroupPool* pool, int32_t threadLimit, bool slowDevice)
    : Name(name), ThreadLimit(threadLimit), Pool(pool), SlowDevice(slowDevice ? 1 : 0)
{
}

TGroopPoolDevice::~TGroopPoolDevice()
{
    for (TScanItem* item : Items) {
        TScanItem::Free(item);
        delete item;
    }
}

// ---- pool ----

TGroupPool::TGroupPool(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups)
    : Groups(this), NextMessageTick(GetTickCount64()), MediaType(static_cast<int8_t>(mediaType)), mScan(&scan)
{
    ItemMap = std::make_unique<std::map<uint32_t, TScanItem*>>();
    for (int32_t i = 0; i < diskGroups.Count(); ++i) {
        const TDiskGroup* group = diskGroups.Get(i);
        QString paths;
        group->GetPathsText(paths);
        const int32_t limit = std::max(1, std::min(scan.GetThreadCount(), group->GetThreadCount(mediaType)));
        Devices.push_back(std::make_unique<TGroopPoolDevice>(QString::number(i) + QLatin1Char('-') + paths, this,
                                                             limit, group->IsSlowDevice()));
    }
    Heap = std::make_unique<TPrivateHeap>();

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
    if (mediaType == mtFileX || criteria.bModeMediaAsModeFileX) CoverageExtList = settings::ListExtFileX.Get();
    else if (mediaType == mtImage) CoverageExtList = settings::ListExtImage.Get();
    else if (mediaType == mtVideo) CoverageExtList = settings::ListExtVideo.Get();
    else CoverageExtList = settings::ListExtAudio.Get();
}

TGroupPool::~TGroupPool() { ReleaseWorkData(false); }

const TSearchCriteria& TGroupPool::Criteria() const { return mScan->Criteria(); }
const TScanParameters& TGroupPool::Parameters() const { return mScan->Parameters(); }
TForceSimilarity& TGroupPool::ForcedPairs() const { return mScan->ForcedPairs(); }

TScanItem* TGroupPool::AddItem(int32_t deviceIndex, TIdentifiedFile& file)
{
    TGroopPoolDevice* device = Devices.at(size_t(deviceIndex)).get();
    auto* item = new TScanItem(device, file);
    device->Items.push_back(item);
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

void TGroupPool::AddProgress(int64_t& handedOut, int64_t& total) const
{
    for (const auto& device : Devices) {
        handedOut += device->HandedOut;
        total += int64_t(device->Items.size());
    }
}

void TGroupPool::BuildItemMap()
{
    if (!ItemMap) ItemMap = std::make_unique<std::map<uint32_t, TScanItem*>>();
    for (const auto& device : Devices)
        for (TScanItem* item : device->Items) (*ItemMap)[item->FileId] = item;
}

TGroupItems* TGroupPool::NewGroup(TScanItem* first, TScanItem* second)
{
    auto group = std::make_unique<TGroupItems>(this, 0, second, first);
    TGroupItems* result = group.get();
    Groups.Append(std::move(group));
    return result;
}

bool TGroupPool::HasExtension(const QString& ext) const
{
    if (!ExtList || !ExtList->has_value() || (*ExtList)->isEmpty() || ext.isEmpty()) return false;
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
        Devices.clear();
        Heap.reset();
    }
    ItemMap.reset();
}

bool TGroupPool::ProcessMessagesEverySecond()
{
    const uint64_t now = GetTickCount64();
    if (NextMessageTick >= now) return false;
    QCoreApplication::processEvents();
    NextMessageTick = now + 1000;
    return true;
}

#include "sources/GroupPoolSink.h"

#include "foundation/LibGenPath.h"
#include "foundation/Logs.h"
#include "platform/FileName.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"

#include <algorithm>

TGroupPoolSink::TGroupPoolSink(TScan& scan) : mScan(scan)
{
    static_assert(kMediaTypeCount == 4);
    for (int type = 0; type < kMediaTypeCount; ++type)
        mPools[size_t(type)] = dynamic_cast<TGroupPool*>(scan.GetGroupPool(type));
    size_t subPools = 0;
    for (const TGroupPool* pool : mPools)
        if (pool) subPools = std::max(subPools, pool->Devices.size());
    mRowsToRead.resize(subPools);
}

bool TGroupPoolSink::AddItem(uint8_t mediaType, int32_t subPool, TIdentifiedFile& file)
{
    TGroupPool* pool = mediaType < mPools.size() ? mPools[mediaType] : nullptr;
    if (!pool || subPool < 0 || size_t(subPool) >= pool->Devices.size()) return false;
    // The walk reaches such a file through its folders, but no comparison can open it by its
    // path: it is counted with the files not compared, which the end of the search tells.
    if (!file.WpdObject && file.ArchivePathLength == 0 && PathPassesSystemLimit(file.Folder, file.FindData.FileName)) {
        mScan.ItemsPathTooLong.fetch_add(1);
        LogWrite(QLatin1String("PrepareGroupPool"), __LINE__, "AddItem", QStringLiteral("Path too long to compare"),
                 llWarning, FileNameForDisplay(JoinPath(file.Folder, file.FindData.FileName)), -1);
        return false;
    }
    // Without a store the item has no row to read.
    std::vector<TScanItem*>* later = mScan.RowStore() ? &mRowsToRead[size_t(subPool)] : nullptr;
    return pool->AddItem(subPool, file, later) != nullptr;
}

void TGroupPoolSink::PictureTooLarge() { mScan.ItemsTooLarge.fetch_add(1); }

void TGroupPoolSink::FolderClosed(const QString& path) { mScan.NoteFolderClosed(path); }

std::function<void()> TGroupPoolSink::TakeEndOfFolder(int32_t subPool)
{
    if (subPool < 0 || size_t(subPool) >= mRowsToRead.size()) return {};
    std::vector<TScanItem*>& items = mRowsToRead[size_t(subPool)];
    if (items.empty()) return {};
    // Once tried, never again: a raised read leaves the rest without their rows, as new files.
    // Until the identification ends, only the reading touches these items.
    std::vector<TScanItem*> batch = std::move(items);
    items.clear();
    return [batch = std::move(batch)] { TScanItem::ReadFileRows(batch); };
}

#include "sources/GroupPoolSink.h"

#include "scan/GroupPool.h"
#include "scan/Scan.h"

bool TGroupPoolSink::AddItem(uint8_t mediaType, int32_t subPool, const TAcceptedFile& file)
{
    auto* pool = dynamic_cast<TGroupPool*>(mScan.GetGroupPool(mediaType));
    if (!pool || subPool < 0 || size_t(subPool) >= pool->Devices.size()) return false;

    TIdentifiedFile item;
    item.Folder = file.Folder;
    item.FindData = file.FindData;
    item.NameCriteria = file.NameCriteria;
    item.LinkTarget = file.LinkTarget;
    item.Size = file.Size;
    item.ArchivePathLength = file.ArchivePathLength;
    item.ArchiveKind = file.ArchiveKind;
    item.FromExplicitList = file.FromExplicitList;
    item.MediaType = file.MediaType;
    item.FormatCode = file.FormatCode;
    return pool->AddItem(subPool, item) != nullptr;
}

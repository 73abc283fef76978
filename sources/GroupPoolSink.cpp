#include "sources/GroupPoolSink.h"

#include "scan/GroupPool.h"
#include "scan/Scan.h"

bool TGroupPoolSink::AddItem(uint8_t mediaType, int32_t subPool, TIdentifiedFile& file)
{
    auto* pool = dynamic_cast<TGroupPool*>(mScan.GetGroupPool(mediaType));
    if (!pool || subPool < 0 || size_t(subPool) >= pool->Devices.size()) return false;
    return pool->AddItem(subPool, file) != nullptr;
}

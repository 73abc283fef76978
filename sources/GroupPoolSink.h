#pragma once
// Where the identification threads put what they accept: one scan item per file, in the
// search's pool of the file's media type, on the sub-pool of the disk group whose thread
// found it. Each thread fills its own sub-pool only, so no lock is needed here.
#include "sources/PrepareGroupPool.h"

class TScan;

class TGroupPoolSink final : public IIdentifiedSink {
public:
    explicit TGroupPoolSink(TScan& scan) : mScan(scan) {}
    // False when the search has no pool of that media type or no such sub-pool.
    bool AddItem(uint8_t mediaType, int32_t subPool, TIdentifiedFile& file) override;

private:
    TScan& mScan;
};

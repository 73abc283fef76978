#pragma once
// Where the identification threads put what they accept: one scan item per file, in the
// search's pool of the file's media type, on the sub-pool of the disk group whose thread
// found it. Each thread fills its own sub-pool only, so no lock is needed here. A file whose
// path is too long to open is left out and counted on the search.
#include "sources/PrepareGroupPool.h"

#include <array>
#include <functional>
#include <vector>

class TGroupPool;
class TScan;
class TScanItem;

class TGroupPoolSink final : public IIdentifiedSink {
public:
    // The search's pools are made with it, so they are looked up once here.
    explicit TGroupPoolSink(TScan& scan);
    // False when the search has no pool of that media type or no such sub-pool.
    bool AddItem(uint8_t mediaType, int32_t subPool, TIdentifiedFile& file) override;
    std::function<void()> TakeEndOfFolder(int32_t subPool) override;
    void PictureTooLarge() override;
    void FolderClosed(const QString& path) override;

private:
    TScan& mScan;
    std::array<TGroupPool*, 4> mPools{}; // by media type
    // By sub-pool: the items whose rows are still to be read; each is its thread's own.
    std::vector<std::vector<TScanItem*>> mRowsToRead;
};

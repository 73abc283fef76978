#pragma once
// The group pool of image content: its workers bring each item to a signature (or at least
// its picture's properties), and after each worker's batch the main thread looks up earlier
// items that share a bucket key with each new one, compares their signatures at the search's
// level and builds the groups.
//
// Threads: the pool's start, stop, pause and resume are the content pools' (scan/ContentPool.h).
// ManageItems, the bucket index, the groups and the batches belong to the main thread: a
// worker runs its batch's grouping there through Synchronize and waits. The pool's heap is the
// only thing the workers and that grouping allocate from at once (it has its own lock).
// Each worker owns its hasher, image buffer and decoder.
#include "foundation/ImageResample.h"
#include "image/Imagehash.h"
#include "scan/ContentPool.h"
#include "scan/SubHashIndex.h"

#include <cstdint>
#include <functional>
#include <memory>

class TAVcodec;
class TScanFileImage;
class TScanFileImageTh;

using TItemRange = TBatchRequest;

// A worker's step for one workable item; what it throws fails that item only.
using TImageItemStep = std::function<void(TScanFileImageTh& worker, TScanItem* item)>;

class TScanFileImageTh final : public TContentWorker {
public:
    TScanFileImageTh(int32_t index, TScanFileImage& pool, TScan& scan);
    // On the worker's own thread: reports the end, or the crash of the item it was processing.
    ~TScanFileImageTh() override;

    // Main thread, inside the worker's synchronous call: groups the batch and shows the result.
    void SyncManageItems();

    bool bRunning = true;
    TScanItem* CurrentItem = nullptr; // set only while one item is processed
    TScanFileImage* GroupPool;
    TAVcodec* Decoder = nullptr; // none until the worker has a codec object
    std::unique_ptr<TImageHash> Hasher;
    std::unique_ptr<TImageBuffer> ImageBuffer;
    TItemRange Range;

protected:
    void Execute() override;

private:
    void Run();
    void ProcessItem(TScanItem* item);
    void GroupBatch();

    bool mRegistered = false;
};

class TScanFileImage final : public TContentPool {
public:
    TScanFileImage(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups);
    ~TScanFileImage() override;

    // Main thread: places the range's items; the groups made or joined, or none.
    std::unique_ptr<TGroupBatch> ManageItems(const TItemRange& range);

    // Set before StartScan: the content and the information steps of an item.
    TImageItemStep RetrieveData;
    TImageItemStep RetrieveImageInfo;

    std::unique_ptr<TSubHashIndex> SubHashIndex;
    const int32_t ExpectedSubHashCount;

protected:
    QLatin1String LogUnit() const override { return QLatin1String("ScanFileImage"); }
    TContentWorker* NewWorker(int32_t index) override;
    void PrepareStart() override { BuildItemMap(); }
    // No grouping is left to run: the last worker's synchronous calls are over.
    void ReleaseAfterLastWorker() override { SubHashIndex.reset(); }
};

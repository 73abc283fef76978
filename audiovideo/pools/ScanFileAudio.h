#pragma once
// The group pool of audio content: after each worker's batch the main thread looks up the
// earlier items that share a bucket key (a masked signature word) with each new one, keeps
// those whose durations after the leading silence are close enough, compares their 24-word
// signatures at the search's level and builds the groups.
//
// Threads: start, stop, pause and resume are the content pools' (scan/ContentPool.h).
// ManageItems, the bucket index and the groups belong to the main thread.
//
// Each worker owns its audio back ends; the row store's locks keep two workers off one file
// row, and the grouping of a worker's batch runs on the main thread while it waits.
#include "audiovideo/pools/AudioInfoData.h"
#include "scan/ContentPool.h"
#include "scan/SubHashIndex.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

class IItemRowStore;
class TScanFileAudio;

using TItemRange = TBatchRequest;

class TScanFileAudioTh final : public TMediaWorker {
public:
    TScanFileAudioTh(int32_t index, TScanFileAudio& pool, TScan& scan);

    TScanFileAudio* GroupPool;
    std::unique_ptr<TAudioInfoData> AudioInfo;

    // Leaves the item with its 24 words (stored ones, a byte-identical file's, or a decode)
    // and its row describing the sound; the row lock it takes is released on every path.
    void RetrieveData(TScanItem* item);
    // Decodes the item, whose word buffer is allocated, and stores what the back end found.
    // State 1 is stored only for a file the back end read and refused.
    void CalculateHash(TScanItem* item);

protected:
    // The back ends are made on the worker's own thread.
    void PrepareRun() override;
    void TreatItem(TScanItem* item) override;
    std::unique_ptr<TGroupBatch> ManageBatch(const TBatchRequest& range) override;

    void LeftOut(TScanItem* item) override;

private:
    void ObtainSignature(TScanItem* item);
    // Counts the item on the search when it was refused for being too short.
    void CountTooShort(const TScanItem* item);
};

class TScanFileAudio final : public TContentPool {
public:
    TScanFileAudio(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups);
    ~TScanFileAudio() override;

    // Main thread: places the range's items; the groups made or joined, or none.
    std::unique_ptr<TGroupBatch> ManageItems(const TItemRange& range);

    std::unique_ptr<TSubHashIndex> SubHashIndex;
    // Set before StartScan: the back ends every worker decodes with, in place of the system's.
    std::optional<TAudioBackEnds> BackEnds;

protected:
    QLatin1String LogUnit() const override { return QLatin1String("ScanFileAudio"); }
    TContentWorker* NewWorker(int32_t index) override;
    void PrepareStart() override
    {
        BuildItemMap();
        PlanArchiveCopiesToAnalyse();
    }
    // No grouping is left to run: the last worker's synchronous calls are over.
    void ReleaseAfterLastWorker() override
    {
        SubHashIndex.reset();
        mFiled.clear();
    }

private:
    // The order in which items were filed in the index: candidates are tried in it.
    std::unordered_map<const TScanItem*, uint64_t> mFiled;
};

// Start-up of the audio unit: searches that compare audio content get this pool.
void InitScanFileAudioUnit(TGroupPoolMakers& makers);

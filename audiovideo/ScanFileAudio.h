#pragma once
// The group pool of audio content: after each worker's batch the main thread looks up the
// earlier items that share a bucket key (a masked signature word) with each new one, keeps
// those whose durations after the leading silence are close enough, compares their 24-word
// signatures at the search's level and builds the groups.
//
// Threads: start, stop, pause and resume are the content pools' (scan/ContentPool.h).
// ManageItems, the bucket index and the groups belong to the main thread.
//
// The analysing worker is not here yet: the one this pool starts fails each item for the
// current search only, so a search ends with no audio group.
#include "scan/ContentPool.h"
#include "scan/SubHashIndex.h"

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>

using TItemRange = TBatchRequest;

// One row of the level table.
struct TAudioSensitivityLevel {
    float MinSizeRatio;            // smaller / larger file size must reach it; 0 = off
    int32_t KeyWords;              // the first this many words give bucket keys
    uint16_t KeyMask;              // the bits of each word that form the key
    int32_t WordDistance;          // two words agree within this Hamming distance
    int32_t Mismatches;            // positions of 8 that may disagree
    int32_t MaxDurationDifference; // ms, durations after the leading silence
};

// Levels 0 (loosest) to 6; row 6 is never used, level 6 compares plain files.
extern const std::array<TAudioSensitivityLevel, 7> AudioSensitivityLevels;

class TScanFileAudio final : public TContentPool {
public:
    TScanFileAudio(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups);
    ~TScanFileAudio() override;

    // Main thread: places the range's items; the groups made or joined, or none.
    std::unique_ptr<TGroupBatch> ManageItems(const TItemRange& range);

    std::unique_ptr<TSubHashIndex> SubHashIndex;

protected:
    QLatin1String LogUnit() const override { return QLatin1String("ScanFileAudio"); }
    TContentWorker* NewWorker(int32_t index) override;
    void PrepareStart() override { BuildItemMap(); }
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

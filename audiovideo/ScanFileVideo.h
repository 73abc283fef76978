#pragma once
// The group pool of video content: after each worker's batch the main thread looks up earlier
// videos that share a masked frame signature with each new one, tests each pair and builds the
// groups of similar videos.
//
// Threads: the pool's start, stop, pause and resume are the content pools' (scan/ContentPool.h).
// ManageItems, the bucket index, the coherence record and the groups belong to the main thread:
// a worker runs its batch's grouping there through Synchronize and waits.
#include "audiovideo/VideoCompare.h"
#include "scan/ContentPool.h"
#include "scan/SubHashIndex.h"

#include <functional>
#include <memory>
#include <unordered_map>

class TScanFileVideo;
class TScanFileVideoTh;

// A worker's content step for one workable item; an exception of ours fails that item only.
using TVideoItemStep = std::function<void(TScanFileVideoTh& worker, TScanItem* item)>;

// Takes its batches, runs the pool's content step on each item with a pause point before it,
// and has each batch grouped. The decoding of the frames is not part of it yet.
class TScanFileVideoTh final : public TContentWorker {
public:
    TScanFileVideoTh(int32_t index, TScanFileVideo& pool, TScan& scan);
    // On the worker's own thread: reports the end, or the crash of the item it was processing.
    ~TScanFileVideoTh() override;

    TScanFileVideo* GroupPool;
    TBatchRequest Range;
    bool bRunning = true;
    TScanItem* CurrentItem = nullptr; // set only while one item is processed

protected:
    void Execute() override;

private:
    void Run();
    void ProcessItem(TScanItem* item);
    void GroupBatch();
};

class TScanFileVideo final : public TContentPool, public TVideoComparison {
public:
    TScanFileVideo(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups);
    ~TScanFileVideo() override;

    // The build that compares no video content starts no worker: the pool ends at once.
    void StartScan() override;

    // Main thread: places the range's items; the groups made or joined, or none.
    std::unique_ptr<TGroupBatch> ManageItems(const TBatchRequest& range);

    TVideoItemStep RetrieveData; // none: the items keep the frames they hold
    bool ComparesContent;        // false in the build that does not compare video content
    std::unique_ptr<TFrameHashIndex> FrameHashIndex;
    TTimeCoherence Coherence;

protected:
    QLatin1String LogUnit() const override { return QLatin1String("ScanFileVideo"); }
    TContentWorker* NewWorker(int32_t index) override;
    void PrepareStart() override { BuildItemMap(); }
    // No grouping is left to run: the last worker's synchronous calls are over.
    void ReleaseAfterLastWorker() override
    {
        FrameHashIndex.reset();
        mFiled.clear();
    }

private:
    // The order in which the items were filed in the index: candidates are tried in it.
    std::unordered_map<const TScanItem*, uint64_t> mFiled;
};

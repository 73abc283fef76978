#pragma once
// The group pool of video content: after each worker's batch the main thread looks up earlier
// videos that share a masked frame signature with each new one, tests each pair and builds the
// groups of similar videos.
//
// Threads: the pool's start, stop, pause and resume are the content pools' (scan/ContentPool.h).
// ManageItems, the bucket index, the coherence record and the groups belong to the main thread:
// a worker runs its batch's grouping there through Synchronize and waits.
#include "audiovideo/Videohash.h"
#include "audiovideo/pools/VideoCompare.h"
#include "scan/ContentPool.h"
#include "scan/SubHashIndex.h"

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>

class TAVcodec;
class TScanFileVideo;
struct TVideoProperties;
class TScanFileVideoTh;

// A worker's content step for one workable item; an exception of ours fails that item only.
using TVideoItemStep = std::function<void(TScanFileVideoTh& worker, TScanItem* item)>;

// One decoding of a local video: ProcessVideo's arguments and result (0 done, 1 stopped,
// otherwise failed). windows is null for the properties alone.
using TVideoDecode =
    std::function<int32_t(const QString& path, const QString& logText, TFrameWindow* windows, TVideoProperties& properties)>;

// The largest file whose second checksum a worker computes to find a byte-identical analysed
// file: reading a larger one costs more than decoding it.
constexpr uint64_t kVideoRecopyChecksumLimit = 8191999;

// Runs the pool's content step on each item of its batches.
class TScanFileVideoTh final : public TMediaWorker {
public:
    TScanFileVideoTh(int32_t index, TScanFileVideo& pool, TScan& scan);

    // The content step: the item's frame signatures from its stored rows, a byte-identical
    // file's analysis or a decode. What it raises fails the item; its row lock is released.
    void RetrieveData(TScanItem* item);
    // Decodes the item and stores its frame signatures and properties with its row.
    void CalculateHash(TScanItem* item);
    // The worker's decoding: the pool's stand-in when one is set, else its own codec object.
    int32_t Decode(TScanItem* item, TFrameWindow* windows, TVideoProperties& properties);

    TScanFileVideo* GroupPool;
    std::unique_ptr<TAVcodec> Decoder; // none when FFmpeg is not loaded

protected:
    // An exception of ours fails the item for this search; anything else ends the worker as
    // a crash, and the file is marked.
    void TreatItem(TScanItem* item) override;
    std::unique_ptr<TGroupBatch> ManageBatch(const TBatchRequest& range) override;
    bool FileAtFault(const std::exception_ptr& error, const TAnalysisFailures& failures) override;

private:
    int32_t mDecodeResult = 0; // the last decode's: 0 done, 1 stopped, otherwise refused
};

// The information path, on its own: duration, frame rate, size and orientation into the item
// and its row, unless its row already holds them. decode is called without windows. Raises
// (the item failed for this search) when the video does not open.
void RetrieveVideoInfo(TScanItem* item, const TVideoDecode& decode);
void RetrieveVideoInfo(TScanItem* item, TAVcodec* codec);
// The same with the caller's codec object, or with one of this thread's own for this one item.
void ReadVideoInfo(TScanItem* item, TAVcodec* codec);

// Start-up of the video unit: its pool for similar content.
void InitScanFileVideoUnit(TGroupPoolMakers& makers);

class TScanFileVideo final : public TContentPool, public TVideoComparison {
public:
    TScanFileVideo(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups);
    ~TScanFileVideo() override;

    // Main thread: places the range's items; the groups made or joined, or none.
    std::unique_ptr<TGroupBatch> ManageItems(const TBatchRequest& range);

    // Set before StartScan: the content and the information steps of an item (none: the items
    // keep what they hold), and a stand-in for the workers' codec objects.
    TVideoItemStep RetrieveData;
    TVideoItemStep RetrieveVideoInfo;
    TVideoDecode DecodeVideo;
    // Decodes begun by the workers: a search over stored signatures begins none.
    std::atomic<int64_t> Decodes{0};
    std::unique_ptr<TFrameHashIndex> FrameHashIndex;
    TTimeCoherence Coherence;

protected:
    QLatin1String LogUnit() const override { return QLatin1String("ScanFileVideo"); }
    TContentWorker* NewWorker(int32_t index) override;
    void PrepareStart() override
    {
        BuildItemMap();
        PlanArchiveCopiesToAnalyse();
    }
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

#include "audiovideo/pools/ScanFileVideo.h"

#include "audiovideo/AVcodec.h"
#include "foundation/BuildInfo.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/Messages.h"
#include "scan/Scan.h"
#include "scan/ScanParameters.h"

#include <map>

constexpr QLatin1String kSourceUnit("ScanFileVideo");

namespace {

// The bits of a frame signature that make the keys of the offset estimate.
constexpr uint32_t kUniqueKeyMask = 0x00FFFFFF;

TGroupItems* GroupOf(const TScanItem* item) { return item->GridState ? item->GridState->Group : nullptr; }

TVideoFrameHashes* FramesOf(TScanItem* item) { return static_cast<TVideoFrameHashes*>(item->Hashes); }

} // namespace

// ---- pool ----

TScanFileVideo::TScanFileVideo(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups)
    : TContentPool(scan, mediaType, diskGroups), FrameHashIndex(std::make_unique<TFrameHashIndex>()),
      Coherence(ReadVideoSampling(), VideoSensitivityLevel(scan.Criteria().Sensibility))
{
    ComparesContent = CurrentBuild().Number != 2;
    RetrieveData = [](TScanFileVideoTh& worker, TScanItem* item) { worker.RetrieveData(item); };
    RetrieveVideoInfo = [](TScanFileVideoTh& worker, TScanItem* item) {
        ::RetrieveVideoInfo(item, [&worker, item](const QString&, const QString&, TFrameWindow*,
                                                  TVideoProperties& properties) {
            return worker.Decode(item, nullptr, properties);
        });
    };
}

TScanFileVideo::~TScanFileVideo() { StopWorkersAndWait(); }

TContentWorker* TScanFileVideo::NewWorker(int32_t index) { return NewThread<TScanFileVideoTh>(index, *this, Scan()); }

std::unique_ptr<TGroupBatch> TScanFileVideo::ManageItems(const TBatchRequest& range)
{
    try {
        if (!range.Items || !FrameHashIndex) return nullptr;
        auto batch = std::make_unique<TGroupBatch>();
        batch->Init(MediaType);
        const int32_t level = Criteria().Sensibility;
        const TVideoSensitivityLevel& row = VideoSensitivityLevel(level);
        // Without the speed switch every key is 0: each item meets every earlier one.
        const uint32_t keyMask = Parameters().SpeedVsAccuracy ? row.KeyMask : 0;

        auto prepare = [keyMask](TScanItem* item) {
            TVideoFrameHashes* frames = FramesOf(item);
            if (frames) TScanItem::BuildVideoLookups(frames, kUniqueKeyMask, keyMask, item->Duration);
            return frames != nullptr;
        };
        auto similar = [&](TScanItem* x, TScanItem* c) {
            if (TScanItem::LoadHashes(c, 0) < 0 || !prepare(c)) return false;
            return CompareFrameHashes(Coherence, x, c, level);
        };

        // Candidates by the order in which they were filed.
        std::map<uint64_t, TScanItem*> grouped, free;
        // A stopped search groups no further: its worker waits here, and the end waits for it.
        for (int32_t i = range.First; i <= range.Last && i >= 0 && StopFlag.load() == 0; ++i) {
            TScanItem* x = (*range.Items)[size_t(i)];
            if (GroupOf(x) || !TScanItem::NeedsAnalysis(x) || !prepare(x)) continue;
            const std::set<uint32_t>& keys = *FramesOf(x)->LookupSet;
            grouped.clear();
            free.clear();
            for (const uint32_t key : keys) {
                const TSubHashBucket* bucket = FrameHashIndex->Find(key);
                if (!bucket) continue;
                for (int32_t k = 0; k < bucket->Count; ++k) {
                    TScanItem* c = bucket->Items[k];
                    if (!c) continue;
                    // A copy shares most of its keys: one test per candidate.
                    const uint64_t order = mFiled[c];
                    if (grouped.count(order) || free.count(order)) continue;
                    if (IsPairCandidate(x, c, row.MinSizeRatio, row.MinDurationRatio))
                        (GroupOf(c) ? grouped : free).emplace(order, c);
                }
            }
            bool named = false;
            for (const auto& [order, c] : grouped) {
                if (!similar(x, c)) continue;
                // Refused as another name of a file the group holds: that member shows it.
                if (GroupOf(c)->AddItemOnce(x))
                    batch->AddJoinedItem(x);
                else
                    named = true;
                break;
            }
            if (named) continue;
            const bool joined = GroupOf(x) != nullptr;
            for (const auto& [order, c] : free) {
                if (!similar(x, c)) continue;
                if (joined) {
                    if (GroupOf(x)->AddItemOnce(c)) batch->AddJoinedItem(c);
                } else if (TGroupItems* own = GroupOf(x)) {
                    own->AddItemOnce(c); // the whole group is new in this batch
                } else {
                    batch->Add(NewGroup(x, c));
                }
            }
            // Only later items find it.
            mFiled.emplace(x, mFiled.size());
            for (const uint32_t key : keys) FrameHashIndex->Add(key, x);
        }
        if (batch->IsEmpty()) return nullptr;
        return batch;
    } catch (const ExceptionEx&) {
        throw;
    } catch (const std::exception& e) {
        throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("ManageItems"), e, llError, QString(), -1);
    }
}

// ---- worker ----

namespace {

// Only exceptions of ours are caught in an item.
const TMediaWorkerTexts kWorkerTexts{
    "~TScanFileVideoTh", QStringLiteral("Thread not assigned to new TGroopPoolDevice"), QStringLiteral("Exception"),
    QString(), QStringLiteral("Exception..."), false, false};

} // namespace

TScanFileVideoTh::TScanFileVideoTh(int32_t index, TScanFileVideo& pool, TScan& scan)
    : TMediaWorker(scan, pool, index, kWorkerTexts), GroupPool(&pool)
{
    try {
        Decoder = std::make_unique<TAVcodec>(true, &pool.StopFlag, nullptr);
        Decoder->ThumbnailBox = scan.ThumbnailScreen();
        Decoder->FileKinds = scan.FileKinds();
    } catch (const ExceptionEx&) {
        // Without FFmpeg every decode of this worker fails for this search.
    }
}

void TScanFileVideoTh::TreatItem(TScanItem* item)
{
    const TSearchCriteria& criteria = GroupPool->Criteria();
    RunPoolStep(*this, item, criteria, GroupPool->RetrieveData, GroupPool->RetrieveVideoInfo);
    // A row made now starts empty: frames a step left without one stay in memory only.
    const TVideoFrameHashes* frames = FramesOf(item);
    const bool hasFrames = frames && (!frames->Frames[0].empty() || !frames->Frames[1].empty());
    if (item->RowId == 0 && !hasFrames && TScanItem::RowStore(item)) TScanItem::InsertFileRow(item, false, true);
    if (criteria.VideoExtensions.has_value() && !item->MediaInfo) {
        const TAvStopScope stop(&GroupPool->StopFlag);
        TScanItem::LoadMediaInfo(item);
    }
}

std::unique_ptr<TGroupBatch> TScanFileVideoTh::ManageBatch(const TBatchRequest& range)
{
    return GroupPool->ManageItems(range);
}

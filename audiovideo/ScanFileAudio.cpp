#include "audiovideo/ScanFileAudio.h"

#include "scan/Scan.h"
#include "scan/ScanParameters.h"
#include "scan/ScanTabs.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

const std::array<TAudioSensitivityLevel, 7> AudioSensitivityLevels = {{
    {0.0f, 8, 0x0000, 8, 1, 20000},
    {0.0f, 8, 0x001F, 7, 0, 17000},
    {0.0f, 8, 0x01FF, 6, 0, 14000},
    {0.0f, 8, 0xFFFF, 5, 0, 10000},
    {0.0f, 6, 0xFFFF, 3, 0, 5000},
    {0.0f, 4, 0xFFFF, 1, 0, 5000},
    {0.0f, 1, 0xFFFF, 0, 0, 0},
}};

namespace {

constexpr int32_t kAudioWords = 24;

TGroupItems* GroupOf(const TScanItem* item) { return item->GridState ? item->GridState->Group : nullptr; }

const uint32_t* Words(const TScanItem* item)
{
    const auto* holder = static_cast<const TBlockHashes*>(item->Hashes);
    return holder ? reinterpret_cast<const uint32_t*>(holder->Block) : nullptr;
}

// Until the analysing worker comes: every item it is handed fails for this search only, so
// nothing is stored against the file and a later search analyses it.
class TScanFileAudioTh final : public TContentWorker {
public:
    TScanFileAudioTh(int32_t index, TScanFileAudio& pool, TScan& scan) : TContentWorker(scan, pool, index), mPool(pool)
    {
        SetFreeOnTerminate(true);
    }
    ~TScanFileAudioTh() override { ReportEnd(3); }

protected:
    void Execute() override
    {
        ExecuteLogged(
            [this] {
                TItemRange range;
                for (;;) {
                    mPool.ProcessDevices(range);
                    if (!range.Items) return;
                    ItemsTreated += range.Last - range.First + 1;
                    for (int32_t i = range.First; i <= range.Last; ++i) {
                        if (!PausePoint()) return;
                        TScanItem* item = (*range.Items)[size_t(i)];
                        if (TScanItem::NeedsAnalysis(item)) TScanItem::SetAnalysed(item, isFailed);
                    }
                }
            },
            QStringLiteral("Exception"));
    }

private:
    TScanFileAudio& mPool;
};

} // namespace

TScanFileAudio::TScanFileAudio(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups)
    : TContentPool(scan, mediaType, diskGroups), SubHashIndex(std::make_unique<TSubHashIndex>())
{
}

TScanFileAudio::~TScanFileAudio() { StopWorkersAndWait(); }

TContentWorker* TScanFileAudio::NewWorker(int32_t index) { return NewThread<TScanFileAudioTh>(index, *this, Scan()); }

std::unique_ptr<TGroupBatch> TScanFileAudio::ManageItems(const TItemRange& range)
{
    return GuardManageItems([&]() -> std::unique_ptr<TGroupBatch> {
        if (!range.Items || !SubHashIndex) return nullptr;
        auto batch = std::make_unique<TGroupBatch>();
        batch->Init(MediaType);
        const TSearchCriteria& criteria = Criteria();
        const TAudioSensitivityLevel& level = AudioSensitivityLevels[size_t(std::clamp(criteria.Sensibility, 0, 6))];
        // Without the speed switch every key is 0: each item meets every earlier one.
        const uint16_t mask = Parameters().SpeedVsAccuracy ? level.KeyMask : 0;
        const bool tags = criteria.AudioExtensions.has_value();

        const auto candidate = [&](const TScanItem* a, const TScanItem* b) {
            if (criteria.bCompareContent) {
                if (level.MinSizeRatio != 0.0f) {
                    const uint64_t sa = TScanItem::ContentSize(a), sb = TScanItem::ContentSize(b);
                    const double ratio = sa == sb ? 1.0 : double(std::min(sa, sb)) / double(std::max(sa, sb));
                    if (ratio < level.MinSizeRatio) return false;
                }
                if (std::llabs(int64_t(a->SoundDuration) - int64_t(b->SoundDuration)) > level.MaxDurationDifference)
                    return false;
            }
            if (criteria.bPropertiesCriteria && !TScanItem::CompareProperties(a, b)) return false;
            return !tags || TScanItem::CompareMetadata(a, b);
        };
        const auto similar = [&](const TScanItem* a, TScanItem* b) {
            return CandidateHashesPresent(b, kAudioWords) && TScanItem::CompareAudioHashes(a, b, level.WordDistance, level.Mismatches);
        };

        std::set<uint16_t> keys;
        std::map<uint64_t, TScanItem*> grouped, free; // by filing order, each item once
        for (int32_t i = range.First; i <= range.Last && i >= 0; ++i) {
            TScanItem* a = (*range.Items)[size_t(i)];
            // Filed already: a range handed twice must not make an item its own candidate.
            if (GroupOf(a) || !TScanItem::NeedsAnalysis(a) || mFiled.contains(a)) continue;
            keys.clear();
            grouped.clear();
            free.clear();
            // Without its words in memory the item has no key: it meets nobody and is not filed.
            if (const uint32_t* words = Words(a))
                for (int32_t k = 0; k < std::min(level.KeyWords, kAudioWords); ++k) keys.insert(uint16_t(words[k] & mask));
            for (const uint16_t key : keys) {
                const TSubHashBucket* bucket = SubHashIndex->Find(key);
                if (!bucket) continue;
                for (int32_t k = 0; k < bucket->Count; ++k) {
                    TScanItem* b = bucket->Items[k];
                    if (!b || !candidate(a, b)) continue;
                    (GroupOf(b) ? grouped : free).emplace(mFiled[b], b);
                }
            }
            bool joined = false;
            for (const auto& [order, b] : grouped) {
                if (!similar(a, b)) continue;
                GroupOf(b)->AddItem(a);
                batch->AddJoinedItem(a);
                joined = true;
                break;
            }
            for (const auto& [order, b] : free) {
                if (!similar(a, b)) continue;
                if (TGroupItems* group = GroupOf(a)) {
                    group->AddItem(b);
                    if (joined) batch->AddJoinedItem(b); // a new group travels whole
                } else {
                    batch->Add(NewGroup(a, b));
                }
            }
            if (!keys.empty()) mFiled.emplace(a, mFiled.size());
            for (const uint16_t key : keys) SubHashIndex->Add(key, a);
        }
        if (batch->IsEmpty()) return nullptr;
        return batch;
    });
}

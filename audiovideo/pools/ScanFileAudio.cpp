#include "audiovideo/pools/ScanFileAudio.h"

#include "audiovideo/AVcodec.h"
#include "audiovideo/AudioHash.h"
#include "foundation/BuildInfo.h"
#include "platform/Messages.h"
#include "scan/ItemRowStore.h"
#include "scan/Scan.h"
#include "scan/ScanParameters.h"
#include "settings/Settings.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

namespace {

constexpr int32_t kAudioWords = 24;
// Only files this small get the checksum that finds a byte-identical analysed twin.
constexpr uint64_t kRecopySizeLimit = 1023999;
// A file the back end refuses is refused for good, unless no back end has a decoder for it.
const TAnalysisFailures kAnalysisFailures{false, QStringLiteral("No audio decoder for this file."),
                                          QStringLiteral("Exception...")};

TBlockHashes* Holder(TScanItem* item) { return static_cast<TBlockHashes*>(item->Hashes); }

TGroupItems* GroupOf(const TScanItem* item) { return item->GridState ? item->GridState->Group : nullptr; }

const uint32_t* Words(const TScanItem* item)
{
    const auto* holder = static_cast<const TBlockHashes*>(item->Hashes);
    return holder ? reinterpret_cast<const uint32_t*>(holder->Block) : nullptr;
}

} // namespace

TScanFileAudio::TScanFileAudio(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups)
    : TContentPool(scan, mediaType, diskGroups), SubHashIndex(std::make_unique<TSubHashIndex>())
{
    ComparesContent = CurrentBuild().Number != 2;
}

TScanFileAudio::~TScanFileAudio() { StopWorkersAndWait(); }

void InitScanFileAudioUnit(TGroupPoolMakers& makers) { makers[3] = ContentPoolMaker(MakeContentPool<TScanFileAudio>); }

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
            // Two names of one file are never a pair, whatever is compared.
            if (TScanItem::SameIdentity(a, b)) return false;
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
            bool joined = false, named = false;
            for (const auto& [order, b] : grouped) {
                if (!similar(a, b)) continue;
                // Refused as another name of a file the group holds: that member shows it.
                joined = GroupOf(b)->AddItemOnce(a);
                named = !joined;
                if (joined) batch->AddJoinedItem(a);
                break;
            }
            if (named) continue;
            for (const auto& [order, b] : free) {
                if (!similar(a, b)) continue;
                if (TGroupItems* group = GroupOf(a)) {
                    // A new group travels whole.
                    if (group->AddItemOnce(b) && joined) batch->AddJoinedItem(b);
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

// ---- worker ----

namespace {

const TMediaWorkerTexts kWorkerTexts{
    "~TScanFileAudioTh", QStringLiteral("Thread not assigned to new TGroopPoolDevice."),
    QStringLiteral("Exception..."), QStringLiteral("Exception"), QStringLiteral("Exception"), true, false};

} // namespace

TScanFileAudioTh::TScanFileAudioTh(int32_t index, TScanFileAudio& pool, TScan& scan)
    : TMediaWorker(scan, pool, index, kWorkerTexts), GroupPool(&pool)
{
}

void TScanFileAudioTh::PrepareRun()
{
    if (GroupPool->BackEnds)
        AudioInfo = std::make_unique<TAudioInfoData>(&GroupPool->StopFlag, *GroupPool->BackEnds);
    else
        AudioInfo = std::make_unique<TAudioInfoData>(&GroupPool->StopFlag);
}

void TScanFileAudioTh::TreatItem(TScanItem* item)
{
    TScanItem::AllocHashes(item);
    RetrieveData(item);
    if (item->RowId == 0) TScanItem::InsertFileRow(item, false, true);
    if (GroupPool->Criteria().AudioExtensions.has_value() && !item->MediaInfo) {
        const TAvStopScope stop(&GroupPool->StopFlag);
        TScanItem::LoadMediaInfo(item);
    }
}

std::unique_ptr<TGroupBatch> TScanFileAudioTh::ManageBatch(const TBatchRequest& range)
{
    return GroupPool->ManageItems(range);
}

void TScanFileAudioTh::LeftOut(TScanItem* item) { CountTooShort(item); }

void TScanFileAudioTh::CountTooShort(const TScanItem* item)
{
    // Refused before, its row still tells why: the end of every search says so again.
    if (item->State == isAnalysed && item->InfoRead && item->Duration < kAudioMinDuration)
        Scan->ItemsTooShort.fetch_add(1);
}

void TScanFileAudioTh::RetrieveData(TScanItem* item)
{
    RetrieveLogged(item, [&](IItemRowStore& store) {
        TRowLock lock(store);
        if (FindOwnRow(item, lock) == TOwnRow::Stored)
            LoadStoredHashes(item, store, kAudioWords, TItemTable::TASH);
        else if (TScanItem::NeedsAnalysis(item)) // a file its row marks as refused is not decoded again
            ObtainSignature(item);
    });
}

void TScanFileAudioTh::ObtainSignature(TScanItem* item)
{
    // Without a row there is no stored analysis to find, and nothing may be stored under file id 0.
    if (settings::Crc2Recopy_F.load() != 0 && item->RowId != 0) {
        if (!TScanItem::HasChecksum(item, 2) && item->Size <= kRecopySizeLimit) {
            TScanItem::ComputeChecksum(item, 12, 100, &GroupPool->StopFlag);
            if (GroupPool->StopFlag.load() != 0 || Terminated()) return;
        }
        const uint64_t source = TScanItem::HasChecksum(item, 2) ? TScanItem::ReadChecksum2(item) : 0;
        if (source != 0 && source != item->RowId) {
            TScanItem::RecopyItem(item, source);
            if (Holder(item)->Block) return;
            // The twin's words did not load: the copied count must not stay with this row.
            if (IItemRowStore* store = TScanItem::RowStore(item)) {
                item->SubHashCount = 0;
                TRowBracket bracket(*store, TItemTable::TF, true);
                store->WriteFileColumn(item->RowId, fcSubHashCount, &item->SubHashCount, sizeof item->SubHashCount);
            }
        }
    }
    if (!TScanItem::AllocHashBuffer(item, kAudioWords)) {
        TScanItem::SetAnalysed(item, isFailed); // no memory: failed for this search
        return;
    }
    CalculateHash(item);
}

void TScanFileAudioTh::CalculateHash(TScanItem* item)
{
    IItemRowStore* store = TScanItem::RowStore(item);
    TAudioStreamInfo info{};
    AnalyseFile(
        item, kAnalysisFailures, [&] { AudioInfo->GetInfoData(info, item, false); },
        [&] {
            // Stopped inside the back end, or failed by the system rather than by the file:
            // nothing is known of the file, so nothing is stored and the next search tries again.
            const bool stopped = Terminated() || GroupPool->StopFlag.load() != 0;
            if (stopped || info.SystemFailure ||
                (info.Status != 0 && info.Status != 1 && info.Status != 2 && info.Status != 99)) {
                TScanItem::FreeHashes(item);
                MarkAnalysed(item, isFailed);
                // A sound the disk failed to give is told at the search's end, as every medium's.
                if (!stopped && info.SystemFailure) Scan->NoteUnreadable(TScanItem::FullPath(item));
                return;
            }
            if (info.Status == 0) {
                item->SubHashCount = int16_t(Holder(item)->Block ? kAudioWords : 0);
            } else {
                // Too little sound, too short, or refused by the back end: read and refused, for
                // good (until the file changes).
                item->SubHashCount = 0;
                TScanItem::FreeHashes(item);
                MarkAnalysed(item, isAnalysed);
                // A file the back end could not describe keeps its information unread.
                if (info.Status == 99) return;
            }
            item->InfoRead = 1;
            item->Duration = info.Duration;
            item->SoundDuration = info.DurationAfterSilence;
            item->Rate = info.SampleRate;
            item->Depth = uint8_t(info.Channels & 0xFF);
            item->BitRate = info.BitRate;
            CountTooShort(item);
            if (store && item->RowId != 0 && item->FileId != 0) {
                if (item->SubHashCount != 0) TScanItem::ReplaceHashes(item);
                TRowBracket bracket(*store, TItemTable::TF, true);
                TScanItem::WriteColumns(*store, item,
                                        {fcDuration, fcSoundDuration, fcRate, fcDepth, fcBitRate, fcInfoRead,
                                         fcSubHashCount});
            }
        });
}

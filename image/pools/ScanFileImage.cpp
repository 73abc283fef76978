#include "image/pools/ScanFileImage.h"

#include "audiovideo/AVcodec.h"
#include "foundation/ExceptionEx.h"
#include "foundation/JpegImage.h"
#include "foundation/Logs.h"
#include "image/ImageSizeGuards.h"
#include "image/pools/ImageInfo.h"
#include "metadata/FileKind.h"
#include "metadata/MetadataImage.h"
#include "platform/Messages.h"
#include "scan/Scan.h"
#include "scan/ScanParameters.h"

#include <algorithm>
#include <set>

namespace {

TGroupItems* GroupOf(const TScanItem* item) { return item->GridState ? item->GridState->Group : nullptr; }

const uint64_t* Signature(const TScanItem* item)
{
    const auto* holder = static_cast<const TBlockHashes*>(item->Hashes);
    return holder ? reinterpret_cast<const uint64_t*>(holder->Block) : nullptr;
}

// The sub-hashes that give bucket keys: the DCT hash's first half and the turned variants'.
constexpr int kDctSubHash = TImageHash::kDctAt / TImageHash::kSubHashWords;
constexpr int kFirstTurnedSubHash = TImageHash::kTurnedAt / TImageHash::kSubHashWords;

// Distinct items in the order of their addresses.
using TCandidates = std::set<TScanItem*>;

} // namespace

// ---- pool ----

TScanFileImage::TScanFileImage(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups)
    : TContentPool(scan, mediaType, diskGroups), SubHashIndex(std::make_unique<TSubHashIndex>()),
      ExpectedSubHashCount(5 * (scan.Criteria().bRotSym ? 1 : 0) + 4)
{
    RetrieveData = [](TScanFileImageTh& worker, TScanItem* item) { worker.RetrieveData(item); };
    RetrieveImageInfo = [](TScanFileImageTh& worker, TScanItem* item) {
        ::RetrieveImageInfo(item, worker.Decoder.get(), &worker.GroupPool->StopFlag);
    };
}

void InitScanFileImageUnit(TGroupPoolMakers& makers) { makers[1] = ContentPoolMaker(MakeContentPool<TScanFileImage>); }

TScanFileImage::~TScanFileImage() { StopWorkersAndWait(); }

TContentWorker* TScanFileImage::NewWorker(int32_t index) { return NewThread<TScanFileImageTh>(index, *this, Scan()); }

std::unique_ptr<TGroupBatch> TScanFileImage::ManageItems(const TItemRange& range)
{
    return GuardManageItems([&]() -> std::unique_ptr<TGroupBatch> {
        if (!range.Items || !SubHashIndex) return nullptr;
        auto batch = std::make_unique<TGroupBatch>();
        batch->Init(MediaType);
        const TSearchCriteria& criteria = Criteria();
        const TSensitivityLevel& level = SensitivityLevels[size_t(std::clamp(criteria.Sensibility, 0, 6))];
        // Without the speed switch every key is 0: each item meets every earlier one.
        const uint16_t mask = Parameters().SpeedVsAccuracy ? level.KeyMask : 0;
        const bool rotations = criteria.bRotSym != 0;
        const bool negative = criteria.bNegative != 0;

        auto present = [this](TScanItem* b) { return CandidateHashesPresent(b, ExpectedSubHashCount); };
        auto similar = [&](const TScanItem* a, const TScanItem* b) {
            return TScanItem::CompareImageHashes(a, b, level.T1, level.D1, level.T2, level.D2, level.X, rotations,
                                                 negative);
        };

        std::set<uint16_t> keys;
        TCandidates grouped, free;
        auto collect = [&](TScanItem* a, uint16_t key) {
            const TSubHashBucket* bucket = SubHashIndex->Find(key);
            if (!bucket) return;
            for (int32_t k = 0; k < bucket->Count; ++k) {
                TScanItem* b = bucket->Items[k];
                if (!IsPairCandidate(a, b, level.MinSizeRatio, level.D1)) continue;
                (GroupOf(b) ? grouped : free).insert(b);
            }
        };

        // A stopped search groups no further: its worker waits here, and the end waits for it.
        for (int32_t i = range.First; i <= range.Last && i >= 0 && StopFlag.load() == 0; ++i) {
            TScanItem* a = (*range.Items)[size_t(i)];
            if (GroupOf(a) || !TScanItem::NeedsAnalysis(a)) continue;
            // No signature (its step gave none): nothing to compare it by.
            const uint64_t* words = Signature(a);
            if (!words) continue;
            keys.clear();
            grouped.clear();
            free.clear();
            keys.insert(uint16_t(words[kDctSubHash] & mask));
            if (rotations)
                for (int s = kFirstTurnedSubHash; s < kFirstTurnedSubHash + TImageHash::kTurnCount; ++s)
                    keys.insert(uint16_t(words[s] & mask));
            for (const uint16_t key : keys) {
                collect(a, key);
                if (negative) collect(a, uint16_t(~key & mask));
            }
            bool named = false;
            for (TScanItem* b : grouped) {
                if (!present(b) || !similar(a, b)) continue;
                // Refused as another name of a file the group holds: that member shows it.
                if (GroupOf(b)->AddItemOnce(a))
                    batch->AddJoinedItem(a);
                else
                    named = true;
                break;
            }
            if (named) continue;
            if (TGroupItems* group = GroupOf(a)) {
                for (TScanItem* b : free) {
                    if (!present(b) || !similar(a, b)) continue;
                    if (group->AddItemOnce(b)) batch->AddJoinedItem(b);
                }
            } else {
                for (TScanItem* b : free) {
                    if (!present(b) || !similar(a, b)) continue;
                    if (TGroupItems* own = GroupOf(a))
                        own->AddItemOnce(b); // the whole group is new in this batch
                    else
                        batch->Add(NewGroup(a, b));
                }
            }
            for (const uint16_t key : keys) SubHashIndex->Add(key, a);
        }
        if (batch->IsEmpty()) return nullptr;
        return batch;
    });
}

// ---- worker ----

namespace {

const TMediaWorkerTexts kWorkerTexts{
    "~TScanFileImageTh", QStringLiteral("Thread not assigned to new TGroopPoolDevice"), QStringLiteral("Exception"),
    QStringLiteral("Exception..."), QStringLiteral("Exception..."), true, true};

} // namespace

TScanFileImageTh::TScanFileImageTh(int32_t index, TScanFileImage& pool, TScan& scan)
    : TMediaWorker(scan, pool, index, kWorkerTexts), GroupPool(&pool)
{
    Hasher = std::make_unique<TImageHash>(24);
    ImageBuffer = std::make_unique<TImageBuffer>();
    ImageBuffer->Owner = Hasher.get();
    try {
        Decoder = std::make_unique<TAVcodec>(true, &pool.StopFlag, ImageBuffer.get());
    } catch (const ExceptionEx&) {
        // Without FFmpeg the codec route skips its items.
    }
}

void TScanFileImageTh::TreatItem(TScanItem* item)
{
    const TSearchCriteria& criteria = GroupPool->Criteria();
    try {
        RunPoolStep(*this, item, criteria, GroupPool->RetrieveData, GroupPool->RetrieveImageInfo);
    } catch (...) {
        // Refused for the file's own cause, it stays refused: it is told on every search.
        if (!NoteTooLarge(item) && !CountNotDecoded(item) && item->State == isAnalysed) CountNotRead(item);
        throw;
    }
    if (item->State == isFailed && !NoteTooLarge(item)) CountNotDecoded(item);
    if (item->RowId == 0) TScanItem::InsertFileRow(item, false, true);
    if (criteria.ImageExtensions.has_value() && !item->MediaInfo) TScanItem::LoadMediaInfo(item);
}

void TScanFileImageTh::LeftOut(TScanItem* item)
{
    // Refused before, the file is looked at again: the end of every search tells it. Refused
    // for its size, it fails in this search as in the first, never a picture without a match.
    if (item->State == isAnalysed && item->TooLarge) item->State = isFailed;
    // A JPEG its row keeps no signature for may have been refused for its coding: it fails again.
    if (item->State == isAnalysed && item->SubHashCount == 0 && (CountNotDecoded(item) || CountNotRead(item))) {
        item->State = isFailed;
        return;
    }
    if (item->State == isFailed && !CountTooLarge(item)) CountNotDecoded(item);
}

bool TScanFileImageTh::CountTooLarge(const TScanItem* item)
{
    if (item->ArchiveEntry || item->WpdObject) return false;
    if (!IsPictureFileTooLarge(TScanItem::FullPath(item), item->Size, item->FormatCode)) return false;
    Scan->ItemsTooLarge.fetch_add(1);
    return true;
}

bool TScanFileImageTh::NoteTooLarge(TScanItem* item)
{
    if (!CountTooLarge(item)) return false;
    // Beside the refusal its row keeps: the next search leaves the file out by its row alone.
    IItemRowStore* store = TScanItem::RowStore(item);
    if (!store || item->RowId == 0 || item->State != isAnalysed) return true;
    item->TooLarge = 1;
    TRowBracket bracket(*store, TItemTable::TF, true);
    TScanItem::WriteColumns(*store, item, {fcTooLarge});
    return true;
}

bool TScanFileImageTh::CountNotDecoded(const TScanItem* item)
{
    if (item->FormatCode != formatcode::kJpeg || item->ArchiveEntry || item->WpdObject) return false;
    TMetadataFileBytes bytes;
    try {
        bytes.Load(TScanItem::FullPath(item));
    } catch (...) {
        return false; // unreadable: not a picture of a coding we know
    }
    if (!TJPEGImage::CodingNotDecoded(bytes.Data(), size_t(bytes.Size())) || bytes.Faulted()) return false;
    Scan->ItemsNotDecoded.fetch_add(1);
    return true;
}

bool TScanFileImageTh::CountNotRead(const TScanItem* item)
{
    if (item->ArchiveEntry || item->WpdObject) return false;
    if (IsPictureFileTooSmall(TScanItem::FullPath(item), item->FormatCode)) return false;
    Scan->ItemsNotRead.fetch_add(1);
    return true;
}

std::unique_ptr<TGroupBatch> TScanFileImageTh::ManageBatch(const TBatchRequest& range)
{
    return GroupPool->ManageItems(range);
}

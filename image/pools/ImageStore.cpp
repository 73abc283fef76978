// The worker's content step: every image item ends with its signature in memory and its file
// row describing the picture, at the least cost: the sub-hashes an earlier search stored, the
// analysis of a byte-identical file, or else a decode.
//
// Row lock: taken when the row is found (or made) and released when the item is done, on
// every path, so that two workers never analyse one file row at once.
// Analysis state: 1 is stored only for a picture that is bad in itself (kept until the file
// changes); a stop, a read fault, a missing route or exhausted memory is 2, this search only.
// The nine TISH rows of a file id are always written together, after any left before them.
#include "image/pools/ScanFileImage.h"

#include "metadata/FileKind.h"
#include "metadata/MediaInfo.h"
#include "scan/ScanItem.h"
#include "scan/SearchCriteria.h"
#include "settings/Settings.h"

#include <new>

namespace {

// A picture the routes refuse is bad in itself, unless its route had no back end (FileAtFault).
const TAnalysisFailures kAnalysisFailures{false, QString(), QStringLiteral("Exception ...")};

TBlockHashes* Holder(TScanItem* item) { return static_cast<TBlockHashes*>(item->Hashes); }

} // namespace

void TScanFileImageTh::RetrieveData(TScanItem* item)
{
    RetrieveLogged(item, [&](IItemRowStore& store) {
        TRowLock lock(store);
        if (FindOwnRow(item, lock) == TOwnRow::Stored)
            LoadStoredHashes(item, store, GroupPool->ExpectedSubHashCount, TItemTable::TISH);
        else
            ObtainSignature(item, store);
    });
}

void TScanFileImageTh::ObtainSignature(TScanItem* item, IItemRowStore& store)
{
    const bool keepNine = GroupPool->Criteria().bRotSym != 0;
    auto compact = [&] {
        if (!keepNine) TScanItem::CompactHashes(Holder(item), GroupPool->Heap.get());
    };
    // A JPEG hashed from its EXIF preview may differ from its byte-identical twin hashed in
    // full, so a twin's analysis is only borrowed when both were decoded alike.
    const bool reuse = settings::Crc2Recopy_F.load() != 0 &&
                       (settings::ExifThumb_F.load() == 0 || item->FormatCode != formatcode::kJpeg);
    // Without a row there is no stored analysis to find, and nothing may be stored under file id 0.
    if (reuse && item->RowId != 0) {
        if (!TScanItem::HasChecksum(item, 2)) {
            TScanItem::ComputeChecksum(item, 12, 100, &GroupPool->StopFlag);
            if (GroupPool->StopFlag.load() != 0 || !TScanItem::HasChecksum(item, 2)) return;
        }
        const uint64_t source = TScanItem::ReadChecksum2(item);
        if (source != 0 && source != item->RowId) {
            TScanItem::RecopyItem(item, source);
            if (Holder(item)->Block) {
                compact();
                return;
            }
            // The twin's sub-hashes did not load: the copied count must not stay with this row.
            ForgetStoredHashes(store, item, TItemTable::TISH);
        }
    }
    if (!TScanItem::AllocHashBuffer(item, 9)) return; // refused: failed for this search
    CalculateHash(item);
    compact();
}

bool TScanFileImageTh::FileAtFault(const std::exception_ptr& error, const TAnalysisFailures& failures)
{
    return !mNoBackEnd && TMediaWorker::FileAtFault(error, failures);
}

void TScanFileImageTh::CalculateHash(TScanItem* item)
{
    IItemRowStore* store = TScanItem::RowStore(item);
    AnalyseFile(
        item, kAnalysisFailures,
        [&] {
            GroupPool->Decodes.fetch_add(1, std::memory_order_relaxed);
            mNoBackEnd = false;
            File2Hash(item);
        },
        [&] {
            item->InfoRead = 1;
            item->SubHashCount = 9;
            item->Width = int16_t(ImageBuffer->SourceWidth);
            item->Height = int16_t(ImageBuffer->SourceHeight);
            item->Depth = uint8_t(ImageBuffer->SourceBitDepth);
            item->Orientation = DegreesToOrientation(ImageBuffer->Orientation);
            if (store && item->RowId != 0 && item->FileId != 0) {
                TScanItem::ReplaceHashes(item);
                TRowBracket bracket(*store, TItemTable::TF, true);
                TScanItem::WriteColumns(*store, item,
                                        {fcDepth, fcWidth, fcHeight, fcOrientation, fcInfoRead, fcSubHashCount});
            }
        });
}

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

#include "foundation/Crashfiles.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "metadata/MediaInfo.h"
#include "platform/ReadFile.h"
#include "scan/ScanItem.h"
#include "scan/SearchCriteria.h"
#include "settings/Settings.h"

#include <new>

constexpr QLatin1String kSourceUnit("ScanFileImage");

namespace {

// The text of the routes that have no decoder yet.
const QString kNoRouteMessage = QStringLiteral("File skipped: Cannot be processed!");

TBlockHashes* Holder(TScanItem* item) { return static_cast<TBlockHashes*>(item->Hashes); }

// The file can still be opened and read: a failure was the picture's, not the disk's.
bool FileStillReadable(TScanItem* item)
{
    QByteArray first;
    return ReadWholeFile(TScanItem::FullPath(item), first, 1) == 0;
}

} // namespace

bool TScanFileImageTh::IsBadPicture(TScanItem* item, std::exception_ptr error)
{
    if (Terminated() || GroupPool->StopFlag.load() != 0) return false;
    try {
        std::rethrow_exception(error);
    } catch (const ExceptionEx& e) {
        // A fault the routes did not expect (level Error), one with the system's code, or a
        // format without a decoder yet says nothing about the picture.
        if (e.Message == kNoRouteMessage || e.Error != -1 || e.Level == llError) return false;
    } catch (...) {
        // Exhausted memory and whatever else no route raises say nothing about the picture.
        return false;
    }
    return FileStillReadable(item);
}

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
                       (settings::ExifThumb_F.load() == 0 || item->FormatCode != 2);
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

void TScanFileImageTh::CalculateHash(TScanItem* item)
{
    IItemRowStore* store = GetItemRowStore();
    const QString path = TScanItem::FullPath(item);
    TCrashFiles* crashes = GetCrashFiles();
    auto endMarker = [&] {
        if (crashes) crashes->EndFile(path, false);
    };
    if (crashes) crashes->BeginFile(path, false);
    GroupPool->Decodes.fetch_add(1, std::memory_order_relaxed);
    try {
        File2Hash(item);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        try {
            endMarker();
        } catch (...) {
            // The decoder's failure is the one to report.
        }
        const uint8_t state = IsBadPicture(item, error) ? uint8_t(isAnalysed) : uint8_t(isFailed);
        if (item->RowId != 0)
            TScanItem::SetAnalysed(item, state);
        else
            item->State = state;
        try {
            std::rethrow_exception(error);
        } catch (const ExceptionEx&) {
            throw;
        } catch (const std::exception& e) {
            throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("CalculateHash"), e, llError, QString(), -1);
        } catch (...) {
            throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("CalculateHash"), QStringLiteral("Exception ..."),
                              llError, QString(), -1);
        }
    }

    item->InfoRead = 1;
    item->SubHashCount = 9;
    item->Width = int16_t(ImageBuffer->SourceWidth);
    item->Height = int16_t(ImageBuffer->SourceHeight);
    item->Depth = uint8_t(ImageBuffer->SourceBitDepth);
    item->Orientation = DegreesToOrientation(ImageBuffer->Orientation);
    try {
        if (store && item->RowId != 0 && item->FileId != 0) {
            TScanItem::ReplaceHashes(item);
            TRowBracket bracket(*store, TItemTable::TF, true);
            store->WriteFileColumn(item->RowId, 7, &item->Depth, sizeof item->Depth);
            store->WriteFileColumn(item->RowId, 17, &item->Width, sizeof item->Width);
            store->WriteFileColumn(item->RowId, 18, &item->Height, sizeof item->Height);
            store->WriteFileColumn(item->RowId, 16, &item->Orientation, sizeof item->Orientation);
            store->WriteFileColumn(item->RowId, 11, &item->InfoRead, sizeof item->InfoRead);
            store->WriteFileColumn(item->RowId, 14, &item->SubHashCount, sizeof item->SubHashCount);
        }
    } catch (...) {
        try {
            endMarker();
        } catch (...) {
            // The store's failure is the one to report.
        }
        throw;
    }
    endMarker();
}

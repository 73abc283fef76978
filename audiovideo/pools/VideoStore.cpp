// The video worker's content step and the information path: every video item ends with its
// frame signatures in memory and its file row describing the video, at the least cost: the
// TVSH rows an earlier search stored, the analysis of a byte-identical file, or else a decode.
//
// Row lock: taken when the row is found (or made) and released when the item is done, on
// every path. Analysis state: 1 is stored only when the video was opened and refused, or gave
// no frame; a stop, a file that cannot be read (an archive entry whose copy failed among them)
// or a missing decoder is 2, this search only.
#include "audiovideo/pools/ScanFileVideo.h"

#include "audiovideo/AVcodec.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "metadata/MediaInfo.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "settings/Settings.h"

#include <algorithm>

constexpr QLatin1String kSourceUnit("ScanFileVideo");

namespace {

TVideoFrameHashes* FramesOf(TScanItem* item) { return static_cast<TVideoFrameHashes*>(item->Hashes); }

// A video the decoder opened and refused is stored as such; whatever raised is passed on as it is.
const TAnalysisFailures kAnalysisFailures{true, QString(), QString()};

// The columns under a write bracket of their own.
void StoreColumns(IItemRowStore& store, TScanItem* item, std::initializer_list<TFileColumn> columns)
{
    TRowBracket bracket(store, TItemTable::TF, true);
    TScanItem::WriteColumns(store, item, columns);
}

void RetrieveVideoInfoNext(TScanItem* item, const TVideoDecode& decode)
{
    TVideoProperties properties{};
    const QString path = TScanItem::CacheFile4Analysis(item, true, nullptr);
    const int32_t r = decode ? decode(path, TScanItem::ToLogText(item), nullptr, properties) : 3;
    if (r != 0)
        throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("RetrieveVideoInfoNext"),
                          QStringLiteral("Cannot process this file"), llWarning,
                          QStringLiteral("iReturn=") + QString::number(r), -1);
    item->Duration = uint32_t(properties.Duration);
    item->Rate = properties.FrameRate;
    item->Codec = uint32_t(properties.Codec);
    item->Orientation = DegreesToOrientation(properties.Rotation);
    item->Width = int16_t(properties.Width);
    item->Height = int16_t(properties.Height);
    item->InfoRead = 1;
    if (IItemRowStore* store = TScanItem::RowStore(item); store && item->RowId != 0)
        StoreColumns(*store, item, {fcDuration, fcRate, fcWidth, fcHeight, fcOrientation, fcInfoRead});
}

} // namespace

void RetrieveVideoInfo(TScanItem* item, const TVideoDecode& decode)
{
    if (item->RowId != 0 && item->InfoRead != 0) return;
    IItemRowStore* store = TScanItem::RowStore(item);
    TMediaWorker::FailItemOnError(item, kSourceUnit, QStringLiteral("RetrieveVideoInfo"), [&] {
        std::unique_ptr<TRowLock> lock;
        if (store) {
            lock = std::make_unique<TRowLock>(*store);
            TMediaWorker::LockOwnRow(item, *lock);
            if (item->InfoRead != 0) return;
        }
        RetrieveVideoInfoNext(item, decode);
    });
}

void RetrieveVideoInfo(TScanItem* item, TAVcodec* codec)
{
    RetrieveVideoInfo(item, [codec](const QString& path, const QString& logText, TFrameWindow*,
                                    TVideoProperties& properties) {
        return codec ? codec->ProcessVideo(path, logText, nullptr, properties, true, false) : 3;
    });
}

void ReadVideoInfo(TScanItem* item, TAVcodec* codec)
{
    if (codec) {
        RetrieveVideoInfo(item, codec);
        return;
    }
    // A caller without a codec object of its own: this thread's for this one item.
    std::unique_ptr<TAVcodec> own;
    try {
        own = std::make_unique<TAVcodec>(true, nullptr, nullptr);
        own->FileKinds = TScanItem::FileKinds(item);
    } catch (const ExceptionEx&) {
        // Without FFmpeg the video does not open: the item fails for this search.
    }
    RetrieveVideoInfo(item, own.get());
}

void InitScanFileVideoUnit(TGroupPoolMakers& makers)
{
    makers[2] = ContentPoolMaker(MakeContentPool<TScanFileVideo>, 0, 5);
}

// ---- worker ----

int32_t TScanFileVideoTh::Decode(TScanItem* item, TFrameWindow* windows, TVideoProperties& properties)
{
    const QString path = TScanItem::CacheFile4Analysis(item, true, &GroupPool->StopFlag);
    const QString logText = TScanItem::ToLogText(item);
    if (GroupPool->DecodeVideo) return GroupPool->DecodeVideo(path, logText, windows, properties);
    if (!Decoder) return 3;
    Decoder->ThumbnailSaver = [item](TBitmapEx& bitmap, int32_t angle, int32_t maxWidth, int32_t maxHeight) {
        TScanItem::SaveThumbnail(item, &bitmap, angle, maxWidth, maxHeight);
    };
    const int32_t r = Decoder->ProcessVideo(path, logText, windows, properties, windows == nullptr, false);
    Decoder->ThumbnailSaver = nullptr;
    return r;
}

void TScanFileVideoTh::RetrieveData(TScanItem* item)
{
    RetrieveLogged(item, [&](IItemRowStore& store) {
        TRowLock lock(store);
        const TOwnRow row = FindOwnRow(item, lock);
        if (row == TOwnRow::Missing)
            throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("RetrieveData"), QStringLiteral("No file row"),
                              llError, QString(), -1);
        if (row == TOwnRow::Stored) {
            // An earlier search's analysis: no decode.
            if (TScanItem::LoadHashes(item, 0) <= 0) TScanItem::SetAnalysed(item, isFailed);
        } else if (settings::Crc2Recopy_F.load() != 0) {
            // Only a small file gets its checksum here: a large one is decoded sooner than read.
            if (!TScanItem::HasChecksum(item, 2) && item->Size <= kVideoRecopyChecksumLimit)
                TScanItem::ComputeChecksum(item, 12, 100, &GroupPool->StopFlag);
            if (GroupPool->StopFlag.load() != 0 || Terminated()) return;
            const uint64_t source = TScanItem::ReadChecksum2(item);
            if (source != 0 && source != item->RowId)
                TScanItem::RecopyItem(item, source);
            else
                CalculateHash(item);
        } else {
            CalculateHash(item);
        }
    });
}

bool TScanFileVideoTh::FileAtFault(const std::exception_ptr&, const TAnalysisFailures&)
{
    // Only the decoder's refusal blames the video: not a stop, nor what the decoding raised.
    return mDecodeResult != 0 && mDecodeResult != 1;
}

void TScanFileVideoTh::CalculateHash(TScanItem* item)
{
    TScanItem::AllocHashes(item);
    TVideoFrameHashes* frames = FramesOf(item);
    TVideoProperties properties{};
    AnalyseFile(
        item, kAnalysisFailures,
        [&] {
            GroupPool->Decodes.fetch_add(1, std::memory_order_relaxed);
            mDecodeResult = 0;
            try {
                mDecodeResult = Decode(item, frames->Frames, properties);
            } catch (...) {
                TScanItem::FreeHashes(item);
                throw;
            }
            if (mDecodeResult == 0) return;
            TScanItem::FreeHashes(item);
            throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("CalculateHash"),
                              mDecodeResult == 1 ? QStringLiteral("Scan aborted by user")
                                                 : QStringLiteral("Cannot process this file"),
                              llError, TScanItem::ToLogText(item) + QStringLiteral(" iReturn=") + QString::number(mDecodeResult),
                              -1);
        },
        [&] {
            const size_t count = frames->Frames[0].size() + frames->Frames[1].size();
            item->SubHashCount = int16_t(std::min<size_t>(count, 32767));
            if (count == 0) TScanItem::SetAnalysed(item, isAnalysed);
            IItemRowStore* store = TScanItem::RowStore(item);
            if (store && item->RowId != 0 && item->FileId != 0) {
                {
                    // Rows left by an analysis that broke off must not join the new ones.
                    TRowBracket bracket(*store, TItemTable::TVSH, true);
                    store->DeleteDependentRows(TItemTable::TVSH, item->FileId);
                }
                TScanItem::SaveVideoHashes(store, frames, item->FileId);
            }
            item->Duration = uint32_t(properties.Duration);
            item->Rate = properties.FrameRate;
            item->BitRate = properties.BitRate;
            item->Width = int16_t(properties.Width);
            item->Height = int16_t(properties.Height);
            item->Codec = uint32_t(properties.Codec);
            item->Depth = uint8_t(properties.AudioChannels);
            item->Orientation = DegreesToOrientation(properties.Rotation);
            item->InfoRead = 1;
            if (store && item->RowId != 0)
                StoreColumns(*store, item,
                             {fcDepth, fcInfoRead, fcSubHashCount, fcOrientation, fcWidth, fcHeight, fcRate, fcBitRate,
                              fcDuration, fcCodec});
        });
}

#include "grid/Thumbnails.h"

#include "audiovideo/AVcodec.h"
#include "audiovideo/pools/AudioInfoData.h"
#include "audiovideo/pools/ScanFileVideo.h"
#include "foundation/BitmapEx.h"
#include "foundation/ExceptionEx.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "image/pools/ImageInfo.h"
#include "image/PictureDecoder.h"
#include "metadata/MetadataImage.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Folders.h"
#include "platform/ReplaceFile.h"
#include "scan/ItemPicture.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "settings/Settings.h"
#include "themes/Themes.h"

#include <QBuffer>
#include <QFileInfo>
#include <QPalette>
#include <QImageReader>
#include <QPainter>
#include <qdrawutil.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr QLatin1String kGridUnit("ScanGrid");
constexpr QLatin1String kThreadUnit("ScanGrid2");
const QString kFailedMessage = QStringLiteral("Thumbnail extraction failed!");

void Log(QLatin1String unit, int32_t line, const char* function, const QString& message, int32_t level,
         const QString& detail, int32_t code = -1)
{
    if (auto logs = GetLogs()) logs->Log(unit, line, QLatin1String(function), message, level, detail, code);
}

// The fail markers of this program, as the standard names them: program name and version.
QString FailFolderName() { return QStringLiteral("sorvane-") + QStringLiteral(SORVANE_VERSION_TEXT); }

bool IsRegularFile(const QString& path)
{
    int64_t mtime = 0;
    return ThumbnailFileTime(path, mtime);
}

uint64_t Now(const std::function<uint64_t()>& tick) { return tick ? tick() : MonotonicMs(); }

int32_t Queue(const TThumbnailContext& context, TScanItem* item, int32_t size)
{
    return context.Queue && !context.Queue(item, size, true) ? 2 : 7;
}

// The program's own file of the item; a file that cannot be read fails the item.
bool LoadOwnThumbnail(TScanItem* item, const QString& file, QImage& image)
{
    QImageReader reader(file, "JPEG");
    image = reader.read();
    if (!image.isNull()) return true;
    item->GridState->ThumbnailState = ThumbFailed;
    Log(kGridUnit, 1160, "ExtractThumbnailZqmCache", reader.errorString(), llWarning,
        TScanItem::ToLogText(item) + QStringLiteral("  PathFilenameCacheThumbnail=") + file);
    return false;
}

void Keep(const TThumbnailRequest& request, QImage picture)
{
    if (request.Memory && !picture.isNull()) request.Memory->Put(request.Item, std::move(picture));
}

} // namespace

int64_t RecordedFileTime(const TScanItem* item)
{
    // Whole seconds since 1970, as the cache's standard writes them.
    const FILETIME time = item->LastWriteTime - kFileTimeUnixEpoch;
    return time >= 0 ? time / 10000000 : -((-time + 9999999) / 10000000);
}

int32_t ThumbnailRequestSize(TScanItem* item, int32_t levelSize)
{
    if (TScanItem::UsesSystemThumbnailCache(item)) return kOwnThumbnailSize;
    // The dimensions only once the information thread has published them.
    const int32_t media = ItemInfoRead(item) ? std::max<int32_t>(uint16_t(item->Width), uint16_t(item->Height)) : 0;
    return media > 0 ? std::min(levelSize, media) : levelSize;
}

// ---- the memory ----

TThumbnailMemory::TThumbnailMemory(int64_t maxBytes) : mMaxBytes(maxBytes) {}

void TThumbnailMemory::Put(const TScanItem* item, QImage picture)
{
    const std::lock_guard<std::mutex> hold(mLock);
    if (const auto found = mIndex.find(item); found != mIndex.end()) {
        mBytes -= found->second->second.sizeInBytes();
        mEntries.erase(found->second);
        mIndex.erase(found);
    }
    mBytes += picture.sizeInBytes();
    mEntries.emplace_front(item, std::move(picture));
    mIndex[item] = mEntries.begin();
    // The newest always stays, whatever its size.
    while (mBytes > mMaxBytes && mEntries.size() > 1) {
        mBytes -= mEntries.back().second.sizeInBytes();
        mIndex.erase(mEntries.back().first);
        mEntries.pop_back();
    }
}

bool TThumbnailMemory::Get(const TScanItem* item, QImage& picture)
{
    const std::lock_guard<std::mutex> hold(mLock);
    const auto found = mIndex.find(item);
    if (found == mIndex.end()) return false;
    mEntries.splice(mEntries.begin(), mEntries, found->second);
    picture = found->second->second; // shared, not copied
    return true;
}

int32_t TThumbnailMemory::Count() const
{
    const std::lock_guard<std::mutex> hold(mLock);
    return int32_t(mEntries.size());
}

// ---- names ----

QString GetThumbnailFile(const TScanItem* item) { return TScanItem::GetThumbnailFile(item); }

// ---- the shared cache ----

TFreedesktopThumbnails::TFreedesktopThumbnails(const QString& root) : mRoot(root)
{
    if (mRoot.isEmpty()) mRoot = DefaultThumbnailRoot();
}

bool TFreedesktopThumbnails::Open() { return OpenThumbnailRoot(mRoot) == 0; }

QString TFreedesktopThumbnails::ThumbnailPath(const QString& path, const QString& sizeFolder) const
{
    return ThumbnailCacheFile(mRoot, path, sizeFolder);
}

QString TFreedesktopThumbnails::FailMarkerPath(const QString& path) const
{
    return ThumbnailPath(path, QStringLiteral("fail/") + FailFolderName());
}

TThumbLookup TFreedesktopThumbnails::Lookup(const QString& path, int64_t mtime, int32_t size, QImage* image)
{
    const QString uri = ThumbnailUri(path);
    // The smallest size not below the one asked, then the larger ones.
    for (const TThumbnailSizeFolder& folder : kThumbnailSizeFolders) {
        if (folder.Size < size && &folder != &kLargestThumbnailFolder) continue;
        if (ReadValidThumbnail(ThumbnailPath(path, QLatin1String(folder.Name)), uri, mtime, image))
            return TThumbLookup::Found;
    }
    if (ReadValidThumbnail(FailMarkerPath(path), uri, mtime, nullptr)) return TThumbLookup::Failed;
    return TThumbLookup::Missing;
}

TThumbMake TFreedesktopThumbnails::Make(const QString& path, int32_t size, QImage* image, const std::atomic<uint8_t>& stop)
{
    int64_t mtime = 0;
    if (!ThumbnailFileTime(path, mtime)) return TThumbMake::NoFile;
    const QString uri = ThumbnailUri(path);
    const QString sizeFolder = ThumbnailSizeFolder(size);
    const int32_t edge = ThumbnailFolderEdge(sizeFolder);

    // The header first: a picture too large to decode is refused before its pixels are read.
    TPictureDecoder decoder;
    QImage picture;
    if (decoder.Open(path, true)) {
        const QSize full = decoder.Size();
        if (full.isValid() && int64_t(full.width()) * full.height() <= kMaxThumbnailSourcePixels)
            picture = decoder.Read(full.width() > edge || full.height() > edge ? FitThumbnail(full, edge) : QSize());
    }
    if (stop) return TThumbMake::NotStored;
    if (picture.isNull()) {
        // The marker tells this program (and nobody else) not to try the file again.
        QImage marker(1, 1, QImage::Format_ARGB32);
        marker.fill(Qt::transparent);
        WriteThumbnail(FailMarkerPath(path), marker, uri, mtime);
        return TThumbMake::Failed;
    }
    if (picture.width() > edge || picture.height() > edge)
        picture = picture.scaled(FitThumbnail(picture.size(), edge), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (WriteThumbnail(ThumbnailPath(path, sizeFolder), picture, uri, mtime) != 0) return TThumbMake::NotStored;
    if (image) *image = std::move(picture);
    return TThumbMake::Stored;
}

// ---- the thread's work ----

void ExtractCacheThumbnail(IThumbnailStore& store, const TThumbnailRequest& request, const std::atomic<uint8_t>& stop,
                           const std::function<uint64_t()>& tick)
{
    TScanItem* item = request.Item;
    auto& state = *item->GridState;
    QImage picture;
    // The program's own file, when a former search made one.
    const QString file = GetThumbnailFile(item);
    if (IsRegularFile(file)) {
        if (!LoadOwnThumbnail(item, file, picture)) return;
        Keep(request, std::move(picture));
        state.ThumbnailState = ThumbDone;
        return;
    }
    const bool keepFile = TScanItem::UsesSystemThumbnailCache(item);
    const QString path = TScanItem::GetLocalPath(item);
    if (!keepFile) {
        switch (store.Lookup(path, RecordedFileTime(item), request.Size, &picture)) {
        case TThumbLookup::Found:
            Keep(request, std::move(picture));
            state.ThumbnailState = ThumbInWinCache;
            return;
        case TThumbLookup::Failed:
            TScanItem::SetFlagInDb(item, 1);
            state.ThumbnailState = ThumbFailed;
            Log(kGridUnit, 1186, "ExtractThumbnailWinCache", kFailedMessage, llInfoData, TScanItem::ToLogText(item));
            return;
        case TThumbLookup::NoFile:
        case TThumbLookup::Missing: break;
        }
    }
    state.ThumbnailAttempts.fetch_add(1);
    const TThumbMake made = store.Make(path, request.Size, &picture, stop);
    if (stop) return;
    switch (made) {
    case TThumbMake::NoFile:
        state.ThumbnailState = ThumbFailed;
        Log(kThreadUnit, 1203, "ExtractWinThumbnail", kFailedMessage, llWarning, QStringLiteral("Filename=") + path, 2);
        return;
    case TThumbMake::NotStored:
        // Tried again at a paint after the wait, until the attempts run out.
        state.ThumbnailRetryTick = Now(tick) + kThumbnailRetryDelayMs;
        state.ThumbnailState = ThumbNone;
        Log(kThreadUnit, 1207, "ExtractWinThumbnail", kFailedMessage, llInfoData, TScanItem::ToLogText(item));
        return;
    case TThumbMake::Failed:
        TScanItem::SetFlagInDb(item, 1);
        state.ThumbnailState = ThumbFailed;
        Log(kThreadUnit, 1209, "ExtractWinThumbnail", kFailedMessage, llInfoData, TScanItem::ToLogText(item));
        return;
    case TThumbMake::Stored: break;
    }
    if (!keepFile) {
        Keep(request, std::move(picture));
        state.ThumbnailState = ThumbInWinCache;
        return;
    }
    if (picture.width() > kOwnThumbnailSize || picture.height() > kOwnThumbnailSize)
        picture = picture.scaled(kOwnThumbnailSize, kOwnThumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    Keep(request, picture);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    int32_t error = picture.convertToFormat(QImage::Format_RGB888).save(&buffer, "JPEG", kOwnThumbnailQuality) ? 0 : EIO;
    if (error == 0) error = MakeFolders(QFileInfo(file).path(), 0700);
    if (error == 0) error = ReplaceFileAtomically(file, bytes);
    if (error != 0) {
        // The shared cache holds it all the same.
        Log(kThreadUnit, 1212, "ExtractWinThumbnail", kFailedMessage, llWarning,
            TScanItem::ToLogText(item) + QStringLiteral("  PathFilenameCacheThumbnail=") + file, error);
        state.ThumbnailState = ThumbInWinCache;
        return;
    }
    state.ThumbnailState = ThumbDone;
}

namespace {

// The FFmpeg object and the audio reader of one grid thread, each made when it is first
// needed: never shared, gone with its thread. No codec when FFmpeg is not loaded (the formats
// only it reads then fail).
class TThreadReaders {
public:
    // Each call hands the readers the caller's stop flag, read live while they decode, and
    // the codec the caller's thumbnail box and extension table.
    TAVcodec* Codec(const std::atomic<uint8_t>& stop, QSize thumbnailBox, const IFileKinds* kinds)
    {
        if (!mTried) {
            mTried = true;
            try {
                mCodec = std::make_unique<TAVcodec>(true, &stop, nullptr);
            } catch (const ExceptionEx&) {
            }
        }
        if (mCodec) {
            mCodec->SetAbortFlag(&stop);
            mCodec->ThumbnailBox = thumbnailBox;
            mCodec->FileKinds = kinds;
        }
        return mCodec.get();
    }
    // Making one costs as much as opening its back ends: once per thread, not per item.
    TAudioInfoData* Audio(const std::atomic<uint8_t>& stop)
    {
        if (!mAudio) mAudio = std::make_unique<TAudioInfoData>(&stop);
        mAudio->SetStop(&stop);
        return mAudio.get();
    }

private:
    std::unique_ptr<TAVcodec> mCodec;
    std::unique_ptr<TAudioInfoData> mAudio;
    bool mTried = false;
};

// The calling thread's own readers.
TThreadReaders& ThreadReaders()
{
    thread_local TThreadReaders readers;
    return readers;
}

TAVcodec* ThreadCodec(const std::atomic<uint8_t>& stop, QSize thumbnailBox, const IFileKinds* kinds)
{
    return ThreadReaders().Codec(stop, thumbnailBox, kinds);
}

enum class TOwnMade { Made, Stopped, Failed };

// Why an own method made nothing, for the log; no text: the decoder logged it itself.
struct TOwnFailure {
    QString Why;
    int32_t Level = llWarning;
};

// The item's picture from the shared loader, written to its own file unless the loader did.
TOwnMade MakeOwnThumbnail(TAVcodec* codec, TScanItem* item, int32_t method, TOwnFailure* failure)
{
    TPictureRequest request;
    request.Use = TPictureUse::Thumbnail;
    request.Code = method;
    request.Codec = codec;
    request.Box = QSize(kOwnThumbnailSize, kOwnThumbnailSize);
    TItemPicture picture = LoadItemPicture(item, request);
    switch (picture.Made) {
    case TPictureMade::OwnFile: return TOwnMade::Made;
    case TPictureMade::Stopped: return TOwnMade::Stopped;
    case TPictureMade::Failed:
        failure->Why = picture.Why;
        failure->Level = picture.Level;
        return TOwnMade::Failed;
    case TPictureMade::Picture: break;
    }
    if (picture.Jpeg)
        TScanItem::SaveThumbnailJpeg(item, picture.Jpeg.get(), 0, kOwnThumbnailSize, kOwnThumbnailSize);
    else
        TScanItem::SaveThumbnail(item, picture.Bitmap.get(), picture.Angle, kOwnThumbnailSize, kOwnThumbnailSize);
    return TOwnMade::Made;
}

} // namespace

int32_t GetThumbnailMethod(const TScanItem* item)
{
    const auto on = [](const TSettingInt& setting) { return setting.load(std::memory_order_relaxed) == 2; };
    const int32_t code = item->FormatCode;
    switch (item->MediaType) {
    case 1:
        if (!on(settings::ThumbMethodImage_F)) return 0;
        if (formatcode::IsFfmpegPicture(code) || code == formatcode::kPhotoshop) return code;
        if (code == formatcode::kCameraRaw &&
            IsKnownRawExtension(formatcode::kCameraRaw, FileExtension(item->FileName->toLower())) != 0)
            return code;
        return 0;
    case 2: return on(settings::ThumbMethodVideo_F) ? kThumbMethodVideo : 0;
    case 3: return on(settings::ThumbMethodAudio_F) && formatcode::HasCoverTags(code) ? code : 0;
    default: return 0;
    }
}

void ExtractOwnThumbnail(TAVcodec* codec, const TThumbnailRequest& request, int32_t method,
                         const std::atomic<uint8_t>* stop)
{
    TScanItem* item = request.Item;
    auto& state = *item->GridState;
    const QString file = GetThumbnailFile(item);
    // A file a former search made is read as it is: nothing is decoded again.
    if (!IsRegularFile(file)) {
        TOwnFailure failure;
        const TOwnMade made = MakeOwnThumbnail(codec, item, method, &failure);
        if (made == TOwnMade::Stopped || (made == TOwnMade::Failed && stop && *stop)) return;
        if (made == TOwnMade::Failed) {
            // Failed, not left requested: a cell left requested would wait for ever. A file that
            // holds no picture at all is remembered, so later searches do not open it again.
            if (failure.Level == llInfoData) TScanItem::SetFlagInDb(item, 1);
            state.ThumbnailState = ThumbFailed;
            if (!failure.Why.isEmpty())
                Log(kThreadUnit, 1250, "ExtractOwn", kFailedMessage, failure.Level,
                    TScanItem::ToLogText(item) + QStringLiteral("  ") + failure.Why);
            return;
        }
    }
    QImage picture;
    if (!LoadOwnThumbnail(item, file, picture)) return;
    // A video's file holds the screen's box; the memory no more than the cells can draw.
    if (picture.width() > kOwnThumbnailSize || picture.height() > kOwnThumbnailSize)
        picture = picture.scaled(kOwnThumbnailSize, kOwnThumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    Keep(request, std::move(picture));
    state.ThumbnailState = ThumbDone;
}

void TGridItemWork::ExtractOwn(const TThumbnailRequest& request, int32_t method, const std::atomic<uint8_t>& stop)
{
    // Only the methods that decode through FFmpeg make the thread's codec object.
    const bool ffmpeg = formatcode::IsFfmpegPicture(method) || method == kThumbMethodVideo;
    ExtractOwnThumbnail(ffmpeg ? ThreadCodec(stop, mThumbnailScreen, FileKinds()) : nullptr, request, method, &stop);
}

void TGridItemWork::LoadInfo(TScanItem* item, const std::atomic<uint8_t>& stop)
{
    TAVcodec* codec = ThreadCodec(stop, mThumbnailScreen, FileKinds());
    // Only sound reads through the audio reader: other items never make one.
    switch (item->PoolMediaType()) {
    case 1: RetrieveImageInfo(item, codec, &stop); break;
    case 2: ReadVideoInfo(item, codec); break;
    case 3: ReadAudioInfo(item, ThreadReaders().Audio(stop)); break;
    default: break;
    }
}

IItemRowStore* TGridItemWork::RowStore() { return mScan ? mScan->RowStore() : nullptr; }

const IFileKinds* TGridItemWork::FileKinds() const { return mScan ? mScan->FileKinds() : nullptr; }

void TGridItemWork::ReadMetadata(TScanItem* item, TMediaInfo& record)
{
    // What the metadata panel shows of each media type. Of pictures, only camera raw and
    // Photoshop files go to the own reader first: the provider knows the rest as well.
    uint32_t mask = 0;
    bool ownReaders = true;
    switch (item->MediaType) {
    case 1:
        mask = 0x10C01F08;
        ownReaders = item->FormatCode == formatcode::kCameraRaw || item->FormatCode == formatcode::kPhotoshop;
        break;
    case 2: mask = 0x120100; break;
    case 3: mask = 0x203C000; break;
    default: return;
    }
    record.RetreiveInfo(TScanItem::CacheFile4Analysis(item, true, nullptr), mask, ownReaders,
                        TScanItem::FileKinds(item));
}

// ---- painting ----

int32_t FetchThumbnail(const TThumbnailContext& context, TScanItem* item, int32_t levelSize, QImage& image)
{
    auto& state = *item->GridState;
    if (Now(context.Tick) < state.ThumbnailRetryTick.load()) return 7;
    switch (state.ThumbnailState.load()) {
    case ThumbNone: break;
    case ThumbRequested: return 5;
    case ThumbInWinCache:
    case ThumbDone:
        if (context.Memory && context.Memory->Get(item, image)) return 0;
        // Dropped from the memory: the thread reads it again.
        state.ThumbnailState = ThumbNone;
        break;
    case ThumbFailed: return 3;
    default: return 0;
    }
    if (state.ThumbnailAttempts.load() >= kMaxThumbnailAttempts) {
        state.ThumbnailState = ThumbFailed;
        Log(kGridUnit, 1146, "DrawThumbnail", QStringLiteral("Thumbnail extraction failed! Too many attempts."),
            llInfoData, TScanItem::ToLogText(item));
        return 3;
    }
    if (item->NoThumbnail == 1) {
        state.ThumbnailState = ThumbFailed;
        return 3;
    }
    if (context.Method && context.Method(item) != 0) return Queue(context, item, -1);
    return Queue(context, item, ThumbnailRequestSize(item, levelSize));
}

QSize FitThumbnail(QSize picture, int32_t levelSize)
{
    const int64_t w = picture.width(), h = picture.height();
    if (w <= levelSize && h <= levelSize) return picture;
    if (w > h) return QSize(levelSize, int(h * levelSize / w));
    return QSize(int(w * levelSize / h), levelSize);
}

QRect PlaceThumbnail(const QRect& target, QSize size)
{
    // The target's right and bottom are exclusive here, as the rectangles the cells get.
    const int right = target.x() + target.width(), bottom = target.y() + target.height();
    const int cx = (target.x() + right) / 2, cy = (target.y() + bottom) / 2;
    const int left = cx - size.width() / 2, top = cy - size.height() / 2;
    return QRect(left, top, size.width(), size.height());
}

void PaintCheckerboard(QPainter& painter, const QRect& rect)
{
    painter.fillRect(rect, QColor(0xF5, 0xF6, 0xC8));
    const QColor grey(0xDD, 0xDD, 0xDD);
    for (int row = 0; row * 10 < rect.height(); ++row) {
        for (int x = (row % 2 == 0) ? 10 : 0; x < rect.width(); x += 20) {
            const QRect square(rect.x() + x, rect.y() + row * 10, 10, 10);
            painter.fillRect(square.intersected(rect), grey);
        }
    }
}

int32_t DrawThumbnailPicture(QPainter& painter, const QImage& picture, uint8_t mediaType, int32_t levelSize,
                             const QRect& target, QRect* out)
{
    const QSize size = FitThumbnail(picture.size(), levelSize);
    if (target.height() < size.height()) return target.height() - size.height();
    const QRect place = PlaceThumbnail(target, size);
    if (mediaType == 1 && picture.hasAlphaChannel()) PaintCheckerboard(painter, place);
    if (out) *out = place;
    painter.drawImage(place, picture);
    if (ThumbnailDrawEdge)
        qDrawShadeRect(&painter, place.adjusted(-1, -1, 1, 1), QPalette(), true, 1);
    return 0;
}

int32_t DrawThumbnail(QPainter& painter, const TThumbnailContext& context, TScanItem* item, int32_t levelSize,
                      const QRect& target, QRect* out)
{
    QImage picture;
    const int32_t result = FetchThumbnail(context, item, levelSize, picture);
    if (picture.isNull()) return result;
    return DrawThumbnailPicture(painter, picture, item->MediaType, levelSize, target, out);
}

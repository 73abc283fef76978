#pragma once
// The thumbnails of the grid's cells. Two sources serve them: the program's own JPEG files
// below the cache folder "THUMB", and the desktop's shared thumbnail cache (the freedesktop.org
// one: $XDG_CACHE_HOME/thumbnails/<size>/<MD5 of the file URI>.png). A paint never touches a
// file, so a slow or hung mount cannot stop the window: it draws what the grid's small memory
// of decoded thumbnails holds and queues the rest. The grid's thumbnail thread looks into the
// caches (a cached thumbnail is valid when its time is the one the search recorded), makes the
// missing ones into the shared cache as that standard says (temporary file, then rename) or,
// for a file it cannot decode, writes our fail marker below thumbnails/fail/, and puts each
// decoded picture into the memory.
//
// Item state (atomics of the grid state): ThumbnailState, ThumbnailAttempts (extractions run)
// and ThumbnailRetryTick (64-bit monotonic ms before which nothing is tried again).
#include "foundation/ThumbnailCache.h"
#include "grid/GridThreads.h"
#include "metadata/FileKind.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <unordered_map>

class IFileKinds;
class QPainter;
class TAVcodec;
class TScan;
class TScanItem;

constexpr int32_t kMaxThumbnailAttempts = 4;
constexpr uint64_t kThumbnailRetryDelayMs = 200;
constexpr int32_t kOwnThumbnailSize = 512; // what the program's own files hold at most
constexpr int32_t kOwnThumbnailQuality = 80;
// A picture with more pixels than this is not decoded for a thumbnail.
constexpr int64_t kMaxThumbnailSourcePixels = 128LL * 1024 * 1024;

enum class TThumbLookup { Found, Missing, Failed, NoFile };

// The decoded thumbnails of one grid, the least recently drawn dropped beyond maxBytes. The
// thumbnail thread puts, the paints get; both under its lock.
class TThumbnailMemory {
public:
    explicit TThumbnailMemory(int64_t maxBytes = 96LL * 1024 * 1024);
    void Put(const TScanItem* item, QImage picture);
    // True with the picture when held; it becomes the most recently used.
    bool Get(const TScanItem* item, QImage& picture);
    int32_t Count() const;

private:
    using TEntry = std::pair<const TScanItem*, QImage>;
    mutable std::mutex mLock;
    std::list<TEntry> mEntries; // most recent first
    std::unordered_map<const TScanItem*, std::list<TEntry>::iterator> mIndex;
    int64_t mBytes = 0;
    int64_t mMaxBytes;
};
enum class TThumbMake { Stored, NotStored, Failed, NoFile };

// The shared thumbnail cache as the grid uses it.
class IThumbnailStore {
public:
    virtual ~IThumbnailStore() = default;
    // Whether the cache can be used (its folder made when missing).
    virtual bool Open() = 0;
    // Thread: the cached thumbnail of at least `size` pixels whose time is `mtime` (seconds),
    // the time the search recorded for the file; never looks at the file itself.
    virtual TThumbLookup Lookup(const QString& path, int64_t mtime, int32_t size, QImage* image) = 0;
    // Thread: makes the thumbnail and stores it; `image` (when given) receives it. Failed: the
    // file cannot be decoded (a fail marker is kept for it).
    virtual TThumbMake Make(const QString& path, int32_t size, QImage* image, const std::atomic<uint8_t>& stop) = 0;
};

// The freedesktop.org cache below `root` (default: $XDG_CACHE_HOME/thumbnails).
class TFreedesktopThumbnails final : public IThumbnailStore {
public:
    explicit TFreedesktopThumbnails(const QString& root = QString());
    bool Open() override;
    TThumbLookup Lookup(const QString& path, int64_t mtime, int32_t size, QImage* image) override;
    TThumbMake Make(const QString& path, int32_t size, QImage* image, const std::atomic<uint8_t>& stop) override;

    const QString& Root() const { return mRoot; }
    // The name of the cached file for a path at a size folder ("normal", "large", ...).
    QString ThumbnailPath(const QString& path, const QString& sizeFolder) const;
    QString FailMarkerPath(const QString& path) const;

private:
    QString mRoot;
};

// The program's own thumbnail file of an item: THUMB/Image|Video|Audio/<2 hex>/<32 hex>.jpg.
QString GetThumbnailFile(const TScanItem* item);

// The file time in seconds the search recorded for the item.
int64_t RecordedFileTime(const TScanItem* item);

// What the main thread's thumbnail code works with.
struct TThumbnailContext {
    TThumbnailMemory* Memory = nullptr; // none: nothing is held
    // Queues a request to the thumbnail thread; true when refused.
    std::function<bool(TScanItem* item, int32_t size, bool urgent)> Queue;
    std::function<int32_t(TScanItem* item)> Method; // none: every item goes through the cache
    std::function<uint64_t()> Tick;                  // none: MonotonicMs
};

// Fetches the item's picture for a paint at the level's thumbnail size S, from the memory
// only: 0 with the picture in `image`, 2 queued, 3 failed, 5 already queued, 7 wait (retry
// time not come, or the queue refused).
int32_t FetchThumbnail(const TThumbnailContext& context, TScanItem* item, int32_t levelSize, QImage& image);

// The drawn size of a W x H picture at S: kept when it fits, else the longer side S.
QSize FitThumbnail(QSize picture, int32_t levelSize);
// The picture's rectangle centred in the target, exactly size.width() x size.height().
QRect PlaceThumbnail(const QRect& target, QSize size);
// Cream with grey 10-pixel squares, under pictures with transparency.
void PaintCheckerboard(QPainter& painter, const QRect& rect);
// Draws the picture into the target: 0, or the negative shortfall of the target's height
// (nothing drawn, `out` untouched).
int32_t DrawThumbnailPicture(QPainter& painter, const QImage& picture, uint8_t mediaType, int32_t levelSize,
                             const QRect& target, QRect* out);
// The whole paint-time path: fetch, then draw. The result codes of FetchThumbnail, 0 once
// drawn, or the negative shortfall.
int32_t DrawThumbnail(QPainter& painter, const TThumbnailContext& context, TScanItem* item, int32_t levelSize,
                      const QRect& target, QRect* out);

// The size the paint asks for: the item's own edge when smaller than the level's (once its
// information is published), the own files' edge for items that keep one.
int32_t ThumbnailRequestSize(TScanItem* item, int32_t levelSize);

// The thumbnail thread's work for one request: the program's own file when there is one, else
// the shared cache's thumbnail with the recorded time, else one made now (counted as an
// attempt); sets the item's state (and, for a file that cannot be decoded, its flag in TF),
// writes the own file of an item that keeps one, and puts the picture into the request's
// memory.
void ExtractCacheThumbnail(IThumbnailStore& store, const TThumbnailRequest& request, const std::atomic<uint8_t>& stop,
                           const std::function<uint64_t()>& tick = {});

// The own decoders' method of a video: one decoded frame.
constexpr int32_t kThumbMethodVideo = formatcode::kVideoFrame;

// How the item's thumbnail is made: 0 through the shared cache, else the own decoders' method,
// while the media type's setting (ThumbMethodImage_F, ThumbMethodVideo_F, ThumbMethodAudio_F)
// is 2: the picture's format code for what FFmpeg reads (8 to 13), camera raw files of a
// known extension (14, their embedded preview) and Photoshop files (16, their thumbnail
// resource); 17 for any video; the format code of FLAC, Ogg and Opus sound (25, 33, 34,
// their cover picture).
int32_t GetThumbnailMethod(const TScanItem* item);

// The thumbnail thread's work for a request of an own method, with the thread's codec object
// (none when FFmpeg is not loaded or the method does not use it): a program's own file a
// former search left is read as it is, otherwise the method makes it (a video's frame reduced
// to the codec's thumbnail box, anything else to 512 x 512). State 3 with the
// picture in the request's memory, or 4 when nothing could be made (logged once, with why,
// unless the decoder logged it); stopped midway, the state is left for the thread to undo.
// A decoder's exception passes, its readers released.
void ExtractOwnThumbnail(TAVcodec* codec, const TThumbnailRequest& request, int32_t method,
                         const std::atomic<uint8_t>* stop = nullptr);

// The grid's per-item work: thumbnails through the shared cache or the own decoders,
// information through the reader each media unit installs, metadata through the
// media-information retrieval.
class TGridItemWork final : public IGridItemWork {
public:
    // scan: the grid's search, whose item rows the threads reach; none without one.
    // thumbnailScreen: the box of the videos' frames (ExtractOwnThumbnail).
    explicit TGridItemWork(const TScan* scan = nullptr, QSize thumbnailScreen = QSize(0, 0))
        : mScan(scan), mThumbnailScreen(thumbnailScreen)
    {
    }
    bool OpenThumbnailCache() override { return mStore.Open(); }
    int32_t GetThumbnailMethod(TScanItem* item) override { return ::GetThumbnailMethod(item); }
    void ExtractCacheThumbnail(const TThumbnailRequest& request, const std::atomic<uint8_t>& stop) override
    {
        ::ExtractCacheThumbnail(mStore, request, stop);
    }
    void ExtractOwn(const TThumbnailRequest& request, int32_t method, const std::atomic<uint8_t>& stop) override;
    void LoadInfo(TScanItem* item, const std::atomic<uint8_t>& stop) override;
    void ReadMetadata(TScanItem* item, TMediaInfo& record) override;
    IItemRowStore* RowStore() override;

private:
    const IFileKinds* FileKinds() const;

    const TScan* mScan;
    const QSize mThumbnailScreen;
    TFreedesktopThumbnails mStore; // the thread's own
};

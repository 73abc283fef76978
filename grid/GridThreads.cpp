#include "grid/GridThreads.h"

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/AnsiCodePage.h"
#include "platform/ReadFile.h"
#include "grid/ScanGrid.h"
#include "scan/ItemRowStore.h"
#include "scan/ScanItem.h"

#include <QRegularExpression>

#include <atomic>

constexpr QLatin1String kSourceUnit("ScanGrid2");

namespace {

void Log(int32_t line, const QString& function, const QString& message, int32_t level,
         const QString& detail = QString())
{
    if (auto logs = GetLogs()) logs->Log(kSourceUnit, line, function, message, level, detail, -1);
}

// Logs what left a thread's loop or an item's work, by its kind.
void LogCaught(int32_t line, const QString& function, int32_t level, const QString& detail)
{
    try {
        throw;
    } catch (const ExceptionEx& e) {
        if (auto logs = GetLogs()) logs->LogException(e);
    } catch (const std::exception& e) {
        Log(line, function, QString::fromLocal8Bit(e.what()), level, detail);
    } catch (...) {
        Log(line, function, QStringLiteral("Generic exception ...!"), level, detail);
    }
}

// One reader of an item's information at a time, whichever thread.
bool ClaimInfo(TScanItem* item)
{
    if (!item->GridState) return false;
    uint8_t free = 0;
    return item->GridState->InfoClaimed.compare_exchange_strong(free, 1);
}

void ReleaseInfo(TScanItem* item) { item->GridState->InfoClaimed = 0; }

// Reads the item's information unless it is read already; what the reader raises is its own
// affair: the item stays unread and is not asked for again.
void LoadInfoOnce(IGridItemWork& work, TScanItem* item, const std::atomic<uint8_t>& stop)
{
    if (ItemInfoRead(item)) return;
    try {
        work.LoadInfo(item, stop);
        PublishItemInfo(item);
    } catch (...) {
    }
}

} // namespace

bool ItemInfoRead(const TScanItem* item)
{
    return std::atomic_ref<const uint8_t>(item->InfoRead).load(std::memory_order_acquire) != 0;
}

void PublishItemInfo(TScanItem* item) { std::atomic_ref<uint8_t>(item->InfoRead).store(1, std::memory_order_release); }

void DropMetadataMessage(const TMessage& message)
{
    if (message.Msg == WM_MetadataReady) delete reinterpret_cast<TMetadataHandOver*>(message.LParam);
    if (message.Msg == WM_TextPreviewReady) delete reinterpret_cast<TTextPreviewHandOver*>(message.LParam);
}

// UTF-8, each byte that starts no valid sequence read as Windows-1252 on its own.
QString Utf8Or1252(const QByteArray& bytes)
{
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000}; // no overlong forms
    QString text;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const uint8_t b = p[i];
        const int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            c = c << 6 | (p[i + k] & 0x3F);
        }
        ok = ok && c >= kLeast[len] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        if (ok) {
            text += QString::fromUcs4(&c, 1);
            i += len;
        } else {
            text += AnsiToUnicode(reinterpret_cast<const char*>(p + i), 1);
            ++i;
        }
    }
    return text;
}

QStringList IGridItemWork::ReadTextPreview(TScanItem* item)
{
    QByteArray bytes;
    // Gone, unreadable or no regular file (a named pipe never blocks): an empty preview.
    if (ReadWholeFile(TScanItem::CacheFile4Analysis(item, false, nullptr), bytes, kTextPreviewBytes) != 0) return {};
    QString text;
    if (bytes.startsWith("\xff\xfe")) {
        const qsizetype units = (bytes.size() - 2) / 2; // a final odd byte is dropped
        text.resize(units);
        for (qsizetype i = 0; i < units; ++i)
            text[i] = QChar(char16_t(uint8_t(bytes[2 + 2 * i]) | uint8_t(bytes[3 + 2 * i]) << 8));
    } else {
        text = Utf8Or1252(bytes);
    }
    static const QRegularExpression kBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(kBreak);
    if (lines.last().isEmpty()) lines.removeLast(); // a final break ends a line and starts none
    if (lines.size() > kTextPreviewLines) lines.erase(lines.begin() + kTextPreviewLines, lines.end());
    return lines;
}

// ---- the frame ----

TExtractThread::TExtractThread(IGridItemWork& work, const char* name)
    : TThreadPause(false, false), mWork(work), mName(name)
{
}

TExtractThread::~TExtractThread() = default;

void TExtractThread::Stop()
{
    {
        const std::lock_guard<std::mutex> hold(mQueueLock);
        mEnded = true;
        mStop = 1;
        Terminate();
    }
    mWake.notify_all();
}

void TExtractThread::StopAndWait()
{
    Stop();
    WaitFor();
}

bool TExtractThread::Ended() const
{
    const std::lock_guard<std::mutex> hold(mQueueLock);
    return mEnded;
}

int32_t TExtractThread::QueueCount() const
{
    const std::lock_guard<std::mutex> hold(mQueueLock);
    return CountLocked();
}

void TExtractThread::Execute()
{
    const QString name = QString::fromLatin1(mName);
    Log(120, QStringLiteral("Execute"), name + QStringLiteral(" extraction thread starting"), llInfo);
    SetLogging(false); // idle waits leave no entries
    IItemRowStore* store = mWork.RowStore();
    if (store) store->RegisterThread();
    try {
        Started();
        while (ServeNext()) {
        }
    } catch (...) {
        LogCaught(131, QStringLiteral("Execute"), llError, QString());
    }
    {
        // Ended: Add refuses from here on, and what waits is dropped with its marks undone.
        const std::lock_guard<std::mutex> hold(mQueueLock);
        mEnded = true;
        Terminate();
        DropQueued();
    }
    if (store) store->UnregisterThread();
}

// ---- thumbnails ----

TExtractThumbnailTh::TExtractThumbnailTh(IGridItemWork& work) : TQueueThread(work, "Thumbnail") {}

TExtractThumbnailTh::~TExtractThumbnailTh()
{
    StopAndWait();
    Log(160, QStringLiteral("~TExtractThumbnailTh"), QStringLiteral("Delete Thumbnail extraction thread"), llInfo);
}

void TExtractThumbnailTh::Started()
{
    mCacheUsable = mWork.OpenThumbnailCache();
    if (!mCacheUsable)
        Log(168, QStringLiteral("Execute"), QStringLiteral("Thumbnail cache not usable!"), llWarning,
            QStringLiteral("Thumbnail extraction not possible!"));
}

bool TExtractThumbnailTh::Add(TScanItem* item, int32_t size, HWND window, bool urgent, TThumbnailMemory* memory)
{
    {
        const std::lock_guard<std::mutex> hold(mQueueLock);
        if (mEnded || int32_t(mQueue.size()) > kThumbnailQueueLimit) return true;
        item->GridState->ThumbnailState = ThumbRequested;
        const TThumbnailRequest request{item, size, window, memory};
        if (urgent) mQueue.push_back(request);
        else mQueue.push_front(request);
    }
    Wake();
    return false;
}

namespace {
// A request dropped unanswered: left requested, its item would wait for ever.
void UndoRequested(const TThumbnailRequest& request)
{
    uint8_t requested = ThumbRequested;
    request.Item->GridState->ThumbnailState.compare_exchange_strong(requested, ThumbNone);
}
} // namespace

void TExtractThumbnailTh::DropQueued()
{
    for (const TThumbnailRequest& request : mQueue) UndoRequested(request);
    mQueue.clear();
}

bool TExtractThumbnailTh::ServeNext()
{
    TThumbnailRequest request;
    if (!Take(request)) return false;
    TScanItemGridState& state = *request.Item->GridState;
    try {
        // Without a usable cache, the cache's items fail and show their icons; the own
        // decoders need no cache.
        const int32_t method = mWork.GetThumbnailMethod(request.Item);
        if (method != 0) mWork.ExtractOwn(request, method, mStop);
        else if (!mCacheUsable) state.ThumbnailState = ThumbFailed;
        else mWork.ExtractCacheThumbnail(request, mStop);
    } catch (...) {
        state.ThumbnailState = ThumbFailed;
        LogCaught(209, QStringLiteral("ExtractWinThumbnail"), llWarning, TScanItem::ToLogText(request.Item));
    }
    // A request answered after the stop is dropped without a message.
    if (mStop) {
        UndoRequested(request);
        return false;
    }
    PostMessage(request.Window, WM_ThumbnailReady, reinterpret_cast<uintptr_t>(request.Item), 0);
    if (QueueCount() == 0) PostMessage(request.Window, WM_ThumbnailQueueEmpty, 0, 0);
    return true;
}

// ---- file information ----

TExtractInfoTh::TExtractInfoTh(IGridItemWork& work) : TQueueThread(work, "Info") {}

TExtractInfoTh::~TExtractInfoTh()
{
    StopAndWait();
    Log(225, QStringLiteral("~TExtractInfoTh"), QStringLiteral("Delete Info extraction thread"), llInfo);
}

bool TExtractInfoTh::Add(TScanItem* item, HWND window, bool textPreview)
{
    {
        const std::lock_guard<std::mutex> hold(mQueueLock);
        if (mEnded || int32_t(mQueue.size()) > kInfoQueueLimit) return true;
        if (!textPreview) item->GridState->InfoQueued = 1;
        mQueue.push_back(TInfoRequest{item, window, textPreview});
    }
    Wake();
    return false;
}

void TExtractInfoTh::DropQueued()
{
    for (const TInfoRequest& request : mQueue)
        if (!request.TextPreview) request.Item->GridState->InfoQueued = 0;
    mQueue.clear();
}

bool TExtractInfoTh::ServeNext()
{
    TInfoRequest request;
    if (!Take(request)) return false;
    if (request.TextPreview) {
        auto* handOver = new TTextPreviewHandOver{mWork.ReadTextPreview(request.Item)};
        if (!PostMessage(request.Window, WM_TextPreviewReady, reinterpret_cast<uintptr_t>(request.Item),
                         reinterpret_cast<intptr_t>(handOver), DropMetadataMessage))
            delete handOver;
    } else if (ClaimInfo(request.Item)) {
        // A claimed item is being read by the metadata thread, whose answer repaints it.
        LoadInfoOnce(mWork, request.Item, mStop);
        ReleaseInfo(request.Item);
    }
    if (mStop) return false;
    if (QueueCount() == 0) PostMessage(request.Window, WM_InfoQueueEmpty, 0, 0);
    return true;
}

// ---- metadata ----

TExtractSGExifTh::TExtractSGExifTh(IGridItemWork& work) : TQueueThread(work, "Exif") {}

TExtractSGExifTh::~TExtractSGExifTh()
{
    StopAndWait();
    Log(270, QStringLiteral("~TExtractSGExifTh"), QStringLiteral("Delete Exif extraction thread"), llInfo);
}

bool TExtractSGExifTh::Add(TScanItem* item, HWND window)
{
    {
        const std::lock_guard<std::mutex> hold(mQueueLock);
        if (mEnded || int32_t(mQueue.size()) >= kExifQueueLimit) return false;
        mWindow = window;
        if (mQueue.size() == 1 && mQueue.front().Item == item) return false;
        mQueue.push_back(TExifRequest{item});
    }
    Wake();
    return true;
}

void TExtractSGExifTh::DropQueued() { mQueue.clear(); }

bool TExtractSGExifTh::ServeNext()
{
    TExifRequest request;
    if (!Take(request)) return false;
    HWND window = 0;
    {
        // The window of the latest Add with room, which may have come meanwhile.
        const std::lock_guard<std::mutex> hold(mQueueLock);
        window = mWindow;
    }
    TScanItem* item = request.Item;
    // A record of the thread's own: the grid sees it only once it is full.
    auto record = std::make_shared<TMediaInfo>();
    if (item->MediaType >= 1 && item->MediaType <= 3) {
        try {
            mWork.ReadMetadata(item, *record);
        } catch (...) {
            // One unreadable file must not end the thread.
            LogCaught(306, QStringLiteral("ExtractMetadata"), llWarning, TScanItem::ToLogText(item));
        }
    }
    if (!ItemInfoRead(item) && ClaimInfo(item)) {
        LoadInfoOnce(mWork, item, mStop);
        ReleaseInfo(item);
    }
    if (mStop) return false;
    auto* handOver = new TMetadataHandOver{std::move(record)};
    if (!PostMessage(window, WM_MetadataReady, reinterpret_cast<uintptr_t>(item), reinterpret_cast<intptr_t>(handOver),
                     DropMetadataMessage))
        delete handOver;
    return true;
}

// ---- the grid's three ----

TGridThreads::TGridThreads(IGridItemWork& work)
{
    mThumbnails = NewThread<TExtractThumbnailTh>(work);
    mMetadata = NewThread<TExtractSGExifTh>(work);
    mInfo = NewThread<TExtractInfoTh>(work);
}

TGridThreads::~TGridThreads()
{
    // All three told first, so they end side by side; then each is joined and freed.
    mThumbnails->Stop();
    mMetadata->Stop();
    mInfo->Stop();
    delete mThumbnails;
    delete mMetadata;
    delete mInfo;
}

#pragma once
// The three extraction threads of a results grid: thumbnails, file information, metadata.
// Each serves a bounded queue of requests newest first and answers only by messages posted
// to the grid's window; none touches a control.
//
// Ownership: the grid makes the three, queues to them from the main thread and, in its
// destructor, stops, wakes and joins every one before the search frees its items, so no
// thread touches an item once the grid is gone. A thread that has ended (stopped, or its loop
// left by an exception) refuses every Add.
//
// Locks: each thread's queue lock guards its list, its ended flag and (metadata) its window.
// The idle wait is on a condition variable whose predicate, a request or the stop, is tested
// under that lock, so a request or a stop that comes as the thread finds its list empty still
// wakes it. The per-item work runs outside the lock.
//
// Item fields: the thumbnail state, attempts and retry tick and the queued flags are atomics
// of the grid state. Reading an item's information is claimed per item (InfoClaimed), so the
// information and metadata threads never read one item at once; the information is published
// by InfoRead, stored with release order after the fields (ItemInfoRead reads it). The
// metadata thread fills a record of its own and hands it to the grid with WM_MetadataReady.
#include "foundation/ThreadPause.h"
#include "metadata/MediaInfo.h"
#include "platform/Messages.h"

#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class IItemRowStore;
class TScanItem;
class TThumbnailMemory;

enum TThumbState : uint8_t { ThumbNone = 0, ThumbRequested = 1, ThumbInWinCache = 2, ThumbDone = 3, ThumbFailed = 4 };

struct TThumbnailRequest {
    TScanItem* Item = nullptr;
    int32_t Size = 0; // edge in pixels; -1 when the own decoders choose
    HWND Window = 0;
    TThumbnailMemory* Memory = nullptr; // where the decoded picture goes; the grid's
};

struct TInfoRequest {
    TScanItem* Item = nullptr;
    HWND Window = 0;
    bool TextPreview = false; // the first lines of a text file, answered by WM_TextPreviewReady
};

struct TExifRequest {
    TScanItem* Item = nullptr;
};

// What WM_MetadataReady carries in lParam: the record the metadata thread filled. The grid
// takes it over; a message dropped on its way frees it.
struct TMetadataHandOver {
    std::shared_ptr<TMediaInfo> Record;
};

// What WM_TextPreviewReady carries in lParam, taken over by the grid as above.
struct TTextPreviewHandOver {
    QStringList Lines;
};

constexpr int32_t kTextPreviewBytes = 1024;
constexpr int32_t kTextPreviewLines = 24;

// The work the threads do per item; tests put fakes in its place. Everything but the
// constructor runs on the thread that calls it.
class IGridItemWork {
public:
    virtual ~IGridItemWork() = default;
    // Thumbnail thread, once at its start: whether the system thumbnail cache can be used.
    virtual bool OpenThumbnailCache() = 0;
    // 0: the thumbnail comes from the system thumbnail cache; other: the own decoders' method.
    virtual int32_t GetThumbnailMethod(TScanItem* item) = 0;
    // Method 0: makes the thumbnail through the cache and sets the item's thumbnail state.
    // May raise; the thread then marks the item failed.
    virtual void ExtractCacheThumbnail(const TThumbnailRequest& request, const std::atomic<uint8_t>& stop) = 0;
    // Any other method: makes the thumbnail with the program's own decoders, whether or not the
    // system cache is usable, and sets the item's thumbnail state. May raise, as above.
    virtual void ExtractOwn(const TThumbnailRequest& request, int32_t method, const std::atomic<uint8_t>& stop) = 0;
    // Reads the item's information into it (and its row); raises on failure. The thread then
    // publishes it (PublishItemInfo).
    virtual void LoadInfo(TScanItem* item, const std::atomic<uint8_t>& stop) = 0;
    // Fills the record with the item's metadata.
    virtual void ReadMetadata(TScanItem* item, TMediaInfo& record) = 0;
    // The first lines of the text in the item's first bytes (UTF-16 after its mark, else
    // UTF-8 with other bytes read as Windows-1252); none for a file that cannot be read.
    virtual QStringList ReadTextPreview(TScanItem* item);
    // The item rows the threads register with at their start; none by default.
    virtual IItemRowStore* RowStore() { return nullptr; }
};

constexpr int32_t kThumbnailQueueLimit = 40; // more waiting: refused
constexpr int32_t kInfoQueueLimit = 40;
constexpr int32_t kExifQueueLimit = 2;

// True once the item's information was read; the fields it covers may be read then.
bool ItemInfoRead(const TScanItem* item);
// Stores InfoRead after the fields (on the thread that filled them).
void PublishItemInfo(TScanItem* item);

// The frame the three share: the serving loop, the idle wait and the stop.
class TExtractThread : public TThreadPause {
public:
    ~TExtractThread() override;

    // Ends the loop after the current request and wakes the thread; does not wait.
    void Stop();
    // Stop, then wait until the thread has ended.
    void StopAndWait();
    // Add refuses from now on.
    bool Ended() const;
    int32_t QueueCount() const;

protected:
    TExtractThread(IGridItemWork& work, const char* name);
    void Execute() final;
    // Waits for a request and serves it; false once stopped.
    virtual bool ServeNext() = 0;
    // Under the queue lock: drops what waits, undoing its marks on the items.
    virtual void DropQueued() = 0;
    virtual void Started() {}
    // Waits until the list has an entry or the thread is stopped; true with the lock held
    // and an entry there.
    template <class Q>
    bool WaitForRequest(std::unique_lock<std::mutex>& lock, const Q& queue)
    {
        PauseState = 2;
        mWake.wait(lock, [&] { return !queue.empty() || Terminated(); });
        PauseState = 0;
        return !Terminated();
    }
    // After an accepted Add, the lock released.
    void Wake() { mWake.notify_one(); }
    virtual int32_t CountLocked() const = 0;

    IGridItemWork& mWork;
    mutable std::mutex mQueueLock;
    bool mEnded = false; // under mQueueLock
    const char* mName;
    std::atomic<uint8_t> mStop{0}; // the stop flag the work polls

private:
    std::condition_variable mWake;
};

// A frame with its list: the back is served first.
template <class R>
class TQueueThread : public TExtractThread {
protected:
    using TExtractThread::TExtractThread;
    // Waits for a request and takes it; false once stopped.
    bool Take(R& request)
    {
        std::unique_lock<std::mutex> lock(mQueueLock);
        if (!WaitForRequest(lock, mQueue)) return false;
        request = mQueue.back();
        mQueue.pop_back();
        return true;
    }
    int32_t CountLocked() const override { return int32_t(mQueue.size()); }

    std::deque<R> mQueue; // under mQueueLock
};

class TExtractThumbnailTh final : public TQueueThread<TThumbnailRequest> {
public:
    explicit TExtractThumbnailTh(IGridItemWork& work);
    ~TExtractThumbnailTh() override;
    // True when refused: the thread has ended, or more than 40 requests wait. An urgent
    // request is served next, another one after everything queued.
    bool Add(TScanItem* item, int32_t size, HWND window, bool urgent, TThumbnailMemory* memory = nullptr);

protected:
    bool ServeNext() override;
    void DropQueued() override;
    void Started() override;

private:
    bool mCacheUsable = false;
};

class TExtractInfoTh final : public TQueueThread<TInfoRequest> {
public:
    explicit TExtractInfoTh(IGridItemWork& work);
    ~TExtractInfoTh() override;
    // True when refused: ended, or more than 40 waiting.
    bool Add(TScanItem* item, HWND window, bool textPreview = false);

protected:
    bool ServeNext() override;
    void DropQueued() override;
};

class TExtractSGExifTh final : public TQueueThread<TExifRequest> {
public:
    explicit TExtractSGExifTh(IGridItemWork& work);
    ~TExtractSGExifTh() override;
    // True when a request was added: not when ended or two wait, nor when the one waiting is
    // for the same item. A request with room sets the window the answers go to.
    bool Add(TScanItem* item, HWND window);

protected:
    bool ServeNext() override;
    void DropQueued() override;

private:
    HWND mWindow = 0; // under mQueueLock
};

// The three threads of one grid, made running; the destructor stops, wakes and joins them.
class TGridThreads {
public:
    explicit TGridThreads(IGridItemWork& work);
    ~TGridThreads();
    TGridThreads(const TGridThreads&) = delete;
    TGridThreads& operator=(const TGridThreads&) = delete;

    TExtractThumbnailTh& Thumbnails() { return *mThumbnails; }
    TExtractInfoTh& Info() { return *mInfo; }
    TExtractSGExifTh& Metadata() { return *mMetadata; }

private:
    TExtractThumbnailTh* mThumbnails = nullptr;
    TExtractInfoTh* mInfo = nullptr;
    TExtractSGExifTh* mMetadata = nullptr;
};

// Frees a WM_MetadataReady's record or a WM_TextPreviewReady's lines when the message never
// reaches the grid.
void DropMetadataMessage(const TMessage& message);

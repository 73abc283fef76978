/*
 * Prepares a scan item's picture for the full screen on a background thread and hands it over
 * through a callback. Request copies what a load needs into a slot for one source; Run empties the
 * slot, has the loader decode, fit and turn the picture without the lock, then calls Done under
 * it. A worker that goes marks the shared state as ended and gives its thread to a process-wide
 * list, which joins it later.
 */
#include "actions/FullScreenPicture.h"

#include "audiovideo/AVcodec.h"
#include "foundation/BitmapEx.h"
#include "foundation/ExceptionEx.h"
#include "foundation/LibGenBitmap.h"
#include "foundation/Logs.h"
#include "image/PictureFit.h"
#include "scan/ItemPicture.h"
#include "scan/ScanItem.h"

#include <QCoreApplication>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr QLatin1String kSourceUnit("OpenFullScreen");
constexpr char kFunction[] = "LoadImageW";

// The log lines of the loader's failures, one per path.
constexpr int32_t kLinePicture = 200;      // the picture decoder, and a picture refused by its size
constexpr int32_t kLineNoCodec = 157;
constexpr int32_t kLineBitmap = 146;       // the FFmpeg path's bitmap refused its BMP
constexpr int32_t kLineBitmapOther = 151;
constexpr int32_t kLineOtherPath = 230;    // whatever else a decoder raised

void LogFailure(int32_t line, const QString& message, const QString& logText)
{
    LogWrite(kSourceUnit, line, kFunction, message, llError, logText, -1);
}

int32_t LineOf(TPictureFault fault)
{
    switch (fault) {
    case TPictureFault::Decoder: return kLinePicture;
    case TPictureFault::NoCodec: return kLineNoCodec;
    case TPictureFault::BitmapRefused: return kLineBitmap;
    case TPictureFault::BitmapOther: return kLineBitmapOther;
    }
    return kLineOtherPath;
}

// The threads of workers gone while a load was under way: each is joined once it is done, when
// the next worker goes, and every one at the latest when the application ends.
class TFinishingThreads {
public:
    static TFinishingThreads& Get()
    {
        static TFinishingThreads threads;
        return threads;
    }
    ~TFinishingThreads() { JoinAll(); }

    // Joins the threads whose flag is already up and keeps the others: with A finished and B still
    // loading, adding C joins A and leaves B and C listed. The joins come after the lock is
    // released, so they hold up no other caller.
    void Adopt(std::thread thread, std::shared_ptr<std::atomic<bool>> finished)
    {
        std::vector<TEntry> done;
        {
            const std::lock_guard<std::mutex> hold(mLock);
            // The post routine is added once an application object exists; without one the hook is
            // tried again at the next adoption, and the static's destructor still joins what is
            // left.
            if (!mHooked && QCoreApplication::instance()) {
                qAddPostRoutine(JoinFinishingFullScreenWorkers);
                mHooked = true;
            }
            for (auto it = mThreads.begin(); it != mThreads.end();) {
                if (it->Finished->load()) {
                    done.push_back(std::move(*it));
                    it = mThreads.erase(it);
                } else {
                    ++it;
                }
            }
            mThreads.push_back({std::move(thread), std::move(finished)});
        }
        for (TEntry& entry : done) entry.Thread.join();
    }

    // Takes the list over under the lock and waits outside it; a later call finds only threads
    // adopted since.
    void JoinAll()
    {
        std::vector<TEntry> all;
        {
            const std::lock_guard<std::mutex> hold(mLock);
            all.swap(mThreads);
        }
        for (TEntry& entry : all) entry.Thread.join();
    }

private:
    struct TEntry {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Finished;
    };
    std::mutex mLock;
    std::vector<TEntry> mThreads;
    bool mHooked = false;
};

} // namespace

QSize FitToScreen(QSize picture, QSize screen) { return FitPictureInto(picture, screen); }

// The fit goes by the size as stored, before the turn: 4000 x 2000 on a 1000 x 1000 screen has
// ratios 4 and 2, becomes 1000 x 500, and orientation 6 then makes it 500 x 1000.
std::unique_ptr<TBitmapEx> FitAndTurn(std::unique_ptr<TBitmapEx> picture, QSize screen, int32_t orientation)
{
    if (!picture || picture->Empty()) return picture;
    const QSize size(picture->Width(), picture->Height());
    const QSize fitted = FitToScreen(size, screen);
    if (fitted != size) {
        auto smaller = std::make_unique<TBitmapEx>();
        StretchBitmap(*smaller, *picture, fitted.width(), fitted.height(), true);
        smaller->UpdateScanLineInfo(true);
        picture = std::move(smaller);
    }
    if (orientation != 3 && orientation != 6 && orientation != 8) return picture;
    picture->UpdateScanLineInfo(true);
    auto turned = std::make_unique<TBitmapEx>();
    switch (orientation) {
    case 3: turned->Rotate180From(*picture); break;
    case 6: turned->Rotate90From(*picture); break;
    default: turned->Rotate270From(*picture); break;
    }
    return turned;
}

TFullScreenLoader::TFullScreenLoader(std::unique_ptr<TAVcodec> codec, QSize screen)
    : mCodec(std::move(codec)), mScreen(screen)
{
}

// Defined here, where TAVcodec is a complete type, as its unique_ptr needs to delete it.
TFullScreenLoader::~TFullScreenLoader() = default;

std::unique_ptr<TBitmapEx> TFullScreenLoader::LoadImageW(const TScreenPictureSource& source)
{
    const QString& logText = source.LogText;
    // An exception leaving a thread's function ends the program, so each kind is turned into a log
    // line and a null picture; bad_alloc comes before std::exception, its base class, to keep its
    // own message.
    try {
        TPictureRequest request;
        request.Use = TPictureUse::Screen;
        request.Codec = mCodec.get();
        request.Box = mScreen;
        request.Report = [&logText](TPictureFault fault, const QString& why) {
            LogFailure(LineOf(fault), why, logText);
        };
        TItemPicture picture = LoadScreenPicture(source, request);
        return FitAndTurn(std::move(picture.Bitmap), mScreen, picture.Orientation);
    } catch (const std::bad_alloc&) {
        LogFailure(kLineOtherPath, QStringLiteral("Out of memory"), logText);
    } catch (const ExceptionEx& e) {
        LogFailure(kLineOtherPath, e.Message, logText);
    } catch (const std::exception& e) {
        LogFailure(kLineOtherPath, QString::fromStdString(e.what()), logText);
    } catch (...) {
        LogFailure(kLineOtherPath, QStringLiteral("Unknown exception"), logText);
    }
    return nullptr;
}

// What the worker and its thread share: the thread keeps it after the worker has gone.
struct TFullScreenWorker::TShared {
    std::shared_ptr<IFullScreenLoader> Loader;
    std::shared_ptr<std::atomic<uint8_t>> Stop;
    std::mutex Lock; // guards the rest
    std::condition_variable Wake;
    TDone Done;
    std::optional<TScreenPictureSource> Wanted;
    bool End = false;
};

TFullScreenWorker::TFullScreenWorker(std::shared_ptr<IFullScreenLoader> loader, TDone done,
                                     std::shared_ptr<std::atomic<uint8_t>> stop)
    : mShared(std::make_shared<TShared>()), mFinished(std::make_shared<std::atomic<bool>>(false))
{
    mShared->Loader = std::move(loader);
    mShared->Stop = std::move(stop);
    mShared->Done = std::move(done);
    // The thread holds its own references and not the worker's this, so it can outlive the worker.
    mThread = std::thread([shared = mShared, finished = mFinished]() mutable {
        Run(shared);
        shared.reset(); // the loader goes on this thread, before it counts as finished
        finished->store(true);
    });
}

TFullScreenWorker::~TFullScreenWorker()
{
    {
        const std::lock_guard<std::mutex> hold(mShared->Lock);
        mShared->End = true;
        mShared->Wanted.reset();
        // Under the lock: once it is let go, no result is handed to what Done posts to.
        mShared->Done = nullptr;
    }
    mShared->Wake.notify_one();
    if (mShared->Stop) mShared->Stop->store(1);
    // Destroying a std::thread that is still joinable would terminate the program, so it is moved
    // out first.
    TFinishingThreads::Get().Adopt(std::move(mThread), mFinished);
}

// A newer source overwrites one not yet taken: with A loading, requests for B and then C leave
// only C to load.
void TFullScreenWorker::Request(TScanItem* item)
{
    // Read here, on the item's thread: the load never touches the item.
    TScreenPictureSource source = ScreenPictureSource(item);
    {
        const std::lock_guard<std::mutex> hold(mShared->Lock);
        mShared->Wanted = std::move(source);
    }
    mShared->Wake.notify_one();
}

void TFullScreenWorker::Run(const std::shared_ptr<TShared>& shared)
{
    TShared& s = *shared;
    for (;;) {
        std::optional<TScreenPictureSource> source;
        {
            std::unique_lock<std::mutex> hold(s.Lock);
            // The condition is tested before sleeping as well, so a request or an end signalled
            // while a load was running is not missed.
            s.Wake.wait(hold, [&s] { return s.End || s.Wanted; });
            if (s.End) return;
            // Moving the optional out would leave it engaged, and the same source would load
            // again; exchange empties it.
            source = std::exchange(s.Wanted, std::nullopt);
        }
        // LoadImageW lets nothing through: a failure is no picture.
        std::unique_ptr<TBitmapEx> picture = s.Loader->LoadImageW(*source);
        // Held until Done returns: the destructor cannot clear Done during the call, and Done must
        // not call Request or destroy the worker on this thread, as the mutex is not recursive.
        const std::lock_guard<std::mutex> hold(s.Lock);
        if (s.End) return; // the picture is dropped
        s.Done(source->Item, std::move(picture));
    }
}

void JoinFinishingFullScreenWorkers() { TFinishingThreads::Get().JoinAll(); }

#pragma once
// The pictures of the full-screen view: one scan item's picture from the shared loader,
// fitted to the screen and turned upright. No widget here: the view asks its worker for a
// picture, shows it when it arrives and keeps it in its cache. A large picture takes seconds
// to decode (a TGA is always read at full size), so the loader runs on the worker's thread,
// never on the main one; the codec object is the view's own.
//
// Every failure of a decoding path ends in no picture for the item, logged once (or by the
// decoder that failed); nothing a decoder raises leaves LoadImageW. A picture whose header
// declares a size beyond the resolution limit is refused before its pixels are decoded.
#include "scan/ItemPicture.h"

#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class TAVcodec;
class TBitmapEx;
class TScanItem;

// The size a picture takes on a screen: its own when it fits, else reduced to the screen by
// the larger of its width and height ratios (single precision, the reduced side truncated).
// Nothing is ever enlarged.
QSize FitToScreen(QSize picture, QSize screen);

// Fits the picture to the screen, then turns it for an EXIF orientation: 3 a half turn, 6 a
// quarter clockwise, 8 a quarter counter-clockwise; any other code leaves it as stored. An
// empty picture is handed back as it is.
std::unique_ptr<TBitmapEx> FitAndTurn(std::unique_ptr<TBitmapEx> picture, QSize screen, int32_t orientation);

// What the view loads its pictures with; tests give it their own.
class IFullScreenLoader {
public:
    virtual ~IFullScreenLoader() = default;
    // The item's picture ready for the screen, or none when nothing could be made. An empty
    // bitmap is a picture too: a Photoshop file without a readable thumbnail shows nothing.
    // The item itself is not read: it may be gone.
    virtual std::unique_ptr<TBitmapEx> LoadImageW(const TScreenPictureSource& source) = 0;
};

class TFullScreenLoader final : public IFullScreenLoader {
public:
    // codec: the view's own FFmpeg object, none when FFmpeg is not loaded (the formats only
    // it reads then give no picture, and a missing video thumbnail is not made).
    TFullScreenLoader(std::unique_ptr<TAVcodec> codec, QSize screen);
    ~TFullScreenLoader() override;

    std::unique_ptr<TBitmapEx> LoadImageW(const TScreenPictureSource& source) override;

private:
    std::unique_ptr<TAVcodec> mCodec;
    QSize mScreen;
};

// Runs a loader on a thread of its own, one item at a time: a request not yet begun gives way
// to a newer one, so stepping through the files quickly decodes only where the user stops.
// Done is called on that thread with each result; the caller posts it where it is shown.
// A request copies what the load reads of the item, so the item may go at any time after it.
class TFullScreenWorker {
public:
    using TDone = std::function<void(TScanItem* item, std::unique_ptr<TBitmapEx> picture)>;
    // stop: raised when the worker goes, for the loader's codec.
    TFullScreenWorker(std::shared_ptr<IFullScreenLoader> loader, TDone done,
                      std::shared_ptr<std::atomic<uint8_t>> stop = nullptr);
    // Never waits for a load under way: it finishes in the background, its result dropped, and
    // its thread is joined by the next worker that goes or at the program's exit.
    ~TFullScreenWorker();
    TFullScreenWorker(const TFullScreenWorker&) = delete;
    TFullScreenWorker& operator=(const TFullScreenWorker&) = delete;

    void Request(TScanItem* item);

private:
    struct TShared;
    static void Run(const std::shared_ptr<TShared>& shared);

    std::shared_ptr<TShared> mShared;
    std::shared_ptr<std::atomic<bool>> mFinished; // raised by the thread as its last step
    std::thread mThread;                          // last: started once the rest is ready
};

// Waits for the threads of the workers gone whose loads were still under way.
void JoinFinishingFullScreenWorkers();

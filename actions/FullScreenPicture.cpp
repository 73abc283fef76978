#include "actions/FullScreenPicture.h"

#include "audiovideo/AVcodec.h"
#include "foundation/BitmapEx.h"
#include "foundation/ExceptionEx.h"
#include "foundation/LibGenBitmap.h"
#include "foundation/Logs.h"
#include "image/PictureFit.h"
#include "scan/ItemPicture.h"
#include "scan/ScanItem.h"

#include <exception>
#include <utility>

namespace {

constexpr QLatin1String kSourceUnit("OpenFullScreen");
constexpr char kFunction[] = "LoadImageW";

// The log lines of the loader's failures, one per path.
constexpr int32_t kLinePicture = 200;      // the picture decoder, and a picture refused by its size
constexpr int32_t kLineNoCodec = 157;
constexpr int32_t kLineBitmap = 146;       // the FFmpeg path's bitmap refused its BMP
constexpr int32_t kLineBitmapOther = 151;
constexpr int32_t kLineOtherPath = 230;    // whatever else a decoder raised

void LogFailure(int32_t line, const QString& message, TScanItem* item)
{
    LogWrite(kSourceUnit, line, kFunction, message, llError, TScanItem::ToLogText(item), -1);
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

} // namespace

QSize FitToScreen(QSize picture, QSize screen) { return FitPictureInto(picture, screen); }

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

TFullScreenLoader::~TFullScreenLoader() = default;

std::unique_ptr<TBitmapEx> TFullScreenLoader::LoadImageW(TScanItem* item)
{
    try {
        TPictureRequest request;
        request.Use = TPictureUse::Screen;
        request.Codec = mCodec.get();
        request.Box = mScreen;
        request.Report = [item](TPictureFault fault, const QString& why) { LogFailure(LineOf(fault), why, item); };
        TItemPicture picture = LoadItemPicture(item, request);
        return FitAndTurn(std::move(picture.Bitmap), mScreen, picture.Orientation);
    } catch (const std::bad_alloc&) {
        LogFailure(kLineOtherPath, QStringLiteral("Out of memory"), item);
    } catch (const ExceptionEx& e) {
        LogFailure(kLineOtherPath, e.Message, item);
    } catch (const std::exception& e) {
        LogFailure(kLineOtherPath, QString::fromStdString(e.what()), item);
    } catch (...) {
        LogFailure(kLineOtherPath, QStringLiteral("Unknown exception"), item);
    }
    return nullptr;
}

TFullScreenWorker::TFullScreenWorker(IFullScreenLoader& loader, TDone done)
    : mLoader(loader), mDone(std::move(done)), mThread([this] { Run(); })
{
}

TFullScreenWorker::~TFullScreenWorker()
{
    {
        const std::lock_guard<std::mutex> hold(mLock);
        mEnd = true;
    }
    mWake.notify_one();
    mThread.join();
}

void TFullScreenWorker::Request(TScanItem* item)
{
    {
        const std::lock_guard<std::mutex> hold(mLock);
        mWanted = item;
    }
    mWake.notify_one();
}

void TFullScreenWorker::Run()
{
    for (;;) {
        TScanItem* item = nullptr;
        {
            std::unique_lock<std::mutex> hold(mLock);
            mWake.wait(hold, [this] { return mEnd || mWanted; });
            if (mEnd) return;
            item = std::exchange(mWanted, nullptr);
        }
        // LoadImageW lets nothing through: a failure is no picture.
        mDone(item, mLoader.LoadImageW(item));
    }
}

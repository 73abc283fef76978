#pragma once
// Runs decoding routes on a real image worker: each item has its own call, and what the route
// left in the worker's buffer and grid, or what it raised, is kept for the item.
#include "ImagePoolRig.h"

#include "foundation/ExceptionEx.h"
#include "settings/Settings.h"

#include <QFile>

#include <functional>
#include <map>
#include <mutex>

struct TRouteOutcome {
    bool Raised = false;
    QString Message;
    QString Function;
    QString Detail;
    int32_t Level = 0;
    int32_t Error = -1;
    int32_t Bits = 0;
    int32_t Bytes = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t SourceWidth = 0;
    int32_t SourceHeight = 0;
    int32_t SourceBits = 0;
    int32_t Orientation = 0;
    std::array<int32_t, 64> Histogram{};
    TMatrix2D<int32_t> Grid;
};

using TRouteCall = std::function<void(TScanFileImageTh& worker, TScanItem* item)>;

// A setting changed for one test and put back after it.
class TSettingScope {
public:
    TSettingScope(TSettingInt& setting, int32_t value) : mSetting(setting), mOld(setting.load()) { setting = value; }
    ~TSettingScope() { mSetting = mOld; }
    TSettingScope(const TSettingScope&) = delete;
    TSettingScope& operator=(const TSettingScope&) = delete;

private:
    TSettingInt& mSetting;
    int32_t mOld;
};

class TRouteRig {
public:
    // Values no route leaves: a field still holding one was not filled.
    static constexpr int32_t kUnset = -12345;

    // The size guards' settings hold from before the pool is made to the rig's end; services:
    // what the search is made with.
    explicit TRouteRig(int32_t sizeMin = 8, int32_t resolutionMax = 50000000, const TScanServices& services = {})
        : mSizeMin(settings::ImageSizeMin, sizeMin), mResolutionMax(settings::ImageResolutionMax, resolutionMax),
          r(ImageCriteria(3), false, 1, services)
    {
    }

    // A file of the test folder and the call that decodes it.
    TScanItem* File(const QString& name, const QByteArray& bytes, TRouteCall call)
    {
        TScanItem* item = r.Rig.AddFile(1, name, bytes);
        mCalls[item] = std::move(call);
        return item;
    }
    // An item with no file behind it, for the routes that take their pixels from the caller.
    TScanItem* Item(TRouteCall call)
    {
        TScanItem* item = r.Add();
        mCalls[item] = std::move(call);
        return item;
    }
    static TRouteCall Png() { return [](TScanFileImageTh& w, TScanItem* i) { w.File2HashMethod_TPngImage(i); }; }
    static TRouteCall Bmp() { return [](TScanFileImageTh& w, TScanItem* i) { w.File2HashMethod_TBitmap(i, nullptr); }; }
    static TRouteCall Gif() { return [](TScanFileImageTh& w, TScanItem* i) { w.File2HashMethod_TGIFImage(i); }; }

    void Run()
    {
        r.Pool().RetrieveData = [this](TScanFileImageTh& worker, TScanItem* item) { Call(worker, item); };
        r.Pool().StartScan();
        ASSERT_TRUE(r.WaitFor([&] { return r.Ended(); }));
    }

    const TRouteOutcome& operator[](const TScanItem* item)
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mOutcomes[item];
    }

private:
    TSettingScope mSizeMin;
    TSettingScope mResolutionMax;

public:
    TImagePoolRig r;

private:
    void Call(TScanFileImageTh& worker, TScanItem* item)
    {
        auto call = mCalls.find(item);
        if (call == mCalls.end()) return;
        TImageBuffer& b = *worker.ImageBuffer;
        b.BitsPerPixel = b.BytesPerPixel = b.Width = b.Height = kUnset;
        b.SourceWidth = b.SourceHeight = b.SourceBitDepth = b.Orientation = kUnset;
        b.Histogram.fill(kUnset);
        worker.Hasher->Grid.Fill(kUnset);
        TRouteOutcome o;
        try {
            call->second(worker, item);
        } catch (const ExceptionEx& e) {
            o.Raised = true;
            o.Message = e.Message;
            o.Function = e.Function;
            o.Detail = e.Detail;
            o.Level = e.Level;
            o.Error = e.Error;
        } catch (const std::exception& e) {
            o.Raised = true;
            o.Message = QString::fromUtf8(e.what());
        }
        o.Bits = b.BitsPerPixel;
        o.Bytes = b.BytesPerPixel;
        o.Width = b.Width;
        o.Height = b.Height;
        o.SourceWidth = b.SourceWidth;
        o.SourceHeight = b.SourceHeight;
        o.SourceBits = b.SourceBitDepth;
        o.Orientation = b.Orientation;
        o.Histogram = b.Histogram;
        o.Grid = worker.Hasher->Grid;
        std::lock_guard<std::mutex> guard(mLock);
        mOutcomes[item] = std::move(o);
    }

    std::map<const TScanItem*, TRouteCall> mCalls;
    std::mutex mLock;
    std::map<const TScanItem*, TRouteOutcome> mOutcomes;
};

// The grid of a picture's 24-bit rows, bottom row first, as every route hands them.
inline TMatrix2D<int32_t> GridOf(const QImage& picture, int32_t degrees = 0)
{
    const QImage rows = picture.convertToFormat(QImage::Format_BGR888);
    TResampleGrid grid;
    grid.Grid.Resize(24, 24);
    TImageBuffer buffer;
    buffer.Owner = &grid;
    buffer.SetPixels(rows.constScanLine(rows.height() - 1), -int32_t(rows.bytesPerLine()), 24, rows.width(),
                     rows.height(), 0, nullptr);
    ResampleToGrid(buffer, degrees);
    return grid.Grid;
}

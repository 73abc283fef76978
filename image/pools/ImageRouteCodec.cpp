// The routes that leave the decoding to another: the desktop's thumbnail of the file, and
// the worker's FFmpeg decoder.
#include "audiovideo/AVcodec.h"
#include "foundation/BitmapEx.h"
#include "foundation/Logs.h"
#include "image/pools/ImageRouteShared.h"
#include "image/pools/ScanFileImage.h"
#include "metadata/MediaInfo.h"
#include "metadata/Thumbnail2Image.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"

using namespace imageroute;

namespace {
const QString kCannotProcess = QStringLiteral("File skipped: Cannot be processed!");
} // namespace

void TScanFileImageTh::NoBackEnd(const char* function, TScanItem* item)
{
    mNoBackEnd = true;
    Raise(function, kCannotProcess, llInfoData, TScanItem::ToLogText(item));
}

void TScanFileImageTh::File2HashMethod_Thumbnail2Image(TScanItem* item)
{
    static constexpr char kFunction[] = "File2HashMethod_Thumbnail2Image";
    TMediaInfo source;
    TScanItem::CacheFile4Analysis(item, true, &GroupPool->StopFlag);
    // Freed on every way out, a raise included.
    std::unique_ptr<TBitmapEx> bitmap;
    const TThumbnail2Image* thumbnails = GroupPool->Scan().Thumbnail2Image();
    if (!thumbnails) NoBackEnd(kFunction, item);
    thumbnails->ExtractItem(item, bitmap, &source);
    if (!bitmap) Raise(kFunction, kCannotProcess, llInfoData, TScanItem::ToLogText(item));
    // The picture's own size is what the guards judge, not the thumbnail's.
    GuardSize(kFunction, DetailOf(item), int32_t(source.Width), int32_t(source.Height));
    const int32_t width = bitmap->Width();
    const int32_t height = bitmap->Height();
    // The grid's area weights need 24 pixels each way; a narrow panorama's thumbnail has fewer.
    if (width < 24 || height < 24) Raise(kFunction, kCannotProcess, llInfoData, TScanItem::ToLogText(item));
    if (source.Rotation != 90 && source.Rotation != 180 && source.Rotation != 270) source.Rotation = 0;
    // Top row first: the thumbnail's grid lies upside down against the other routes' grids.
    const uint8_t* top = bitmap->ScanLine(0);
    const TRows rows{top, height < 2 ? 0 : int32_t(bitmap->ScanLine(height - 1) - bitmap->ScanLine(height - 2))};
    HandRows(kFunction, DetailOf(item), *ImageBuffer, rows, 32, width, height, source, 0);
}

void TScanFileImageTh::File2HashMethod_LibAvCodec(TScanItem* item)
{
    static constexpr char kFunction[] = "File2HashMethod_LibAvCodec";
    TMediaInfo source;
    const QString path = TScanItem::CacheFile4Analysis(item, true, &GroupPool->StopFlag);
    if (!Decoder) NoBackEnd(kFunction, item);
    // The decoder logged its own cause; it filled the buffer and the grid when it returns 0.
    if (Decoder->ProcessImage(path, TScanItem::ToLogText(item), false, 1, &source, nullptr) != 0)
        Raise(kFunction, kCannotProcess, llInfoData, TScanItem::ToLogText(item));
}

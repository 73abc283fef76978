// The BMP route, the route of uncompressed preview pixels and the GIF route.
#include "foundation/BitmapEx.h"
#include "foundation/LibSpecMisc.h"
#include "foundation/Logs.h"
#include "image/ImageHeaders.h"
#include "image/pools/ImageRouteShared.h"
#include "image/pools/ScanFileImage.h"
#include "scan/ScanItem.h"

#include <cstring>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

using namespace imageroute;

void TScanFileImageTh::File2HashMethod_TBitmap(TScanItem* item, const TImagePreview* preview)
{
    static constexpr char kFunction[] = "File2HashMethod_TBitmap";
    const QString prefix = DetailOf(item);
    TBitmapEx loaded;
    TBitmapEx* bitmap = &loaded;
    TDeclaredPicture source;
    int32_t rotation = 0;
    TPixelFormat format;
    if (preview) {
        // The caller's bitmap is turned into 24 bits where it is and stays the caller's.
        bitmap = preview->Bitmap;
        // The preview itself too: the grid needs 24 pixels each way.
        GuardSize(kFunction, prefix, bitmap ? bitmap->Width() : 0, bitmap ? bitmap->Height() : 0);
        bitmap->SetPixelFormat(pf24bit);
        bitmap->UpdateScanLineInfo(true);
        format = pf24bit;
        source = {uint32_t(preview->ImageWidth), uint32_t(preview->ImageHeight), uint32_t(preview->ImageBitsPerPixel),
                  preview->ImageRotation};
        rotation = preview->PreviewRotation;
    } else {
        const QString path = TScanItem::CacheFile4Analysis(item, true, &GroupPool->StopFlag);
        const QByteArray head = ReadHead(kFunction, item, path);
        int32_t width = 0, height = 0, bits = 0;
        if (!ReadBmpHeader(reinterpret_cast<const uint8_t*>(head.constData()), size_t(head.size()), width, height,
                           bits))
            Raise(kFunction, QStringLiteral("Not a valid bitmap picture"), llInfoData, TScanItem::ToLogText(item));
        // The header decides before the decoder allocates anything.
        GuardSize(kFunction, prefix, width, height);
        try {
            loaded.LoadFromFile(path);
        } catch (const EBitmapError& e) {
            Raise(kFunction, QString::fromUtf8(e.what()), llInfoData, TScanItem::ToLogText(item), e.Error);
        }
        GuardSize(kFunction, prefix, loaded.Width(), loaded.Height());
        format = loaded.PixelFormat();
        source = {uint32_t(loaded.Width()), uint32_t(loaded.Height()), uint32_t(PixelFormatToBits(format)), 0};
    }

    int32_t depth = 0;
    std::vector<uint8_t> grey;
    switch (format) {
    case pfDevice:
    case pf1bit:
    case pf4bit:
    case pf8bit:
    case pf15bit:
    case pf16bit:
    case pfCustom:
        bitmap->SetPixelFormat(pf24bit);
        bitmap->UpdateScanLineInfo(true);
        depth = 24;
        break;
    case pf24bit: depth = 24; break;
    case pf32bit: depth = 32; break;
    default:
        Raise(kFunction, QStringLiteral("Image: Bits/pixel not supported."), llInfoData, TScanItem::ToLogText(item));
    }
    TRows rows = RowsOf(*bitmap);
    // A BMP's fourth bytes are alpha only where its header gives them a mask; elsewhere the
    // reader makes them opaque. Alpha is flattened as every format's is.
    if (depth == 32 && bitmap->Height() > 0)
        std::tie(depth, rows) =
            FlattenRows(bitmap->ScanLine(bitmap->Height() - 1), rows.Stride, bitmap->Width(), bitmap->Height(), grey);
    HandRows(kFunction, prefix, *ImageBuffer, rows, depth, bitmap->Width(), bitmap->Height(), source, rotation);
}

void TScanFileImageTh::File2HashMethod_RawPixels(const uint8_t* pixels, size_t size, int32_t width, int32_t height,
                                                 int32_t bitsPerPixel, int32_t rotation, bool topDown,
                                                 const TImagePreview& preview)
{
    static constexpr char kFunction[] = "File2HashMethod_RawPixels";
    const QString prefix = DetailOf(CurrentItem);
    // Never resample a buffer left from another picture.
    if (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32)
        Raise(kFunction, QStringLiteral("Image: bad BitsPerPixel!"), llInfoData,
              prefix + QString::number(uint32_t(bitsPerPixel)));
    GuardSize(kFunction, prefix, width, height);
    // The rows are read where the block says they are: every one must lie inside it.
    const size_t rowLength = size / size_t(height);
    if (pixels == nullptr || rowLength < size_t(width) * size_t(bitsPerPixel / 8) ||
        rowLength > size_t(std::numeric_limits<int32_t>::max()))
        Raise(kFunction, QStringLiteral("Image: pixel block too short!"), llInfoData,
              prefix + QString::number(size) + QStringLiteral(" bytes for ") + QString::number(width) +
                  QLatin1Char('x') + QString::number(height) + QLatin1Char('x') + QString::number(bitsPerPixel));
    const size_t bytes = size_t(bitsPerPixel / 8);
    const uint8_t* block = pixels;
    size_t step = rowLength;
    std::vector<uint8_t> swapped;
    if (bytes > 1) {
        // The block's pixels are R,G,B(,A); the grid reads B,G,R(,A).
        step = size_t(width) * bytes;
        swapped.resize(step * size_t(height));
        for (size_t y = 0; y < size_t(height); ++y) {
            const uint8_t* in = pixels + y * rowLength;
            uint8_t* out = swapped.data() + y * step;
            std::memcpy(out, in, step);
            for (size_t x = 0; x < step; x += bytes) std::swap(out[x], out[x + 2]);
        }
        block = swapped.data();
    }
    const auto stride = int32_t(step);
    const TRows rows = topDown ? TRows{block + size_t(height - 1) * step, -stride} : TRows{block, stride};
    const TDeclaredPicture source{uint32_t(preview.ImageWidth), uint32_t(preview.ImageHeight),
                                  uint32_t(preview.ImageBitsPerPixel), preview.ImageRotation};
    HandRows(kFunction, prefix, *ImageBuffer, rows, bitsPerPixel, width, height, source, rotation);
}

void TScanFileImageTh::File2HashMethod_TGIFImage(TScanItem* item)
{
    static constexpr char kFunction[] = "File2HashMethod_TGIFImage";
    const QString path = TScanItem::CacheFile4Analysis(item, true, &GroupPool->StopFlag);
    const QString prefix = DetailOf(item);
    const QByteArray head = ReadHead(kFunction, item, path);
    int32_t width = 0, height = 0;
    if (!ReadGifHeader(reinterpret_cast<const uint8_t*>(head.constData()), size_t(head.size()), width, height))
        Raise(kFunction, QStringLiteral("Not a valid GIF picture"), llInfoData, TScanItem::ToLogText(item));
    // The header decides before the decoder allocates anything.
    GuardSize(kFunction, prefix, width, height);
    QImage frame = DecodePicture(kFunction, item, path, "gif", &GroupPool->StopFlag);
    GuardSize(kFunction, prefix, frame.width(), frame.height());
    // The first frame; its transparent colour is flattened as any other format's alpha is.
    // QImage is reentrant, so this runs on the worker.
    const TDeclaredPicture source{uint32_t(frame.width()), uint32_t(frame.height()), 8, 0};
    HandPicture(kFunction, prefix, *ImageBuffer, std::move(frame), source, 0);
}

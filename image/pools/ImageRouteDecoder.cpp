// The route of every picture without a route of its own: ICO, HEIF, TIFF and whatever the
// installed image readers take.
#include "foundation/BitmapEx.h"
#include "foundation/LibSpecMisc.h"
#include "foundation/Logs.h"
#include "image/PictureDecoder.h"
#include "image/pools/ImageRouteShared.h"
#include "image/pools/ScanFileImage.h"
#include "metadata/FileKind.h"
#include "scan/ScanItem.h"

#include <exception>

using namespace imageroute;

void TScanFileImageTh::File2HashMethod_TWICImage(TScanItem* item, int32_t rotation)
{
    static constexpr char kFunction[] = "File2HashMethod_TWICImage";
    const QString path = TScanItem::CacheFile4Analysis(item, true, &GroupPool->StopFlag);
    const QString prefix = DetailOf(item);
    const QString detail = TScanItem::ToLogText(item);

    TBitmapEx bitmap;
    {
        TPictureDecoder decoder;
        // An EXIF rotation reaches us from the caller, not from the reader.
        if (!decoder.Open(path, false)) Raise(kFunction, decoder.ErrorText(), llInfoData, detail);
        // The header decides before the decoder allocates anything.
        const QSize declared = decoder.Size();
        if (declared.isValid()) GuardSize(kFunction, prefix, declared.width(), declared.height());
        const QImage picture = decoder.ReadArgb32();
        if (picture.isNull()) Raise(kFunction, decoder.ErrorText(), llInfoData, detail);
        try {
            bitmap.AssignImage(picture);
        } catch (const std::exception& e) {
            Raise(kFunction, QString::fromUtf8(e.what()), llError, detail);
        }
    }
    // Again on the pixels: a header that told no size, or one that lied.
    GuardSize(kFunction, prefix, bitmap.Width(), bitmap.Height());

    const int32_t bits = PixelFormatToBits(bitmap.PixelFormat());
    const uint8_t code = item->FormatCode;
    const int32_t sourceBits = code == formatcode::kTiff || code == formatcode::kHeif ? 24 : bits;
    const TDeclaredPicture source{uint32_t(bitmap.Width()), uint32_t(bitmap.Height()), uint32_t(sourceBits), 0};
    HandRows(kFunction, prefix, *ImageBuffer, RowsOf(bitmap), bits, bitmap.Width(), bitmap.Height(), source, rotation);
}

// The route of every picture without a route of its own: ICO, HEIF, TIFF and whatever the
// installed image readers take.
#include "foundation/Logs.h"
#include "image/PictureDecoder.h"
#include "image/pools/ImageRouteShared.h"
#include "image/pools/ScanFileImage.h"
#include "metadata/FileKind.h"
#include "scan/ScanItem.h"

#include <new>
#include <utility>

using namespace imageroute;

void TScanFileImageTh::File2HashMethod_TWICImage(TScanItem* item, int32_t rotation)
{
    static constexpr char kFunction[] = "File2HashMethod_TWICImage";
    const QString path = TScanItem::CacheFile4Analysis(item, true, &GroupPool->StopFlag);
    const QString prefix = DetailOf(item);
    const QString detail = TScanItem::ToLogText(item);

    QImage picture;
    {
        TPictureDecoder decoder;
        decoder.SetStopFlag(&GroupPool->StopFlag);
        // An EXIF rotation reaches us from the caller, not from the reader.
        if (!decoder.Open(path, false)) Raise(kFunction, decoder.ErrorText(), llInfoData, detail);
        // The header decides before the decoder allocates anything.
        const QSize declared = decoder.Size();
        if (declared.isValid()) GuardSize(kFunction, prefix, declared.width(), declared.height());
        picture = decoder.Read();
        if (picture.isNull()) Raise(kFunction, decoder.ErrorText(), llInfoData, detail);
    }
    // Again on the pixels: a header that told no size, or one that lied.
    GuardSize(kFunction, prefix, picture.width(), picture.height());

    const uint8_t code = item->FormatCode;
    const int32_t sourceBits = code == formatcode::kTiff || code == formatcode::kHeif ? 24 : 32;
    const TDeclaredPicture source{uint32_t(picture.width()), uint32_t(picture.height()), uint32_t(sourceBits), 0};
    // Colour rows are read where they lie; alpha is flattened as every format's is.
    try {
        HandPicture(kFunction, prefix, *ImageBuffer, std::move(picture), source, rotation);
    } catch (const std::bad_alloc& e) {
        Raise(kFunction, QString::fromUtf8(e.what()), llError, detail);
    }
}

// The PNG route, the JPEG route and the route of JPEG previews.
//
// A JPEG file is decoded in full with the accurate IDCT and smooth upsampling, libjpeg's own
// defaults, into B,G,R rows: the pixels every other program decodes from it. Its copy in any
// lossless format then reaches the grid with the very same pixels and gets the same signature;
// a faster decode (scaled within the DCT, the fast IDCT, grey rows) moves a smooth picture's
// bits, which sit near their thresholds, and splits such copies.
#include "foundation/BitmapEx.h"
#include "foundation/JpegImage.h"
#include "foundation/LibSpecMisc.h"
#include "foundation/Logs.h"
#include "foundation/PngChunks.h"
#include "image/ImageHeaders.h"
#include "image/pools/ImageRouteShared.h"
#include "image/pools/ScanFileImage.h"
#include "metadata/MediaInfo.h"
#include "metadata/MetadataImage.h"
#include "scan/ScanItem.h"

#include <utility>

using namespace imageroute;

namespace {

// The bits per pixel stored for the file, by its header's depth and colour type; -1 for a
// colour type no PNG has.
int32_t SourceBitsOf(const TPngHeader& header)
{
    if (header.BitDepth != 8) return 0;
    switch (header.ColourType) {
    case 0: return 8;
    case 2: return 24;
    case 3: return 8;
    case 4: return 16;
    case 6: return 32;
    default: return -1;
    }
}

} // namespace

void TScanFileImageTh::File2HashMethod_TPngImage(TScanItem* item)
{
    static constexpr char kFunction[] = "File2HashMethod_TPngImage";
    const QString path = TScanItem::CacheFile4Analysis(item, true, &GroupPool->StopFlag);
    const QString prefix = DetailOf(item);
    const QByteArray head = ReadHead(kFunction, item, path);
    TPngHeader header;
    if (!ReadPngHeader(reinterpret_cast<const uint8_t*>(head.constData()), size_t(head.size()), header))
        Raise(kFunction, QStringLiteral("Not a valid PNG picture"), llInfoData, TScanItem::ToLogText(item));
    // The header decides before the decoder allocates anything.
    GuardSize(kFunction, prefix, header.Width, header.Height);
    const int32_t sourceBits = SourceBitsOf(header);
    if (sourceBits < 0)
        Raise(kFunction, QStringLiteral("Image: bad BitsPerPixel!"), llInfoData, prefix + QLatin1Char('0'));
    // libpng allocates what a chunk claims before reading it.
    if (!PngFileChunksInside(path))
        Raise(kFunction, QStringLiteral("Not a valid PNG picture"), llInfoData, TScanItem::ToLogText(item));

    QImage png = DecodePicture(kFunction, item, path, "png", &GroupPool->StopFlag);
    // The file changed under us since its header was read.
    if (png.width() != header.Width || png.height() != header.Height)
        GuardSize(kFunction, prefix, png.width(), png.height());
    const TDeclaredPicture source{uint32_t(png.width()), uint32_t(png.height()), uint32_t(sourceBits), 0};
    // 8-bit RGB rows are read where they lie; with alpha (its own channel, a transparent colour
    // or a palette's) the pixels are flattened as those of any other format are. QImage is
    // reentrant, so this runs on the worker.
    HandPicture(kFunction, prefix, *ImageBuffer, std::move(png), source, 0);
}

// Its failures name no item: the caller adds it.
void TScanFileImageTh::File2HashMethod_TJPEGImage(TScanItem*, const TImagePreview& preview)
{
    static constexpr char kFunction[] = "File2HashMethod_TJPEGImage";
    const TDeclaredPicture source{uint32_t(preview.ImageWidth), uint32_t(preview.ImageHeight),
                                  uint32_t(preview.ImageBitsPerPixel), preview.ImageRotation};
    if (preview.Jpeg == nullptr || preview.Jpeg->Empty())
        Raise(kFunction,
              preview.Jpeg && !preview.Jpeg->ErrorText().isEmpty() ? preview.Jpeg->ErrorText()
                                                                   : QStringLiteral("JPEG preview not decoded"),
              llWarning, QString());
    TBitmapEx bitmap;
    preview.Jpeg->AssignTo(bitmap);
    GuardSize(kFunction, QString(), preview.ImageWidth, preview.ImageHeight);
    // The preview itself too: the grid needs 24 pixels each way.
    GuardSize(kFunction, QString(), bitmap.Width(), bitmap.Height());
    HandRows(kFunction, QString(), *ImageBuffer, RowsOf(bitmap), PixelFormatToBits(bitmap.PixelFormat()),
             bitmap.Width(), bitmap.Height(), source, preview.PreviewRotation);
}

void TScanFileImageTh::File2HashMethod_TJPEGImage(TScanItem* item)
{
    static constexpr char kFunction[] = "File2HashMethod_TJPEGImage";
    const QString path = TScanItem::CacheFile4Analysis(item, true, &GroupPool->StopFlag);
    const QString prefix = DetailOf(item);
    const QString detail = TScanItem::ToLogText(item);
    // Read in place: the decoder stops at the picture's end, so whatever follows it in the file
    // is never touched.
    TMetadataFileBytes bytes;
    try {
        bytes.Load(path);
    } catch (const ExceptionEx& e) {
        Raise(kFunction, QStringLiteral("Cannot read file!"), llInfoData, prefix + e.Message, e.Error);
    }
    int32_t width = 0, height = 0;
    if (!TJPEGImage::ReadSize(bytes.Data(), size_t(bytes.Size()), width, height)) {
        if (TJPEGImage::CodingNotDecoded(bytes.Data(), size_t(bytes.Size())))
            Raise(kFunction, QStringLiteral("JPEG of 12 or 16 bits per sample, lossless or hierarchical: not decoded"),
                  llInfoData, detail);
        Raise(kFunction, QStringLiteral("Not a valid JPEG picture"), llInfoData, detail);
    }
    // The header decides before the decoder allocates anything.
    GuardSize(kFunction, prefix, width, height);

    // The turn is only recorded: the picture is hashed as stored, as every other route does.
    int32_t rotation = 0;
    {
        TExif exif;
        exif.SetStopFlag(&GroupPool->StopFlag);
        if (exif.Open(path) == 0 && exif.Analyse() == 0 && exif.ExifData())
            rotation = OrientationToDegrees(uint8_t(exif.GetOrientation()), false);
    }
    // Grey pictures too come as colour rows; 24 bits, as the codec's properties tell a JPEG.
    const TDeclaredPicture source{uint32_t(width), uint32_t(height), 24, rotation};
    TJPEGImage jpeg;
    jpeg.BgrColour = true;
    if (TGridRows::Fits(width, height)) {
        // A photo's rows go to the grid as they are decoded: the picture itself is never held.
        ImageBuffer->SetPixels(nullptr, 0, 24, width, height, 0, &source);
        TGridRows grid(*ImageBuffer);
        // Given up at the stop, row by row: a photo takes long to decode on a busy machine.
        const std::atomic<uint8_t>& stop = GroupPool->StopFlag;
        const auto rowAt = [&grid, &stop](int32_t y) { return stop.load() != 0 ? nullptr : grid.Row(y); };
        if (jpeg.DecodeBgrRows(bytes.Data(), size_t(bytes.Size()), rowAt) != 0)
            Raise(kFunction, jpeg.ErrorText(), llInfoData, detail);
        if (bytes.Faulted()) Raise(kFunction, QStringLiteral("Cannot read file!"), llInfoData, detail);
        grid.Finish(0);
        return;
    }
    if (jpeg.LoadFromBuffer(bytes.Data(), size_t(bytes.Size())) != 0 || jpeg.Empty())
        Raise(kFunction, jpeg.ErrorText(), llInfoData, detail);
    if (bytes.Faulted()) Raise(kFunction, QStringLiteral("Cannot read file!"), llInfoData, detail);
    const QImage& picture = jpeg.Image();
    GuardSize(kFunction, prefix, picture.width(), picture.height());
    HandRows(kFunction, prefix, *ImageBuffer, RowsOf(picture), 24, picture.width(), picture.height(), source, 0);
}

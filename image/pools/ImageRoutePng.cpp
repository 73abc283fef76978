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

#include <new>

using namespace imageroute;

namespace {

// How a PNG's pixels reach the buffer, by its header's depth and colour type.
enum class TPngAction { Refuse, OwnRows, ToBitmap, FlattenGrey, FlattenRgb };

struct TPngKind {
    TPngAction Action;
    int32_t Depth;      // handed to the buffer
    int32_t SourceBits; // stored for the file
};

TPngKind KindOf(const TPngHeader& header)
{
    if (header.BitDepth != 8) return {TPngAction::ToBitmap, 24, 0};
    switch (header.ColourType) {
    case 0: return {TPngAction::ToBitmap, 24, 8};
    case 2: return {TPngAction::OwnRows, 32, 24};
    case 3: return {TPngAction::ToBitmap, 24, 8};
    case 4: return {TPngAction::FlattenGrey, 8, 16};
    case 6: return {TPngAction::FlattenRgb, 24, 32};
    default: return {TPngAction::Refuse, 0, 0};
    }
}

// The colour and the alpha of every pixel apart, for the flattening over mid grey.
struct TPlanes {
    QImage Colour; // Grayscale8 or BGR888
    QImage Alpha;  // Grayscale8
};

TPlanes SplitAlpha(const QImage& picture, bool grey)
{
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    TPlanes planes{QImage(picture.size(), grey ? QImage::Format_Grayscale8 : QImage::Format_BGR888),
                   QImage(picture.size(), QImage::Format_Grayscale8)};
    if (argb.isNull() || planes.Colour.isNull() || planes.Alpha.isNull()) throw std::bad_alloc();
    for (int y = 0; y < argb.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uint8_t* colour = planes.Colour.scanLine(y);
        uint8_t* alpha = planes.Alpha.scanLine(y);
        for (int x = 0; x < argb.width(); ++x) {
            alpha[x] = uint8_t(qAlpha(in[x]));
            if (grey) {
                colour[x] = uint8_t(qRed(in[x])); // the three channels carry the same grey
            } else {
                colour[3 * x] = uint8_t(qBlue(in[x]));
                colour[3 * x + 1] = uint8_t(qGreen(in[x]));
                colour[3 * x + 2] = uint8_t(qRed(in[x]));
            }
        }
    }
    return planes;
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
    const TPngKind kind = KindOf(header);
    if (kind.Action == TPngAction::Refuse)
        Raise(kFunction, QStringLiteral("Image: bad BitsPerPixel!"), llInfoData, prefix + QLatin1Char('0'));
    // libpng allocates what a chunk claims before reading it.
    if (!PngFileChunksInside(path))
        Raise(kFunction, QStringLiteral("Not a valid PNG picture"), llInfoData, TScanItem::ToLogText(item));

    const QImage png = DecodePicture(kFunction, item, path, "png");
    // The file changed under us since its header was read.
    if (png.width() != header.Width || png.height() != header.Height)
        GuardSize(kFunction, prefix, png.width(), png.height());
    const int32_t width = png.width();
    const int32_t height = png.height();
    const TDeclaredPicture source{uint32_t(width), uint32_t(height), uint32_t(kind.SourceBits), 0};

    switch (kind.Action) {
    case TPngAction::OwnRows: {
        // Qt's 8-bit RGB pixels are B,G,R,X bytes: sampled where they lie.
        const bool own = png.format() == QImage::Format_RGB32 || png.format() == QImage::Format_ARGB32;
        const QImage rows = own ? png : png.convertToFormat(QImage::Format_RGB32);
        if (rows.isNull()) throw std::bad_alloc();
        HandRows(kFunction, prefix, *ImageBuffer, RowsOf(rows), kind.Depth, width, height, source, 0);
        break;
    }
    case TPngAction::FlattenGrey:
    case TPngAction::FlattenRgb: {
        const bool grey = kind.Action == TPngAction::FlattenGrey;
        TPlanes planes = SplitAlpha(png, grey);
        if (grey)
            FlattenPngAlphaGray(planes.Colour.bits(), planes.Colour.bytesPerLine(), planes.Alpha.constBits(),
                                planes.Alpha.bytesPerLine(), width, height);
        else
            FlattenPngAlphaRgb(planes.Colour.bits(), planes.Colour.bytesPerLine(), planes.Alpha.constBits(),
                               planes.Alpha.bytesPerLine(), width, height);
        HandRows(kFunction, prefix, *ImageBuffer, RowsOf(planes.Colour), kind.Depth, width, height, source, 0);
        break;
    }
    default: {
        // Grey, palette and deep pictures become 24-bit colour; QImage is reentrant, so this
        // runs on the worker.
        const QImage bitmap = Bgr24OverWhite(png);
        HandRows(kFunction, prefix, *ImageBuffer, RowsOf(bitmap), kind.Depth, width, height, source, 0);
        break;
    }
    }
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
        if (jpeg.DecodeBgrRows(bytes.Data(), size_t(bytes.Size()), [&grid](int32_t y) { return grid.Row(y); }) != 0)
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

// The decoding dispatch: the item's format code picks the route that decodes it. A JPEG, TIFF
// or camera raw file (with ExifThumb_F on) and a Photoshop file are hashed from their small
// embedded picture when it is usable, and the full picture is decoded only when it is not.
//
// A preview is usable when it passes both size guards on its own size, before it is decoded,
// and decodes to a picture that passes them too; anything less sends the file to its own
// route (a Photoshop file has none: "No thumbnail found in psd!"), so that an empty or flat
// picture never reaches the grid. The readers and previews live in the scope of their path,
// and are gone before a fallback route starts.
#include "image/pools/ScanFileImage.h"

#include "foundation/BitmapEx.h"
#include "foundation/ExceptionEx.h"
#include "foundation/JpegImage.h"
#include "foundation/Logs.h"
#include "image/ImagePreview.h"
#include "metadata/MetadataImage.h"
#include "metadata/Psd.h"
#include "scan/ScanItem.h"
#include "settings/Settings.h"

#include <memory>

constexpr QLatin1String kSourceUnit("ScanFileImage");

namespace {

[[noreturn]] void Raise(const QString& message, const QString& detail)
{
    throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("File2Hash"), message, llInfoData, detail, -1);
}

[[noreturn]] void RaiseBadDimension(TScanItem* item, int32_t width, int32_t height)
{
    Raise(QStringLiteral("Bad image dimension!"), TScanItem::ToLogText(item) + QLatin1Char(' ') +
                                                      QString::number(width) + QLatin1Char('x') +
                                                      QString::number(height));
}

// False when the file cannot be read or analysed, or the search is stopping.
bool ReadExif(TExif& exif, const QString& path, TExifPreview& out, const std::atomic<uint8_t>& stop)
{
    exif.SetStopFlag(&stop);
    return exif.Open(path) == 0 && AnalyseExifPreview(exif, out);
}

// The full picture's part of a preview's record.
TImagePreview PreviewRecord(const TExifPreview& found, int32_t bitsPerPixel)
{
    TImagePreview preview;
    preview.ImageWidth = found.Width;
    preview.ImageHeight = found.Height;
    preview.ImageBitsPerPixel = bitsPerPixel;
    preview.ImageRotation = found.Rotation;
    return preview;
}

} // namespace

void TScanFileImageTh::File2Hash(TScanItem* item)
{
    auto* holder = static_cast<TBlockHashes*>(item->Hashes);
    if (!holder || !holder->Block)
        throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("File2Hash"), QStringLiteral("No signature buffer"),
                          llError, TScanItem::ToLogText(item), -1);
    const QString path = TScanItem::CacheFile4Analysis(item, true, &GroupPool->StopFlag);
    const bool exifThumb = settings::ExifThumb_F.load() != 0;

    switch (item->FormatCode) {
    case 2:
        if (!exifThumb || !HashJpegPreview(item, path)) File2HashMethod_LibAvCodec(item);
        break;
    case 3: File2HashMethod_TPngImage(item); break;
    case 4: File2HashMethod_TBitmap(item, nullptr); break;
    case 5: {
        int32_t rotation = 0;
        if (!exifThumb || !HashTiffPreview(item, path, rotation)) File2HashMethod_TWICImage(item, rotation);
        break;
    }
    case 6: File2HashMethod_TGIFImage(item); break;
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13: File2HashMethod_LibAvCodec(item); break;
    case 14:
        if (!exifThumb || !HashRawPreview(item, path)) File2HashMethod_Thumbnail2Image(item);
        break;
    case 16: HashPsdThumbnail(item, path); break;
    default: File2HashMethod_TWICImage(item, 0); break;
    }

    auto* words = reinterpret_cast<uint32_t*>(holder->Block);
    Hasher->ComputeSignature(words);
    const uint64_t bits = HistogramBits(ImageBuffer->Histogram);
    words[0] = uint32_t(bits);
    words[1] = uint32_t(bits >> 32);
}

uint64_t TScanFileImageTh::HistogramBits(const std::array<int32_t, 64>& histogram)
{
    int64_t sum = 0;
    for (const int32_t count : histogram) sum += count;
    const int64_t mean = sum / 64;
    uint64_t bits = 0;
    for (size_t i = 0; i < histogram.size(); ++i)
        if (histogram[i] >= mean) bits |= uint64_t(1) << i;
    return bits;
}

bool TScanFileImageTh::HashBitmapPreview(TScanItem* item, TBitmapEx& bitmap, const TExifPreview& found)
{
    TImagePreview preview = PreviewRecord(found, found.BitsPerPixel);
    preview.Bitmap = &bitmap;
    preview.PreviewRotation = found.PictureRotation;
    try {
        File2HashMethod_TBitmap(item, &preview);
        return true;
    } catch (...) {
        // The full decode follows; the preview's failure is not the file's.
        return false;
    }
}

bool TScanFileImageTh::HashJpegPreview(TScanItem* item, const QString& path)
{
    TExif exif;
    TExifPreview found;
    if (!ReadExif(exif, path, found, GroupPool->StopFlag) || !HasPreviewAndSize(found)) return false;
    if (!PassesSizeGuards(found.Width, found.Height)) RaiseBadDimension(item, found.Width, found.Height);
    std::unique_ptr<TBitmapEx> bitmap = LoadPreviewBitmap(*found.Picture);
    return bitmap && HashBitmapPreview(item, *bitmap, found);
}

bool TScanFileImageTh::HashRawPreview(TScanItem* item, const QString& path)
{
    if (IsKnownRawExtension(14, FileExtension(item->FileName->toLower())) != 3) return false;
    TExif exif;
    TExifPreview found;
    if (!ReadExif(exif, path, found, GroupPool->StopFlag) || !HasPreviewAndSize(found)) return false;
    if (!PassesSizeGuards(found.Width, found.Height)) RaiseBadDimension(item, found.Width, found.Height);
    std::unique_ptr<TBitmapEx> bitmap = LoadPreviewBitmap(*found.Picture);
    if (bitmap) bitmap = CropToProportions(std::move(bitmap), found.StoredWidth, found.StoredHeight);
    return bitmap && HashBitmapPreview(item, *bitmap, found);
}

bool TScanFileImageTh::HashTiffPreview(TScanItem* item, const QString& path, int32_t& rotation)
{
    TExif exif;
    TExifPreview found;
    rotation = 0;
    if (!ReadExif(exif, path, found, GroupPool->StopFlag)) return false;
    rotation = found.Rotation;
    if (!HasPreviewAndSize(found)) return false;
    if (!PassesSizeGuards(found.Width, found.Height)) RaiseBadDimension(item, found.Width, found.Height);
    const TExifPicture& picture = *found.Picture;
    if (!PassesSizeGuards(picture.Width, picture.Height)) return false;
    TImagePreview preview = PreviewRecord(found, 24);
    try {
        if (picture.Jpeg) {
            TJPEGImage jpeg(PreviewPixelLimit());
            jpeg.Performance = TJpegPerformance::BestSpeed;
            if (picture.LoadToJpeg(jpeg) != 0 || jpeg.Empty() || !PassesSizeGuards(jpeg.Width(), jpeg.Height()))
                return false;
            preview.Jpeg = &jpeg;
            File2HashMethod_TJPEGImage(item, preview);
            return true;
        }
        if (!picture.Pixels) return false;
        File2HashMethod_RawPixels(picture.Pixels, picture.Size, picture.Width, picture.Height, picture.BitsPerPixel,
                                  found.PictureRotation, true, preview);
        return true;
    } catch (...) {
        return false;
    }
}

void TScanFileImageTh::HashPsdThumbnail(TScanItem* item, const QString& path)
{
    TExifData exifData;
    TPsd psd(&exifData);
    auto noThumbnail = [item] [[noreturn]] {
        Raise(QStringLiteral("No thumbnail found in psd!"), TScanItem::ToLogText(item));
    };
    if (psd.Open(path) != 0 || psd.Parse() != 0 || !psd.Thumbnail()) noThumbnail();
    if (!PassesSizeGuards(psd.Width(), psd.Height())) RaiseBadDimension(item, psd.Width(), psd.Height());
    if (!PsdThumbnailPasses(psd)) noThumbnail();
    TJPEGImage jpeg(PreviewPixelLimit());
    jpeg.Performance = TJpegPerformance::BestSpeed;
    if (psd.LoadThumbnail(jpeg) != 0 || jpeg.Empty() || !PassesSizeGuards(jpeg.Width(), jpeg.Height())) noThumbnail();
    TImagePreview preview;
    preview.Jpeg = &jpeg;
    preview.ImageWidth = psd.Width();
    preview.ImageHeight = psd.Height();
    preview.ImageBitsPerPixel = psd.Depth();
    File2HashMethod_TJPEGImage(item, preview);
}

// The decoding dispatch: the item's format code picks the route that decodes it. A JPEG, TIFF
// or camera raw file (with ExifThumb_F on) and a Photoshop file are hashed from their small
// embedded picture when it is usable, and the full picture is decoded only when it is not.
//
// A preview is usable when it passes both size guards on its own size, before it is decoded,
// and decodes to a picture that passes them too; anything less sends the file to its own
// route (a Photoshop file has none: "No thumbnail found in psd!"), so that an empty or flat
// picture never reaches the grid. The readers and previews live in the scope of their path,
// and are gone before a fallback route starts.
//
// A preview may only speed the hashing up, never decide a group the picture would not: an
// editor may change or turn the picture and keep the old preview. So a preview stripped of its
// uniform bands must have the picture's shape, and a JPEG's preview must also match, at the
// strictest content level, the picture itself decoded at an eighth of its size (little more
// than its DC coefficients); otherwise the picture is decoded in full.
#include "image/pools/ScanFileImage.h"

#include "foundation/BitmapEx.h"
#include "foundation/ExceptionEx.h"
#include "foundation/JpegImage.h"
#include "foundation/Logs.h"
#include "image/Imagehash.h"
#include "image/ImagePreview.h"
#include "metadata/FileKind.h"
#include "metadata/MediaInfo.h"
#include "metadata/MetadataImage.h"
#include "metadata/Psd.h"
#include "scan/ScanItem.h"
#include "settings/Settings.h"

#include <array>
#include <memory>
#include <utility>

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

// The picture's proportions in the preview's own orientation.
std::pair<int32_t, int32_t> PreviewShape(const TExifPreview& found)
{
    if (IsQuarterTurn(found.PictureRotation)) return {found.Height, found.Width};
    return {found.Width, found.Height};
}

std::unique_ptr<TBitmapEx> FitToPicture(std::unique_ptr<TBitmapEx> bitmap, const TExifPreview& found)
{
    if (!bitmap) return nullptr;
    const auto [width, height] = PreviewShape(found);
    return FitPreview(std::move(bitmap), width, height);
}

// Pixels of an uncompressed preview (R,G,B rows) show the picture's shape without bands.
bool RawPreviewFits(const TExifPicture& picture, const TExifPreview& found)
{
    const QImage::Format format = picture.BitsPerPixel == 8    ? QImage::Format_Grayscale8
                                  : picture.BitsPerPixel == 24 ? QImage::Format_RGB888
                                  : picture.BitsPerPixel == 32 ? QImage::Format_RGBA8888
                                                               : QImage::Format_Invalid;
    if (format == QImage::Format_Invalid || picture.Height <= 0) return false;
    const size_t row = picture.Size / size_t(picture.Height);
    if (row < size_t(picture.Width) * size_t(picture.BitsPerPixel / 8)) return false;
    const QImage pixels(picture.Pixels, picture.Width, picture.Height, qsizetype(row), format);
    const TRect content = ContentRect(pixels);
    const auto [width, height] = PreviewShape(found);
    return content == TRect{0, 0, picture.Width - 1, picture.Height - 1} &&
           SameProportions(picture.Width, picture.Height, width, height);
}

// The DCT scale that leaves the picture's shorter side at least as long as a camera preview's.
constexpr int32_t kCheckSide = 120;

int32_t CheckScale(int32_t width, int32_t height)
{
    int32_t scale = 8;
    while (scale > 1 && std::min(width, height) / scale < kCheckSide) scale /= 2;
    return scale;
}

} // namespace

void TScanFileImageTh::WriteSignature(uint32_t* words)
{
    Hasher->ComputeSignature(words);
    const uint64_t bits = HistogramBits(ImageBuffer->Histogram);
    words[0] = uint32_t(bits);
    words[1] = uint32_t(bits >> 32);
}

void TScanFileImageTh::File2Hash(TScanItem* item)
{
    auto* holder = static_cast<TBlockHashes*>(item->Hashes);
    if (!holder || !holder->Block)
        throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("File2Hash"), QStringLiteral("No signature buffer"),
                          llError, TScanItem::ToLogText(item), -1);
    const QString path = TScanItem::CacheFile4Analysis(item, true, &GroupPool->StopFlag);
    const bool exifThumb = settings::ExifThumb_F.load() != 0;
    // A stopped search's worker ends within the picture it is in: no route begins after the
    // stop, and a decode cut short by it is never taken for the picture.
    const auto stopped = [&] {
        if (GroupPool->StopFlag.load() != 0) Raise(QStringLiteral("Search stopped"), TScanItem::ToLogText(item));
    };
    stopped();

    switch (item->FormatCode) {
    case formatcode::kJpeg:
        if (!exifThumb || !HashJpegPreview(item, path)) File2HashMethod_TJPEGImage(item);
        break;
    case formatcode::kPng: File2HashMethod_TPngImage(item); break;
    case formatcode::kBmp: File2HashMethod_TBitmap(item, nullptr); break;
    case formatcode::kTiff: {
        int32_t rotation = 0;
        if (!exifThumb || !HashTiffPreview(item, path, rotation)) File2HashMethod_TWICImage(item, rotation);
        break;
    }
    case formatcode::kGif: File2HashMethod_TGIFImage(item); break;
    case formatcode::kJpeg2000:
    case formatcode::kIff:
    case formatcode::kPcx:
    case formatcode::kTga:
    case formatcode::kPbm:
    case formatcode::kSgi: File2HashMethod_LibAvCodec(item); break;
    case formatcode::kCameraRaw:
        if (!exifThumb || !HashRawPreview(item, path)) File2HashMethod_Thumbnail2Image(item);
        break;
    case formatcode::kPhotoshop: HashPsdThumbnail(item, path); break;
    default: File2HashMethod_TWICImage(item, 0); break;
    }
    stopped();

    WriteSignature(reinterpret_cast<uint32_t*>(holder->Block));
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

bool TScanFileImageTh::HashScaledJpeg(const QString& path, const TExifPreview& found, uint32_t* words)
{
    // Read in place: the decoder stops at the picture's end, so the pages after it (a padded or
    // sparse file of any size) are never touched.
    TMetadataFileBytes bytes;
    try {
        bytes.Load(path);
    } catch (...) {
        return false;
    }
    TJPEGImage jpeg(PreviewPixelLimit());
    jpeg.Performance = TJpegPerformance::BestSpeed;
    jpeg.ScaleDenominator = CheckScale(found.StoredWidth, found.StoredHeight);
    if (jpeg.LoadFromBuffer(bytes.Data(), size_t(bytes.Size())) != 0 || jpeg.Empty() || bytes.Faulted()) return false;
    const QImage& picture = jpeg.Image();
    try {
        File2HashMethod_RawPixels(picture.constBits(), size_t(picture.sizeInBytes()), picture.width(),
                                  picture.height(), picture.depth(), found.Rotation, true,
                                  PreviewRecord(found, found.BitsPerPixel));
    } catch (...) {
        // The full decode decides.
        return false;
    }
    WriteSignature(words);
    return true;
}

bool TScanFileImageTh::HashJpegPreview(TScanItem* item, const QString& path)
{
    TExif exif;
    TExifPreview found;
    if (!ReadExif(exif, path, found, GroupPool->StopFlag) || !HasPreviewAndSize(found)) return false;
    if (!PassesSizeGuards(found.Width, found.Height)) RaiseBadDimension(item, found.Width, found.Height);
    std::unique_ptr<TBitmapEx> bitmap =
        FitToPicture(LoadPreviewBitmap(*found.Picture, JpegPreviewBound(found.StoredWidth, found.StoredHeight)), found);
    if (!bitmap) return false;
    std::array<uint32_t, TImageHash::kSignatureWords> picture{}, preview{};
    if (!HashScaledJpeg(path, found, picture.data()) || !HashBitmapPreview(item, *bitmap, found)) return false;
    WriteSignature(preview.data());
    // Not the picture: the file's full decode gives the signature (it reads the stream in place
    // and stops at the picture's end, whatever follows it in the file).
    return ImageSignaturesMatch(preview.data(), picture.data(), SensitivityLevels[kPreviewCheckLevel], false, false);
}

bool TScanFileImageTh::HashRawPreview(TScanItem* item, const QString& path)
{
    if (IsKnownRawExtension(14, FileExtension(item->FileName->toLower())) != 3) return false;
    TExif exif;
    TExifPreview found;
    if (!ReadExif(exif, path, found, GroupPool->StopFlag) || !HasPreviewAndSize(found)) return false;
    if (!PassesSizeGuards(found.Width, found.Height)) RaiseBadDimension(item, found.Width, found.Height);
    // Never more pixels than the picture itself.
    const uint64_t area = uint64_t(found.StoredWidth) * uint64_t(found.StoredHeight);
    std::unique_ptr<TBitmapEx> bitmap = FitToPicture(LoadPreviewBitmap(*found.Picture, area), found);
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
            // This route hashes the preview as it is: one with bands or another shape is not used.
            const auto [width, height] = PreviewShape(found);
            if (ContentRect(jpeg.Image()) != TRect{0, 0, jpeg.Width() - 1, jpeg.Height() - 1} ||
                !SameProportions(jpeg.Width(), jpeg.Height(), width, height))
                return false;
            preview.Jpeg = &jpeg;
            File2HashMethod_TJPEGImage(item, preview);
            return true;
        }
        // A fourth byte may be alpha, premultiplied or not, or ink: the file's own reader knows.
        if (!picture.Pixels || picture.BitsPerPixel == 32 || !RawPreviewFits(picture, found)) return false;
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
    TJPEGImage jpeg(JpegPreviewBound(psd.Width(), psd.Height()));
    jpeg.Performance = TJpegPerformance::BestSpeed;
    if (psd.LoadThumbnail(jpeg) != 0 || jpeg.Empty() || !PassesSizeGuards(jpeg.Width(), jpeg.Height())) noThumbnail();
    TImagePreview preview;
    preview.Jpeg = &jpeg;
    preview.ImageWidth = psd.Width();
    preview.ImageHeight = psd.Height();
    preview.ImageBitsPerPixel = psd.Depth();
    File2HashMethod_TJPEGImage(item, preview);
}

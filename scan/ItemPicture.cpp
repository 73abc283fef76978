#include "scan/ItemPicture.h"

#include "audiovideo/AVcodec.h"
#include "foundation/Bitmap.h"
#include "foundation/BitmapEx.h"
#include "foundation/JpegImage.h"
#include "image/ImagePreview.h"
#include "image/ImageSizeGuards.h"
#include "image/PictureDecoder.h"
#include "image/PictureFit.h"
#include "metadata/FileKind.h"
#include "metadata/MediaInfo.h"
#include "metadata/MetadataAudio.h"
#include "metadata/MetadataImage.h"
#include "metadata/Psd.h"
#include "metadata/Thumbnail2Image.h"
#include "platform/FileDescriptor.h"
#include "platform/FileStat.h"
#include "platform/ReadFile.h"
#include "platform/SysError.h"
#include "scan/ScanItem.h"
#include "scan/VideoThumbnail.h"

#include <QImage>

#include <algorithm>

TItemPicture::TItemPicture() = default;
TItemPicture::~TItemPicture() = default;
TItemPicture::TItemPicture(TItemPicture&&) noexcept = default;
TItemPicture& TItemPicture::operator=(TItemPicture&&) noexcept = default;

namespace {

// Our own thumbnail files are small; anything beyond this is not one.
constexpr qsizetype kThumbnailFileLimit = 64 * 1024 * 1024;

TItemPicture Failed(const char* why = nullptr, int32_t level = llWarning)
{
    TItemPicture result;
    if (why) result.Why = QLatin1String(why);
    result.Level = level;
    return result;
}

TItemPicture Made(TPictureMade made)
{
    TItemPicture result;
    result.Made = made;
    return result;
}

TItemPicture Picture(std::unique_ptr<TBitmapEx> bitmap, int32_t orientation = 1)
{
    if (!bitmap) return Failed();
    TItemPicture result = Made(TPictureMade::Picture);
    result.Bitmap = std::move(bitmap);
    result.Orientation = orientation;
    return result;
}

void Report(const TPictureRequest& request, TPictureFault fault, const QString& why)
{
    if (request.Report) request.Report(fault, why);
}

// A thumbnail reads the file where it lies (an archive entry is not extracted); the screen
// reads an entry's copy.
QString LocalFile(TScanItem* item, TPictureUse use)
{
    return TScanItem::CacheFile4Analysis(item, use == TPictureUse::Screen, nullptr);
}

// A named pipe or a device named like a picture would hold the reader in its first open: only
// a regular file, opened without waiting, goes on to the decoders.
bool IsLocalFileReadable(const TPictureRequest& request, const QString& local)
{
    TFd fd;
    const int32_t code = OpenRegularFile(local, fd);
    if (code == 0) return true;
    Report(request, TPictureFault::Decoder,
           code == syserr::kAccessDenied ? QStringLiteral("Not a regular file") : syserr::ErrorText(code));
    return false;
}

std::unique_ptr<TBitmapEx> FromImage(const QImage& image)
{
    auto bitmap = std::make_unique<TBitmapEx>();
    bitmap->AssignImage(image);
    bitmap->UpdateScanLineInfo(true);
    return bitmap;
}

// The file's orientation as the property provider reports it: 1 when it has none. A HEIF's
// is reported too, but its decoder has turned it already.
int32_t ReadOrientation(const QString& local, const IFileKinds* kinds)
{
    const TMediaInfo info(local, mpOrientation, false, kinds);
    if (!info.HasProperty(mpOrientation) || info.Rotation == kNoRotation) return 1;
    return DegreesToOrientation(info.Rotation);
}

// ---- camera raw previews ----

// The smallest embedded preview, cut to the picture's own proportions and turned as the file
// says: enough for a thumbnail.
TItemPicture SmallRawPreview(const QString& local)
{
    TExif exif;
    TExifPreview found;
    if (exif.Open(local) != 0 || !AnalyseExifPreview(exif, found)) return Failed("Raw file not read");
    if (!found.Picture) return Failed("No embedded preview", llInfoData);
    std::unique_ptr<TBitmapEx> bitmap = LoadPreviewBitmap(*found.Picture);
    if (!bitmap) return Failed("Embedded preview not decoded");
    // Made even when the cut leaves none: the grid then finds no file, as it would.
    TItemPicture result = Made(TPictureMade::Picture);
    result.Bitmap = CropToProportions(std::move(bitmap), found.StoredWidth, found.StoredHeight);
    result.Angle = -found.Rotation;
    return result;
}

// The largest embedded picture, turned by that picture's own orientation, else the file's:
// for a raw file the decoder could not read.
TItemPicture LargeRawPreview(const QString& local)
{
    TExif exif;
    if (exif.Open(local) != 0 || exif.Analyse() != 0) return Failed();
    const TExifPicture* largest = exif.GetLargestPicture();
    if (!largest) return Failed();
    std::unique_ptr<TBitmapEx> bitmap = LoadPreviewBitmap(*largest);
    if (!bitmap) return Failed();
    const TExifData* data = exif.ExifData();
    return Picture(std::move(bitmap), largest->Orientation != 0 ? largest->Orientation
                                      : data                    ? int32_t(data->GetOrientation())
                                                                : 1);
}

// ---- the decoders ----

// The picture decoder's formats, read straight at the screen's size where the reader can.
TItemPicture DecodedPicture(int32_t code, const QString& local, const IFileKinds* kinds,
                            const TPictureRequest& request)
{
    int32_t orientation = ReadOrientation(local, kinds);
    TPictureDecoder decoder;
    QString why;
    QImage image;
    if (!decoder.Open(local, false)) {
        why = decoder.ErrorText();
    } else {
        // Refused by its header: a picture that declares a huge size is never decoded.
        const QSize size = decoder.Size();
        if (size.isValid() && IsImageTooLarge(size.width(), size.height())) {
            why = QStringLiteral("Picture too large: %1x%2").arg(size.width()).arg(size.height());
        } else {
            image = decoder.Read(size.isValid() ? FitPictureInto(size, request.Box) : QSize());
            if (image.isNull()) why = decoder.ErrorText();
            else if (IsImageTooLarge(image.width(), image.height()))
                why = QStringLiteral("Picture too large: %1x%2").arg(image.width()).arg(image.height());
        }
        // The HEIF decoder shows the picture as it is meant to be seen.
        if (decoder.IsHeif()) orientation = 1;
    }
    if (why.isEmpty()) return Picture(FromImage(image), orientation);
    Report(request, TPictureFault::Decoder, why);
    if (code != formatcode::kCameraRaw) return Failed();
    return LargeRawPreview(local);
}

// A picture FFmpeg reads: into the item's own file for a thumbnail (decoded once), converted
// straight to the screen's size for the view (no full-size bitmap). The item: a thumbnail's
// only, none for the screen.
TItemPicture FfmpegPicture(TScanItem* item, const QString& local, const QString& logText,
                           const TPictureRequest& request)
{
    if (!request.Codec) {
        Report(request, TPictureFault::NoCodec, QStringLiteral("Missing avCodec!"));
        return Failed("FFmpeg not loaded");
    }
    TAVcodec& codec = *request.Codec;
    // The codec logs its own failures, a picture refused by its size among them.
    if (request.Use == TPictureUse::Thumbnail) {
        const TItemThumbnailSaver saver(codec, item, request.Box.width());
        TMediaInfo properties;
        if (codec.ProcessImage(local, logText, true, 0, &properties, nullptr) != 0) return Failed();
        return Made(TPictureMade::OwnFile);
    }
    TDecodedPicture decoded;
    decoded.Owned = 1;
    decoded.FitInto = request.Box;
    if (codec.ProcessImage(local, logText, false, 0, nullptr, &decoded) != 0 || !decoded.Image)
        return Failed();
    auto bitmap = std::make_unique<TBitmapEx>();
    try {
        bitmap->LoadFromBuffer(decoded.Image.get(), size_t(std::max(decoded.Size, 0)));
    } catch (const EBitmapError& e) {
        Report(request, TPictureFault::BitmapRefused, QString::fromStdString(e.what()));
        return Failed();
    } catch (...) {
        Report(request, TPictureFault::BitmapOther, QStringLiteral("LoadFromBMP failed!"));
        return Failed();
    }
    return Picture(std::move(bitmap));
}

// A Photoshop file's JPEG thumbnail resource. On the screen a file without one is an empty
// picture, not none.
TItemPicture PsdThumbnail(const QString& local, TPictureUse use)
{
    TExifData exifData;
    TPsd psd(&exifData);
    auto jpeg = std::make_unique<TJPEGImage>(PreviewPixelLimit());
    if (use == TPictureUse::Screen) {
        auto bitmap = std::make_unique<TBitmapEx>();
        if (psd.Open(local) == 0 && psd.Parse() == 0 && PsdThumbnailPasses(psd) && psd.LoadThumbnail(*jpeg) == 0)
            jpeg->AssignTo(*bitmap);
        return Picture(std::move(bitmap));
    }
    if (psd.Open(local) != 0 || psd.Parse() != 0) return Failed("Photoshop file not read");
    if (!PsdThumbnailPasses(psd)) return Failed("No thumbnail resource", llInfoData);
    if (psd.LoadThumbnail(*jpeg) != 0) return Failed("Thumbnail resource not decoded");
    TItemPicture result = Made(TPictureMade::Picture);
    result.Jpeg = std::move(jpeg);
    return result;
}

// The cover picture of a sound file's tags; on the screen, else the shared cache's thumbnail
// of the file, silent when neither is there.
TItemPicture AudioCover(const QString& local, TPictureUse use)
{
    TMetadataAudio reader;
    TMediaInfo record;
    if (use == TPictureUse::Thumbnail) {
        if (reader.Open(local) != 0) return Failed("Audio file not opened");
        if (reader.GetMetadata(mpCover, record) != 0) return Failed("Audio tags not read");
        if (!record.HasProperty(mpCover) || !record.Cover) return Failed("No cover picture", llInfoData);
        return Picture(std::move(record.Cover));
    }
    if (reader.Open(local) == 0 && reader.GetMetadata(mpCover, record) == 0 && record.HasProperty(mpCover) &&
        record.Cover && !record.Cover->Empty())
        return Picture(std::move(record.Cover));
    std::unique_ptr<TBitmapEx> bitmap;
    const TThumbnail2Image thumbnails; // no state: one of its own serves as well as any
    thumbnails.Extract(local, bitmap, nullptr, nullptr);
    if (bitmap && bitmap->Empty()) bitmap.reset();
    return Picture(std::move(bitmap));
}

std::unique_ptr<TBitmapEx> LoadJpegFile(const QString& path)
{
    QByteArray bytes;
    if (ReadWholeFile(path, bytes, kThumbnailFileLimit + 1) != 0 || bytes.size() > kThumbnailFileLimit) return nullptr;
    TJPEGImage jpeg(PreviewPixelLimit());
    if (jpeg.LoadFromBuffer(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())) != 0)
        return nullptr;
    auto bitmap = std::make_unique<TBitmapEx>();
    jpeg.AssignTo(*bitmap);
    return bitmap;
}

// A frame of the video in the item's own thumbnail file, made once by whichever of the grid
// and the view comes first; the screen shows that file.
TItemPicture VideoThumbnail(TScanItem* item, const TPictureRequest& request)
{
    if (!request.Codec) return Failed();
    switch (DecodeVideoThumbnail(*request.Codec, item)) {
    case TVideoThumbnailMade::Made: return Made(TPictureMade::OwnFile);
    case TVideoThumbnailMade::Stopped: return Made(TPictureMade::Stopped);
    case TVideoThumbnailMade::Failed: break;
    }
    return Failed();
}

TItemPicture VideoOnScreen(const TScreenPictureSource& source, const TPictureRequest& request)
{
    const QString& file = source.ThumbnailFile;
    if (!IsRegularFile(file) && request.Codec)
        DecodeVideoThumbnailTo(*request.Codec, source.Video, source.LogText, file);
    if (!IsRegularFile(file)) return Failed();
    return Picture(LoadJpegFile(file));
}

TItemPicture LoadThumbnail(TScanItem* item, const TPictureRequest& request)
{
    const int32_t code = request.Code;
    if (code == formatcode::kVideoFrame) return VideoThumbnail(item, request);
    const QString local = LocalFile(item, request.Use);
    if (formatcode::IsFfmpegPicture(code)) return FfmpegPicture(item, local, TScanItem::ToLogText(item), request);
    if (code == formatcode::kCameraRaw) return SmallRawPreview(local);
    if (code == formatcode::kPhotoshop) return PsdThumbnail(local, request.Use);
    if (formatcode::HasCoverTags(code)) return AudioCover(local, request.Use);
    return Failed(); // a method this program has no decoder for
}

TItemPicture LoadForScreen(const TScreenPictureSource& source, const TPictureRequest& request)
{
    const int32_t code = source.FormatCode;
    const QString& local = source.Local;
    switch (source.MediaType) {
    case 1:
        if (!IsLocalFileReadable(request, local)) return Failed();
        if (IsDecoderPicture(code)) return DecodedPicture(code, local, source.Kinds, request);
        if (formatcode::IsFfmpegPicture(code)) return FfmpegPicture(nullptr, local, source.LogText, request);
        if (code == formatcode::kPhotoshop) return PsdThumbnail(local, request.Use);
        return Failed();
    case 2: return VideoOnScreen(source, request);
    case 3:
        if (!IsLocalFileReadable(request, local)) return Failed();
        return AudioCover(local, request.Use);
    default: return Failed();
    }
}

} // namespace

bool IsDecoderPicture(int32_t code)
{
    // JPEG, PNG, BMP, TIFF, GIF, ICO, camera raw and HEIF.
    return (code >= 2 && code <= 7) || code == formatcode::kCameraRaw || code == formatcode::kHeif;
}

TItemPicture LoadItemPicture(TScanItem* item, const TPictureRequest& request)
{
    return request.Use == TPictureUse::Thumbnail ? LoadThumbnail(item, request)
                                                 : LoadForScreen(ScreenPictureSource(item), request);
}

TScreenPictureSource ScreenPictureSource(TScanItem* item)
{
    TScreenPictureSource source;
    source.Item = item;
    source.MediaType = item->MediaType;
    source.FormatCode = item->FormatCode;
    source.LogText = TScanItem::ToLogText(item);
    source.Kinds = TScanItem::FileKinds(item);
    if (item->MediaType == 2) {
        source.Video = TScanItem::GetLocalPath(item);
        source.ThumbnailFile = TScanItem::GetThumbnailFile(item);
    } else if (item->MediaType == 1 || item->MediaType == 3) {
        source.Local = LocalFile(item, TPictureUse::Screen);
    }
    return source;
}

TItemPicture LoadScreenPicture(const TScreenPictureSource& source, const TPictureRequest& request)
{
    return LoadForScreen(source, request);
}

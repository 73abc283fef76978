#include "actions/FullScreenPicture.h"

#include "audiovideo/AVcodec.h"
#include "foundation/Bitmap.h"
#include "foundation/BitmapEx.h"
#include "foundation/ExceptionEx.h"
#include "foundation/JpegImage.h"
#include "foundation/LibGenBitmap.h"
#include "foundation/Logs.h"
#include "image/ImagePreview.h"
#include "image/ImageSizeGuards.h"
#include "image/PictureDecoder.h"
#include "image/PictureFit.h"
#include "metadata/MediaInfo.h"
#include "metadata/MetadataAudio.h"
#include "metadata/MetadataImage.h"
#include "metadata/Psd.h"
#include "metadata/Thumbnail2Image.h"
#include "platform/FileStat.h"
#include "platform/FileDescriptor.h"
#include "platform/ReadFile.h"
#include "platform/SysError.h"
#include "scan/ScanItem.h"
#include "scan/VideoThumbnail.h"

#include <algorithm>
#include <exception>

namespace {

constexpr QLatin1String kSourceUnit("OpenFullScreen");
constexpr char kFunction[] = "LoadImageW";

// The log lines of the loader's failures, one per path.
constexpr int32_t kLinePicture = 200;      // the picture decoder, and a picture refused by its size
constexpr int32_t kLineNoCodec = 157;
constexpr int32_t kLineBitmap = 146;       // the FFmpeg path's bitmap refused its BMP
constexpr int32_t kLineBitmapOther = 151;
constexpr int32_t kLineOtherPath = 230;    // whatever else a decoder raised

// The picture decoder's formats, and FFmpeg's, as bits over the format code.
constexpr uint32_t kPictureDecoderCodes = 0xC0FC;
constexpr uint32_t kFfmpegCodes = 0x3F00;
constexpr int32_t kRawCode = 14;
constexpr int32_t kPsdCode = 16;

// Our own thumbnail files are small; anything beyond this is not one.
constexpr qsizetype kThumbnailFileLimit = 64 * 1024 * 1024;

void LogFailure(int32_t line, const QString& message, TScanItem* item)
{
    LogWrite(kSourceUnit, line, kFunction, message, llError, TScanItem::ToLogText(item), -1);
}

// A named pipe or a device named like a picture would hold the view in its first open: only a
// regular file, opened without waiting, goes on to the decoders.
bool IsLocalFileReadable(TScanItem* item, const QString& local)
{
    TFd fd;
    const int32_t code = OpenRegularFile(local, fd);
    if (code == 0) return true;
    LogFailure(kLinePicture, code == syserr::kAccessDenied ? QStringLiteral("Not a regular file") : syserr::ErrorText(code),
               item);
    return false;
}

bool HasCode(uint32_t mask, int32_t code) { return code >= 0 && code < 32 && (mask & (1u << code)) != 0; }

std::unique_ptr<TBitmapEx> FromImage(const QImage& image)
{
    auto bitmap = std::make_unique<TBitmapEx>();
    bitmap->AssignImage(image);
    bitmap->UpdateScanLineInfo(true);
    return bitmap;
}

// The file's orientation as the property provider reports it: 1 when it has none. A HEIF's
// is reported too, but its decoder has turned it already.
int32_t ReadOrientation(const QString& local)
{
    const TMediaInfo info(local, mpOrientation, false);
    if (!info.HasProperty(mpOrientation) || info.Rotation == kNoRotation) return 1;
    return DegreesToOrientation(info.Rotation);
}

// A camera raw file the decoder could not read: its largest embedded picture, turned by that
// picture's own orientation, else the file's.
std::unique_ptr<TBitmapEx> LoadRawPreview(const QString& local, int32_t& orientation)
{
    TExif exif;
    if (exif.Open(local) != 0 || exif.Analyse() != 0) return nullptr;
    const TExifPicture* largest = exif.GetLargestPicture();
    if (!largest) return nullptr;
    std::unique_ptr<TBitmapEx> bitmap = LoadPreviewBitmap(*largest);
    if (!bitmap) return nullptr;
    const TExifData* data = exif.ExifData();
    orientation = largest->Orientation != 0 ? largest->Orientation : data ? int32_t(data->GetOrientation()) : 1;
    return bitmap;
}

std::unique_ptr<TBitmapEx> LoadPsdThumbnail(const QString& local)
{
    auto bitmap = std::make_unique<TBitmapEx>();
    TExifData exifData;
    TPsd psd(&exifData);
    if (psd.Open(local) == 0 && psd.Parse() == 0 && PsdThumbnailPasses(psd)) {
        TJPEGImage jpeg(PreviewPixelLimit());
        if (psd.LoadThumbnail(jpeg) == 0) jpeg.AssignTo(*bitmap);
    }
    return bitmap;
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

// The cover of the sound file's tags, else the shared cache's thumbnail of it; silent when
// neither is there.
std::unique_ptr<TBitmapEx> LoadAudioPicture(const QString& local)
{
    TMetadataAudio reader;
    TMediaInfo record;
    if (reader.Open(local) == 0 && reader.GetMetadata(mpCover, record) == 0 && record.HasProperty(mpCover) &&
        record.Cover && !record.Cover->Empty())
        return std::move(record.Cover);
    std::unique_ptr<TBitmapEx> bitmap;
    const TThumbnail2Image own;
    const TThumbnail2Image* shared = GetThumbnail2Image();
    (shared ? shared : &own)->Extract(local, bitmap, nullptr);
    if (bitmap && bitmap->Empty()) bitmap.reset();
    return bitmap;
}

} // namespace

QSize FitToScreen(QSize picture, QSize screen) { return FitPictureInto(picture, screen); }

std::unique_ptr<TBitmapEx> FitAndTurn(std::unique_ptr<TBitmapEx> picture, QSize screen, int32_t orientation)
{
    if (!picture || picture->Empty()) return picture;
    const QSize size(picture->Width(), picture->Height());
    const QSize fitted = FitToScreen(size, screen);
    if (fitted != size) {
        auto smaller = std::make_unique<TBitmapEx>();
        StretchBitmap(*smaller, *picture, fitted.width(), fitted.height(), true);
        smaller->UpdateScanLineInfo(true);
        picture = std::move(smaller);
    }
    if (orientation != 3 && orientation != 6 && orientation != 8) return picture;
    picture->UpdateScanLineInfo(true);
    auto turned = std::make_unique<TBitmapEx>();
    switch (orientation) {
    case 3: turned->Rotate180From(*picture); break;
    case 6: turned->Rotate90From(*picture); break;
    default: turned->Rotate270From(*picture); break;
    }
    return turned;
}

TFullScreenLoader::TFullScreenLoader(std::unique_ptr<TAVcodec> codec, QSize screen)
    : mCodec(std::move(codec)), mScreen(screen)
{
}

TFullScreenLoader::~TFullScreenLoader() = default;

std::unique_ptr<TBitmapEx> TFullScreenLoader::LoadImageW(TScanItem* item)
{
    int32_t orientation = 1;
    std::unique_ptr<TBitmapEx> picture;
    try {
        const int32_t code = item->FormatCode;
        switch (item->MediaType) {
        case 1: {
            const QString local = TScanItem::CacheFile4Analysis(item, true, nullptr);
            if (!IsLocalFileReadable(item, local)) return nullptr;
            if (HasCode(kPictureDecoderCodes, code)) picture = LoadImage(item, local, orientation);
            else if (HasCode(kFfmpegCodes, code)) picture = LoadFfmpegImage(item, local);
            else if (code == kPsdCode) picture = LoadPsdThumbnail(local);
            break;
        }
        case 2: picture = LoadVideoThumbnail(item); break;
        case 3: {
            const QString local = TScanItem::CacheFile4Analysis(item, true, nullptr);
            if (!IsLocalFileReadable(item, local)) return nullptr;
            picture = LoadAudioPicture(local);
            break;
        }
        default: break;
        }
        return FitAndTurn(std::move(picture), mScreen, orientation);
    } catch (const std::bad_alloc&) {
        LogFailure(kLineOtherPath, QStringLiteral("Out of memory"), item);
    } catch (const ExceptionEx& e) {
        LogFailure(kLineOtherPath, e.Message, item);
    } catch (const std::exception& e) {
        LogFailure(kLineOtherPath, QString::fromStdString(e.what()), item);
    } catch (...) {
        LogFailure(kLineOtherPath, QStringLiteral("Unknown exception"), item);
    }
    return nullptr;
}

std::unique_ptr<TBitmapEx> TFullScreenLoader::LoadImage(TScanItem* item, const QString& local, int32_t& orientation)
{
    orientation = ReadOrientation(local);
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
            // Decoded straight to the screen's size where the reader can.
            image = decoder.Read(size.isValid() ? FitToScreen(size, mScreen) : QSize());
            if (image.isNull()) why = decoder.ErrorText();
            else if (IsImageTooLarge(image.width(), image.height()))
                why = QStringLiteral("Picture too large: %1x%2").arg(image.width()).arg(image.height());
        }
        // The HEIF decoder shows the picture as it is meant to be seen.
        if (decoder.IsHeif()) orientation = 1;
    }
    if (why.isEmpty()) return FromImage(image);
    LogFailure(kLinePicture, why, item);
    if (item->FormatCode != kRawCode) return nullptr;
    return LoadRawPreview(local, orientation);
}

std::unique_ptr<TBitmapEx> TFullScreenLoader::LoadFfmpegImage(TScanItem* item, const QString& local)
{
    if (!mCodec) {
        LogFailure(kLineNoCodec, QStringLiteral("Missing avCodec!"), item);
        return nullptr;
    }
    TDecodedPicture decoded;
    decoded.Owned = 1;
    decoded.FitInto = mScreen; // converted straight to the screen's size: no full-size bitmap
    // The codec logs its own failures, a picture refused by its size among them.
    if (mCodec->ProcessImage(local, TScanItem::ToLogText(item), false, 0, nullptr, &decoded) != 0 || !decoded.Image)
        return nullptr;
    auto bitmap = std::make_unique<TBitmapEx>();
    try {
        bitmap->LoadFromBuffer(decoded.Image.get(), size_t(std::max(decoded.Size, 0)));
    } catch (const EBitmapError& e) {
        LogFailure(kLineBitmap, QString::fromStdString(e.what()), item);
        return nullptr;
    } catch (...) {
        LogFailure(kLineBitmapOther, QStringLiteral("LoadFromBMP failed!"), item);
        return nullptr;
    }
    return bitmap;
}

std::unique_ptr<TBitmapEx> TFullScreenLoader::LoadVideoThumbnail(TScanItem* item)
{
    const QString file = TScanItem::GetThumbnailFile(item);
    // Made once, here or by the grid, and left for the other.
    if (!IsRegularFile(file) && mCodec) DecodeVideoThumbnail(*mCodec, item);
    if (!IsRegularFile(file)) return nullptr;
    return LoadJpegFile(file);
}

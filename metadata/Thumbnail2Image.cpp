#include "metadata/Thumbnail2Image.h"

#include "foundation/BitmapEx.h"
#include "foundation/JpegImage.h"
#include "foundation/Logs.h"
#include "foundation/ThumbnailCache.h"
#include "metadata/MetadataImage.h"
#include "metadata/RawLibrary.h"
#include "metadata/ShellProperties.h"
#include "platform/SysError.h"
#include "settings/Settings.h"

#include <QTransform>

#include <algorithm>
#include <cerrno>

namespace {

constexpr QLatin1String kSourceUnit("Thumbnail2Image");
constexpr uint32_t kPictureProperties = mpImageSize | mpBitDepth | mpOrientation;
// The size folders asked, in order: the one the requested size falls in, then the larger.
constexpr const char* kLookupFolders[] = {"x-large", "xx-large"};

void LogFailure(int32_t line, int32_t level, const QString& path, int32_t code)
{
    LogWrite(kSourceUnit, line, "Extract", QStringLiteral("TThumbnail2Image failed!"), level,
             QStringLiteral("Filename=") + path, code);
}

// The picture turned as an EXIF orientation code says (mirrorings first, then a quarter turn
// clockwise), so that it stands as the camera was held.
QImage Upright(QImage picture, uint32_t orientation)
{
    const bool mirror = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    const bool flip = orientation == 3 || orientation == 4 || orientation == 5 || orientation == 8;
    const bool quarter = orientation >= 5 && orientation <= 8;
    if (mirror || flip) picture = picture.mirrored(mirror, flip);
    if (quarter) picture = picture.transformed(QTransform().rotate(90));
    return picture;
}

// The largest preview the program's own reader finds, decoded and upright; null when there is
// none or when its declared size is above the limit.
QImage OwnPreview(const QString& path, uint64_t maxPixels)
{
    TExif exif;
    if (exif.Open(path) != 0 || exif.Analyse() != 0) return QImage();
    const TExifPicture* preview = exif.GetLargestPicture();
    // The declared size decides before any byte is decoded; the decoder holds to the same bound.
    if (preview == nullptr || preview->Area() > maxPixels) return QImage();
    TBitmapEx bitmap;
    if (preview->LoadToBitmap(bitmap, maxPixels) != 0 || bitmap.Empty()) return QImage();
    const uint32_t orientation = preview->Orientation != 0 ? preview->Orientation : uint32_t(exif.GetOrientation());
    return Upright(bitmap.ToImage(), orientation);
}

// The same through the raw library, for the camera kinds the own reader does not read.
QImage LibraryPreview(const QString& path, uint64_t maxPixels)
{
    IRawLibrary& library = RawLibrary();
    TRawPreview preview;
    if (!library.ReadPreview(path, preview, true)) return QImage();
    if (uint64_t(preview.Width) * preview.Height > maxPixels) return QImage();
    QImage picture;
    if (preview.Kind == TRawPreviewKind::Jpeg) {
        TJPEGImage jpeg(maxPixels);
        if (jpeg.LoadFromBuffer(preview.Bytes.data(), preview.Bytes.size()) != 0) return QImage();
        picture = jpeg.Image();
    } else if (preview.Kind == TRawPreviewKind::Bitmap) {
        const uint64_t rowBytes = uint64_t(preview.Width) * 3;
        if (preview.Bytes.size() < rowBytes * preview.Height) return QImage();
        // A view of the library's rows, copied before they go.
        picture = QImage(preview.Bytes.data(), int(preview.Width), int(preview.Height), qsizetype(rowBytes),
                         QImage::Format_RGB888)
                      .copy();
    }
    if (picture.isNull()) return QImage();
    TRawHeader header;
    return Upright(std::move(picture), library.ReadHeader(path, header) ? header.Orientation : 1);
}

// The file's largest embedded preview: the own reader's, else the raw library's.
QImage EmbeddedPreview(const QString& path)
{
    const uint64_t maxPixels = uint64_t(std::max(settings::ImageResolutionMax.load(std::memory_order_relaxed), 0));
    QImage picture = OwnPreview(path, maxPixels);
    return picture.isNull() ? LibraryPreview(path, maxPixels) : picture;
}

QImage Fit(QImage picture, int32_t edge)
{
    if (picture.width() > edge || picture.height() > edge)
        picture = picture.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return picture.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

void TThumbnail2Image::Extract(const QString& path, std::unique_ptr<TBitmapEx>& bitmap, TMediaInfo* info,
                               const IFileKinds* kinds) const
{
    bitmap.reset();
    int64_t mtime = 0;
    errno = 0;
    if (!ThumbnailFileTime(path, mtime)) {
        // A folder or another kind of entry stats fine but is no file to show.
        LogFailure(__LINE__, llWarning, path, errno != 0 ? syserr::FromErrno(errno) : syserr::kFileNotFound);
        return;
    }
    if (info) ReadShellProperties(*info, path, kPictureProperties, kinds);

    const QString root = DefaultThumbnailRoot();
    if (const int32_t error = OpenThumbnailRoot(root); error != 0) {
        LogFailure(__LINE__, llWarning, path, error);
        return;
    }
    const QString uri = ThumbnailUri(path);
    QImage picture;
    for (const char* folder : kLookupFolders)
        if (ReadValidThumbnail(ThumbnailCacheFile(root, path, QLatin1String(folder)), uri, mtime, &picture)) break;
    if (picture.isNull()) {
        picture = EmbeddedPreview(path);
        if (picture.isNull()) {
            LogFailure(__LINE__, llInfoData, path, syserr::kNotSupported);
            return;
        }
        picture = Fit(std::move(picture), kSize);
        const QString file = ThumbnailCacheFile(root, path, ThumbnailSizeFolder(kSize));
        // The picture serves this call all the same; the next one extracts it again.
        if (const int32_t error = WriteThumbnail(file, picture, uri, mtime); error != 0)
            LogFailure(__LINE__, llWarning, path, error);
    }
    auto made = std::make_unique<TBitmapEx>();
    made->AssignImage(Fit(std::move(picture), kSize));
    made->UpdateScanLineInfo(true);
    bitmap = std::move(made);
}

// The thumbnails of a scan item: the shell thumbnail of its file, and the program's own
// thumbnail file. The thumbnail unit sits below the scan engine and knows paths only, so the
// item's side of it lives here.
#include "foundation/BitmapEx.h"
#include "foundation/JpegImage.h"
#include "foundation/LibGenBitmap.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "metadata/Thumbnail2Image.h"
#include "platform/Folders.h"
#include "scan/ScanItem.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {
constexpr QLatin1String kSourceUnit("ScanItem");

// Writes an item's thumbnail file through `write` (path, reason out) into its folder, made
// first; the item goes on without its thumbnail, but the log says why none shows.
template <class W>
void WriteThumbnailFile(const QString& path, const QString& logText, const char* function, const W& write)
{
    const QString folder = QFileInfo(path).path();
    if (const int32_t error = MakeFolders(folder); error != 0)
        LogWrite(kSourceUnit, __LINE__, function, QStringLiteral("Thumbnail folder not made"), llWarning,
                 logText + QStringLiteral("\r\n") + folder, error);
    QString why;
    if (!write(path, &why))
        LogWrite(kSourceUnit, __LINE__, function, QStringLiteral("Thumbnail not written"), llWarning,
                 logText + QStringLiteral("\r\n") + why, -1);
}
} // namespace

void TThumbnail2Image::ExtractItem(TScanItem* item, std::unique_ptr<TBitmapEx>& bitmap, TMediaInfo* info) const
{
    Extract(TScanItem::CacheFile4Analysis(item, true, nullptr), bitmap, info, TScanItem::FileKinds(item));
}

QString TScanItem::GetThumbnailKey(const TScanItem* item)
{
    uint64_t first = 0, second = 0;
    std::memcpy(&first, item->PathHash.data(), 8);
    std::memcpy(&second, item->PathHash.data() + 8, 8);
    return QStringLiteral("%1%2").arg(second, 16, 16, QLatin1Char('0')).arg(first, 16, 16, QLatin1Char('0')).toUpper();
}

QString TScanItem::GetThumbnailPath(const TScanItem* item, const QString& key)
{
    const char* kind = item->MediaType == 2 ? "Video" : item->MediaType == 3 ? "Audio" : "Image";
    return GetCacheDir(QStringLiteral("THUMB/") + QLatin1String(kind)) + QLatin1Char('/') + key.left(2) +
           QLatin1Char('/') + key + QStringLiteral(".jpg");
}

QString TScanItem::GetThumbnailFile(const TScanItem* item) { return GetThumbnailPath(item, GetThumbnailKey(item)); }

int32_t TScanItem::SaveThumbnail(TScanItem* item, TBitmapEx* bitmap, int32_t angle, int32_t maxWidth, int32_t maxHeight)
{
    return SaveThumbnailTo(GetThumbnailFile(item), ToLogText(item), bitmap, angle, maxWidth, maxHeight);
}

int32_t TScanItem::SaveThumbnailTo(const QString& path, const QString& logText, TBitmapEx* bitmap, int32_t angle,
                                   int32_t maxWidth, int32_t maxHeight)
{
    if (!bitmap) return 1;
    TBitmapEx* result = bitmap;
    std::unique_ptr<TBitmapEx> reduced;
    const int32_t width = bitmap->Width();
    const int32_t height = bitmap->Height();
    if (maxWidth != 0 && (width > maxWidth || height > maxHeight)) {
        const double rw = double(width) / maxWidth;
        const double rh = maxHeight > 0 ? double(height) / maxHeight : 0.0;
        int32_t w = maxWidth, h = maxHeight;
        if (rw > rh)
            h = int32_t(height / rw);
        else
            w = int32_t(width / rh);
        // A sliver of a picture still keeps one row and column.
        reduced = std::make_unique<TBitmapEx>();
        StretchBitmap(*reduced, *bitmap, std::max(w, 1), std::max(h, 1), true);
        result = reduced.get();
    }
    std::unique_ptr<TBitmapEx> turned;
    if (angle != 0) {
        result->UpdateScanLineInfo(true);
        turned = std::make_unique<TBitmapEx>();
        turned->RotateFrom(*result, angle);
        if (turned->Width() > 0) result = turned.get(); // an angle it does not know leaves it as it is
    }
    WriteThumbnailFile(path, logText, __func__,
                       [result](const QString& path, QString* why) { return SaveBitmapAsJpeg(*result, path, 80, why); });
    return 0;
}

int32_t TScanItem::SaveThumbnailJpeg(TScanItem* item, const TJPEGImage* image, int32_t angle, int32_t maxWidth,
                                     int32_t maxHeight)
{
    if (!image) return 1;
    // The 512 is the own files' edge, whatever box the caller gives.
    if ((maxWidth != 0 && (image->Width() > 512 || image->Height() > 512)) || angle != 0) {
        TBitmapEx bitmap;
        image->AssignTo(bitmap);
        return SaveThumbnail(item, &bitmap, angle, maxWidth, maxHeight);
    }
    WriteThumbnailFile(GetThumbnailFile(item), ToLogText(item), __func__,
                       [image](const QString& path, QString* why) { return SaveImageAsJpeg(image->Image(), path, 80, why); });
    return 0;
}

#include "image/ImagePreview.h"

#include "foundation/BitmapEx.h"
#include "foundation/ExceptionEx.h"
#include "foundation/LibGenBitmap.h"
#include "image/ImageSizeGuards.h"
#include "metadata/JpegMarkers.h"
#include "metadata/MediaInfo.h"
#include "metadata/Psd.h"
#include "settings/Settings.h"

#include <algorithm>
#include <tuple>
#include <utility>

bool PassesSizeGuards(int32_t width, int32_t height)
{
    return !IsImageTooSmall(width, height) && !IsImageTooLarge(width, height);
}

uint64_t PreviewPixelLimit()
{
    return uint64_t(std::max<int64_t>(settings::ImageResolutionMax.load(std::memory_order_relaxed), 0));
}

bool AnalyseExifPreview(TExif& exif, TExifPreview& out)
{
    if (exif.Analyse() != 0) return false;
    out.Picture = exif.GetSmallestPicture();
    std::tie(out.StoredWidth, out.StoredHeight) = exif.GetDimensions();
    out.Rotation = OrientationToDegrees(uint8_t(exif.GetOrientation()), false);
    out.Width = out.StoredWidth;
    out.Height = out.StoredHeight;
    if (IsQuarterTurn(out.Rotation)) std::swap(out.Width, out.Height);
    out.BitsPerPixel = exif.GetBitsPerPixel();
    if (out.Picture) {
        const uint16_t own = out.Picture->Orientation;
        out.PictureRotation = own != 0 ? OrientationToDegrees(uint8_t(own), false) : out.Rotation;
    }
    return true;
}

bool HasPreviewAndSize(const TExifPreview& found)
{
    return found.Picture && found.StoredWidth != 0 && found.StoredHeight != 0;
}

std::unique_ptr<TBitmapEx> LoadPreviewBitmap(const TExifPicture& picture)
{
    if (!PassesSizeGuards(picture.Width, picture.Height)) return nullptr;
    auto bitmap = std::make_unique<TBitmapEx>();
    if (picture.LoadToBitmap(*bitmap, PreviewPixelLimit()) != 0 || bitmap->Empty()) return nullptr;
    if (!PassesSizeGuards(bitmap->Width(), bitmap->Height())) return nullptr;
    return bitmap;
}

std::unique_ptr<TBitmapEx> CropToProportions(std::unique_ptr<TBitmapEx> bitmap, int32_t width, int32_t height)
{
    // A camera's preview may carry black bands around the picture.
    const TRect band = FitRectKeepAspect(width, height, bitmap->Width(), bitmap->Height());
    if (band.Left != 0 || band.Top != 0) {
        auto cropped = std::make_unique<TBitmapEx>();
        cropped->CropFrom(*bitmap, band);
        bitmap = std::move(cropped);
    }
    if (bitmap->Empty() || !PassesSizeGuards(bitmap->Width(), bitmap->Height())) return nullptr;
    return bitmap;
}

bool PsdThumbnailPasses(const TPsd& psd)
{
    if (!psd.Thumbnail()) return false;
    TJpegMarkers markers;
    try {
        JpegMarkerWalk(markers, psd.Thumbnail(), psd.ThumbnailLength(), QString(), TFrameHeader::Read);
    } catch (const ExceptionEx&) {
        return false;
    }
    return PassesSizeGuards(markers.width, markers.height);
}

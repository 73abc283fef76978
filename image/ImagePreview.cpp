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
#include <cmath>
#include <cstdlib>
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

uint64_t JpegPreviewBound(int32_t width, int32_t height)
{
    // A full-HD screen's: the EXIF block holds at most 64 KB, a camera's preview far less.
    constexpr uint64_t kLargestPreview = 1920 * 1080;
    if (width <= 0 || height <= 0) return 0;
    return std::min(uint64_t(width) * uint64_t(height), kLargestPreview);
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
    return LoadPreviewBitmap(picture, PreviewPixelLimit());
}

std::unique_ptr<TBitmapEx> LoadPreviewBitmap(const TExifPicture& picture, uint64_t maxPixels)
{
    maxPixels = std::min(maxPixels, PreviewPixelLimit());
    if (!PassesSizeGuards(picture.Width, picture.Height) || picture.Area() > maxPixels) return nullptr;
    auto bitmap = std::make_unique<TBitmapEx>();
    // The decoder reads the stream's own frame header, whatever the directory said, and holds
    // it to the bound before it allocates a pixel.
    if (picture.LoadToBitmap(*bitmap, maxPixels) != 0 || bitmap->Empty()) return nullptr;
    if (!PassesSizeGuards(bitmap->Width(), bitmap->Height())) return nullptr;
    return bitmap;
}

namespace {

// How far a band's pixels may stray from its colour: a JPEG's noise in a flat area.
constexpr int kBandTolerance = 16;

bool Near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= kBandTolerance && std::abs(qGreen(a) - qGreen(b)) <= kBandTolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= kBandTolerance;
}

} // namespace

TRect ContentRect(const QImage& source)
{
    const QImage picture = source.convertToFormat(QImage::Format_RGB32);
    const int w = picture.width();
    const int h = picture.height();
    TRect r{0, 0, w - 1, h - 1};
    if (w < 3 || h < 3) return r;
    const auto at = [&](int x, int y) { return reinterpret_cast<const QRgb*>(picture.constScanLine(y))[x]; };
    const QRgb colour = at(0, 0);
    const auto uniform = [&](int length, const auto& pixel) {
        for (int k = 0; k < length; ++k)
            if (!Near(pixel(k), colour)) return false;
        return true;
    };
    const auto rowIs = [&](int y) { return uniform(w, [&](int x) { return at(x, y); }); };
    const auto columnIs = [&](int x) { return uniform(h, [&](int y) { return at(x, y); }); };
    // Bands come in pairs of one colour and (nearly) one width, on opposite sides; an edge of
    // the picture that happens to be flat has no twin and stays.
    const auto pair = [](int first, int second, int side) {
        return first > 0 && second > 0 && std::abs(first - second) <= 2 + side / 50;
    };
    int top = 0, bottom = 0, left = 0, right = 0;
    while (top < h / 3 && rowIs(top)) ++top;
    while (bottom < h / 3 && rowIs(h - 1 - bottom)) ++bottom;
    if (pair(top, bottom, h)) {
        r.Top = top;
        r.Bottom = h - 1 - bottom;
        return r;
    }
    while (left < w / 3 && columnIs(left)) ++left;
    while (right < w / 3 && columnIs(w - 1 - right)) ++right;
    if (pair(left, right, w)) {
        r.Left = left;
        r.Right = w - 1 - right;
    }
    return r;
}

bool SameProportions(int32_t width, int32_t height, int32_t pictureWidth, int32_t pictureHeight)
{
    if (width <= 0 || height <= 0 || pictureWidth <= 0 || pictureHeight <= 0) return false;
    const double ratio = double(width) / height;
    const double own = double(pictureWidth) / pictureHeight;
    return std::fabs(ratio / own - 1.0) <= 0.04;
}

std::unique_ptr<TBitmapEx> FitPreview(std::unique_ptr<TBitmapEx> bitmap, int32_t width, int32_t height)
{
    const auto crop = [&bitmap](const TRect& rect) {
        if (rect == TRect{0, 0, bitmap->Width() - 1, bitmap->Height() - 1}) return;
        auto cropped = std::make_unique<TBitmapEx>();
        cropped->CropFrom(*bitmap, rect);
        bitmap = std::move(cropped);
    };
    // A camera's preview may carry bands around the picture; anything else it shows must have
    // the picture's shape, or it shows something else (a turned or cropped picture).
    crop(ContentRect(bitmap->ToImage()));
    if (bitmap->Empty() || !SameProportions(bitmap->Width(), bitmap->Height(), width, height)) return nullptr;
    crop(FitRectKeepAspect(width, height, bitmap->Width(), bitmap->Height()));
    if (bitmap->Empty() || !PassesSizeGuards(bitmap->Width(), bitmap->Height())) return nullptr;
    return bitmap;
}

std::unique_ptr<TBitmapEx> CropToProportions(std::unique_ptr<TBitmapEx> bitmap, int32_t width, int32_t height)
{
    const TRect rect = FitRectKeepAspect(width, height, bitmap->Width(), bitmap->Height());
    if (rect.Left == 0 && rect.Top == 0) return bitmap;
    auto cropped = std::make_unique<TBitmapEx>();
    cropped->CropFrom(*bitmap, rect);
    return cropped;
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
    // A thumbnail, as an EXIF preview, is never larger than the picture nor than a preview.
    return PassesSizeGuards(markers.width, markers.height) &&
           uint64_t(markers.width) * uint64_t(markers.height) <= JpegPreviewBound(psd.Width(), psd.Height());
}

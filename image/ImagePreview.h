#pragma once
// What a picture file's metadata offers in place of a full decode: its smallest embedded
// picture with the full picture's size, depth and rotation, and the checks an embedded
// picture passes before it is hashed. Every size read from the file passes both size guards
// before anything is decoded, and the decoded picture passes them again. One thread.
#include "metadata/MetadataImage.h"
#include "platform/Rect.h"

#include <QImage>

#include <cstdint>
#include <memory>

class TBitmapEx;
class TPsd;

struct TExifPreview {
    const TExifPicture* Picture = nullptr; // the smallest kept, or none
    int32_t StoredWidth = 0;               // the full picture as stored
    int32_t StoredHeight = 0;
    int32_t Width = 0;                     // as shown: swapped for a quarter turn
    int32_t Height = 0;
    int32_t BitsPerPixel = 0;
    int32_t Rotation = 0;        // the file's, in degrees
    int32_t PictureRotation = 0; // the picture's own, else the file's
};

// After TExif::Open or SetData: false when the data cannot be analysed.
bool AnalyseExifPreview(TExif& exif, TExifPreview& out);
// A preview and the full picture's size are both known.
bool HasPreviewAndSize(const TExifPreview& found);
bool PassesSizeGuards(int32_t width, int32_t height);
// The decoders' pixel limit: the largest picture the guards let through.
uint64_t PreviewPixelLimit();
// The picture as a bitmap; none when its size fails the guards, it does not decode, or it
// decodes to nothing. A decoder's exception passes.
std::unique_ptr<TBitmapEx> LoadPreviewBitmap(const TExifPicture& picture);
// The same within maxPixels: a preview whose directory or own frame header declares more is
// refused before anything is decoded.
std::unique_ptr<TBitmapEx> LoadPreviewBitmap(const TExifPicture& picture, uint64_t maxPixels);
// The most pixels a JPEG file's EXIF preview may hold for its width x height picture: never
// more than the picture, nor more than the largest preview a camera puts there.
uint64_t JpegPreviewBound(int32_t width, int32_t height);
// The part of the picture between two uniform bands of one colour at opposite edges (top and
// bottom, or left and right; at most a third of the side each); right and bottom inside.
TRect ContentRect(const QImage& picture);
// Width x height has the proportions of the picture's width x height, within the rounding of a
// small preview's sides and what a band's blurred edge leaves.
bool SameProportions(int32_t width, int32_t height, int32_t pictureWidth, int32_t pictureHeight);
// The preview without its bands, cut to the picture's exact proportions (width x height, in
// the preview's own orientation); none when it shows another shape or fails the guards.
std::unique_ptr<TBitmapEx> FitPreview(std::unique_ptr<TBitmapEx> bitmap, int32_t width, int32_t height);
// The picture's own proportions (width x height, as stored) fitted into the preview, centred:
// a preview with bars or of another shape is cut to that part, one that starts at the
// preview's top-left corner is kept whole. Unknown proportions keep it whole too.
std::unique_ptr<TBitmapEx> CropToProportions(std::unique_ptr<TBitmapEx> bitmap, int32_t width, int32_t height);
// The Photoshop file's thumbnail, by its frame header, passes the guards and is no larger than
// an EXIF preview of the picture may be (JpegPreviewBound).
bool PsdThumbnailPasses(const TPsd& psd);

// Whole picture files of any bytes through the checks the decoding dispatch runs before it
// hashes an embedded picture: the EXIF reader's preview with the full picture's size, the
// size guards, the preview decoded and cut to the picture's proportions, and a Photoshop
// file's thumbnail read by its frame header and decoded.
#include "foundation/BitmapEx.h"
#include "foundation/JpegImage.h"
#include "image/ImagePreview.h"
#include "metadata/MetadataImage.h"
#include "metadata/Psd.h"
#include "settings/Settings.h"

#include <cstddef>
#include <cstdint>

namespace {

// Small enough that a crafted frame size cannot make a run slow.
constexpr int32_t kMaxPixels = 1 << 22;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    settings::ImageSizeMin = 8;
    settings::ImageResolutionMax = kMaxPixels;

    TExif reader;
    reader.SetData(data, size, QStringLiteral("fuzz"));
    TExifPreview found;
    if (AnalyseExifPreview(reader, found) && HasPreviewAndSize(found) && PassesSizeGuards(found.Width, found.Height)) {
        if (std::unique_ptr<TBitmapEx> bitmap = LoadPreviewBitmap(*found.Picture))
            FitPreview(std::move(bitmap), found.StoredWidth, found.StoredHeight);
    }

    TExifData exif;
    TPsd psd(&exif);
    if (psd.ParseData(data, size, QStringLiteral("fuzz")) == 0 && PsdThumbnailPasses(psd)) {
        TJPEGImage image(PreviewPixelLimit());
        image.Performance = TJpegPerformance::BestSpeed;
        psd.LoadThumbnail(image);
    }
    return 0;
}

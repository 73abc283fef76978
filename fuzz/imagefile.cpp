// Whole picture files of any bytes through the image metadata reader and the Photoshop
// reader, then everything a caller reads back: the getters, the media properties with every
// group asked for, both embedded pictures and the Photoshop thumbnail.
#include "foundation/BitmapEx.h"
#include "foundation/JpegImage.h"
#include "metadata/MediaInfo.h"
#include "metadata/MetadataImage.h"
#include "metadata/Psd.h"

#include <cstddef>
#include <cstdint>

namespace {

// Small enough that a crafted frame size cannot make a run slow.
constexpr uint64_t kMaxPixels = uint64_t(1) << 22;

void ReadBack(const TExif& reader)
{
    (void)reader.GetDimensions();
    (void)reader.GetBitsPerPixel();
    (void)reader.GetOrientation();
    for (const TExifPicture* picture : {reader.GetSmallestPicture(), reader.GetLargestPicture()}) {
        if (picture == nullptr) continue;
        TBitmapEx bitmap;
        picture->LoadToBitmap(bitmap, kMaxPixels);
    }
    if (const TExifData* exif = reader.ExifData()) {
        for (uint32_t bit = 1; bit != 0; bit <<= 1) {
            TMediaInfo info;
            info.ReadExif(*exif, bit);
        }
        TMediaInfo all;
        all.ReadExif(*exif, 0xFFFFFFFFu);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TExif reader;
    reader.SetData(data, size, QStringLiteral("fuzz"));
    reader.Analyse();
    ReadBack(reader);

    TExifData exif;
    TPsd psd(&exif);
    if (psd.ParseData(data, size, QStringLiteral("fuzz")) == 0) {
        TJPEGImage image(kMaxPixels);
        psd.LoadThumbnail(image);
    }
    return 0;
}

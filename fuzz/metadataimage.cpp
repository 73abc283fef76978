// The picture metadata readers fed with any bytes: the JPEG marker walk, the TIFF directory
// reader and the loading of the pictures it keeps must accept or refuse them without a fault.
// The first input byte chooses how the rest is read: bit 0 the magic number (42 for EXIF and
// TIFF, 0x4F52 for a raw container), bit 1 the format code (a JPEG file's EXIF block or a
// TIFF file). An Exif APP1 segment found by the walk is read as its block as well.
#include "foundation/BitmapEx.h"
#include "foundation/ExceptionEx.h"
#include "metadata/MetadataImage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// Small enough that a crafted frame size cannot make a run slow.
constexpr uint64_t kMaxPixels = uint64_t(1) << 22;

void ReadBlock(const uint8_t* data, uint64_t size, uint16_t magic, uint16_t format)
{
    TExifData record;
    AnalyseData(record, data, size, magic, QStringLiteral("fuzz"), format);
    for (const TExifPicture* picture : {record.SmallestPicture.get(), record.LargestPicture.get()}) {
        if (picture == nullptr) continue;
        TBitmapEx bitmap;
        picture->LoadToBitmap(bitmap, kMaxPixels);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t choice = data[0];
    const uint8_t* body = data + 1;
    const uint64_t length = size - 1;
    const uint16_t magic = (choice & 1) ? 0x4F52 : 42;

    TJpegMarkers markers;
    try {
        JpegMarkerWalk(markers, body, length, QStringLiteral("fuzz"), TFrameHeader::Read);
    } catch (const ExceptionEx&) {
    }
    ReadBlock(body, length, magic, (choice & 2) ? 2 : 5);

    if (markers.APP1 != nullptr) {
        // The block behind the marker, its length field and "Exif" 00 00, cut to the input.
        const auto at = static_cast<uint64_t>(markers.APP1 - body);
        const uint64_t segment = uint64_t(markers.APP1[2]) << 8 | markers.APP1[3];
        if (segment >= 8 && at + 10 <= length) {
            const uint64_t blockLength = std::min(segment - 8, length - (at + 10));
            ReadBlock(markers.APP1 + 10, blockLength, 42, 2);
        }
    }
    return 0;
}

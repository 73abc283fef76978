/*
 * Steps through a JPEG by offset, hopping from one marker to the next by each segment's length
 * field and noting in the record where the wanted segments begin. JpegMarkerWalk fills in the
 * stream and passes on to FindJpegMarkers, which needs data, size and name set beforehand. Need
 * turns a read past the end into the exception of RaiseExifOutOfData. The recorded pointers lead
 * into the caller's buffer and last only as long as it does.
 */
#include "metadata/JpegMarkers.h"

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"

#include <algorithm>

namespace {

constexpr QLatin1String kSourceUnit("MetadataImage");

constexpr uint16_t kSOS = 0xFFDA;
constexpr uint16_t kSOF0 = 0xFFC0;
constexpr uint16_t kSOF2 = 0xFFC2;
constexpr uint16_t kAPP1 = 0xFFE1;
// Bytes from the marker to the end of the component count of a frame header, and to the
// end of an APP1 segment's Exif identifier.
constexpr uint64_t kFrameHeaderBytes = 10;
constexpr uint64_t kExifIdBytes = 10;
constexpr int32_t kMaxSegments = 1002;

bool Inside(const TJpegMarkers& record, uint64_t offset, uint64_t count)
{
    // Comparing count with the bytes left, not offset + count with size, keeps a huge value from
    // wrapping round: at offset 10 of 12 bytes, 2 pass and 3 do not.
    return offset <= record.size && count <= record.size - offset;
}

// The walk counts in offsets: an offset past the end is a number, a pointer past it is not.
void Need(const TJpegMarkers& record, uint64_t offset, uint64_t count)
{
    if (!Inside(record, offset, count)) RaiseExifOutOfData(record.name);
}

// Checks nothing itself: the caller must have had both bytes passed by Need.
uint16_t Big16(const TJpegMarkers& record, uint64_t offset)
{
    return static_cast<uint16_t>(record.data[offset] << 8 | record.data[offset + 1]);
}

} // namespace

void RaiseExifOutOfData(const QString& name)
{
    throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("CheckOutOfData"), QStringLiteral("Exif Out of data!"),
                      llWarning, QStringLiteral("Filename=") + name, -1);
}

void CheckOutOfData(const TJpegMarkers& record, const uint8_t* address, uint64_t count)
{
    Need(record, static_cast<uint64_t>(address - record.data), count);
}

// Results of an earlier walk are not reset, and a non-null APP1 is never replaced, so each stream
// wants a fresh record.
int32_t JpegMarkerWalk(TJpegMarkers& record, const uint8_t* data, uint64_t size, const QString& name,
                       TFrameHeader frame)
{
    record.data = data;
    record.size = size;
    record.name = name;
    return FindJpegMarkers(record, frame);
}

int32_t FindJpegMarkers(TJpegMarkers& record, TFrameHeader frame)
{
    Need(record, 0, 2);
    if (Big16(record, 0) != 0xFFD8) return 1;
    uint64_t at = 2;
    Need(record, at, 2);
    uint16_t marker = Big16(record, at);
    for (int32_t segments = 0;;) {
        Need(record, at + 2, 2);
        const uint16_t length = Big16(record, at + 2);
        switch (marker) {
        case kSOF0:
        case kSOF2:
            // The whole header must be there, or the segment records nothing.
            if (frame == TFrameHeader::Read) {
                Need(record, at + 5, 2);
                Need(record, at + 7, 2);
                // Only a missing component count gets this far; it leaves size and pointer
                // unrecorded without raising here.
                if (!Inside(record, at, kFrameHeaderBytes)) break;
                record.height = Big16(record, at + 5);
                record.width = Big16(record, at + 7);
                record.precision = record.data[at + 4];
                record.components = record.data[at + 9];
            }
            (marker == kSOF0 ? record.SOF0 : record.SOF2) = record.data + at;
            break;
        case kAPP1:
            // Other data also travels in APP1 segments, XMP for one, so the identifier after the
            // length decides.
            if (record.APP1 == nullptr && Inside(record, at, kExifIdBytes) &&
                std::equal(record.data + at + 4, record.data + at + 10, "Exif\0\0"))
                record.APP1 = record.data + at;
            break;
        default: break;
        }
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // puts the next marker at 20. Even a length of 0 moves the walk on.
        at += uint64_t(length) + 2;
        Need(record, at, 2);
        if (++segments == kMaxSegments) return 1;
        marker = Big16(record, at);
        if (marker == kSOS) return 0;
    }
}

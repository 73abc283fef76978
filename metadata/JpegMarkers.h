#pragma once
// A walk over the marker segments of a JPEG stream in memory, from SOI to the first SOS:
// where the Exif APP1 segment and the SOF0 and SOF2 frame headers begin, and on request the
// frame's size and depth. The entropy-coded data is never looked at. Every read is checked
// against the stream's end; a read past it raises "Exif Out of data!" (ExceptionEx, Warning),
// which the walk leaves to its caller, keeping what it recorded before.
#include <QString>

#include <cstdint>

struct TJpegMarkers {
    const uint8_t* data = nullptr; // the SOI marker
    uint64_t size = 0;
    uint16_t width = 0;  // of the last SOF0 or SOF2 frame header read
    uint16_t height = 0;
    int32_t precision = 0;
    int32_t components = 0;
    QString name; // the file, for the failure's detail text
    const uint8_t* APP1 = nullptr; // first APP1 segment holding "Exif" 00 00
    const uint8_t* SOF0 = nullptr; // last baseline frame header met
    const uint8_t* SOF2 = nullptr; // last progressive frame header met
};

enum class TFrameHeader { Skip, Read };

// Sets data, size and name, then walks. 0: SOS reached; 1: no SOI at the start, or 1,002
// segments without SOS.
int32_t JpegMarkerWalk(TJpegMarkers& record, const uint8_t* data, uint64_t size, const QString& name,
                       TFrameHeader frame);
int32_t FindJpegMarkers(TJpegMarkers& record, TFrameHeader frame);
// Raises unless count bytes from address end inside the stream; address is not before data.
void CheckOutOfData(const TJpegMarkers& record, const uint8_t* address, uint64_t count);
// The one failure of a read past a block's end, shared with the directory reader.
[[noreturn]] void RaiseExifOutOfData(const QString& name);

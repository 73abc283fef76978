#pragma once
// Camera raw files that the program's own reader does not read (".cr3", ".crw", ".raw" and the
// like), through LibRaw. Callers reach it through IRawLibrary so that tests put a fake in its
// place; RawLibrary() is the process-wide one.
//
// Only the header and the embedded preview are read, never the sensor data. Every call opens
// the file afresh and holds nothing after it returns, so one object serves every thread.
#include <QString>

#include <cstdint>
#include <vector>

// What a raw file's header says, read without decoding the picture.
struct TRawHeader {
    uint32_t Width = 0;  // as stored, before the orientation turns it
    uint32_t Height = 0;
    uint32_t BitDepth = 0;   // bits per pixel of the developed picture: 24 or 48
    uint8_t Orientation = 1; // EXIF code: 1, 3, 6 or 8
};

enum class TRawPreviewKind { None, Jpeg, Bitmap };

// The largest preview the file embeds. Width and Height are what it declares (for a JPEG
// stream, its own frame header), known without decoding; Bytes is a JPEG stream, or for a
// bitmap rows of R,G,B (8 bits each) from the top down.
struct TRawPreview {
    TRawPreviewKind Kind = TRawPreviewKind::None;
    uint32_t Width = 0;
    uint32_t Height = 0;
    std::vector<uint8_t> Bytes;
};

class IRawLibrary {
public:
    virtual ~IRawLibrary() = default;
    // False when the file is no raw file the library knows, or cannot be read.
    virtual bool ReadHeader(const QString& path, TRawHeader& header) = 0;
    // withBytes false: only the kind and the declared size, so a caller can refuse a huge
    // preview before it decodes it. False when the file embeds no usable preview.
    virtual bool ReadPreview(const QString& path, TRawPreview& preview, bool withBytes) = 0;
};

// The LibRaw one, unless a test replaced it.
IRawLibrary& RawLibrary();
// Puts library in place of the process-wide one (nullptr: back to LibRaw). For tests; the
// caller keeps the object alive while it is in place.
void SetRawLibrary(IRawLibrary* library);

// LibRaw's orientation value (0, 3, 5, 6) as an EXIF orientation code.
uint8_t RawFlipToOrientation(int flip);

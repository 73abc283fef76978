#pragma once
// The program's bitmap with a cache of its scan-line layout, so that pixel loops address
// rows by arithmetic: row y (0 at the top) starts at firstScanLine - y * rowStride.
// The cache describes the buffer as it was when it was filled. Code that resizes,
// reformats or loads a bitmap through TBitmap calls UpdateScanLineInfo(true) before the
// bitmap reaches a pixel operation; the operations below keep their own bitmaps' caches.
// The pixel operations live with the other bitmap helpers, in foundation/LibGenBitmap.cpp,
// which is why the class sits here and not with the video code that uses it most.
// A source is always another bitmap than the one written.
#include "foundation/Bitmap.h"
#include "platform/Rect.h"

#include <cstddef>
#include <cstdint>

class TBitmapEx : public TBitmap {
public:
    uint8_t* firstScanLine = nullptr;
    int32_t rowStride = 0;
    int32_t bytesPerPixel = 0; // 8 bits: 1, 16: 2, 24: 3, 32: 4, any other format: 0

    TBitmapEx();

    // Fills the cache when it is empty or when forced; an empty bitmap gets an empty cache.
    void UpdateScanLineInfo(bool force);

    // Turns into this bitmap: clockwise, half, counter-clockwise. A source of another
    // format than 8, 16, 24 or 32 bits only sets bytesPerPixel to 0.
    void Rotate90From(TBitmapEx& source);
    void Rotate180From(TBitmapEx& source);
    void Rotate270From(TBitmapEx& source);
    // 90 or -270, 180 or -180, 270 or -90; any other angle does nothing.
    void RotateFrom(TBitmapEx& source, int32_t angle);

    // This bitmap becomes the source's rectangle (right and bottom inside it). Nothing
    // happens for a rectangle that leaves the source or is turned inside out, or for a
    // source of another format than 8, 24 or 32 bits.
    void CropFrom(TBitmapEx& source, const TRect& rect);

    // Mirrors the rows top to bottom in place.
    void FlipVertical();

    // Takes height rows of raw pixels from the top down (32 bits: R,G,B,A; 24 bits: R,G,B;
    // 8 bits: copied as they are), each row size / height bytes long. Other depths, and a
    // buffer too small for width x height pixels, leave an empty bitmap.
    void LoadFromRawBuffer(int32_t width, int32_t height, int32_t bits, const void* buffer, size_t size);

    // Loads a BMP picture held in memory; raises EBitmapError when it is none.
    void LoadFromBuffer(const void* buffer, size_t size);

    void LoadFromFile(const QString& path) override;
};

#pragma once
// The frame signature of a video: one 32-bit word for the coarse light distribution of a frame's
// content, after black bars are cut away, so that a video with and without bars or at another
// size gives the same or nearly the same words. A 16 x 16 grid of block sums goes through the
// 2-D DCT; each low-frequency coefficient is compared with the mean of its 4 x 4 neighbourhood.
#include "foundation/Dct2d.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

// One sampling window of a video: frame time (ms) -> frame signature.
using TFrameWindow = std::map<uint32_t, uint32_t>;

// Pixel indexes; right and bottom inclusive.
struct TContentBox {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// One frame's outcome; the caller zeroes it before each call.
struct TFrameResult {
    uint32_t signature = 0;
    int32_t status = 0; // 0 not decided, 1 signature computed, 2 frame rejected
    uint8_t flat = 0;   // the flat test ran and found the frame flat
};

// A frame image registered for hashing: the pixel rows of a BMP file image in stored order
// (bottom line first for a bottom-up image); only each pixel's first byte is read.
struct TFrameImage {
    const uint8_t* Rows = nullptr;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BytesPerPixel = 0;
    int32_t Stride = 0;
    const uint8_t* ContentOrigin = nullptr; // the trimmed content box's first pixel

    // From the file image's header; false when its rows do not lie within `size` bytes.
    bool Register(const uint8_t* image, size_t size);
    uint8_t At(int32_t row, int32_t col) const { return Rows[int64_t(row) * Stride + int64_t(col) * BytesPerPixel]; }
};

class TVideoHash : public TDct2D {
public:
    explicit TVideoHash(int32_t n);

    TContentBox FindContentBox(const TFrameImage& frame) const;
    bool IsFlatFrame(const TFrameImage& frame, const TContentBox& box) const;
    void ComputeFrameHash(TFrameImage& frame, uint8_t flags, TFrameResult& result);
    uint32_t SignatureFromBlocks();

    TMatrix2D<uint8_t> BitMatrix;
    TMatrix2D<int32_t> BlockSums;
};

// A signature worth keeping: not the degenerate 0xFEFEFEFE, and 2 to 30 bits set.
bool IsUsableFrameSignature(uint32_t signature);

// The frame-hashing state a codec object keeps for the video it decodes.
class TFrameHashing {
public:
    TFrameHashing() { CreateVideoHash(); }
    // The calculator lives as long as its owner: a 16 x 16 DCT and its work matrices.
    void CreateVideoHash() { Calculator = std::make_unique<TVideoHash>(16); }

    // Starts a video whose signatures go to windows[0] and windows[1].
    void BeginFrameHashing(TFrameWindow* windows, uint32_t duration);
    // Hashes a frame image and keeps (time -> signature) in the window's map when the frame is
    // usable. True only when the map already held that time (nothing inserted).
    bool AddFrameHash(const uint8_t* image, size_t size, uint32_t time, int32_t window, uint8_t flags,
                      TFrameResult& result);

    std::unique_ptr<TVideoHash> Calculator;
    TFrameWindow* Windows = nullptr;
    uint32_t Duration = 0;
    TFrameImage Frame;
    uint32_t ClearedWord = 0;
};

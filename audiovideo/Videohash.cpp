/*
 * Turns a bitmap frame into a 32-bit signature and files it under its time in one of two sampling
 * windows. AddFrameHash runs the chain: TFrameImage checks the header and points at the pixel
 * rows, TVideoHash finds the picture inside dark borders, sums it into a grid of blocks,
 * transforms the grid and draws one bit from each of 32 coefficients. Signatures with too few or
 * too many set bits are refused. BeginFrameHashing must supply the windows first, or nothing is
 * stored. The pixels are not copied, so the image has to stay alive until the call returns.
 */
#include "audiovideo/Videohash.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// Assembles the little-endian value byte by byte, so neither alignment nor the machine's byte
// order matters.
uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Coefficient [u][v] of each signature bit, bit 0 first.
constexpr uint8_t kBitCoefficients[32][2] = {
    {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}, {2, 2}, {2, 3},
    {3, 0}, {3, 1}, {3, 2}, {3, 3}, {0, 4}, {1, 4}, {4, 0}, {4, 1}, {0, 5}, {1, 5}, {5, 0},
    {5, 1}, {2, 4}, {4, 2}, {2, 5}, {5, 2}, {4, 3}, {3, 4}, {5, 3}, {3, 5}, {4, 4}};

} // namespace

bool TFrameImage::Register(const uint8_t* image, size_t size)
{
    // Cleared first so that a refused image leaves no pointer to the previous frame's pixels.
    Rows = nullptr;
    if (!image || size < 54) return false;
    const uint32_t offset = ReadU32(image + 10);
    const uint32_t width = ReadU32(image + 18);
    // Read as unsigned, a negative height, which bitmaps use for rows stored top down, exceeds
    // 0x7FFFFFFF and is refused below.
    const uint32_t height = ReadU32(image + 22);
    const uint32_t bits = uint32_t(image[28]) | uint32_t(image[29]) << 8;
    const uint32_t imageSize = ReadU32(image + 34);
    // A header that does not describe rows within the image would send the probes astray.
    if (height == 0 || height > 0x7FFFFFFF || width > 0x7FFFFFFF || bits < 8) return false;
    // Dividing the image size by the height includes the row padding: 10 pixels of 3 bytes fill 30
    // bytes, but 4 rows in 128 bytes give a stride of 32.
    const uint64_t stride = imageSize / height;
    if (uint64_t(width) * (bits / 8) > stride || offset > size || stride * height > size - offset) return false;
    Width = int32_t(width);
    Height = int32_t(height);
    BytesPerPixel = int32_t(bits / 8);
    Stride = int32_t(stride);
    Rows = image + offset;
    return true;
}

TVideoHash::TVideoHash(int32_t n) : BitMatrix(n, n), BlockSums(n, n) { Init(n); }

// Probes two rows and two columns, at one and two thirds, for the first and last non-zero pixel.
// The box starts inverted and each probe can only widen it, so an entirely dark frame yields a
// negative width and height, which ComputeFrameHash rejects. Right and bottom are inclusive.
TContentBox TVideoHash::FindContentBox(const TFrameImage& f) const
{
    const int32_t w = f.Width, h = f.Height;
    const int32_t probeRows[2] = {h / 3, 2 * (h / 3)};
    const int32_t probeCols[2] = {w / 3, 2 * (w / 3)};
    TContentBox box;
    box.left = w == 0 ? 0 : w;
    box.top = h == 0 ? 0 : h;
    box.right = 0;
    box.bottom = 0;
    for (const int32_t r : probeRows) {
        if (r >= h) continue;
        int32_t first = w, last = -1;
        for (int32_t c = 0; c < w; ++c)
            if (f.At(r, c)) {
                first = c;
                break;
            }
        for (int32_t c = w - 1; c >= 0; --c)
            if (f.At(r, c)) {
                last = c;
                break;
            }
        if (w) box.left = std::min(box.left, first);
        box.right = std::max(box.right, last);
    }
    for (const int32_t c : probeCols) {
        if (c >= w) continue;
        int32_t first = h, last = -1;
        for (int32_t r = 0; r < h; ++r)
            if (f.At(r, c)) {
                first = r;
                break;
            }
        for (int32_t r = h - 1; r >= 0; --r)
            if (f.At(r, c)) {
                last = r;
                break;
            }
        if (h) box.top = std::min(box.top, first);
        box.bottom = std::max(box.bottom, last);
    }
    return box;
}

bool TVideoHash::IsFlatFrame(const TFrameImage& f, const TContentBox& box) const
{
    const int32_t hh = box.bottom - box.top, ww = box.right - box.left;
    if (hh < 3) return true;
    const int32_t n = ww / 20;
    // Too narrow to sample: not flat.
    if (n <= 0) return false;
    uint64_t acc = 0;
    int calm = 0;
    // Samples every 20th pixel of three rows at the quarters of the box. A row is calm when its
    // figure of squared deviations stays below 400, and two calm rows make the frame flat.
    for (int32_t k = 1; k <= 3; ++k) {
        const int32_t row = box.top + k * (hh / 4);
        int64_t sum = 0;
        for (int32_t i = 0; 20 * i < ww; ++i) sum += f.At(row, box.left + 20 * i);
        const int64_t mean = sum / n;
        for (int32_t i = 0; 20 * i < ww; ++i) {
            const int64_t d = int64_t(f.At(row, box.left + 20 * i)) - mean;
            acc += uint64_t(d * d);
        }
        acc /= uint64_t(n);
        if (acc < 400) ++calm;
    }
    return calm >= 2;
}

void TVideoHash::ComputeFrameHash(TFrameImage& f, uint8_t flags, TFrameResult& result)
{
    TContentBox box = FindContentBox(f);
    const int32_t w = box.right - box.left, h = box.bottom - box.top;
    // Rejects a picture smaller than a quarter of the frame in either direction, including the
    // inverted box of a dark frame.
    if (w < f.Width / 4 || h < f.Height / 4) {
        result.status = 2;
        return;
    }
    // Cuts an eighth off each side, so the edges do not affect the signature. A full 640-pixel row
    // gives w = 639 and dx = 79, leaving columns 79 to 560.
    const int32_t dx = w / 8, dy = h / 8;
    box.left += dx;
    box.right -= dx;
    box.top += dy;
    box.bottom -= dy;
    const int32_t tw = box.right - box.left, th = box.bottom - box.top;
    if (tw <= 0 || th <= 0) {
        result.status = 2;
        return;
    }
    f.ContentOrigin = f.Rows + int64_t(box.top) * f.Stride + int64_t(box.left) * f.BytesPerPixel;
    // Only ever sets the mark, so the caller must clear it beforehand. A flat frame still gets its
    // signature.
    if ((flags & 1) && IsFlatFrame(f, box)) result.flat = 1;

    const int32_t n = Size();
    const double bw = double(tw + 1) / n, bh = double(th + 1) / n;
    for (int32_t m = 0; m < n; ++m) {
        // The end is computed from the rounded start, so all blocks have the same size and their
        // sums compare directly. For 100 pixels in 16 blocks, block 3 covers 18 to 23 and block 4
        // starts at 25; pixel 24 is left out.
        const int32_t r0 = int32_t(std::floor(m * bh)), r1 = int32_t(std::floor(r0 + bh));
        for (int32_t t = 0; t < n; ++t) {
            const int32_t c0 = int32_t(std::floor(t * bw)), c1 = int32_t(std::floor(c0 + bw));
            int32_t sum = 0;
            for (int32_t r = r0; r < r1; ++r) {
                const uint8_t* p = f.ContentOrigin + int64_t(r) * f.Stride + int64_t(c0) * f.BytesPerPixel;
                for (int32_t c = c0; c < c1; ++c, p += f.BytesPerPixel) sum += *p;
            }
            BlockSums[m][t] = sum;
        }
    }
    result.signature = SignatureFromBlocks();
    result.status = 1;
}

uint32_t TVideoHash::SignatureFromBlocks()
{
    TransformFast(BlockSums);
    const int32_t n = Size();
    // Set aside so that its size does not shift the mean of the first 4x4 block; no signature bit
    // reads it.
    const float dc = Output[0][0];
    Output[0][0] = 0.0f;
    // Each 4x4 block is compared with its own mean, so large coefficients in one block do not
    // drown those of another. Size() must be a multiple of 4 and at least 8, since the bits read
    // indices up to 5.
    for (int32_t bu = 0; bu < n; bu += 4)
        for (int32_t bv = 0; bv < n; bv += 4) {
            double sum = 0.0;
            for (int32_t u = bu; u < bu + 4; ++u)
                for (int32_t v = bv; v < bv + 4; ++v) sum += Output[u][v];
            const double mean = sum * 0.0625;
            for (int32_t u = bu; u < bu + 4; ++u)
                for (int32_t v = bv; v < bv + 4; ++v) BitMatrix[u][v] = double(Output[u][v]) > mean ? 1 : 0;
        }
    Output[0][0] = dc;
    uint32_t signature = 0;
    for (int32_t bit = 0; bit < 32; ++bit)
        if (BitMatrix[kBitCoefficients[bit][0]][kBitCoefficients[bit][1]]) signature |= 1u << bit;
    return signature;
}

bool IsUsableFrameSignature(uint32_t signature)
{
    const int bits = std::popcount(signature);
    // 0xFEFEFEFE has 28 set bits and would pass the count, so it is excluded by value.
    return signature != 0xFEFEFEFEu && bits >= 2 && bits <= 30;
}

void TFrameHashing::BeginFrameHashing(TFrameWindow* windows, uint32_t duration)
{
    Windows = windows;
    Duration = duration;
    ClearedWord = 0;
}

bool TFrameHashing::AddFrameHash(const uint8_t* image, size_t size, uint32_t time, int32_t window, uint8_t flags,
                                 TFrameResult& result)
{
    if (!Frame.Register(image, size)) {
        result.status = 2;
        return false;
    }
    Calculator->ComputeFrameHash(Frame, flags, result);
    if (!IsUsableFrameSignature(result.signature)) {
        result.status = 2;
        return false;
    }
    // Without windows the frame is still hashed into result, but not stored.
    if (result.status == 2 || !Windows) return false;
    // True means the window already held this time, and its first signature is kept. False covers
    // both success and failure, so callers must read result.status to tell them apart.
    return !Windows[window == 0 ? 0 : 1].emplace(time, result.signature).second;
}

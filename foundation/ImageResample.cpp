/*
 * Reduces a picture to a 24 by 24 grid of grey sums and a histogram of the cells' mean grey.
 * SetPixels describes the pixels; after it, either ResampleToGrid reads the whole picture at once
 * or, for large pictures, TGridRows takes the rows as they arrive and keeps only one band of cells
 * in memory. Both use the same steps and samplers, write to the owner's grid, count into the
 * buffer's histogram and turn the grid last. The Flatten functions blend alpha into the pixels and
 * belong before sampling, since the samplers ignore the alpha byte.
 */
#include "foundation/ImageResample.h"

#include <cmath>
#include <utility>

namespace {

constexpr int32_t kGridSize = 24;
constexpr int32_t kStepFrom = 1104;    // sides from here on are read every (side / 1080)-th pixel
constexpr int32_t kStepDivisor = 1080;
constexpr int32_t kSteppedFrom = 1000; // both sides at least this: stepped sampling

template <int Bpp>
inline double Grey(const uint8_t* p)
{
    if constexpr (Bpp == 1)
        return p[0];
    else
        return 0.3 * p[2] + 0.6 * p[1] + 0.1 * p[0];
}

// A colour pixel's grey level divided by 3 and truncated, 0 to 85: what an RGB pixel with
// alpha is blended from.
inline uint8_t ThirdGrey(const uint8_t* p)
{
    return static_cast<uint8_t>(Grey<3>(p) / 3.0);
}

inline const uint8_t* RowAt(const TImageBuffer& b, int32_t y)
{
    return b.FirstRow + static_cast<std::ptrdiff_t>(y) * b.Stride;
}

inline void CountMean(TImageBuffer& b, double mean)
{
    // A mean past 255 (possible when stepped weights exceed the nominal area) is not counted.
    if (mean >= 0.0 && mean < 256.0) ++b.Histogram[static_cast<size_t>(mean) / 4];
}

// Sums a cell whose x1 and y1 are exclusive. The division rounded up gives the number of samples
// the loops take: from 0 to 166 in steps of 3 it is ceil(55.33) = 56, the last at 165. An empty
// cell has no samples and is left out of the histogram.
template <int Bpp>
uint32_t SampleCellStep(TImageBuffer& b, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    const auto nX = static_cast<uint32_t>(std::ceil(static_cast<float>(x1 - x0) / static_cast<float>(b.StepX)));
    const auto nY = static_cast<uint32_t>(std::ceil(static_cast<float>(y1 - y0) / static_cast<float>(b.StepY)));
    uint32_t sum = 0;
    for (int32_t y = y0; y < y1; y += b.StepY) {
        const uint8_t* row = RowAt(b, y);
        for (int32_t x = x0; x < x1; x += b.StepX) {
            const uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * Bpp;
            if constexpr (Bpp == 1)
                sum += p[0];
            else
                sum = static_cast<uint32_t>(sum + Grey<Bpp>(p)); // each sample less its fraction
        }
    }
    // Colour means are a third of the grey level: the histogram's colour bins stop at 21.
    const uint32_t samples = nX * nY * (Bpp == 1 ? 1u : 3u);
    if (samples != 0) CountMean(b, sum / samples);
    return sum;
}

// Sums a cell with fractional edges, both ends included, weighting the outer pixels by the part
// that lies inside. For a width of 100, cw is 4.1667 and the second cell runs from 4.1667 to
// 7.3333: columns 4 to 8 weigh 0.8333, 1, 1, 1 and 0.3333, together cw again.
template <int Bpp>
int32_t SampleCellArea(TImageBuffer& b, float x0, float y0, float x1, float y1, float cw, float ch)
{
    const auto ix0 = static_cast<int32_t>(x0);
    const auto iy0 = static_cast<int32_t>(y0);
    const auto ix1 = static_cast<int32_t>(std::ceil(x1));
    const auto iy1 = static_cast<int32_t>(std::ceil(y1));
    const double wx0 = 1.0 - (static_cast<double>(x0) - ix0);
    const double wy0 = 1.0 - (static_cast<double>(y0) - iy0);
    const double fx1 = static_cast<double>(x1) - std::trunc(x1);
    const double fy1 = static_cast<double>(y1) - std::trunc(y1);
    const double wx1 = fx1 == 0.0 ? 1.0 : fx1;
    const double wy1 = fy1 == 0.0 ? 1.0 : fy1;
    const int32_t lastD = ix1 - ix0;

    double total = 0.0;
    for (int32_t y = iy0; y <= iy1; y += b.StepY) {
        const uint8_t* p = RowAt(b, y) + static_cast<std::ptrdiff_t>(ix0) * Bpp;
        double rowSum = 0.0;
        for (int32_t d = 0; d <= lastD; d += b.StepX) {
            double sample;
            if constexpr (Bpp == 1)
                sample = p[static_cast<std::ptrdiff_t>(d)];
            else
                sample = static_cast<float>(Grey<Bpp>(p + static_cast<std::ptrdiff_t>(d) * Bpp));
            const double w = d == 0 ? wx0 : (d == lastD ? wx1 : 1.0);
            rowSum += w * sample;
        }
        const double wy = y == iy0 ? wy0 : (y == iy1 ? wy1 : 1.0);
        total += rowSum * wy;
    }
    const double area = static_cast<double>(cw) * ch / (static_cast<double>(b.StepX) * b.StepY) * (Bpp == 1 ? 1 : 3);
    CountMean(b, total / area);
    return static_cast<int32_t>(total);
}

// Blends a grey value over mid grey 128. Alpha 0 gives 128 whatever the value, and alpha 255 gives
// the value itself; value 100 at alpha 128 gives 63.75 + 50, cut to 113. The value's share is
// divided in integers, so it is truncated before the sum is.
constexpr TAlphaBlendTable MakeAlphaBlendTable()
{
    TAlphaBlendTable t{};
    for (int a = 0; a < 256; ++a)
        for (int v = 0; v < 256; ++v)
            t[a][v] = static_cast<uint8_t>((255 - a) * 128.0 / 255.0 + (v * a / 255));
    return t;
}

} // namespace

constexpr TAlphaBlendTable AlphaBlendTable = MakeAlphaBlendTable();
std::mutex ImageInfoLock;

uint32_t SampleCellStep32(TImageBuffer& b, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return SampleCellStep<4>(b, x0, y0, x1, y1);
}
uint32_t SampleCellStep24(TImageBuffer& b, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return SampleCellStep<3>(b, x0, y0, x1, y1);
}
uint32_t SampleCellStep8(TImageBuffer& b, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return SampleCellStep<1>(b, x0, y0, x1, y1);
}
int32_t SampleCellArea32(TImageBuffer& b, float x0, float y0, float x1, float y1, float cw, float ch)
{
    return SampleCellArea<4>(b, x0, y0, x1, y1, cw, ch);
}
int32_t SampleCellArea24(TImageBuffer& b, float x0, float y0, float x1, float y1, float cw, float ch)
{
    return SampleCellArea<3>(b, x0, y0, x1, y1, cw, ch);
}
int32_t SampleCellArea8(TImageBuffer& b, float x0, float y0, float x1, float y1, float cw, float ch)
{
    return SampleCellArea<1>(b, x0, y0, x1, y1, cw, ch);
}

// Returns true when the depth is refused, and then leaves the buffer as it was. The pixels are not
// copied: only the pointer is kept, so they must stay valid until sampling is done.
bool TImageBuffer::SetPixels(const uint8_t* firstRow, int32_t stride, int32_t bits, int32_t width, int32_t height,
                             int32_t orientation, const TDeclaredPicture* info)
{
    if (bits != 8 && bits != 24 && bits != 32) return true;
    FirstRow = firstRow;
    Stride = stride;
    BitsPerPixel = bits;
    BytesPerPixel = bits / 8;
    Width = width;
    Height = height;
    Histogram.fill(0);
    if (info) {
        SourceWidth = static_cast<int32_t>(info->Width);
        SourceHeight = static_cast<int32_t>(info->Height);
        SourceBitDepth = static_cast<int32_t>(info->BitDepth);
        Orientation = info->Rotation;
    } else {
        SourceWidth = width;
        SourceHeight = height;
        SourceBitDepth = bits;
        Orientation = orientation;
    }
    return false;
}

namespace {

// The steps, the cells' size and the samplers for the buffer's picture.
void PrepareSampling(TImageBuffer& b, float& cw, float& ch)
{
    b.StepX = b.Width >= kStepFrom ? b.Width / kStepDivisor : 1;
    b.StepY = b.Height >= kStepFrom ? b.Height / kStepDivisor : 1;
    cw = static_cast<float>(b.Width) / static_cast<float>(kGridSize);
    ch = static_cast<float>(b.Height) / static_cast<float>(kGridSize);
    switch (b.BytesPerPixel) {
    case 4: b.StepSampler = SampleCellStep32; b.AreaSampler = SampleCellArea32; break;
    case 3: b.StepSampler = SampleCellStep24; b.AreaSampler = SampleCellArea24; break;
    default: b.StepSampler = SampleCellStep8; b.AreaSampler = SampleCellArea8; break;
    }
}

// The stepped cells' edges: xs across, ys from the bottom row up.
void StepEdges(float cw, float ch, std::array<int32_t, kGridSize + 1>& xs, std::array<int32_t, kGridSize + 1>& ys)
{
    // One edge more than there are cells, as neighbours share an edge and so tile without gap or
    // overlap. A height of 1000 gives 0, 41, 83, 125 and so on, so the cells are 41 or 42 rows
    // high.
    for (int32_t i = 0; i <= kGridSize; ++i) {
        // A float times a small integer is exact in double: no double rounding here.
        xs[static_cast<size_t>(i)] = static_cast<int32_t>(static_cast<double>(cw) * i);
        ys[static_cast<size_t>(i)] = static_cast<int32_t>(static_cast<double>(ch) * i);
    }
}

void TurnGrid(TMatrix2D<int32_t>& grid, int32_t degrees)
{
    switch (degrees) {
    case 90: RotateMatrix90(grid); break;
    case 180: RotateMatrix180(grid); break;
    case 270: RotateMatrix270(grid); break;
    default: break;
    }
}

} // namespace

void ResampleToGrid(TImageBuffer& b, int32_t degrees)
{
    float cw = 0, ch = 0;
    PrepareSampling(b, cw, ch);
    TMatrix2D<int32_t>& grid = b.Owner->Grid;

    if (b.Width >= kSteppedFrom && b.Height >= kSteppedFrom) {
        std::array<int32_t, kGridSize + 1> xs{};
        std::array<int32_t, kGridSize + 1> ys{};
        StepEdges(cw, ch, xs, ys);
        for (int32_t r = 0; r < kGridSize; ++r)
            for (int32_t c = 0; c < kGridSize; ++c)
                grid[r][c] = static_cast<int32_t>(b.StepSampler(b, xs[static_cast<size_t>(c)], ys[static_cast<size_t>(r)],
                                                                xs[static_cast<size_t>(c) + 1], ys[static_cast<size_t>(r) + 1]));
    } else {
        for (int32_t r = 0; r < kGridSize; ++r) {
            const auto y0 = static_cast<float>(static_cast<double>(ch) * r);
            // The area sampler reads its last row too, hence the minus 1; the last cell is pinned
            // to the final row so that float rounding cannot carry the read past the picture.
            const float y1 = r == kGridSize - 1 ? static_cast<float>(b.Height - 1)
                                                : static_cast<float>(static_cast<double>(ch) * (r + 1) - 1.0);
            for (int32_t c = 0; c < kGridSize; ++c) {
                const auto x0 = static_cast<float>(static_cast<double>(cw) * c);
                const float x1 = c == kGridSize - 1 ? static_cast<float>(b.Width - 1)
                                                    : static_cast<float>(static_cast<double>(cw) * (c + 1) - 1.0);
                grid[r][c] = b.AreaSampler(b, x0, y0, x1, y1, cw, ch);
            }
        }
    }

    TurnGrid(grid, degrees);
}

bool TGridRows::Fits(int32_t width, int32_t height) { return width >= kSteppedFrom && height >= kSteppedFrom; }

TGridRows::TGridRows(TImageBuffer& buffer) : mBuffer(buffer)
{
    float cw = 0, ch = 0;
    PrepareSampling(mBuffer, cw, ch);
    StepEdges(cw, ch, mXs, mYs);
    mRowBytes = mBuffer.Width * mBuffer.BytesPerPixel;
    // Truncated edges make bands differ by at most one row, and the first is among the shortest.
    // For a height of 3000 the step is 2 and a band has 125 rows: 126 are allowed for, 63 of them
    // kept, and one spare makes 64.
    const int32_t tallest = mYs[1] - mYs[0] + 1;
    const int32_t held = (tallest + mBuffer.StepY - 1) / mBuffer.StepY + 1;
    mHeld.resize(static_cast<size_t>(held) * static_cast<size_t>(mRowBytes));
    mSkipped.resize(static_cast<size_t>(mRowBytes));
}

// Gives the place to store picture row top, counted from the top; rows must come in order and each
// be filled before the next call. With a height of 3000, row 0 is y 2999 in band 23, which starts
// at 2875: offset 124 goes to slot 62, while row 1 at offset 123 is off the step and goes to the
// scratch row.
uint8_t* TGridRows::Row(int32_t top)
{
    // The buffer counts rows from the bottom; the band sampled once its bottom row is in.
    const int32_t y = mBuffer.Height - 1 - top;
    int32_t band = kGridSize - 1;
    while (band >= 0 && y < mYs[static_cast<size_t>(band)]) --band;
    // Must come before a pointer is handed out: the new band reuses the same storage and would
    // overwrite rows not yet summed.
    if (band != mBand && mBand >= 0) SampleBand(mBand);
    mBand = band;
    if (band < 0 || y >= mYs[static_cast<size_t>(band) + 1]) return mSkipped.data();
    const int32_t offset = y - mYs[static_cast<size_t>(band)];
    if (offset % mBuffer.StepY != 0) return mSkipped.data();
    const size_t at = static_cast<size_t>(offset / mBuffer.StepY) * static_cast<size_t>(mRowBytes);
    if (at + static_cast<size_t>(mRowBytes) > mHeld.size()) mHeld.resize(at + static_cast<size_t>(mRowBytes));
    return mHeld.data() + at;
}

void TGridRows::SampleBand(int32_t band)
{
    // The held rows are the band's sampled rows in the buffer's order, one after the other: read
    // every row of them, the cells' own sums in the very order ResampleToGrid takes them.
    const int32_t step = mBuffer.StepY;
    const int32_t rows = mYs[static_cast<size_t>(band) + 1] - mYs[static_cast<size_t>(band)];
    // A copy, so the step of 1 and the packed stride apply here alone; the skipped rows were never
    // held. It carries the histogram so far, which is why the last line can copy the whole
    // histogram back without losing earlier bands.
    TImageBuffer view = mBuffer;
    view.FirstRow = mHeld.data();
    view.Stride = mRowBytes;
    view.StepY = 1;
    const int32_t held = (rows + step - 1) / step;
    for (int32_t c = 0; c < kGridSize; ++c) {
        const auto cell = view.StepSampler(view, mXs[static_cast<size_t>(c)], 0, mXs[static_cast<size_t>(c) + 1], held);
        mBuffer.Owner->Grid[band][c] = static_cast<int32_t>(cell);
    }
    mBuffer.Histogram = view.Histogram;
}

// Call once, after the last row: the final band has no following row to trigger its sampling, and
// each call turns the grid again.
void TGridRows::Finish(int32_t degrees)
{
    if (mBand >= 0) SampleBand(mBand);
    mBand = -1;
    TurnGrid(mBuffer.Owner->Grid, degrees);
}

// Quarter turn clockwise with row 0 drawn on top: 1 2 / 3 4 becomes 3 1 / 4 2. The matrix must be
// square; with an odd size the middle cell stays.
void RotateMatrix90(TMatrix2D<int32_t>& m)
{
    const int32_t n = m.Rows();
    // Four cells at a time move round their ring.
    for (int32_t r = 0; r < n / 2; ++r)
        for (int32_t c = r; c < n - 1 - r; ++c) {
            const int32_t t = m[r][c];
            m[r][c] = m[n - 1 - c][r];
            m[n - 1 - c][r] = m[n - 1 - r][n - 1 - c];
            m[n - 1 - r][n - 1 - c] = m[c][n - 1 - r];
            m[c][n - 1 - r] = t;
        }
}

void RotateMatrix180(TMatrix2D<int32_t>& m)
{
    const int32_t n = m.Rows();
    if (n < 2) return;
    // Reversing the cells in storage order is the half turn.
    int32_t* first = m[0];
    int32_t* last = first + static_cast<size_t>(n) * static_cast<size_t>(n);
    while (first < --last) std::swap(*first++, *last);
}

void RotateMatrix270(TMatrix2D<int32_t>& m)
{
    const int32_t n = m.Rows();
    for (int32_t r = 0; r < n / 2; ++r)
        for (int32_t c = r; c < n - 1 - r; ++c) {
            const int32_t t = m[r][c];
            m[r][c] = m[c][n - 1 - r];
            m[c][n - 1 - r] = m[n - 1 - r][n - 1 - c];
            m[n - 1 - r][n - 1 - c] = m[n - 1 - c][r];
            m[n - 1 - c][r] = t;
        }
}

void FlattenPngAlphaGray(uint8_t* grey, std::ptrdiff_t greyStride, const uint8_t* alpha,
                         std::ptrdiff_t alphaStride, int32_t width, int32_t height)
{
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* g = grey + y * greyStride;
        const uint8_t* a = alpha + y * alphaStride;
        for (int32_t x = 0; x < width; ++x) g[x] = AlphaBlendTable[a[x]][g[x]];
    }
}

void FlattenPngAlphaRgb(uint8_t* bgr, std::ptrdiff_t bgrStride, const uint8_t* alpha,
                        std::ptrdiff_t alphaStride, int32_t width, int32_t height)
{
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = bgr + y * bgrStride;
        const uint8_t* a = alpha + y * alphaStride;
        // A pixel of blue 10, green 100, red 200 has grey 121, a third of it is 40, and at alpha
        // 128 all three bytes become 83. The right side is computed before the first byte is
        // written, so the pixel can be overwritten in place.
        for (int32_t x = 0; x < width; ++x, p += 3) p[0] = p[1] = p[2] = AlphaBlendTable[a[x]][ThirdGrey(p)];
    }
}

// Returns the depth to sample with: 32 when the picture stays in place, 8 when the result is in
// grey, packed with width bytes a row. An opaque picture is not changed at all.
int32_t FlattenAlphaBgra(uint8_t* first, std::ptrdiff_t stride, int32_t width, int32_t height,
                         std::vector<uint8_t>& grey)
{
    bool opaque = true;
    bool greyOnly = true;
    bool shown = false;
    // Stops once neither shortcut is possible. shown may then be incomplete, but it is used only
    // while greyOnly holds, and in that case every row has been seen.
    for (int32_t y = 0; y < height && (opaque || greyOnly); ++y) {
        const uint8_t* p = first + y * stride;
        for (int32_t x = 0; x < width; ++x, p += 4) {
            opaque = opaque && p[3] == 255;
            shown = shown || p[3] != 0;
            // What a transparent pixel holds is not shown: encoders keep or drop it at will.
            greyOnly = greyOnly && (p[3] == 0 || (p[0] == p[1] && p[1] == p[2]));
        }
    }
    if (opaque) return 32;
    if (greyOnly && shown) {
        grey.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* p = first + y * stride;
            uint8_t* g = grey.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
            for (int32_t x = 0; x < width; ++x, p += 4) g[x] = AlphaBlendTable[p[3]][p[0]];
        }
        return 8;
    }
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = first + y * stride;
        for (int32_t x = 0; x < width; ++x, p += 4) p[0] = p[1] = p[2] = AlphaBlendTable[p[3]][ThirdGrey(p)];
    }
    return 32;
}

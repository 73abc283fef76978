#pragma once
// Reduces a decoded picture to the 24 x 24 grid of grey sums of the image signature, counts a
// 64-bin histogram of the cells' mean grey levels, and turns the grid to the picture's
// orientation.
//
// Row order: the decoders hand the picture's bottom row as the buffer's first row, so grid
// row 0 is the band of the picture's bottom rows; the turns rely on that (a picture and its
// turned copy give turned grids). Pixels are B,G,R(,A) or one grey byte.
//
// One buffer and one signature calculator per image worker: nothing here takes a lock. The
// blend table and the picture-object lock are set up during static initialisation, before any
// worker exists, and the table is only read afterwards.
#include "foundation/Dct2d.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct TImageBuffer;

// What the resampling fills: the image signature calculator (image/Imagehash.h) is one.
struct TResampleGrid {
    TMatrix2D<int32_t> Grid; // row 0 is the band of the picture's bottom rows
};

// The picture as its file declares it: the leading fields of the media-properties record
// (metadata/MediaInfo.h), which SetPixels reads without knowing the rest of that record.
struct TDeclaredPicture {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t BitDepth = 0;
    int32_t Rotation = 0x7FFF; // degrees (0, 90, 180, 270) from the orientation code; 0x7FFF unknown
};

using TStepSampler = uint32_t (*)(TImageBuffer& buffer, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
using TAreaSampler = int32_t (*)(TImageBuffer& buffer, float x0, float y0, float x1, float y1, float cw, float ch);

struct TImageBuffer {
    TResampleGrid* Owner = nullptr;   // receives the cells in its grid
    const uint8_t* FirstRow = nullptr; // the picture's bottom row; not owned
    int32_t Stride = 0;               // bytes from one buffer row to the next
    std::array<int32_t, 64> Histogram{};
    int32_t BitsPerPixel = 0;
    int32_t BytesPerPixel = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    // The picture as its file declares it (a thumbnail is smaller than the picture).
    int32_t SourceWidth = 0;
    int32_t SourceHeight = 0;
    int32_t Orientation = 0;
    int32_t SourceBitDepth = 0;
    int32_t StepX = 1;
    int32_t StepY = 1;
    TStepSampler StepSampler = nullptr;
    TAreaSampler AreaSampler = nullptr;

    // Starts a picture. Returns true (refused, buffer unchanged) unless bits is 8, 24 or 32.
    // The declared size, depth and orientation come from info when given.
    bool SetPixels(const uint8_t* firstRow, int32_t stride, int32_t bits, int32_t width, int32_t height,
                   int32_t orientation, const TDeclaredPicture* info);
};

// Fills the owner's grid and the histogram, then turns the grid by 90, 180 or 270 degrees
// (any other value leaves it). Needs at least 24 pixels in each direction.
void ResampleToGrid(TImageBuffer& buffer, int32_t degrees);

// ResampleToGrid fed the picture's rows one at a time, top row first, for a picture it reads
// stepped (both sides at least 1000 pixels): only the rows one band of the grid samples are
// held, never the picture, and the grid and histogram come out bit for bit the same.
class TGridRows {
public:
    // Both sides long enough for stepped reading.
    static bool Fits(int32_t width, int32_t height);
    // After buffer.SetPixels (its rows not read: none yet) with the picture's depth and size.
    explicit TGridRows(TImageBuffer& buffer);
    // Where row y (0 the top) is to be written: BytesPerPixel x Width bytes.
    uint8_t* Row(int32_t y);
    // After the last row: the grid turned by `degrees`, as ResampleToGrid turns it.
    void Finish(int32_t degrees);

private:
    void SampleBand(int32_t band);

    TImageBuffer& mBuffer;
    std::array<int32_t, 25> mXs{};
    std::array<int32_t, 25> mYs{};
    int32_t mRowBytes = 0;
    int32_t mBand = -1;                     // the band the held rows belong to
    std::vector<uint8_t> mHeld;             // its sampled rows, bottom first
    std::vector<uint8_t> mSkipped;          // a row no band samples
};

// In place, as the matrix is stored: new[r][c] = old[n-1-c][r]. With row 0 at the picture's
// bottom this turns the picture a quarter turn anticlockwise.
void RotateMatrix90(TMatrix2D<int32_t>& m);
// new[r][c] = old[n-1-r][n-1-c].
void RotateMatrix180(TMatrix2D<int32_t>& m);
// new[r][c] = old[c][n-1-r]: the picture a quarter turn clockwise.
void RotateMatrix270(TMatrix2D<int32_t>& m);

// Cell [x0, x1) x [y0, y1) read every step-th column and row; the grey sum.
uint32_t SampleCellStep32(TImageBuffer& buffer, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
uint32_t SampleCellStep24(TImageBuffer& buffer, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
uint32_t SampleCellStep8(TImageBuffer& buffer, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Cell [x0, x1] x [y0, y1] with partly covered edge pixels weighted by their covered part.
int32_t SampleCellArea32(TImageBuffer& buffer, float x0, float y0, float x1, float y1, float cw, float ch);
int32_t SampleCellArea24(TImageBuffer& buffer, float x0, float y0, float x1, float y1, float cw, float ch);
int32_t SampleCellArea8(TImageBuffer& buffer, float x0, float y0, float x1, float y1, float cw, float ch);

// [alpha][value]: the value laid over a mid-grey (128) background.
using TAlphaBlendTable = std::array<std::array<uint8_t, 256>, 256>;
extern const TAlphaBlendTable AlphaBlendTable;

// Held while a picture-information object is constructed, one thread at a time.
extern std::mutex ImageInfoLock;

// Grey picture with a separate alpha plane: every grey byte blended over mid grey.
void FlattenPngAlphaGray(uint8_t* grey, std::ptrdiff_t greyStride, const uint8_t* alpha,
                         std::ptrdiff_t alphaStride, int32_t width, int32_t height);
// B,G,R triples with a separate alpha plane: every pixel becomes three equal bytes, its grey
// level divided by 3 (0 to 85) blended over mid grey.
void FlattenPngAlphaRgb(uint8_t* bgr, std::ptrdiff_t bgrStride, const uint8_t* alpha,
                        std::ptrdiff_t alphaStride, int32_t width, int32_t height);

// B,G,R,A rows (row i at first + i x stride) of a picture in any format with an alpha channel,
// flattened as a PNG with alpha is, so that the same pixels give the same grid whatever held
// them. Alpha 255 everywhere: left as they are, the colour of the picture without its alpha.
// Every pixel shown grey (B = G = R wherever alpha is not 0, and some pixel shown): grey gets
// each grey level blended over mid grey, width bytes a row. Otherwise each pixel's grey level divided by 3, blended,
// into its B, G and R in place. Returns the depth to hand: 32 (the rows) or 8 (grey).
int32_t FlattenAlphaBgra(uint8_t* first, std::ptrdiff_t stride, int32_t width, int32_t height,
                         std::vector<uint8_t>& grey);

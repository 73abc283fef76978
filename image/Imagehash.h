#pragma once
// The image signature calculator: a 24 x 24 two-dimensional DCT with its input grid of grey
// sums, which the resampling fills, and the similarity test of two signatures. The grid's turns
// are the resampling's own (foundation/ImageResample.h).
//
// A signature is 18 words, nine 64-bit sub-hashes, sub-hash s in words 2s (bits 0-31) and
// 2s + 1 (bits 32-63): 0 the histogram bits (the decoder's), 1 the difference hash, 2-3 the
// 128-bit DCT hash, 4-8 the first half of the DCT hash of the picture turned a quarter turn
// clockwise, a half turn, a quarter turn anticlockwise, flipped upside down and mirrored.
//
// One calculator per image worker; it takes no lock. Its bit and work matrices are allocated
// once, with it, and serve every image of the worker.
#include "foundation/Dct2d.h"
#include "foundation/ImageResample.h"

#include <array>
#include <cstdint>

// Sums of equal blocks of a matrix, one element a block.
struct TBlockSums {
    int32_t Cols = 0;
    int32_t Rows = 0;
    TMatrix2D<int32_t> Sums;
};

// Block height = source rows / rows, width = source cols / cols (integer division).
void BlockSumGrid(TBlockSums& result, int32_t columns, int32_t rows, const TMatrix2D<int32_t>& source);
// Of 8 x 8 block sums: bit 8i + j is 1 when block (i, j) exceeds the block one row and one
// column further, wrapping at the edges, by more than 20.
void DiffHashBits(const TBlockSums& sums, uint32_t* words);

// Inclusive bounds: Left/Right bound the column index v, Top/Bottom the row index u.
struct TQuantizeRect {
    int32_t Left, Top, Right, Bottom;
};

struct TScanCell {
    int8_t U, V;
};

class TImageHash : public TDct2D, public TResampleGrid {
public:
    static constexpr int32_t kSignatureWords = 18;
    static constexpr int32_t kDctHashBits = 128;
    // Where a signature's parts begin, in words, and how many words they take.
    static constexpr int32_t kHistogramAt = 0;
    static constexpr int32_t kDifferenceAt = 2;
    static constexpr int32_t kDctAt = 4;
    static constexpr int32_t kTurnedAt = 8; // the five variants, one sub-hash each
    static constexpr int32_t kSubHashWords = 2;
    static constexpr int32_t kDctWords = 4;
    static constexpr int32_t kTurnCount = 5;

    explicit TImageHash(int32_t n = 24);

    // Writes words 2 to 17 of an 18-word signature from the grid (which must be 24 x 24);
    // words 0-1 are left alone. Afterwards Output holds the grid's coefficients.
    void ComputeSignature(uint32_t* words);
    void ComputeDiffHash(uint32_t* words) const;

    // B[u][v] = 1 where the coefficient lies strictly above its region's mean, for the six
    // low-frequency regions; the DC term counts as 0 in its region's mean.
    static void QuantizeMatrix(TMatrix2D<float>& coefficients, TMatrix2D<uint8_t>& bits);
    static void QuantizeRegion(const TMatrix2D<float>& coefficients, TMatrix2D<uint8_t>& bits, const TQuantizeRect& rect);

    // The cells of the 128 hash bits, anti-diagonal by anti-diagonal from (0, 1); never (0, 0).
    static const std::array<TScanCell, kDctHashBits>& DiagonalScan();

    // Two signatures (words 0 to 7 of each) are alike under a level's bounds; order-free.
    static bool IsSimilar(const uint32_t* a, const uint32_t* b, int32_t t1, int32_t d1, int32_t t2, int32_t d2);

private:
    void ReadScan(uint64_t* out, int32_t count) const;

    TMatrix2D<uint8_t> mBits;
    TMatrix2D<float> mWork;
};

// One sensitivity level of the image comparison, 0 the most tolerant.
struct TSensitivityLevel {
    float MinSizeRatio;  // smallest size ratio of a pair; 0 switches the size test off
    uint16_t KeyMask;    // bits of a sub-hash's low 16 bits that form a bucket key
    int32_t T1;          // DCT distance up to which only D1 bounds the difference distance
    int32_t D1;
    int32_t T2;          // largest DCT distance that can pass
    int32_t D2;          // difference bound at T2
    int32_t X;           // largest distance of a turned or negative match; -1 none
};

extern const std::array<TSensitivityLevel, 7> SensitivityLevels;

// Whether two signatures match at a level: alike under its bounds, or, when asked, one a
// turned copy or the negative of the other within X bits. Only the turn test depends on the
// order: it compares the first signature's DCT hash with the second's variants, so the caller
// puts a pair in one fixed order.
bool ImageSignaturesMatch(const uint32_t* first, const uint32_t* second, const TSensitivityLevel& level,
                          bool rotations, bool negative);
// Bits apart in the two signatures' histogram bits, difference hashes and DCT hashes.
struct TImageDistances {
    int32_t Histogram;
    int32_t Difference;
    int32_t Dct;
};
TImageDistances ImageSignatureDistances(const uint32_t* a, const uint32_t* b);
// The score the results grid shows for two pictures, up to 100: the likeness of their
// histograms, difference hashes and DCT hashes, and a point each for the same file size and
// the same dimensions. distances (may be null) gets the three distances.
int32_t ImageSimilarityScore(const uint32_t* a, const uint32_t* b, bool sameSize, bool sameDimensions,
                             TImageDistances* distances);

// [hD][hT]: the largest histogram distance still similar; 64 means the histogram is not asked.
extern const std::array<std::array<int32_t, 61>, 26> HistogramAllowance;

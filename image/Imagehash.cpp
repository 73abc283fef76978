/*
 * Turns a 24 x 24 grid into signature bits and judges two signatures by counting the bits in which
 * they differ. ComputeSignature hashes block sums of the grid, transforms the grid once, cuts the
 * coefficients to bits region by region and derives the turned variants from those same
 * coefficients. The comparing functions use none of the calculator's matrices: they read finished
 * words, the histogram words included, so words 0-1 must be filled before a pair is compared. Two
 * signatures are comparable only when both were made with the same regions, scan order and
 * thresholds.
 */
#include "image/Imagehash.h"

#include <QtGlobal>

#include <bit>

namespace {

constexpr int32_t kGridSize = 24;
// Applied to block sums, not means: a block of the 24 x 24 grid holds nine cells, so 20 is a
// little over 2 a cell.
constexpr int32_t kDiffThreshold = 20;

// The quantisation regions in the order their means are taken.
constexpr TQuantizeRect kRegions[6] = {
    {0, 0, 4, 4}, {5, 0, 9, 4}, {10, 0, 15, 4}, {0, 5, 4, 9}, {5, 5, 10, 9}, {0, 10, 4, 14},
};

// Walks (0,1), (1,0), (0,2), (1,1), (2,0), (0,3) and so on. The 128 cells fill the diagonals u + v
// = 1 to 14 (119 cells) and the first nine of diagonal 15, ending at (8,7). Each of them lies
// inside one of kRegions, so no hash bit is read from a cell that quantising leaves unwritten;
// keep that true when changing either.
constexpr std::array<TScanCell, TImageHash::kDctHashBits> BuildScan()
{
    std::array<TScanCell, TImageHash::kDctHashBits> cells{};
    int u = 0, v = 1;
    for (auto& cell : cells) {
        cell = {int8_t(u), int8_t(v)};
        if (v > 0) {
            ++u;
            --v;
        } else {
            v = u + 1;
            u = 0;
        }
    }
    return cells;
}

constexpr std::array<TScanCell, TImageHash::kDctHashBits> kScan = BuildScan();

// Each variant's coefficients come from the one transform: a transposition for the quarter
// turns, and the sign of the odd frequencies along each reversed index.
struct TVariant {
    bool Transpose;
    bool OddU; // negate where u is odd
    bool OddV; // negate where v is odd
};
// The order is the storage order: entry k is written to words 8 + 2k and 9 + 2k, so the mirrored
// one ends the signature at words 16-17.
constexpr TVariant kVariants[5] = {
    {true, true, false},   // quarter turn clockwise: (-1)^u C[v][u]
    {false, true, true},   // half turn: (-1)^(u+v) C[u][v]
    {true, false, true},   // quarter turn anticlockwise: (-1)^v C[v][u]
    {false, true, false},  // flipped upside down: (-1)^u C[u][v]
    {false, false, true},  // mirrored: (-1)^v C[u][v]
};

void StoreBits(uint32_t* words, uint64_t bits)
{
    words[0] = uint32_t(bits);
    words[1] = uint32_t(bits >> 32);
}

// count is in 32-bit words, so a sub-hash of 2 words gives 0 to 64 and the DCT hash of 4 words
// gives 0 to 128.
int Distance(const uint32_t* a, const uint32_t* b, int count)
{
    int d = 0;
    for (int i = 0; i < count; ++i) d += std::popcount(a[i] ^ b[i]);
    return d;
}

// Ceiling of num / den for den > 0, exact in integers: a float quotient can land a hair below
// a whole number and lose one from the bound.
int64_t CeilDiv(int64_t num, int64_t den)
{
    const int64_t q = num / den;
    // Division truncates towards zero, which is already the ceiling for a negative num; only a
    // positive remainder needs the step up. 77 / 10 gives 8, -77 / 10 gives -7.
    return (num % den != 0 && num > 0) ? q + 1 : q;
}

// Per row group of the allowance table: the last hT column holding each of the values below,
// -1 where the value starts the row beyond it, a repeat where no column holds it.
constexpr int32_t kAllowanceValues[11] = {64, 30, 26, 20, 14, 10, 8, 7, 6, 5, 4};
struct TAllowanceRow {
    int32_t FirstHd, LastHd;
    int32_t LastColumn[11];
};
constexpr TAllowanceRow kAllowanceRows[] = {
    {0, 4, {35, 38, 39, 40, 41, 42, 43, 43, 44, 46, 60}},
    {5, 5, {35, 37, 38, 40, 41, 42, 43, 43, 44, 46, 60}},
    {6, 6, {35, 36, 37, 39, 40, 41, 42, 43, 44, 46, 60}},
    {7, 7, {34, 35, 36, 38, 39, 41, 42, 43, 44, 46, 60}},
    {8, 8, {33, 34, 35, 37, 38, 40, 41, 42, 44, 45, 60}},
    {9, 9, {32, 33, 34, 36, 37, 39, 41, 42, 43, 45, 60}},
    {10, 10, {31, 32, 33, 35, 36, 38, 40, 41, 42, 44, 60}},
    {11, 11, {30, 31, 32, 34, 35, 37, 39, 40, 41, 43, 60}},
    {12, 12, {29, 30, 31, 33, 34, 36, 38, 39, 40, 42, 60}},
    {13, 13, {28, 29, 30, 32, 33, 35, 37, 38, 39, 41, 60}},
    {14, 14, {27, 28, 29, 31, 32, 34, 36, 37, 38, 40, 60}},
    {15, 15, {26, 27, 28, 30, 31, 33, 35, 36, 37, 39, 60}},
    {16, 16, {-1, 27, 28, 29, 30, 32, 34, 35, 36, 38, 60}},
    {17, 17, {-1, -1, 27, 28, 29, 31, 33, 34, 35, 37, 60}},
    {18, 25, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 60}},
};

constexpr std::array<std::array<int32_t, 61>, 26> BuildAllowance()
{
    std::array<std::array<int32_t, 61>, 26> table{};
    for (const TAllowanceRow& row : kAllowanceRows)
        for (int32_t hd = row.FirstHd; hd <= row.LastHd; ++hd) {
            // column runs on from one value to the next, so each value fills only what the one
            // before left. For hD 0 to 4, columns 0-35 get 64, 36-38 get 30 and 39 gets 26; the
            // second 43 adds no column, so 7 does not occur there. Each row ends at 60, which
            // leaves no cell at its initial 0.
            int32_t column = 0;
            for (int k = 0; k < 11; ++k)
                for (; column <= row.LastColumn[k]; ++column) table[hd][column] = kAllowanceValues[k];
        }
    return table;
}

} // namespace

// T1 equal to T2 (the last three levels) means one fixed difference bound with no slope. At the
// last level a pair must agree in every difference and DCT bit, and X = -1 is below any distance,
// so no turned or negative match passes.
const std::array<TSensitivityLevel, 7> SensitivityLevels = {{
    {0.0f, 0x0000, 36, 17, 46, 7, 4},
    {0.0f, 0x0007, 33, 16, 43, 5, 4},
    {0.0f, 0x00FF, 29, 15, 39, 5, 4},
    {0.0f, 0x0FFF, 22, 15, 30, 5, 4},
    {0.0f, 0x0FFF, 18, 1, 18, 1, 4},
    {0.0f, 0xFFFF, 1, 1, 1, 1, 4},
    {0.0f, 0xFFFF, 0, 0, 0, 0, -1},
}};

const std::array<std::array<int32_t, 61>, 26> HistogramAllowance = BuildAllowance();

void BlockSumGrid(TBlockSums& result, int32_t columns, int32_t rows, const TMatrix2D<int32_t>& source)
{
    result.Cols = columns;
    result.Rows = rows;
    result.Sums.Resize(rows, columns);
    // Rows and columns left over by the integer division are not summed: 24 rows in 8 make blocks
    // of 3, and so would 25, with the last row ignored. rows and columns must not be 0.
    const int32_t bh = source.Rows() / rows;
    const int32_t bw = source.Cols() / columns;
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < columns; ++j) {
            // Unsigned, so that an oversized grid wraps instead of overflowing.
            uint32_t sum = 0;
            for (int32_t y = i * bh; y < (i + 1) * bh; ++y)
                for (int32_t x = j * bw; x < (j + 1) * bw; ++x) sum += uint32_t(source[y][x]);
            result.Sums[i][j] = int32_t(sum);
        }
}

void DiffHashBits(const TBlockSums& sums, uint32_t* words)
{
    Q_ASSERT(sums.Rows * sums.Cols <= 64);
    uint64_t bits = 0;
    for (int32_t i = 0; i < sums.Rows; ++i)
        for (int32_t j = 0; j < sums.Cols; ++j) {
            // Widened before subtracting, since the difference of two 32-bit sums may not fit in
            // 32 bits. Block (7,7) of an 8 x 8 grid is compared with block (0,0).
            const int64_t d = int64_t(sums.Sums[i][j]) - sums.Sums[(i + 1) % sums.Rows][(j + 1) % sums.Cols];
            if (d > kDiffThreshold) bits |= uint64_t(1) << (i * sums.Cols + j);
        }
    StoreBits(words, bits);
}

TImageHash::TImageHash(int32_t n)
{
    Init(n);
    Grid.Resize(n, n);
    mBits.Resize(n, n);
    mWork.Resize(n, n);
}

const std::array<TScanCell, TImageHash::kDctHashBits>& TImageHash::DiagonalScan() { return kScan; }

void TImageHash::ComputeDiffHash(uint32_t* words) const
{
    TBlockSums sums;
    BlockSumGrid(sums, 8, 8, Grid);
    DiffHashBits(sums, words);
}

// The mean is taken over the whole region before any bit is set, and a coefficient equal to it
// gives 0, so a region of equal values normally gives no bits. The bounds reach row 14 and column
// 15, which both matrices must have.
void TImageHash::QuantizeRegion(const TMatrix2D<float>& coefficients, TMatrix2D<uint8_t>& bits,
                                const TQuantizeRect& rect)
{
    double sum = 0;
    for (int32_t u = rect.Top; u <= rect.Bottom; ++u)
        for (int32_t v = rect.Left; v <= rect.Right; ++v) sum += double(coefficients[u][v]);
    const double mean = sum / double((rect.Bottom - rect.Top + 1) * (rect.Right - rect.Left + 1));
    for (int32_t u = rect.Top; u <= rect.Bottom; ++u)
        for (int32_t v = rect.Left; v <= rect.Right; ++v) bits[u][v] = double(coefficients[u][v]) > mean ? 1 : 0;
}

void TImageHash::QuantizeMatrix(TMatrix2D<float>& coefficients, TMatrix2D<uint8_t>& bits)
{
    // The DC term follows the picture's overall brightness and could swamp the first region's
    // mean, so it is zeroed for the pass. It is put back afterwards because the caller's matrix,
    // Output among them, must keep its coefficients.
    const float dc = coefficients[0][0];
    coefficients[0][0] = 0;
    for (const TQuantizeRect& rect : kRegions) QuantizeRegion(coefficients, bits, rect);
    coefficients[0][0] = dc;
}

void TImageHash::ReadScan(uint64_t* out, int32_t count) const
{
    // Bits are only ever set below, so the words in use are cleared first. With a count of 64 or
    // less out[1] is left as it was, and the caller must not use it.
    out[0] = 0;
    if (count > 64) out[1] = 0;
    for (int32_t k = 0; k < count; ++k)
        if (mBits[kScan[k].U][kScan[k].V]) out[k / 64] |= uint64_t(1) << (k % 64);
}

void TImageHash::ComputeSignature(uint32_t* words)
{
    Q_ASSERT(Grid.Rows() == kGridSize && Grid.Cols() == kGridSize);
    ComputeDiffHash(words + kDifferenceAt);
    TransformFast(Grid);

    uint64_t hash[2];
    QuantizeMatrix(Output, mBits);
    ReadScan(hash, 128);
    StoreBits(words + kDctAt, hash[0]);
    StoreBits(words + kDctAt + kSubHashWords, hash[1]);

    for (int k = 0; k < kTurnCount; ++k) {
        const TVariant& t = kVariants[k];
        for (int32_t u = 0; u < kGridSize; ++u)
            for (int32_t v = 0; v < kGridSize; ++v) {
                const float c = t.Transpose ? Output[v][u] : Output[u][v];
                // The two sign rules cancel where both apply: for the half turn, (1,2) is negated
                // while (1,1) keeps its sign.
                const bool negate = (t.OddU && (u & 1)) != (t.OddV && (v & 1));
                mWork[u][v] = negate ? -c : c;
            }
        // Bits cannot simply be moved or flipped from the first pass: signs and transposition
        // change which values share a region, and so its mean. This overwrites mBits, so the
        // upright hash has to be read out before the loop.
        QuantizeMatrix(mWork, mBits);
        ReadScan(hash, 64);
        StoreBits(words + kTurnedAt + kSubHashWords * k, hash[0]);
    }
}

// First the DCT distance sets how far the difference hashes may lie apart, then both distances
// together set how far the histograms may.
bool TImageHash::IsSimilar(const uint32_t* a, const uint32_t* b, int32_t t1, int32_t d1, int32_t t2, int32_t d2)
{
    const int32_t hD = Distance(a + kDifferenceAt, b + kDifferenceAt, kSubHashWords);
    const int32_t hT = Distance(a + kDctAt, b + kDctAt, kDctWords);
    if (hT < t1) {
        if (hD > d1) return false;
    } else if (hT > t2) {
        return false;
    } else if (t1 == t2) {
        if (hD > d1) return false;
    } else {
        // Here t1 < hT <= t2 or hT == t1 < t2, so the divisor is positive.
        const int64_t bound = d1 - CeilDiv(int64_t(d1 - d2) * (hT - t1), int64_t(t2) - t1);
        if (hD > bound) return false;
    }
    // Beyond the table the histograms must be identical. No bound in SensitivityLevels reaches
    // that far, but a caller passing wider ones can.
    const int32_t allowance = hD <= 25 && hT <= 60 ? HistogramAllowance[hD][hT] : 0;
    if (allowance == 64) return true;
    return Distance(a + kHistogramAt, b + kHistogramAt, kSubHashWords) <= allowance;
}

// The tests are alternatives, cheapest in meaning first: a turned or negative match rests on DCT
// bits alone, and neither the histogram nor the difference hash can veto it.
bool ImageSignaturesMatch(const uint32_t* first, const uint32_t* second, const TSensitivityLevel& level,
                          bool rotations, bool negative)
{
    using H = TImageHash;
    if (H::IsSimilar(first, second, level.T1, level.D1, level.T2, level.D2)) return true;
    if (rotations)
        for (int k = 0; k < H::kTurnCount; ++k)
            if (Distance(first + H::kDctAt, second + H::kTurnedAt + H::kSubHashWords * k, H::kSubHashWords) <= level.X)
                return true;
    if (negative) {
        uint32_t inverse[H::kDctWords];
        // A negative picture reverses the sign of the coefficients other than DC, so what lay
        // above its region's mean falls below it and the hash comes out nearly complemented.
        // Inverting either side gives the same distance, so the order of the pair does not matter
        // here.
        for (int i = 0; i < H::kDctWords; ++i) inverse[i] = ~first[H::kDctAt + i];
        if (Distance(inverse, second + H::kDctAt, H::kDctWords) <= level.X) return true;
    }
    return false;
}

TImageDistances ImageSignatureDistances(const uint32_t* a, const uint32_t* b)
{
    using H = TImageHash;
    return {Distance(a + H::kHistogramAt, b + H::kHistogramAt, H::kSubHashWords),
            Distance(a + H::kDifferenceAt, b + H::kDifferenceAt, H::kSubHashWords),
            Distance(a + H::kDctAt, b + H::kDctAt, H::kDctWords)};
}

namespace {

// These limits keep each part from going negative or past its table: a histogram distance of 41
// scores 20 - 20 = 0, the tail in DifferenceScore ends at 20, and kDctScores ends at 44. Change a
// limit and its scores together.
constexpr int kHistogramMax = 41;
constexpr int kDifferenceMax = 20;
constexpr int kDctMax = 44;
constexpr int32_t kDctScores[kDctMax + 1] = {58, 56, 55, 54, 52, 51, 50, 48, 47, 46, 45, 43, 42, 41, 39,
                                             38, 37, 35, 34, 33, 32, 30, 29, 28, 26, 25, 24, 22, 21, 20,
                                             19, 17, 16, 15, 13, 12, 11, 9,  8,  7,  6,  4,  3,  2,  0};

int32_t HistogramScore(int d) { return 20 - d / 2; }
int32_t DifferenceScore(int d)
{
    static constexpr int32_t kTail[6] = {3, 1, 0, 0, 0, 0};
    return d <= 14 ? 20 - d : kTail[d - 15];
}

} // namespace

// The parts reach 20, 20 and 58, which with the two points makes 100. Distances of 9, 6 and 10
// give 16 + 14 + 45 = 75, or 77 with both points. A part beyond its limit adds nothing but does
// not cancel the others.
int32_t ImageSimilarityScore(const uint32_t* a, const uint32_t* b, bool sameSize, bool sameDimensions,
                             TImageDistances* distances)
{
    const TImageDistances d = ImageSignatureDistances(a, b);
    if (distances) *distances = d;
    int32_t score = (sameSize ? 1 : 0) + (sameDimensions ? 1 : 0);
    if (d.Histogram <= kHistogramMax) score += HistogramScore(d.Histogram);
    if (d.Difference <= kDifferenceMax) score += DifferenceScore(d.Difference);
    if (d.Dct <= kDctMax) score += kDctScores[d.Dct];
    return score;
}

/*
 * Checks the picture hash and the similarity rules built on it, from matrix turns through DCT and
 * difference bits to distances, level bounds and scores. Signatures of random grids are held
 * against a slow double-precision reference, which also tells which bits lie too near their mean
 * for float arithmetic to be blamed. The similarity tests mostly use hand-made words a set number
 * of bits from zero: histogram bits start at word 0, difference bits at word 2, DCT bits at word
 * 4. Within a test one hash object serves many grids, so each computation must load its grid
 * first.
 */
#include "image/Imagehash.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Each value names the cell it came from: 1203 is row 12, column 3. With at most 24 columns no two
// cells share a value, so a wrongly placed cell cannot pass unseen.
TMatrix2D<int32_t> Numbered(int n)
{
    TMatrix2D<int32_t> m(n, n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) m[r][c] = r * 100 + c;
    return m;
}

TEST(Imagehash, TurnsMatchTheirFormulas)
{
    // Even and odd sizes differ in their centre: an odd matrix has a middle cell that stays put,
    // an even one has none. For n = 2 the rows 0 1 / 100 101 become 100 0 / 101 1 under
    // RotateMatrix90.
    for (int n : {2, 3, 4, 5, 24}) {
        const TMatrix2D<int32_t> old = Numbered(n);
        TMatrix2D<int32_t> m90 = old, m180 = old, m270 = old;
        RotateMatrix90(m90);
        RotateMatrix180(m180);
        RotateMatrix270(m270);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                EXPECT_EQ(m90[r][c], old[n - 1 - c][r]) << n;
                EXPECT_EQ(m180[r][c], old[n - 1 - r][n - 1 - c]) << n;
                EXPECT_EQ(m270[r][c], old[c][n - 1 - r]) << n;
            }
        TMatrix2D<int32_t> twice = old;
        RotateMatrix90(twice);
        RotateMatrix90(twice);
        EXPECT_EQ(twice, m180) << n;
        // Turns m90 back in place, which destroys it, so this has to follow the cell-by-cell
        // checks and the comparison with the double turn.
        RotateMatrix270(m90);
        EXPECT_EQ(m90, old) << n;
    }
    // One cell has nowhere to move, and a default-built matrix has no cells at all. For the empty
    // one the test is just that the turns return.
    TMatrix2D<int32_t> one = Numbered(1), empty;
    RotateMatrix90(one);
    RotateMatrix180(one);
    RotateMatrix270(empty);
    RotateMatrix180(empty);
    EXPECT_EQ(one, Numbered(1));
}

TEST(Imagehash, BuildsItsGridAndTransform)
{
    TImageHash h;
    EXPECT_EQ(h.Size(), 24);
    EXPECT_EQ(h.Grid.Rows(), 24);
    EXPECT_EQ(h.Grid.Cols(), 24);
    EXPECT_EQ(h.Output.Rows(), 24);
}

// ---- the signature ----

using TWords = std::array<uint32_t, TImageHash::kSignatureWords>;
// A pattern that shows which words a call wrote: a word still holding it was left alone.
constexpr uint32_t kUntouched = 0xA5A5A5A5u;
// Relative distance from a region's mean below which float rounding may decide a bit.
constexpr double kNearTie = 1e-4;

// Sub-hash s lies in words 2s and 2s + 1, the low 32 bits first. Sub-hashes 2 and 3 are the two
// halves of the 128-bit DCT hash, and 4 to 8 are the hashes of the turned and mirrored variants,
// 64 bits each.
uint64_t SubHash(const TWords& w, int s) { return uint64_t(w[2 * s]) | uint64_t(w[2 * s + 1]) << 32; }

// Returns the words by value, so an earlier signature stays valid when the same hash object is
// loaded with another grid.
TWords Signature(TImageHash& h, const TMatrix2D<int32_t>& grid)
{
    h.Grid = grid;
    TWords w;
    w.fill(kUntouched);
    h.ComputeSignature(w.data());
    return w;
}

// The callers seed the generator with a constant, so a failing round comes back on the next run.
// The cell range ends at 65535 so that 65535 minus a cell is again a valid cell.
TMatrix2D<int32_t> RandomGrid(std::mt19937& rng)
{
    std::uniform_int_distribution<int32_t> cell(0, 65535);
    TMatrix2D<int32_t> g(24, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) g[y][x] = cell(rng);
    return g;
}

// The DCT hash worked out in double precision from its definition, with each read
// coefficient's distance to its region's mean (relative to the largest coefficient), so that
// near-ties can be told from faults.
struct TReference {
    uint64_t Bits[2] = {0, 0};
    double Margin[128] = {};
    double Dc = 0;
};

// Works from the textbook formula, sharing no code with the class under test. The grid must not be
// uniform: the margins are divided by the largest coefficient after the DC term, which would then
// be nothing but rounding noise.
TReference ReferenceHash(const TMatrix2D<int32_t>& g)
{
    constexpr int n = 24;
    // The orthonormal DCT-II basis. The smaller factor for k = 0 makes the DC term the sum of all
    // cells divided by 24, so a grid of 7s would give 576 * 7 / 24 = 168.
    auto basis = [](int k, int i) {
        return (k == 0 ? std::sqrt(1.0 / n) : std::sqrt(2.0 / n)) * std::cos(std::numbers::pi * (2 * i + 1) * k / (2.0 * n));
    };
    std::vector<double> rows(n * n, 0.0), c(n * n, 0.0), mean(n * n, 0.0);
    // The transform is separable: this pass runs down the columns and gives vertical frequency u,
    // the next runs along the rows and gives horizontal frequency v.
    for (int u = 0; u < n; ++u)
        for (int x = 0; x < n; ++x)
            for (int y = 0; y < n; ++y) rows[u * n + x] += basis(u, y) * g[y][x];
    for (int u = 0; u < n; ++u)
        for (int v = 0; v < n; ++v)
            for (int x = 0; x < n; ++x) c[u * n + v] += basis(v, x) * rows[u * n + x];
    TReference r;
    // The DC term only tells the overall brightness and would swamp the first region's mean. It is
    // saved for the caller's check and zeroed before any mean or the largest coefficient is taken.
    r.Dc = c[0];
    c[0] = 0;
    const struct {
        int U0, U1, V0, V1;
    } regions[6] = {{0, 4, 0, 4}, {0, 4, 5, 9}, {0, 4, 10, 15}, {5, 9, 0, 4}, {5, 9, 5, 10}, {10, 14, 0, 4}};
    // A cell that stays at -1 has no mean to be compared with. The scan below checks that it never
    // reads one.
    std::vector<int> region(n * n, -1);
    for (int k = 0; k < 6; ++k) {
        double sum = 0;
        int cells = 0;
        for (int u = regions[k].U0; u <= regions[k].U1; ++u)
            for (int v = regions[k].V0; v <= regions[k].V1; ++v, ++cells) sum += c[u * n + v];
        for (int u = regions[k].U0; u <= regions[k].U1; ++u)
            for (int v = regions[k].V0; v <= regions[k].V1; ++v) {
                mean[u * n + v] = sum / cells;
                region[u * n + v] = k;
            }
    }
    double largest = 0;
    for (double e : c) largest = std::max(largest, std::fabs(e));
    // The walk starts beside the DC cell and follows each diagonal from the top row down to the
    // left column, then jumps to the next one: (0, 1), (1, 0), (0, 2), (1, 1), (2, 0), (0, 3). It
    // must keep the same order as DiagonalScan, as bit k stands for the k-th cell read.
    int u = 0, v = 1;
    for (int k = 0; k < 128; ++k) {
        EXPECT_GE(region[u * n + v], 0) << "position " << k << " outside every region";
        // Strictly above the mean gives 1, so a coefficient equal to its mean gives 0. Positions 0
        // to 63 fill the first half and 64 to 127 the second, lowest bit first.
        if (c[u * n + v] > mean[u * n + v]) r.Bits[k / 64] |= uint64_t(1) << (k % 64);
        r.Margin[k] = std::fabs(c[u * n + v] - mean[u * n + v]) / largest;
        if (v > 0) {
            ++u;
            --v;
        } else {
            v = u + 1;
            u = 0;
        }
    }
    return r;
}

// The 64 bits of one half agree, except where the reference finds a near-tie.
void ExpectSameBits(uint64_t got, uint64_t want, const TReference& ref, int half, const std::string& what)
{
    // Walks the differing bits only. A difference does not fail by itself: a bit whose coefficient
    // lies 0.00001 from its mean may fall either way, one at 0.01 may not.
    for (int k = 0; k < 64; ++k)
        if ((got ^ want) >> k & 1) {
            EXPECT_LT(ref.Margin[half * 64 + k], kNearTie) << what << ", bit " << k;
        }
}

TEST(Imagehash, SignatureFollowsItsDefinition)
{
    TImageHash h;
    std::mt19937 rng(42);
    for (int round = 0; round < 40; ++round) {
        const TMatrix2D<int32_t> g = RandomGrid(rng);
        const TReference ref = ReferenceHash(g);
        const TWords w = Signature(h, g);
        // The first two words belong to the histogram, which ComputeSignature does not fill in.
        // The grid must also come out unchanged, since callers may read it afterwards.
        EXPECT_EQ(w[0], kUntouched);
        EXPECT_EQ(w[1], kUntouched);
        EXPECT_EQ(h.Grid, g);
        EXPECT_NEAR(h.Output[0][0], ref.Dc, std::fabs(ref.Dc) * 1e-6) << "DC term put back";
        ExpectSameBits(SubHash(w, 2), ref.Bits[0], ref, 0, "first half");
        ExpectSameBits(SubHash(w, 3), ref.Bits[1], ref, 1, "second half");
    }
}

void Flip(TMatrix2D<int32_t>& g)
{
    // Stops at the middle row, because going through all 24 would swap every pair back again.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 24; ++x) std::swap(g[y][x], g[23 - y][x]);
}
void Mirror(TMatrix2D<int32_t>& g)
{
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 12; ++x) std::swap(g[y][x], g[y][23 - x]);
}

// The signature of the upright grid must already hold the hashes its turned copies would get. The
// test turns the grid for real, hashes that, and looks for the result among the upright grid's
// sub-hashes.
TEST(Imagehash, TurnedScaledAndNegativeGrids)
{
    const struct {
        const char* Name;
        void (*Turn)(TMatrix2D<int32_t>&);
        int SubHash;
    } turns[] = {{"quarter turn clockwise", RotateMatrix270, 4},
                 {"half turn", RotateMatrix180, 5},
                 {"quarter turn anticlockwise", RotateMatrix90, 6},
                 {"flipped upside down", Flip, 7},
                 {"mirrored", Mirror, 8}};
    TImageHash h;
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        const TMatrix2D<int32_t> g = RandomGrid(rng);
        const TReference ref = ReferenceHash(g);
        const TWords w = Signature(h, g);
        std::vector<TReference> turnedRefs;
        for (const auto& t : turns) {
            TMatrix2D<int32_t> turned = g;
            t.Turn(turned);
            turnedRefs.push_back(ReferenceHash(turned));
            // Near-ties are judged by the turned grid's own reference: after a turn, bit k reads
            // another coefficient against another region's mean, so the upright margins would
            // excuse the wrong bits.
            ExpectSameBits(SubHash(Signature(h, turned), 2), SubHash(w, t.SubHash), turnedRefs.back(), 0, t.Name);
        }

        // A negative flips the sign of each coefficient but the DC term, and of the means with
        // them, so each bit inverts. Scaling by 3 multiplies coefficients and means alike, and the
        // added 100 reaches only the DC term, so no bit changes. The largest scaled cell, 3 *
        // 65535 + 100 = 196705, fits easily in 32 bits.
        TMatrix2D<int32_t> negative = g, scaled = g;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                negative[y][x] = 65535 - g[y][x];
                scaled[y][x] = 3 * g[y][x] + 100;
            }
        const TWords n = Signature(h, negative);
        ExpectSameBits(SubHash(n, 2), ~SubHash(w, 2), ref, 0, "negative, first half");
        ExpectSameBits(SubHash(n, 3), ~SubHash(w, 3), ref, 1, "negative, second half");
        const TWords s = Signature(h, scaled);
        ExpectSameBits(SubHash(s, 2), SubHash(w, 2), ref, 0, "scaled, first half");
        ExpectSameBits(SubHash(s, 3), SubHash(w, 3), ref, 1, "scaled, second half");
        // Indexing by k - 4 relies on the turns being listed in sub-hash order from 4 to 8.
        // Reordering that list would pair the bits with the wrong margins.
        for (int k = 4; k <= 8; ++k)
            ExpectSameBits(SubHash(s, k), SubHash(w, k), turnedRefs[k - 4], 0, "scaled, sub-hash " + std::to_string(k));
    }
}

TEST(Imagehash, DiagonalScanPositions)
{
    const auto& scan = TImageHash::DiagonalScan();
    // These are mostly the ends of diagonals, where an off-by-one shows. Diagonal d starts at
    // position d(d + 1)/2 - 1 and ends d positions later: diagonal 9 runs from 44 to 53. Position
    // 63 closes the first half inside diagonal 10, and the last diagonal is cut short at (8, 7).
    const struct {
        int Position, U, V;
    } cases[] = {{0, 0, 1},    {1, 1, 0},    {2, 0, 2},    {4, 2, 0},     {44, 0, 9},    {53, 9, 0},
                 {54, 0, 10},  {63, 9, 1},   {64, 10, 0},  {65, 0, 11},   {76, 11, 0},   {77, 0, 12},
                 {89, 12, 0},  {90, 0, 13},  {103, 13, 0}, {104, 0, 14},  {118, 14, 0},  {119, 0, 15},
                 {127, 8, 7}};
    for (const auto& c : cases) {
        EXPECT_EQ(scan[c.Position].U, c.U) << c.Position;
        EXPECT_EQ(scan[c.Position].V, c.V) << c.Position;
    }
    std::vector<bool> seen(24 * 24, false);
    for (const TScanCell& cell : scan) {
        EXPECT_FALSE(cell.U == 0 && cell.V == 0) << "the DC cell is never read";
        EXPECT_FALSE(seen[cell.U * 24 + cell.V]) << int(cell.U) << "," << int(cell.V);
        seen[cell.U * 24 + cell.V] = true;
    }
}

TEST(Imagehash, DifferenceHash)
{
    struct TCell {
        int Y, X, Add;
    };
    // A bit compares the sum of a 3 x 3 block with that of the block one down and one right,
    // wrapping at the edges, and is set when it is more than 20 greater. Block (row, column) owns
    // bit 8 * row + column. Raising cell (4, 4) lifts block (1, 1) and sets bit 9, while block (0,
    // 0), now far below it, gets no bit, so the difference is signed.
    const struct {
        const char* Name;
        std::vector<TCell> Cells; // added to a grid of 7s
        uint64_t Bits;
    } cases[] = {
        {"all cells equal", {}, 0},
        {"exceeds its neighbour by exactly 20", {{0, 0, 20}}, 0},
        {"exceeds it by 21", {{1, 2, 21}}, uint64_t(1) << 0},
        {"spread over the block's corners", {{0, 0, 10}, {2, 2, 11}}, uint64_t(1) << 0},
        {"below its neighbour", {{4, 4, 50}}, uint64_t(1) << 9},
        {"block (7, 7) against (0, 0)", {{22, 22, 21}}, uint64_t(1) << 63},
        {"block (0, 7) against (1, 0)", {{0, 21, 21}}, uint64_t(1) << 7},
        {"block (7, 0) against (0, 1)", {{21, 0, 21}}, uint64_t(1) << 56},
    };
    TImageHash h;
    for (const auto& c : cases) {
        // Also wipes the cells the previous case raised.
        h.Grid.Fill(7);
        for (const TCell& cell : c.Cells) h.Grid[cell.Y][cell.X] += cell.Add;
        uint32_t words[2] = {kUntouched, kUntouched};
        h.ComputeDiffHash(words);
        EXPECT_EQ(uint64_t(words[0]) | uint64_t(words[1]) << 32, c.Bits) << c.Name;
    }

    TBlockSums sums;
    // Four columns by two rows make blocks 6 cells wide and 12 tall. The unequal counts would
    // expose swapped arguments. The expected sum is 126000 from the rows plus 612 from the
    // columns, 126612.
    BlockSumGrid(sums, 4, 2, Numbered(24));
    EXPECT_EQ(sums.Cols, 4);
    EXPECT_EQ(sums.Rows, 2);
    int32_t expected = 0; // rows 12-23, columns 6-11
    for (int r = 12; r < 24; ++r)
        for (int c = 6; c < 12; ++c) expected += r * 100 + c;
    EXPECT_EQ(sums.Sums[1][1], expected);
}

TEST(Imagehash, QuantisationAgainstRegionalMeans)
{
    TMatrix2D<float> c(24, 24);
    TMatrix2D<uint8_t> b(24, 24);
    b.Fill(7);
    // Were this counted, the region's mean would be about 40 and the 2 beside it would get 0. Left
    // out, the mean is below 0.1 and the 2 gets 1.
    c[0][0] = 1000; // left out of region 1's mean
    c[0][1] = 2;
    for (int u = 0; u <= 4; ++u)
        for (int v = 5; v <= 9; ++v) c[u][v] = 5; // every cell equals the mean
    for (int u = 5; u <= 9; ++u)
        for (int v = 5; v <= 10; ++v) c[u][v] = 1.0f;
    c[9][10] = std::nextafter(1.0f, 0.0f); // the mean, held as a float, would round up to 1
    // Pulls its region's mean down to -0.04, so the zero cells around it lie above the mean and
    // get 1.
    c[14][4] = -1;
    // The 7s filled in beforehand must survive in every cell outside the six regions.
    TImageHash::QuantizeMatrix(c, b);
    EXPECT_EQ(c[0][0], 1000);
    const struct {
        int U, V, Bit;
    } cases[] = {{0, 1, 1}, {1, 0, 0},  {4, 4, 0},  {0, 5, 0}, {4, 9, 0},  {5, 5, 1},  {9, 9, 1},   {9, 10, 0},
                 {10, 0, 1}, {14, 4, 0}, {0, 10, 0}, {5, 0, 0}, {0, 16, 7}, {15, 0, 7}, {10, 5, 7}, {5, 11, 7}};
    for (const auto& k : cases) EXPECT_EQ(b[k.U][k.V], k.Bit) << k.U << "," << k.V;

    // Left and Right bound the column index.
    TMatrix2D<float> one(24, 24);
    b.Fill(7);
    // The rectangle covers columns 2 and 3 of row 1, whose mean is 0.5, so the cells get 1 and 0.
    // Taken the other way round it would cover rows 2 and 3 of column 1 and overwrite the 7
    // checked last.
    one[1][2] = 1;
    TImageHash::QuantizeRegion(one, b, TQuantizeRect{2, 1, 3, 1});
    EXPECT_EQ(b[1][2], 1);
    EXPECT_EQ(b[1][3], 0);
    EXPECT_EQ(b[2][1], 7);
}

// ---- the similarity test ----

// Signature words at distances hH, hD and hT from all zeros.
TWords Apart(int hH, int hD, int hT)
{
    // Bits are set from the lowest up and run on into the next word: 40 DCT bits fill word 4 and
    // eight bits of word 5. The histogram and difference distances must stay within 64, or they
    // would spill into the next part.
    TWords w{};
    auto set = [&w](int first, int bits) {
        for (int i = 0; i < bits; ++i) w[first + i / 32] |= 1u << (i % 32);
    };
    set(0, hH);
    set(2, hD);
    set(4, hT);
    return w;
}

// Also checks on every call that swapping the two signatures does not change the answer.
bool Similar(const TSensitivityLevel& l, int hH, int hD, int hT)
{
    const TWords zero{}, b = Apart(hH, hD, hT);
    const bool ab = TImageHash::IsSimilar(zero.data(), b.data(), l.T1, l.D1, l.T2, l.D2);
    EXPECT_EQ(ab, TImageHash::IsSimilar(b.data(), zero.data(), l.T1, l.D1, l.T2, l.D2)) << "order matters";
    return ab;
}

TEST(ImageSimilarity, DifferenceBoundFallsBetweenTheDctBounds)
{
    // From T1 to T2 the allowed difference distance falls in a straight line from D1 to D2,
    // rounded down. At level 3 it drops 10 over 8 steps, 1.25 a step: 15, 13.75, 12.5 become 15,
    // 13, 12. Each bound is tried with itself and with one more, the histogram distance held at 0
    // so that it cannot decide.
    const struct {
        int Level;
        std::vector<int> Bounds; // for hT = T1 to T2
    } cases[] = {
        {0, {17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7}},
        {1, {16, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5}}, // a float quotient loses one at hT = 43
        {2, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5}},
        {3, {15, 13, 12, 11, 10, 8, 7, 6, 5}},
    };
    for (const auto& c : cases) {
        const TSensitivityLevel& l = SensitivityLevels[c.Level];
        ASSERT_EQ(int(c.Bounds.size()), l.T2 - l.T1 + 1) << c.Level;
        for (int i = 0; i < int(c.Bounds.size()); ++i) {
            EXPECT_TRUE(Similar(l, 0, c.Bounds[i], l.T1 + i)) << "level " << c.Level << " hT " << l.T1 + i;
            EXPECT_FALSE(Similar(l, 0, c.Bounds[i] + 1, l.T1 + i)) << "level " << c.Level << " hT " << l.T1 + i;
        }
        EXPECT_FALSE(Similar(l, 0, 0, l.T2 + 1)) << c.Level;
    }
}

TEST(ImageSimilarity, Cases)
{
    const struct {
        const char* Name;
        int Level, HH, HD, HT;
        bool Similar;
    } cases[] = {
        {"level 4 at its bounds, histogram not asked", 4, 64, 1, 18, true},
        {"level 4, difference too far", 4, 0, 2, 0, false},
        {"level 4, DCT too far", 4, 0, 1, 19, false},
        {"level 5 at its bounds", 5, 64, 1, 1, true},
        {"level 5, DCT too far", 5, 0, 1, 2, false},
        {"level 5, difference too far", 5, 0, 2, 0, false},
        {"level 6 only equal hashes", 6, 64, 0, 0, true},
        {"level 6, one difference bit", 6, 0, 1, 0, false},
        {"level 6, one DCT bit", 6, 0, 0, 1, false},
        {"level 0, cell 20 met", 0, 20, 10, 34, true},
        {"level 0, cell 20 exceeded", 0, 21, 10, 34, false},
        {"level 0, beyond T2 whatever the histogram", 0, 0, 0, 47, false},
        {"level 0, cell 30 decides", 0, 30, 16, 20, true},
        {"level 0, cell 30 exceeded", 0, 31, 16, 20, false},
        {"below T1 only D1 bounds", 0, 26, 17, 10, true},
        {"below T1 beyond D1", 0, 0, 18, 10, false},
    };
    for (const auto& c : cases) EXPECT_EQ(Similar(SensitivityLevels[c.Level], c.HH, c.HD, c.HT), c.Similar) << c.Name;

    std::mt19937 rng(3);
    TWords a;
    for (uint32_t& word : a) word = uint32_t(rng());
    for (int level = 0; level < 7; ++level) {
        const TSensitivityLevel& l = SensitivityLevels[level];
        EXPECT_TRUE(TImageHash::IsSimilar(a.data(), a.data(), l.T1, l.D1, l.T2, l.D2)) << "identical, level " << level;
    }

    // Beyond the allowance table the histograms must be equal.
    const TWords zero{}, apart = Apart(0, 26, 0), apartAndH = Apart(1, 26, 0);
    EXPECT_TRUE(TImageHash::IsSimilar(zero.data(), apart.data(), 100, 30, 100, 30));
    EXPECT_FALSE(TImageHash::IsSimilar(zero.data(), apartAndH.data(), 100, 30, 100, 30));
}

// "a-b" or "a" as a column range; "-" for none.
std::pair<int, int> Range(const std::string& text)
{
    // A range whose first exceeds its last, so the caller's loop over it does not run.
    if (text == "-") return {1, 0};
    int first = 0, last = 0;
    if (std::sscanf(text.c_str(), "%d-%d", &first, &last) == 2) return {first, last};
    return {first, first};
}

TEST(ImageSimilarity, HistogramAllowanceTable)
{
    const int values[11] = {64, 30, 26, 20, 14, 10, 8, 7, 6, 5, 4};
    const struct {
        const char* Rows;
        const char* Columns[11];
    } table[] = {
        {"0-4", {"0-35", "36-38", "39", "40", "41", "42", "43", "-", "44", "45-46", "47-60"}},
        {"5", {"0-35", "36-37", "38", "39-40", "41", "42", "43", "-", "44", "45-46", "47-60"}},
        {"6", {"0-35", "36", "37", "38-39", "40", "41", "42", "43", "44", "45-46", "47-60"}},
        {"7", {"0-34", "35", "36", "37-38", "39", "40-41", "42", "43", "44", "45-46", "47-60"}},
        {"8", {"0-33", "34", "35", "36-37", "38", "39-40", "41", "42", "43-44", "45", "46-60"}},
        {"9", {"0-32", "33", "34", "35-36", "37", "38-39", "40-41", "42", "43", "44-45", "46-60"}},
        {"10", {"0-31", "32", "33", "34-35", "36", "37-38", "39-40", "41", "42", "43-44", "45-60"}},
        {"11", {"0-30", "31", "32", "33-34", "35", "36-37", "38-39", "40", "41", "42-43", "44-60"}},
        {"12", {"0-29", "30", "31", "32-33", "34", "35-36", "37-38", "39", "40", "41-42", "43-60"}},
        {"13", {"0-28", "29", "30", "31-32", "33", "34-35", "36-37", "38", "39", "40-41", "42-60"}},
        {"14", {"0-27", "28", "29", "30-31", "32", "33-34", "35-36", "37", "38", "39-40", "41-60"}},
        {"15", {"0-26", "27", "28", "29-30", "31", "32-33", "34-35", "36", "37", "38-39", "40-60"}},
        {"16", {"-", "0-27", "28", "29", "30", "31-32", "33-34", "35", "36", "37-38", "39-60"}},
        {"17", {"-", "-", "0-27", "28", "29", "30-31", "32-33", "34", "35", "36-37", "38-60"}},
        {"18-25", {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "0-60"}},
    };
    // Difference distances 0 to 25 by DCT distances 0 to 60, with -1 for cells no range has
    // filled, so that a gap in the ranges above stops the test instead of passing as a value.
    std::vector<int> expected(26 * 61, -1);
    for (const auto& row : table) {
        const auto [firstHd, lastHd] = Range(row.Rows);
        for (int hd = firstHd; hd <= lastHd; ++hd)
            for (int k = 0; k < 11; ++k) {
                const auto [first, last] = Range(row.Columns[k]);
                for (int ht = first; ht <= last; ++ht) expected[hd * 61 + ht] = values[k];
            }
    }
    for (int hd = 0; hd < 26; ++hd)
        for (int ht = 0; ht < 61; ++ht) {
            ASSERT_NE(expected[hd * 61 + ht], -1) << "cell left out of the expected table";
            EXPECT_EQ(HistogramAllowance[hd][ht], expected[hd * 61 + ht]) << "hD " << hd << " hT " << ht;
            // The allowance may stay or shrink as either distance grows, but not rise: a pair
            // further apart must not be granted a looser histogram.
            if (ht > 0) {
                EXPECT_LE(HistogramAllowance[hd][ht], HistogramAllowance[hd][ht - 1]);
            }
            if (hd > 0) {
                EXPECT_LE(HistogramAllowance[hd][ht], HistogramAllowance[hd - 1][ht]);
            }
        }
}

// The comparison of a search: real signatures of a picture, its quarter-turned copy and its
// negative, at every level but the one of equal files.
TEST(ImageSimilarity, SignaturesThroughTheLevels)
{
    TImageHash hash;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> cell(0, 65535);
    TMatrix2D<int32_t> grid(24, 24), turned, negative(24, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            grid[y][x] = cell(rng);
            negative[y][x] = 65535 - grid[y][x];
        }
    turned = grid;
    RotateMatrix90(turned);
    auto signature = [&](const TMatrix2D<int32_t>& g) {
        // Zeros here, not the untouched pattern, so that the histogram words ComputeSignature
        // leaves alone are equal in all four signatures.
        TWords words{};
        hash.Grid = g;
        hash.ComputeSignature(words.data());
        return words;
    };
    const TWords a = signature(grid), same = signature(grid), turn = signature(turned), neg = signature(negative);
    const struct {
        const char* Name;
        const TWords& Other;
        bool Rotations, Negative, Similar;
    } cases[] = {
        {"same picture", same, false, false, true},
        {"turned copy, turns not asked", turn, false, true, false},
        {"turned copy with turns", turn, true, false, true},
        {"negative, negatives not asked", neg, true, false, false},
        {"negative with negatives", neg, false, true, true},
    };
    for (int level = 0; level <= 5; ++level) {
        const TSensitivityLevel& l = SensitivityLevels[level];
        for (const auto& c : cases) {
            EXPECT_EQ(ImageSignaturesMatch(a.data(), c.Other.data(), l, c.Rotations, c.Negative), c.Similar)
                << c.Name << ", level " << level;
            // The original holds the turned picture's hash as sub-hash 6, and the turned copy
            // holds the original's as sub-hash 4, so a match has to be found from either side.
            EXPECT_EQ(ImageSignaturesMatch(c.Other.data(), a.data(), l, c.Rotations, c.Negative), c.Similar)
                << c.Name << " in the other order, level " << level;
        }
    }
}

TEST(ImageSimilarity, DistancesOfTheParts)
{
    const TWords zero{}, b = Apart(3, 16, 24);
    const TImageDistances d = ImageSignatureDistances(zero.data(), b.data());
    EXPECT_EQ(d.Histogram, 3);
    EXPECT_EQ(d.Difference, 16);
    EXPECT_EQ(d.Dct, 24);
}

// The grid's score of a pair: each part's table up to its last distance, nothing beyond, and a
// point each for the same size and the same dimensions; the distances go out as they are.
TEST(ImageSimilarity, ScoreOfAPair)
{
    // Identical hashes give 98, and the two flags add a point each to reach 100. A written-out sum
    // lists flag, histogram, difference and DCT points in that order: distances 3, 16 and 24 with
    // equal dimensions give 1 + 19 + 1 + 26 = 47. Distances 41, 20 and 44 are the last the tables
    // hold, and the rows after them go past the end, up to every bit differing.
    const struct {
        int Histogram, Difference, Dct;
        bool SameSize, SameDimensions;
        int32_t Score;
    } cases[] = {
        {0, 0, 0, true, true, 100},
        {0, 0, 0, false, false, 98},
        {3, 16, 24, false, true, 1 + 19 + 1 + 26},
        {1, 14, 1, false, false, 20 + 6 + 56},
        {2, 15, 10, true, false, 1 + 19 + 3 + 45},
        {41, 20, 44, true, false, 1 + 0 + 0 + 0},
        {42, 21, 45, false, false, 0},
        {64, 64, 128, true, true, 2},
    };
    const TWords zero{};
    for (const auto& c : cases) {
        const TWords b = Apart(c.Histogram, c.Difference, c.Dct);
        TImageDistances d{};
        EXPECT_EQ(ImageSimilarityScore(zero.data(), b.data(), c.SameSize, c.SameDimensions, &d), c.Score)
            << c.Histogram << "/" << c.Difference << "/" << c.Dct;
        // The distances are optional, so a null pointer must be accepted and leave the score
        // unchanged.
        EXPECT_EQ(ImageSimilarityScore(b.data(), zero.data(), c.SameSize, c.SameDimensions, nullptr), c.Score);
        EXPECT_EQ(d.Histogram, c.Histogram);
        EXPECT_EQ(d.Difference, c.Difference);
        EXPECT_EQ(d.Dct, c.Dct);
    }
}

} // namespace

// Every cell of the level table, and the turn and negative bound X at work: a turned variant
// or an inverted hash X bits away matches, one bit more does not, and level 6 takes none.
TEST(ImageSimilarity, LevelTableCells)
{
    const TSensitivityLevel expected[7] = {
        {0.0f, 0x0000, 36, 17, 46, 7, 4},  {0.0f, 0x0007, 33, 16, 43, 5, 4}, {0.0f, 0x00FF, 29, 15, 39, 5, 4},
        {0.0f, 0x0FFF, 22, 15, 30, 5, 4},  {0.0f, 0x0FFF, 18, 1, 18, 1, 4},  {0.0f, 0xFFFF, 1, 1, 1, 1, 4},
        {0.0f, 0xFFFF, 0, 0, 0, 0, -1},
    };
    for (int level = 0; level < 7; ++level) {
        const TSensitivityLevel& l = SensitivityLevels[size_t(level)];
        const TSensitivityLevel& e = expected[level];
        EXPECT_EQ(l.MinSizeRatio, e.MinSizeRatio) << level;
        EXPECT_EQ(l.KeyMask, e.KeyMask) << level;
        EXPECT_EQ(std::make_tuple(l.T1, l.D1, l.T2, l.D2, l.X), std::make_tuple(e.T1, e.D1, e.T2, e.D2, e.X)) << level;
    }
    // The first signature's DCT hash against the second's turned variant (or inverted hash),
    // the two otherwise far apart.
    const auto turnedApart = [](int bits) {
        TWords second{};
        // All ones against the first signature's zeros puts the DCT hash and each turned variant
        // as far away as possible. One variant is then cleared and given the wanted number of
        // bits, so only that one can match. The histogram and difference words stay equal.
        for (size_t w = TImageHash::kDctAt; w < second.size(); ++w) second[w] = 0xFFFFFFFFu;
        second[TImageHash::kTurnedAt] = second[TImageHash::kTurnedAt + 1] = 0;
        for (int i = 0; i < bits; ++i) second[size_t(TImageHash::kTurnedAt + i / 32)] |= 1u << (i % 32);
        return second;
    };
    const auto invertedApart = [](int bits) {
        TWords second{};
        // All ones is the exact inverse of the first signature's zero DCT hash, so each bit
        // cleared afterwards puts it one bit further from a perfect negative.
        for (int w = TImageHash::kDctAt; w < TImageHash::kTurnedAt; ++w) second[size_t(w)] = 0xFFFFFFFFu;
        for (int i = 0; i < bits; ++i) second[size_t(TImageHash::kDctAt + i / 32)] &= ~(1u << (i % 32));
        return second;
    };
    const TWords first{};
    for (const int level : {2, 5, 6}) {
        const TSensitivityLevel& l = SensitivityLevels[size_t(level)];
        for (const int bits : {l.X, l.X + 1}) {
            // Level 6 has X = -1, which is no distance at all and is skipped. Its other value, 0,
            // then shows that even an exact turned copy or negative is refused there.
            if (bits < 0) continue;
            const bool within = bits <= l.X;
            EXPECT_EQ(ImageSignaturesMatch(first.data(), turnedApart(bits).data(), l, true, false), within)
                << "turned, level " << level << ", " << bits << " bits";
            // The same pair without turns asked for must fail even when the variant is within the
            // bound, which proves that the match above came from the variant.
            EXPECT_FALSE(ImageSignaturesMatch(first.data(), turnedApart(bits).data(), l, false, false)) << level;
            EXPECT_EQ(ImageSignaturesMatch(first.data(), invertedApart(bits).data(), l, false, true), within)
                << "negative, level " << level << ", " << bits << " bits";
        }
    }
}

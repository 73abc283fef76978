/*
 * Tests the square two-dimensional cosine transform of integer grids in its generic and its fast
 * form. Both write to the same Output and both use orthonormal scaling, so they can be held
 * against each other, against a long double reference and against the properties that scaling
 * brings, such as kept energy. The last test fixes the orientation: the first index of Output is
 * the vertical frequency, the second the horizontal one.
 */
#include "foundation/Dct2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Both ends of the range can occur. The default of two million gives sums large enough for float
// rounding to show.
TMatrix2D<int32_t> RandomGrid(int n, unsigned seed, int32_t high = 2000000)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int32_t> dist(0, high);
    TMatrix2D<int32_t> m(n, n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) m[r][c] = dist(gen);
    return m;
}

// C·X·Cᵀ in long double, straight from the definition.
std::vector<std::vector<long double>> Reference(const TMatrix2D<int32_t>& x)
{
    const int n = x.Rows();
    std::vector<std::vector<long double>> basis(n, std::vector<long double>(n));
    for (int f = 0; f < n; ++f)
        for (int m = 0; m < n; ++m)
            basis[f][m] = (f == 0 ? std::sqrt(1.0L / n) : std::sqrt(2.0L / n)) *
                          std::cos(std::numbers::pi_v<long double> * f * (2 * m + 1) / (2 * n));
    // out starts as a copy of the still zero cols; both are added to below, so they need that
    // start.
    std::vector<std::vector<long double>> cols(n, std::vector<long double>(n)), out = cols;
    // The columns are transformed first, then the rows of that result. Splitting the work this way
    // takes 2n³ steps where the direct double sum would take n⁴.
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int m = 0; m < n; ++m) cols[k][j] += basis[k][m] * x[m][j];
    for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l)
            for (int j = 0; j < n; ++j) out[k][l] += cols[k][j] * basis[l][j];
    return out;
}

float MaxAbs(const TMatrix2D<float>& m)
{
    // Starts at 0, which is also the answer for a grid without cells.
    float worst = 0;
    for (int r = 0; r < m.Rows(); ++r)
        for (int c = 0; c < m.Cols(); ++c) worst = std::max(worst, std::abs(m[r][c]));
    return worst;
}

TEST(Dct2D, FastAndGenericAgree)
{
    for (int n : {8, 16, 24, 32, 12}) { // 12 has no fast form and takes the generic path
        TDct2D d;
        d.Init(n);
        for (unsigned seed = 1; seed <= 3; ++seed) {
            // The seed mixes in the length, 108 for the first grid of length 8 and 132 for that of
            // length 32.
            const TMatrix2D<int32_t> x = RandomGrid(n, seed * 100 + n);
            const auto ref = Reference(x);
            d.TransformGeneric(x);
            // A copy, because TransformFast overwrites Output in the next line.
            const TMatrix2D<float> generic = d.Output;
            d.TransformFast(x);
            // For n = 32 the values average one million, so Output[0][0] is near 32,000,000. The
            // tolerance is then about 8, while neighbouring floats of that size lie 2 apart.
            const double tolerance = 2.5e-7 * MaxAbs(generic); // a few float steps of the largest term
            for (int k = 0; k < n; ++k)
                for (int l = 0; l < n; ++l) {
                    ASSERT_NEAR(d.Output[k][l], generic[k][l], tolerance) << n << " " << k << "," << l;
                    ASSERT_NEAR(d.Output[k][l], static_cast<double>(ref[k][l]), tolerance)
                        << n << " " << k << "," << l;
                }
        }
    }
}

TEST(Dct2D, ConstantInputPutsEverythingInTheFirstCoefficient)
{
    for (int n : {16, 24, 32}) {
        TDct2D d;
        d.Init(n);
        TMatrix2D<int32_t> x(n, n);
        x.Fill(1000);
        for (bool fast : {false, true}) {
            fast ? d.TransformFast(x) : d.TransformGeneric(x);
            // Each of the n² cells adds 1000 · 1/n, so the first coefficient is n · 1000, for
            // example 24000 for n = 24.
            EXPECT_NEAR(d.Output[0][0], n * 1000.0, n * 1000.0 * 1e-6) << n;
            for (int k = 0; k < n; ++k)
                for (int l = 0; l < n; ++l)
                    if (k || l) {
                        EXPECT_NEAR(d.Output[k][l], 0.0, 0.05) << n << " " << k << "," << l;
                    }
        }
    }
}

TEST(Dct2D, CosineMatrixIsOrthonormalAndEnergyIsKept)
{
    for (int n : {8, 16, 24, 32}) {
        TDct2D d;
        d.Init(n);
        const TMatrix2D<float>& c = d.Cosines();
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                double dot = 0;
                for (int k = 0; k < n; ++k) dot += static_cast<double>(c[i][k]) * c[j][k];
                // A row times itself must give 1 and two different rows 0. This is what makes the
                // energy check below hold.
                EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-6) << n << " " << i << "," << j;
            }
        const TMatrix2D<int32_t> x = RandomGrid(n, 42, 255);
        d.TransformFast(x);
        double in = 0, out = 0;
        for (int r = 0; r < n; ++r)
            for (int k = 0; k < n; ++k) {
                in += static_cast<double>(x[r][k]) * x[r][k];
                out += static_cast<double>(d.Output[r][k]) * d.Output[r][k];
            }
        // An orthonormal transform keeps the sum of squares, so the ratio must be 1. A wrong scale
        // factor in the fast form would show here even if the shape of the result were right.
        EXPECT_NEAR(out / in, 1.0, 1e-6) << n;
    }
}

TEST(Dct2D, FrequencyAxes)
{
    const int n = 24;
    TDct2D d;
    d.Init(n);
    // Every row equal: only horizontal frequencies, all in row 0.
    TMatrix2D<int32_t> rows(n, n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) rows[r][c] = (c * 37) % 11;
    d.TransformFast(rows);
    for (int k = 1; k < n; ++k)
        for (int l = 0; l < n; ++l) EXPECT_NEAR(d.Output[k][l], 0.0, 1e-4) << k << "," << l;
    // Without this an Output full of zeros would pass the loop above.
    EXPECT_GT(MaxAbs(d.Output), 1.0f);

    // 1 in the top half, 0 in the bottom half: the first vertical frequency is positive.
    TMatrix2D<int32_t> half(n, n);
    // The first vertical cosine is positive over the top 12 rows and negative below, so ones on
    // top give a positive sum. Each row is constant, which leaves nothing for the horizontal
    // frequency in Output[0][1].
    for (int r = 0; r < n / 2; ++r)
        for (int c = 0; c < n; ++c) half[r][c] = 1;
    d.TransformFast(half);
    EXPECT_GT(d.Output[1][0], 0.0f);
    EXPECT_NEAR(d.Output[0][1], 0.0, 1e-6);

    // A single 1 at (m, j) gives C[k][m]·C[l][j].
    TMatrix2D<int32_t> dot(n, n);
    // Row and column differ on purpose; with equal ones a transposed result would go unnoticed.
    dot[5][17] = 1;
    d.TransformFast(dot);
    const TMatrix2D<float>& c = d.Cosines();
    for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l) EXPECT_NEAR(d.Output[k][l], c[k][5] * c[l][17], 1e-7) << k << "," << l;
}

} // namespace

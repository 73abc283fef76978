/*
 * Transforms in two passes, columns of the input into mIntermediate and then rows of that into
 * Output, using coefficients that Init works out once. The generic path multiplies by the full
 * matrix mC, while the fast path folds each line into sums and differences and multiplies those by
 * the half-width rows of mF. Init must come before a transform, and x must hold at least n rows
 * and columns because its size is not checked here.
 */
#include "foundation/Dct2d.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace {

// Coefficient j of the even half and of the odd half from the butterfly sums (first h values
// of w) and differences (next h values).
template <typename T>
std::pair<float, float> SplitProducts(const TMatrix2D<float>& f, int32_t h, int32_t j, const T* w)
{
    const float* even = f[j];
    const float* odd = f[h + j];
    // Accumulates in double, so rounding to float happens once per coefficient and not at each
    // term.
    double se = 0.0;
    double so = 0.0;
    for (int32_t i = 0; i < h; ++i) {
        se += static_cast<double>(even[i]) * static_cast<double>(w[i]);
        so += static_cast<double>(odd[i]) * static_cast<double>(w[h + i]);
    }
    return {static_cast<float>(se), static_cast<float>(so)};
}

} // namespace

void TDct2D::Init(int32_t n)
{
    Free();
    mN = n;
    mHalfN = n >> 1;
    BuildTables();
}

void TDct2D::Free()
{
    Output.Clear();
    mC.Clear();
    mIntermediate.Clear();
    mF.Clear();
    mIntWork = {};
    mFloatWork = {};
}

void TDct2D::BuildTables()
{
    const int32_t n = mN;
    const long double pi = std::numbers::pi_v<long double>;
    // Row 0 needs its own scale to have unit length like the others: for n = 8, about 0.354
    // against 0.5.
    const long double dc = 1.0L / std::sqrt(static_cast<long double>(n));
    const long double ac = std::sqrt(2.0L / n);

    Output.Resize(n, n);
    mC.Resize(n, n);
    mIntermediate.Resize(n, n);
    // Stays all zero for sizes without a fast form, which TransformFast sends to the generic path
    // before reading it.
    mF.Resize(n, mHalfN);

    for (int32_t k = 0; k < n; ++k)
        for (int32_t j = 0; j < n; ++j)
            mC[k][j] = k == 0 ? static_cast<float>(dc)
                              : static_cast<float>(ac * std::cos(k * (2 * j + 1) * pi / (2 * n)));

    if (HasFastForm(n)) {
        // First-quadrant values a[m] = √(2/N)·cos(mπ/2N); every entry is ±a[m] for its angle
        // reduced to the first quadrant, and a right angle is exactly 0.
        std::vector<float> a(static_cast<size_t>(n));
        for (int32_t m = 0; m < n; ++m) a[static_cast<size_t>(m)] = static_cast<float>(ac * std::cos(m * pi / (2 * n)));
        const auto value = [&](int32_t p) -> float { // cos(pπ/2N)·√(2/N), p in [0, 4N)
            // Right angles must be caught first, as the folds below would give index n, one past
            // the end of a. For n = 8, p = 21 folds to -a[5].
            if (p == n || p == 3 * n) return 0.0f;
            if (p < n) return a[static_cast<size_t>(p)];
            if (p <= 2 * n) return -a[static_cast<size_t>(2 * n - p)];
            if (p < 3 * n) return -a[static_cast<size_t>(p - 2 * n)];
            return a[static_cast<size_t>(4 * n - p)];
        };
        for (int32_t r = 0; r < n; ++r) {
            // Maps a storage row to its frequency: with n = 8, row 2 holds frequency 4 and row 5
            // holds frequency 3.
            const int32_t k = r < mHalfN ? 2 * r : 2 * (r - mHalfN) + 1;
            for (int32_t j = 0; j < mHalfN; ++j) {
                // Row k = 0 is 1/√N = √(2/N)·cos(π/4) = a[N/2].
                mF[r][j] = k == 0 ? a[static_cast<size_t>(mHalfN)] : value((k * (2 * j + 1)) % (4 * n));
            }
        }
    }
    mIntWork.assign(static_cast<size_t>(n), 0);
    mFloatWork.assign(static_cast<size_t>(n), 0.0f);
}

void TDct2D::TransformGeneric(const TMatrix2D<int32_t>& x)
{
    const int32_t n = mN;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int32_t k = 0; k < n; ++k) sum += static_cast<double>(mC[i][k]) * x[k][j];
            mIntermediate[i][j] = static_cast<float>(sum);
        }
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            double sum = 0.0;
            // Indexing mC as [j][k] multiplies by its transpose, so j becomes the horizontal
            // frequency.
            for (int32_t k = 0; k < n; ++k) sum += static_cast<double>(mIntermediate[i][k]) * mC[j][k];
            Output[i][j] = static_cast<float>(sum);
        }
}

void TDct2D::TransformFast(const TMatrix2D<int32_t>& x)
{
    if (!HasFastForm(mN)) {
        TransformGeneric(x);
        return;
    }
    for (int32_t c = 0; c < mN; ++c) TransformColumn(x, c);
    for (int32_t r = 0; r < mN; ++r) TransformRow(r);
}

void TDct2D::TransformColumn(const TMatrix2D<int32_t>& x, int32_t col)
{
    const int32_t n = mN;
    const int32_t h = mHalfN;
    int64_t* u = mIntWork.data();
    int64_t* v = u + h;
    // Even-frequency cosines are mirror-symmetric about the middle of the line and odd ones change
    // sign, so sums alone feed the even outputs and differences the odd ones.
    for (int32_t i = 0; i < h; ++i) {
        u[i] = static_cast<int64_t>(x[i][col]) + x[n - 1 - i][col];
        v[i] = static_cast<int64_t>(x[i][col]) - x[n - 1 - i][col];
    }
    for (int32_t j = 0; j < h; ++j) {
        const auto [even, odd] = SplitProducts(mF, h, j, u);
        mIntermediate[2 * j][col] = even;
        mIntermediate[2 * j + 1][col] = odd;
    }
}

void TDct2D::TransformRow(int32_t row)
{
    const int32_t n = mN;
    const int32_t h = mHalfN;
    const float* in = mIntermediate[row];
    float* u = mFloatWork.data();
    // The differences must directly follow the sums, because SplitProducts reads them at offset h.
    float* v = u + h;
    for (int32_t i = 0; i < h; ++i) {
        u[i] = in[i] + in[n - 1 - i];
        v[i] = in[i] - in[n - 1 - i];
    }
    float* out = Output[row];
    for (int32_t k = 0; k < h; ++k) {
        const auto [even, odd] = SplitProducts(mF, h, k, u);
        out[2 * k] = even;
        out[2 * k + 1] = odd;
    }
}

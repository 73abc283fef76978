/*
 * Computes the unscaled cosine transform Output[k] = sum of x[j] * cos(pi * k * (2j + 1) / 2N).
 * Init builds the full cosine matrix and, for a power of two, a chain of stages cut from it, each
 * half the size of the one before. DirectDCT multiplies by the full matrix; FastDCT folds the
 * input and lets each stage produce the odd half of its remaining coefficients. Both write to the
 * same Output, and the stages reuse their buffers, so one object serves one transform at a time.
 */
#include "foundation/DCT1D.h"

#include "foundation/ExceptionEx.h"
#include "foundation/LibGenNumeric.h"
#include "foundation/Logs.h"

#include <algorithm>
#include <cmath>
#include <numbers>

constexpr QLatin1String kSourceUnit("DCT1D");

namespace {
// Fixed rather than __LINE__, so that this failure's log entries stay the same across edits.
constexpr int32_t kFastDctLine = 282;
} // namespace

// Clearing the lowest set bit leaves 0 only for a power of two: 8 gives 3, while 12 & 11 = 8 gives
// -1. All ones is answered first, as the bit test would reject it.
int32_t Log2OfPowerOfTwo(uint32_t value)
{
    if (value == 0xFFFFFFFFu) return 32;
    if (value == 0 || (value & (value - 1)) != 0) return -1;
    return __builtin_ctz(value);
}

void TDctVector::Init(int32_t length)
{
    Length = length;
    HalfLength = length / 2;
    Values.assign(static_cast<size_t>(length), 0.0f);
}

void TDctStage::Init(int32_t rows, int32_t cols, bool withMap, int32_t stage)
{
    Rows = rows;
    Cols = cols;
    HalfCols = cols / 2;
    HalfRows = rows / 2;
    Row.assign(static_cast<size_t>(rows), std::vector<float>(static_cast<size_t>(cols), 0.0f));
    Map.clear();
    if (!withMap) return;
    Map.resize(static_cast<size_t>(rows));
    const int32_t spacing = 1 << (stage + 1);
    const int32_t offset = 1 << stage;
    // Map turns a stage's row into its index in Output. For N = 8, stage 0 maps to 0, 2, 4, 6, 1,
    // 3, 5, 7, stage 1 to 0, 4, 2, 6 and stage 2 to 0, 4.
    for (int32_t j = 0; j < rows; ++j)
        Map[static_cast<size_t>(j)] = j < HalfRows ? j * spacing : (j - HalfRows) * spacing + offset;
}

void TDct1D::Init(int32_t n)
{
    // Freeing first lets Init be repeated and leaves the object empty when the length is refused.
    Free();
    if (n < 2)
        SV_RAISE(QStringLiteral("Dimension is too small!"), llError,
                 QStringLiteral("Dimension is ") + QString::number(n) + QStringLiteral("!!!"), -1);
    mN = n;
    mHalfN = n / 2;
    // For other lengths this is -1, so the stage loops in BuildPlan do not run and DirectDCT alone
    // is usable.
    mStageCount = Log2OfPowerOfTwo(static_cast<uint32_t>(n));
    mPowerOfTwo = mStageCount != -1;
    BuildPlan();
}

void TDct1D::Free()
{
    mStages.clear();
    mStageInputs.clear();
    mStageOdds.clear();
    mFull = TDctStage();
    Output = TDctVector();
    mPowerOfTwo = false;
    mN = mHalfN = 0;
    mStageCount = -1;
}

void TDct1D::BuildPlan()
{
    const int32_t n = mN;
    for (int32_t s = 0; s < mStageCount; ++s) {
        const int32_t size = 1 << (mStageCount - s);
        mStages.emplace_back().Init(size, size / 2, true, s);
        mStageInputs.emplace_back().Init(size);
        mStageOdds.emplace_back().Init(size);
    }

    mFull.Init(n, n, false, 0);
    if (mPowerOfTwo) {
        // Quarter-wave table: c[N] is exactly 0 and mirrored entries are exactly equal.
        const TFastTrigo trigo(4 * n);
        const float* c = trigo.Cos();
        for (int32_t k = 0; k < n; ++k) {
            std::vector<float>& row = mFull.Row[static_cast<size_t>(k)];
            // The table holds one full turn in 4N steps, so the index wraps there; the product is
            // formed in 64 bits because it grows with N squared.
            for (int32_t j = 0; j < mHalfN; ++j)
                row[static_cast<size_t>(j)] = c[(static_cast<int64_t>(k) * (2 * j + 1)) % (4 * n)];
            // Even rows are symmetric about the middle and odd rows antisymmetric. The left half
            // must already be filled, since the right half is copied from it.
            for (int32_t j = mHalfN; j < n; ++j) {
                const float mirror = row[static_cast<size_t>(n - 1 - j)];
                row[static_cast<size_t>(j)] = (k % 2 == 0) ? mirror : -mirror;
            }
        }
    } else {
        for (int32_t k = 0; k < n; ++k)
            for (int32_t j = 0; j < n; ++j)
                mFull.Row[static_cast<size_t>(k)][static_cast<size_t>(j)] =
                    static_cast<float>(std::cos(k * (j + 0.5L) * std::numbers::pi_v<long double> / n));
    }

    // Each stage's rows are the even rows (first half) and odd rows (second half) of the one
    // before, cut to half their width.
    for (int32_t s = 0; s < mStageCount; ++s) {
        TDctStage& stage = mStages[static_cast<size_t>(s)];
        const TDctStage& from = s == 0 ? mFull : mStages[static_cast<size_t>(s - 1)];
        for (int32_t i = 0; i < stage.Rows; ++i) {
            // For N = 8, stage 1 takes rows 0, 2, 1, 3 of stage 0, which hold coefficients 0, 4,
            // 2, 6, matching its Map.
            const int32_t src = i < stage.HalfRows ? 2 * i : 2 * (i - stage.HalfRows) + 1;
            const std::vector<float>& srcRow = from.Row[static_cast<size_t>(src)];
            std::copy_n(srcRow.begin(), stage.Cols, stage.Row[static_cast<size_t>(i)].begin());
        }
    }
    Output.Init(n);
}

void TDct1D::FastDCT(const float* x)
{
    if (!mPowerOfTwo)
        throw ExceptionEx(kSourceUnit, kFastDctLine, QStringLiteral("FastDCT"),
                          QStringLiteral("Dimension is not power of two!"), llError,
                          QStringLiteral("Dimension is ") + QString::number(mN) + QStringLiteral("!!!"), -1);
    TDctVector& in = mStageInputs[0];
    // The sums feed the even coefficients and the differences the odd ones, which is why the stage
    // matrices need half the columns.
    for (int32_t j = 0; j < mHalfN; ++j) {
        in[j] = x[j] + x[mN - 1 - j];
        in[mHalfN + j] = x[j] - x[mN - 1 - j];
    }
    TransformStages(0);
}

void TDct1D::DirectDCT(const float* x)
{
    // x must not overlap Output: coefficients are stored while later rows still read the input.
    // Summing in double limits rounding error.
    for (int32_t k = 0; k < mN; ++k) {
        const std::vector<float>& row = mFull.Row[static_cast<size_t>(k)];
        double sum = 0.0;
        for (int32_t j = 0; j < mN; ++j) sum += static_cast<double>(row[static_cast<size_t>(j)]) * x[j];
        Output[k] = static_cast<float>(sum);
    }
}

// Expects the input of stage `first` to be folded already, sums in the first half and differences
// in the second.
void TDct1D::TransformStages(int32_t first)
{
    for (int32_t s = first; s < mStageCount; ++s) {
        const TDctStage& stage = mStages[static_cast<size_t>(s)];
        TDctVector& in = mStageInputs[static_cast<size_t>(s)];
        TDctVector& odd = mStageOdds[static_cast<size_t>(s)];
        const int32_t n = stage.Rows;
        const int32_t half = n / 2;
        // The last stage has one sum and one difference left, giving coefficients 0 and N/2.
        // Returning here also keeps the access to stage s + 1 below in range.
        if (n == 2) {
            odd[0] = static_cast<float>(static_cast<double>(stage.Row[0][0]) * in[0]);
            odd[1] = static_cast<float>(static_cast<double>(stage.Row[1][0]) * in[1]);
            Output[0] = odd[0];
            Output[stage.Map[1]] = odd[1];
            return;
        }
        // Only the odd rows are multiplied out. For N = 8, stage 0 yields coefficients 1, 3, 5, 7
        // and stage 1 yields 2 and 6.
        for (int32_t i = half; i < n; ++i) {
            const std::vector<float>& row = stage.Row[static_cast<size_t>(i)];
            double sum = 0.0;
            for (int32_t j = 0; j < half; ++j) sum += static_cast<double>(row[static_cast<size_t>(j)]) * in[half + j];
            odd[i] = static_cast<float>(sum);
            Output[stage.Map[static_cast<size_t>(i)]] = odd[i];
        }
        TDctVector& next = mStageInputs[static_cast<size_t>(s + 1)];
        const int32_t quarter = n / 4;
        // The sum half is itself the input of a transform of half the length, so it is folded
        // again for the next stage.
        for (int32_t j = 0; j < quarter; ++j) {
            next[j] = in[j] + in[half - 1 - j];
            next[quarter + j] = in[j] - in[half - 1 - j];
        }
    }
}

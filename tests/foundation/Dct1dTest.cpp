/*
 * Compares the fast and the direct one-dimensional cosine transform with a slow sum taken straight
 * from the definition. A TDct1D is prepared with Init for one length, then either transform
 * overwrites the same Output, so a result must be copied before the next call. The transform is
 * unscaled: coefficient 0 is the plain sum of the input. Small inputs with known answers back up
 * the random ones.
 */
#include "foundation/DCT1D.h"
#include "foundation/ExceptionEx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Σ x[n]·cos(πk(2n+1)/2N) in long double.
std::vector<long double> Reference(const std::vector<float>& x)
{
    const int n = static_cast<int>(x.size());
    std::vector<long double> out(x.size());
    // Every coefficient sums over the whole input, so the cost grows with the square of the
    // length; that is fine for the short vectors used here.
    for (int k = 0; k < n; ++k) {
        long double s = 0;
        for (int j = 0; j < n; ++j)
            s += x[j] * std::cos(std::numbers::pi_v<long double> * k * (2 * j + 1) / (2 * n));
        out[k] = s;
    }
    return out;
}

std::vector<float> RandomVector(int n, unsigned seed)
{
    // A fixed seed makes a failing vector come back in the next run.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-20.0f, 20.0f);
    std::vector<float> x(n);
    for (float& v : x) v = dist(gen);
    return x;
}

TEST(Dct1D, Log2OfPowerOfTwo)
{
    const struct {
        uint32_t value;
        // A single set bit gives its index, 2048 = 2^11 giving 11; zero and values such as 3 or 6
        // give -1. The all-ones value is a case of its own with 32.
        int32_t expected;
    } cases[] = {{0, -1}, {1, 0}, {2, 1}, {3, -1}, {6, -1}, {2048, 11}, {0x80000000u, 31},
                 {0x80000001u, -1}, {0xFFFFFFFFu, 32}, {0xFFFFFFFEu, -1}};
    for (const auto& c : cases) EXPECT_EQ(Log2OfPowerOfTwo(c.value), c.expected) << c.value;
}

TEST(Dct1D, LengthTwo)
{
    TDct1D d;
    d.Init(2);
    const float x[2] = {3.0f, 1.0f};
    d.FastDCT(x);
    EXPECT_FLOAT_EQ(d.Output[0], 4.0f);
    // 3·cos(π/4) + 1·cos(3π/4) = 3·cos(π/4) - cos(π/4), which leaves 2·cos(π/4).
    EXPECT_FLOAT_EQ(d.Output[1], 2.0f * std::cos(std::numbers::pi_v<float> / 4));
}

TEST(Dct1D, FastAndDirectAgreeWithTheDefinition)
{
    for (int n = 2; n <= 256; n *= 2) {
        TDct1D d;
        d.Init(n);
        ASSERT_TRUE(d.PowerOfTwo());
        const std::vector<float> x = RandomVector(n, static_cast<unsigned>(n));
        const std::vector<long double> ref = Reference(x);
        long double scale = 0;
        for (float v : x) scale += std::abs(v);
        // No cosine exceeds 1, so the sum of the absolute inputs bounds every coefficient. Scaling
        // by it keeps the allowed rounding error in proportion for all lengths.
        const double tolerance = 4e-7 * static_cast<double>(scale);

        d.FastDCT(x.data());
        // This must be a copy, since DirectDCT writes into the same Output.
        const std::vector<float> fast = d.Output.Values;
        d.DirectDCT(x.data());
        for (int k = 0; k < n; ++k) {
            EXPECT_NEAR(fast[k], static_cast<double>(ref[k]), tolerance) << "fast n=" << n << " k=" << k;
            EXPECT_NEAR(d.Output[k], static_cast<double>(ref[k]), tolerance) << "direct n=" << n << " k=" << k;
            EXPECT_NEAR(fast[k], d.Output[k], tolerance) << "n=" << n << " k=" << k;
        }
    }
}

TEST(Dct1D, ConstantInputHasOnlyTheFirstCoefficient)
{
    TDct1D d;
    d.Init(32);
    const std::vector<float> x(32, 2.5f);
    d.FastDCT(x.data());
    // 32 · 2.5 = 80; in every other row the cosines cancel out.
    EXPECT_FLOAT_EQ(d.Output[0], 80.0f);
    for (int k = 1; k < 32; ++k) EXPECT_NEAR(d.Output[k], 0.0f, 1e-5) << k;
}

TEST(Dct1D, ImpulseGivesOneCosineRow)
{
    TDct1D d;
    d.Init(32);
    for (int pos = 0; pos < 32; ++pos) {
        std::vector<float> x(32, 0.0f);
        // With a single 1 at pos the sum shrinks to one term, so each output shows one basis value
        // by itself and a wrong table entry or index cannot hide behind others.
        x[pos] = 1.0f;
        d.FastDCT(x.data());
        for (int k = 0; k < 32; ++k)
            EXPECT_NEAR(d.Output[k], std::cos(std::numbers::pi * k * (2 * pos + 1) / 64), 2e-7)
                << pos << " " << k;
    }
}

TEST(Dct1D, OtherLengthsOnlyDirect)
{
    TDct1D d;
    d.Init(24);
    EXPECT_FALSE(d.PowerOfTwo());
    const std::vector<float> x = RandomVector(24, 7);
    try {
        // Init takes 24, and only the fast form refuses it. The object has to stay usable after
        // the exception, as the direct transform below runs on it.
        d.FastDCT(x.data());
        ADD_FAILURE() << "FastDCT accepted 24";
    } catch (const ExceptionEx& e) {
        EXPECT_EQ(e.File, QStringLiteral("DCT1D"));
        // The error is compared field by field, its line number included, so changing any of these
        // fields in FastDCT fails here.
        EXPECT_EQ(e.Line, 282);
        EXPECT_EQ(e.Function, QStringLiteral("FastDCT"));
        EXPECT_EQ(e.Message, QStringLiteral("Dimension is not power of two!"));
        EXPECT_EQ(e.Detail, QStringLiteral("Dimension is 24!!!"));
        EXPECT_EQ(e.Level, 4);
        EXPECT_EQ(e.Error, -1);
    }
    d.DirectDCT(x.data());
    const std::vector<long double> ref = Reference(x);
    for (int k = 0; k < 24; ++k) EXPECT_NEAR(d.Output[k], static_cast<double>(ref[k]), 2e-4) << k;
}

TEST(Dct1D, TooShortIsRefusedAndInitCanBeRepeated)
{
    TDct1D d;
    EXPECT_THROW(d.Init(1), ExceptionEx);
    EXPECT_THROW(d.Init(0), ExceptionEx);
    d.Init(8);
    d.Init(4); // a second Init replaces every table
    const float x[4] = {1, 2, 3, 4};
    d.FastDCT(x);
    // The tables for 8 were built just before; a leftover would show as a wrong length or as a sum
    // other than 1+2+3+4 = 10.
    EXPECT_EQ(d.Output.Length, 4);
    EXPECT_FLOAT_EQ(d.Output[0], 10.0f);
}

} // namespace

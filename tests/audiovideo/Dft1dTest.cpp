/*
 * Checks the power spectrum of 16-bit blocks against values known beforehand and against a slow
 * sum in double precision. A TDft1D is built for one block length; Fft serves the power-of-two
 * length and Dft the other, and both leave their result in Spectrum, with the window chosen at
 * each call. The window's shape has a test of its own, because the slow sum borrows it from the
 * object under test.
 */
#include "audiovideo/Dft1d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

// |X[k]|^2 by the plain sum, in double precision, with the same window when asked.
std::vector<double> DirectPower(const std::vector<int16_t>& x, const TDft1D& dft, bool window)
{
    const int n = int(x.size());
    std::vector<double> power(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        std::complex<double> sum;
        for (int j = 0; j < n; ++j) {
            const double v = double(x[size_t(j)]) * (window ? double(dft.WindowAt(j)) : 1.0);
            // The phase repeats every n steps, so taking k * j modulo n keeps the angle within one
            // turn and its rounding error small. For n = 1000 and k = j = 999, 998001 becomes 1.
            sum += v * std::polar(1.0, -2.0 * M_PI * double((int64_t(k) * j) % n) / n);
        }
        power[size_t(k)] = std::norm(sum);
    }
    return power;
}

TEST(Dft1d, WindowIsSymmetricWithOnesInTheMiddle)
{
    const TDft1D dft(2048, false);
    const struct {
        int K;
        float W;
    } cases[] = {{0, 0.0f}, {512, 0.5f}, {1023, 1.0f}, {1024, 1.0f}, {2047, 0.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(dft.WindowAt(c.K), c.W) << c.K;
    // The centre lies between two samples: 0 pairs with 2047 and 1023 with 1024. The halves must
    // match exactly, not just closely.
    for (int k = 0; k < 2048; ++k) ASSERT_EQ(dft.WindowAt(k), dft.WindowAt(2047 - k)) << k;
    EXPECT_FALSE(dft.HasMatrix());
    EXPECT_TRUE(TDft1D(1000, false).HasMatrix());
    // 64 is a power of two, yet true as the second argument gives it the matrix.
    EXPECT_TRUE(TDft1D(64, true).HasMatrix());
}

TEST(Dft1d, PowerOfSimpleBlocks)
{
    const int n = 2048;
    TDft1D dft(n, false);
    std::vector<int16_t> block(static_cast<size_t>(n));
    const struct {
        const char* Name;
        int16_t Value;     // every sample, or only sample 0 when Impulse
        bool Impulse, Window;
        // A constant 3 adds up to 2048 * 3 = 6144 in bin 0, whose square is the power, and cancels
        // in the others. A lone 1 has power 1 in every bin; under the window it is multiplied by
        // 0.
        double P0, Rest;   // P[0] and every other bin
    } cases[] = {
        {"constant", 3, false, false, double(n) * 3 * double(n) * 3, 0.0},
        {"most negative", -32768, false, false, std::pow(double(n) * 32768.0, 2), 0.0},
        {"impulse", 1, true, false, 1.0, 1.0},
        {"impulse under the window", 1, true, true, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        std::fill(block.begin(), block.end(), c.Impulse ? int16_t(0) : c.Value);
        block[0] = c.Value;
        dft.Fft(block.data(), c.Window);
        // The tolerance is relative, so an expected 0 must be met exactly.
        EXPECT_NEAR(dft.Spectrum[0].Power, c.P0, c.P0 * 1e-6) << c.Name;
        // The share of P0 allows for rounding left over from large sums that should cancel; the
        // fixed part covers the small blocks.
        for (int k = 1; k < n; ++k) ASSERT_NEAR(dft.Spectrum[k].Power, c.Rest, 1e-3 + c.P0 * 1e-9) << c.Name << " " << k;
    }
}

// The FFT at 2048 points and the matrix at 1000 agree with the direct sum.
TEST(Dft1d, MatchesTheDirectSumOnRandomBlocks)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (const int n : {2048, 1000}) {
        TDft1D dft(n, false);
        for (const bool window : {false, true}) {
            std::vector<int16_t> block(static_cast<size_t>(n));
            for (auto& s : block) s = int16_t(sample(rng));
            const std::vector<double> expected = DirectPower(block, dft, window);
            if (dft.PowerOfTwo())
                dft.Fft(block.data(), window);
            else
                dft.Dft(block.data(), window);
            double peak = 0;
            for (double p : expected) peak = std::max(peak, p);
            for (int k = 0; k < n; ++k) {
                // The error is measured against the largest bin, since rounding in a weak bin
                // comes from the strength of the whole block.
                ASSERT_NEAR(dft.Spectrum[k].Power, expected[size_t(k)], peak * 2e-5) << n << " " << k;
                // Real input gives bins k and n - k the same power. Bin 0 is left out because its
                // mirror would be index n, one past the last bin.
                if (k > 0) {
                    ASSERT_EQ(dft.Spectrum[k].Power, dft.Spectrum[n - k].Power) << n << " " << k;
                }
            }
        }
    }
}

} // namespace

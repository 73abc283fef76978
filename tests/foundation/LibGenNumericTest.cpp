/*
 * Checks numeric helpers: byte swapping, distances between positions, a curve and a cubic
 * polynomial, and tables of sines and cosines. Results that must be exact are compared exactly,
 * the others within a tolerance that allows for single-precision rounding. Out-of-range and
 * undefined input is covered too: distances are clamped to a largest value, and a table size that
 * does not suit is refused with an exception.
 */
#include "foundation/ExceptionEx.h"
#include "foundation/LibGenNumeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace {

// A distance that is too large or cannot be computed is reported as this value, about 2147 km in
// millimetres.
constexpr int32_t kFar = std::numeric_limits<int32_t>::max();

TEST(LibGenNumeric, SwapBytesReversesMemoryOrder)
{
    // Bytes go in and come out through memcpy, so the expected order holds on little-endian and
    // big-endian machines alike.
    const uint8_t in32[4] = {0x11, 0x22, 0x33, 0x44};
    uint32_t v32;
    std::memcpy(&v32, in32, 4);
    v32 = SwapBytes32(v32);
    uint8_t out32[4];
    std::memcpy(out32, &v32, 4);
    EXPECT_EQ(std::vector<uint8_t>(out32, out32 + 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));

    const uint8_t in64[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    uint64_t v64;
    std::memcpy(&v64, in64, 8);
    v64 = SwapBytes64(v64);
    uint8_t out64[8];
    std::memcpy(out64, &v64, 8);
    EXPECT_EQ(std::vector<uint8_t>(out64, out64 + 8),
              (std::vector<uint8_t>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
}

struct GpsCase {
    const char* name;
    float lat1, lon1, lat2, lon2;
    int32_t expected;  // millimetres
    int32_t tolerance; // millimetres
};

TEST(LibGenNumeric, GpsDistanceTable)
{
    // One degree is 60 arc minutes of 1852 m, so 111120000 mm; a kilometre is therefore about
    // 0.009 degrees.
    const double kmDegree = 1e6 / 111120000.0; // degrees of arc in one kilometre
    // 45 degrees would be 5000400000 mm, too much for 32 bits, hence the clamp. Across the 180
    // meridian the gap is 0.18 degrees, or 20001600 mm; at 60 north twice the angle gives the
    // same, as the cosine is one half. A float step near 180 degrees is about 1.7 m on the ground,
    // which the tolerance of 5 m absorbs.
    const GpsCase cases[] = {
        {"same point", 48.85f, 2.35f, 48.85f, 2.35f, 0, 0},
        {"one degree on the equator", 0, 0, 0, 1, 111120000, 0},
        {"one degree at 60 north is half", 60, 0, 60, 1, 55560000, 100},
        {"1 km north", 10, 20, static_cast<float>(10 + kmDegree), 20, 1000000, 50},
        {"1 km east on the equator", 0, 20, 0, static_cast<float>(20 + kmDegree), 1000000, 50},
        {"beyond the 32-bit range clamps", 0, 0, 45, 0, kFar, 0},
        {"antipodes clamp", 0, 0, 0, 180, kFar, 0},
        // 20 km apart across the 180° meridian: the short way, not the way round the world.
        {"across 180 on the equator", 0, 179.91f, 0, -179.91f, 20001600, 5000},
        {"across 180 reversed", 0, -179.91f, 0, 179.91f, 20001600, 5000},
        {"across 180 at 60 north", 60, 179.82f, 60, -179.82f, 20001600, 5000},
        {"both on the meridian", 0, 180, 0, -180, 0, 0},
        {"unknown position clamps", -32768.0f, -32768.0f, 10, 20, kFar, 0},
        {"NaN clamps", std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, kFar, 0},
        {"infinity clamps", 0, std::numeric_limits<float>::infinity(), 0, 0, kFar, 0},
    };
    for (const GpsCase& c : cases) {
        const int32_t d = GpsDistance(c.lat1, c.lon1, c.lat2, c.lon2);
        EXPECT_NEAR(d, c.expected, c.tolerance) << c.name;
        // Swapping the two points must give the identical number, with no tolerance, for clamped
        // results too.
        EXPECT_EQ(d, GpsDistance(c.lat2, c.lon2, c.lat1, c.lon1)) << c.name << " (symmetry)";
    }
}

TEST(LibGenNumeric, CurveValueAndPolynomial)
{
    // With x = a - d the curve is e + (b - e)·x² / (c + x + x²), where e is the fifth argument. It
    // stays at e while a is not above d, and also when the divisor is 0, as with -2 + 1 + 1.
    EXPECT_FLOAT_EQ(CurveValue(1, 5, 1, 1, 7), 7);             // a = d
    EXPECT_FLOAT_EQ(CurveValue(0.5f, 5, 1, 1, 7), 7);          // a < d
    EXPECT_FLOAT_EQ(CurveValue(1, 5, -2, 0, 7), 7);            // divisor 0
    EXPECT_FLOAT_EQ(CurveValue(2, 3, 1, 0, 0), 12.0f / 7.0f);  // b·a² / (c + a + a²)
    EXPECT_FLOAT_EQ(CurveValue(3, 10, 0, 1, 2), 2 + 4.0f * 8 / 6); // x = 2
    EXPECT_NEAR(CurveValue(1e6f, 10, 1, 0, 2), 10, 1e-4);      // rises toward b
    // Coefficients run from the highest power down: 1·8 + 2·4 + 3·2 + 4 = 26.
    EXPECT_FLOAT_EQ(Polynomial3(2, 1, 2, 3, 4), 26);
    EXPECT_FLOAT_EQ(Polynomial3(-1, 1, 2, 3, 4), 2);
}

TEST(LibGenNumeric, FastTrigoOfEight)
{
    const TFastTrigo t(8);
    const float r = 0.70710677f;
    const float cosines[8] = {1, r, 0, -r, -1, -r, 0, r};
    const float sines[8] = {0, r, 1, r, 0, -r, -1, -r};
    ASSERT_EQ(t.Size(), 8);
    for (int i = 0; i < 8; ++i) {
        // Compared without tolerance: zeros, ones and the rounded root of one half must come out
        // exactly.
        EXPECT_EQ(t.Cos()[i], cosines[i]) << i;
        EXPECT_EQ(t.Sin()[i], sines[i]) << i;
    }
}

TEST(LibGenNumeric, FastTrigoErrorsAndSymmetry)
{
    // 4 is the smallest size accepted here; 12 and 1000 are divisible by four without being powers
    // of two.
    for (int32_t n : {4, 12, 64, 1000, 4096}) {
        const TFastTrigo t(n);
        double worst = 0;
        for (int32_t i = 0; i < n; ++i) {
            const double a = 2 * std::numbers::pi * i / n;
            worst = std::max({worst, std::abs(t.Cos()[i] - std::cos(a)), std::abs(t.Sin()[i] - std::sin(a))});
            // Mirrored entries are copies, so exactly equal in magnitude.
            if (i > 0) {
                EXPECT_EQ(t.Cos()[i], t.Cos()[n - i]) << n << " " << i;
                EXPECT_EQ(t.Sin()[i], -t.Sin()[n - i]) << n << " " << i;
            }
        }
        EXPECT_LT(worst, 1e-7) << n; // single-precision rounding only
        // std::cos of a rounded quarter turn is tiny but not zero, so an exact 0 here cannot
        // simply be its result in double.
        EXPECT_EQ(t.Cos()[n / 4], 0.0f);
        EXPECT_EQ(t.Cos()[n / 2], -1.0f);
        EXPECT_EQ(t.Sin()[n / 4], 1.0f);
    }
}

TEST(LibGenNumeric, FastTrigoRefusesSizesNotDivisibleByFour)
{
    // 2, 6 and 10 show that an even size is not enough.
    for (int32_t n : {6, 1, 2, 3, 10}) {
        try {
            TFastTrigo t(n);
            ADD_FAILURE() << n << " accepted";
        } catch (const ExceptionEx& e) {
            EXPECT_EQ(e.File, QStringLiteral("LibGen"));
            EXPECT_EQ(e.Function, QStringLiteral("TFastTrigo"));
            EXPECT_EQ(e.Message, QStringLiteral("FastTrigo conceptual error!!!"));
            // The text is compared letter for letter, its spelling included.
            EXPECT_EQ(e.Detail, QString::number(n) + QStringLiteral(" is not devided by 4"));
            EXPECT_EQ(e.Level, 4);
            EXPECT_EQ(e.Error, -1);
        }
    }
}

} // namespace

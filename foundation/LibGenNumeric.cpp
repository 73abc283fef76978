/*
 * Plain functions reverse byte order, measure GPS distance and evaluate curves without keeping
 * state, while a class fills its cosine and sine table once, in its constructor. The table is
 * built in a fixed order, because later stretches copy values written earlier.
 */
#include "foundation/LibGenNumeric.h"

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"

#include <cmath>
#include <limits>

constexpr QLatin1String kSourceUnit("LibGen");

uint32_t SwapBytes32(uint32_t value)
{
    return __builtin_bswap32(value);
}

uint64_t SwapBytes64(uint64_t value)
{
    return __builtin_bswap64(value);
}

int32_t GpsDistance(float lat1, float lon1, float lat2, float lon2)
{
    constexpr float kRadPerDegree = 0.017453292f;
    constexpr double kMillimetresPerDegree = 111120000.0;
    constexpr int32_t kFar = std::numeric_limits<int32_t>::max();

    const float meanLat = static_cast<float>((static_cast<double>(lat1) + lat2) * 0.5 * kRadPerDegree);
    // Meridians draw together away from the equator, so the longitude difference shrinks with the
    // cosine of the mean latitude: at 60° one degree east counts as half a degree north.
    const float c = std::cos(meanLat);
    // The short way round: two places either side of the 180° meridian are close.
    const double dLon = std::remainder(static_cast<double>(lon2) - lon1, 360.0);
    // From 179 to -179 the raw difference is -358, which the remainder has turned into 2.
    const double x = dLon * c;
    const double y = static_cast<double>(lat2) - lat1;
    const float s = std::sqrt(static_cast<float>(x * x + y * y));
    const double mm = kMillimetresPerDegree * s;
    // Clamp before converting: a float past the int32 range (or NaN) has no defined conversion.
    if (!(mm < static_cast<double>(kFar))) return kFar;
    return static_cast<int32_t>(mm);
}

float CurveValue(float a, float b, float c, float d, float e)
{
    const long double x = static_cast<long double>(a) - d;
    const long double divisor = c + x + x * x;
    if (x <= 0 || divisor == 0) return e;
    return static_cast<float>(e + x * x * (static_cast<long double>(b) - e) / divisor);
}

float Polynomial3(float x, float a, float b, float c, float d)
{
    const long double lx = x;
    return static_cast<float>(a * lx * lx * lx + b * lx * lx + c * lx + d);
}

TFastTrigo::TFastTrigo(int32_t n) : mSize(n)
{
    if (n % 4 != 0)
        throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("TFastTrigo"),
                          QStringLiteral("FastTrigo conceptual error!!!"), llError,
                          QString::number(n) + QStringLiteral(" is not devided by 4"), -1);
    const int32_t q = n / 4;
    const int32_t h = n / 2;
    mCos.resize(static_cast<size_t>(n));
    mSin.resize(static_cast<size_t>(n));
    float* cs = mCos.data();
    float* sn = mSin.data();
    for (int32_t i = 0; i < q; ++i) cs[i] = static_cast<float>(std::cos(i * 6.283185307179586 / n));
    // An empty table has no entry q to write.
    if (n == 0) return;
    cs[q] = 0.0f;
    // With n = 8, q is 2 and h is 4: cs[3] = -cs[1] and cs[4] = -cs[0] = -1, then the next loop
    // mirrors cs[3], cs[2], cs[1] into cs[5] to cs[7].
    for (int32_t k = 0; k < h - q; ++k) cs[q + 1 + k] = -cs[q - 1 - k];
    for (int32_t i = h + 1; i < n; ++i) cs[i] = cs[n - i];
    // The sine is the cosine a quarter turn earlier, which for the first quarter wraps to the
    // table's end, so all cosines must be in place by now.
    for (int32_t i = 0; i < q; ++i) sn[i] = cs[n - q + i];
    for (int32_t i = q; i < h; ++i) sn[i] = cs[i - q];
    for (int32_t i = h; i < n; ++i) sn[i] = -sn[i - h];
}

#pragma once
// Small numeric helpers: byte-order reversal for big-endian metadata fields, the distance
// between two GPS positions, two closed curves of the video sampling, and a sine/cosine
// table over one full turn for the transforms.
#include <cstdint>
#include <vector>

uint32_t SwapBytes32(uint32_t value);
uint64_t SwapBytes64(uint64_t value);

// Equirectangular distance in millimetres between two positions in degrees; distances past
// the 32-bit range (about 2,147 km) and unusable input give 2,147,483,647.
int32_t GpsDistance(float lat1, float lon1, float lat2, float lon2);

// e + x²(b - e) / (c + x + x²) with x = a - d; e when x <= 0 or the divisor is 0.
float CurveValue(float a, float b, float c, float d, float e);
// a·x³ + b·x² + c·x + d.
float Polynomial3(float x, float a, float b, float c, float d);

// Cosine and sine of 2πi/n for i < n. Only the first quarter of the cosines is computed, the
// rest are copies, so symmetric entries are exactly equal in magnitude.
class TFastTrigo {
public:
    // Raises ExceptionEx when n is not a multiple of 4.
    explicit TFastTrigo(int32_t n);

    int32_t Size() const { return mSize; }
    const float* Cos() const { return mCos.data(); }
    const float* Sin() const { return mSin.data(); }

private:
    int32_t mSize;
    std::vector<float> mCos;
    std::vector<float> mSin;
};

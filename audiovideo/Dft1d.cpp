/*
 * Computes the spectrum and power of a block of real 16-bit samples. The constructor fills the
 * tables once, and each transform then overwrites Spectrum, so a result lasts until the next call.
 * Fft works from the twiddle and bit-reversal tables, Dft from a full matrix, and both end in
 * FillPower.
 */
#include "audiovideo/Dft1d.h"

#include "foundation/DCT1D.h"
#include "foundation/LibGenNumeric.h"

#include <cmath>
#include <memory>

void TDftVector::Init(int32_t count)
{
    Count = count;
    HalfCount = count / 2;
    Entries.assign(static_cast<size_t>(count), TDftEntry{});
}

TDft1D::TDft1D(int32_t n, bool matrixWanted)
    : mSize(n), mHalf(n >> 1), mLog2(Log2OfPowerOfTwo(uint32_t(n))), mMatrixWanted(matrixWanted),
      mTwoPi(float(2.0 * M_PI))
{
    mPowerOfTwo = mLog2 != -1;
    Spectrum.Init(n);
    mWork.Init(n);
    mWindow.Init(n);
    BuildTables();
}

void TDft1D::BuildTables()
{
    const int32_t n = mSize;
    // The table serves a power of two only, and is dropped once the tables are filled.
    std::unique_ptr<TFastTrigo> trigo;
    // Fft depends on the tables built here, so it may be called only for a power-of-two size.
    if (mPowerOfTwo) {
        trigo = std::make_unique<TFastTrigo>(n);
        mTwiddles.Init(mHalf);
        for (int32_t k = 0; k < mHalf; ++k) {
            mTwiddles[k].Re = trigo->Cos()[k];
            mTwiddles[k].Im = -trigo->Sin()[k];
        }
        mBitReversal.resize(size_t(n));
        for (int32_t i = 0; i < n; ++i) {
            // Mirrors the low mLog2 bits of i: for size 8, 1 (001) becomes 4 (100).
            int32_t r = 0;
            for (int32_t b = 0; b < mLog2; ++b)
                if (i & (1 << b)) r |= 1 << (mLog2 - 1 - b);
            mBitReversal[size_t(i)] = r;
        }
    }
    // The matrix holds n * n entries, over 4 million for 2048, so a power of two gets one only on
    // request. Dft needs it.
    if (!mPowerOfTwo || mMatrixWanted) {
        mMatrix.resize(size_t(n));
        for (auto& row : mMatrix) row.Init(n);
        for (int32_t k = 0; k < n; ++k) {
            mMatrix[0][k].Re = 1.0f;
            mMatrix[size_t(k)][0].Re = 1.0f;
        }
        for (int32_t j = 1; j < n; ++j)
            for (int32_t k = j; k < n; ++k) {
                // jk reduced modulo n: the angle keeps its precision in single precision.
                const int32_t jk = int32_t((int64_t(j) * k) % n);
                float c, s;
                if (trigo) {
                    c = trigo->Cos()[jk];
                    s = trigo->Sin()[jk];
                } else {
                    const float angle = mTwoPi * float(jk) / float(n);
                    c = std::cos(angle);
                    s = std::sin(angle);
                }
                mMatrix[size_t(j)][k] = {c, -s, 0.0f};
                mMatrix[size_t(k)][j] = {c, -s, 0.0f};
            }
    }
    // Rising half of a Hann window, then mirrored. Size 8 gives 0, 0.146, 0.5, 1, 1, 0.5, 0.146,
    // 0: the entry before the middle is set to 1 so that the two halves meet at full weight.
    for (int32_t k = 0; k <= mHalf - 2; ++k) {
        const float c = trigo ? trigo->Cos()[k] : std::cos(float(float(k) * mTwoPi / float(n)));
        mWindow[k].Re = 0.5f * (1.0f - c);
    }
    mWindow[mHalf - 1].Re = 1.0f;
    for (int32_t k = mHalf; k < n; ++k) mWindow[k].Re = mWindow[n - 1 - k].Re;
}

void TDft1D::ApplyWindow(TDftVector& vector) const
{
    for (int32_t k = 0; k < mSize; ++k) vector[k].Re *= mWindow[k].Re;
}

void TDft1D::Fft(const int16_t* samples, bool applyWindow)
{
    const int32_t n = mSize;
    TDftEntry* x = Spectrum.Entries.data();
    for (int32_t k = 0; k < n; ++k) x[k] = {float(samples[k]), 0.0f, 0.0f};
    // The window is in time order, so it has to be applied before the samples are reordered.
    if (applyWindow) ApplyWindow(Spectrum);
    // Imaginary parts are all 0 here: only the real parts move.
    for (int32_t i = 1; i < n - 1; ++i) {
        const int32_t r = mBitReversal[size_t(i)];
        // Swapping only when i is below r moves each pair once; a second swap would undo the
        // first.
        if (i < r) std::swap(x[i].Re, x[r].Re);
    }
    const TDftEntry* w = mTwiddles.Entries.data();
    for (int32_t a = 2; a <= n; a <<= 1) {
        const int32_t half = a >> 1;
        // One table serves all stages: for 2048, blocks of 2 use only entry 0, and the last stage
        // uses all 1024.
        const int32_t stride = n / a;
        for (int32_t c = 0; c < n; c += a)
            for (int32_t k = 0; k < half; ++k) {
                const TDftEntry& tw = w[k * stride];
                TDftEntry& lo = x[c + k];
                TDftEntry& hi = x[c + k + half];
                const float tr = hi.Re * tw.Re - hi.Im * tw.Im;
                const float ti = hi.Re * tw.Im + hi.Im * tw.Re;
                // hi is written first because it needs the old lo; its own old value is already
                // held in tr and ti.
                hi.Re = lo.Re - tr;
                hi.Im = lo.Im - ti;
                lo.Re = lo.Re + tr;
                lo.Im = lo.Im + ti;
            }
    }
    FillPower();
}

void TDft1D::Dft(const int16_t* samples, bool applyWindow)
{
    const int32_t n = mSize;
    for (int32_t k = 0; k < n; ++k) mWork[k] = {float(samples[k]), 0.0f, 0.0f};
    if (applyWindow) ApplyWindow(mWork);
    for (auto& e : Spectrum.Entries) e = TDftEntry{};
    // Real input gives a conjugate-symmetric spectrum, so rows up to the middle suffice. The rest
    // is mirrored below: for size 8, entry 5 is the conjugate of entry 3.
    for (int32_t j = 0; j <= mHalf; ++j) {
        const TDftVector& row = mMatrix[size_t(j)];
        double re = 0.0, im = 0.0;
        for (int32_t k = 0; k < n; ++k) {
            re += double(row[k].Re) * mWork[k].Re;
            im += double(row[k].Im) * mWork[k].Re;
        }
        Spectrum[j].Re = float(re);
        Spectrum[j].Im = float(im);
    }
    for (int32_t j = mHalf + 1; j < n; ++j) {
        Spectrum[j].Re = Spectrum[n - j].Re;
        Spectrum[j].Im = -Spectrum[n - j].Im;
    }
    FillPower();
}

// Power is the squared magnitude, not scaled by the size. Mirrored entries have equal power, so
// the upper half is copied.
void TDft1D::FillPower()
{
    TDftEntry* x = Spectrum.Entries.data();
    for (int32_t k = 0; k <= mHalf; ++k) x[k].Power = x[k].Re * x[k].Re + x[k].Im * x[k].Im;
    for (int32_t k = mHalf + 1; k < mSize; ++k) x[k].Power = x[mSize - k].Power;
}

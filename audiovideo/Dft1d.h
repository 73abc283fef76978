#pragma once
// Power spectrum of N signed 16-bit samples: optionally Hann-windowed, by a radix-2 FFT when N is
// a power of two, else by a plain DFT through the N x N matrix. Every table is built by the
// constructor, so a transform allocates nothing. One object belongs to one thread: the spectrum
// is shared state.
#include <cstddef>
#include <cstdint>
#include <vector>

struct TDftEntry {
    float Re = 0.0f;
    float Im = 0.0f;
    float Power = 0.0f;
};

struct TDftVector {
    int32_t Count = 0;
    int32_t HalfCount = 0;
    std::vector<TDftEntry> Entries;

    void Init(int32_t count);
    TDftEntry& operator[](int32_t i) { return Entries[static_cast<size_t>(i)]; }
    const TDftEntry& operator[](int32_t i) const { return Entries[static_cast<size_t>(i)]; }
};

class TDft1D {
public:
    // n at least 4; the matrix (n * n entries: 48 MB at 2048) only when n is not a power of two
    // or when asked for.
    TDft1D(int32_t n, bool matrixWanted);
    TDft1D(const TDft1D&) = delete;
    TDft1D& operator=(const TDft1D&) = delete;

    // Both leave |X[k]|^2 in Spectrum[k].Power for k = 0..N-1; Fft needs a power of two.
    void Fft(const int16_t* samples, bool applyWindow);
    void Dft(const int16_t* samples, bool applyWindow);
    void ApplyWindow(TDftVector& vector) const;

    bool PowerOfTwo() const { return mPowerOfTwo; }
    int32_t Size() const { return mSize; }
    bool HasMatrix() const { return !mMatrix.empty(); }
    float WindowAt(int32_t k) const { return mWindow[k].Re; }

    TDftVector Spectrum;

private:
    void BuildTables();
    void FillPower();

    TDftVector mWork;
    TDftVector mWindow;
    int32_t mSize;
    int32_t mHalf;
    bool mPowerOfTwo;
    int32_t mLog2;
    bool mMatrixWanted;
    std::vector<int32_t> mBitReversal;
    TDftVector mTwiddles;
    float mTwoPi;
    std::vector<TDftVector> mMatrix;
};

#pragma once
// Unnormalised DCT-II of N single-precision values: Output[k] = Σ x[n]·cos(πk(2n+1)/2N), no
// scale factor, natural order. Every table and work vector is prepared by Init, so a transform
// allocates nothing. For N a power of two FastDCT runs a plan of even/odd butterfly stages;
// DirectDCT (any N) multiplies by the full cosine matrix. One object belongs to one thread.
#include <cstddef>
#include <cstdint>
#include <vector>

// log2 of a power of two (1 -> 0 ... 2^31 -> 31); all bits set -> 32; anything else -> -1.
int32_t Log2OfPowerOfTwo(uint32_t value);

struct TDctVector {
    int32_t Length = 0;
    int32_t HalfLength = 0;
    std::vector<float> Values;

    void Init(int32_t length);
    float& operator[](int32_t i) { return Values[static_cast<std::size_t>(i)]; }
    float operator[](int32_t i) const { return Values[static_cast<std::size_t>(i)]; }
};

// One stage of size n (n rows of n/2 coefficients) or the full N x N matrix (no index map).
struct TDctStage {
    int32_t Rows = 0;
    int32_t Cols = 0;
    int32_t HalfCols = 0;
    int32_t HalfRows = 0;
    std::vector<std::vector<float>> Row;
    std::vector<int32_t> Map; // stage row -> final coefficient index

    void Init(int32_t rows, int32_t cols, bool withMap, int32_t stage);
};

class TDct1D {
public:
    TDct1D() = default;
    ~TDct1D() { Free(); }
    TDct1D(const TDct1D&) = delete;
    TDct1D& operator=(const TDct1D&) = delete;

    // Builds every table for length n (at least 2; a shorter length raises ExceptionEx).
    void Init(int32_t n);
    void Free();

    // Both read the first N values of x and fill Output; FastDCT raises ExceptionEx unless N is
    // a power of two.
    void FastDCT(const float* x);
    void DirectDCT(const float* x);

    bool PowerOfTwo() const { return mPowerOfTwo; }
    int32_t Size() const { return mN; }

    TDctVector Output;

private:
    void BuildPlan();
    void TransformStages(int32_t first);

    bool mPowerOfTwo = false;
    int32_t mN = 0;
    int32_t mHalfN = 0;
    int32_t mStageCount = -1;
    TDctStage mFull;
    std::vector<TDctStage> mStages;
    std::vector<TDctVector> mStageInputs;
    std::vector<TDctVector> mStageOdds;
};

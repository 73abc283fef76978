#pragma once
// Orthonormal two-dimensional DCT-II of an N x N matrix of 32-bit integers:
// Output = C·X·Cᵀ, row index the vertical frequency, column index the horizontal one,
// Output[0][0] the sum of all entries divided by N. TransformGeneric works for any N;
// TransformFast halves the multiplications by an even/odd split for N = 8, 16, 24 and 32.
// Every coefficient is prepared by Init, so a transform allocates nothing. An object belongs
// to one thread; the image and video signature calculators derive from it.
#include <cstddef>
#include <cstdint>
#include <vector>

// Row-major matrix: m[r][c].
template <typename T>
class TMatrix2D {
public:
    TMatrix2D() = default;
    TMatrix2D(int32_t rows, int32_t cols) { Resize(rows, cols); }

    void Resize(int32_t rows, int32_t cols)
    {
        mRows = rows;
        mCols = cols;
        mData.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), T());
    }
    void Clear() { *this = TMatrix2D(); }
    void Fill(T value) { mData.assign(mData.size(), value); }

    int32_t Rows() const { return mRows; }
    int32_t Cols() const { return mCols; }
    T* operator[](int32_t r) { return mData.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(mCols); }
    const T* operator[](int32_t r) const
    {
        return mData.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(mCols);
    }
    bool operator==(const TMatrix2D&) const = default;

private:
    int32_t mRows = 0;
    int32_t mCols = 0;
    std::vector<T> mData;
};

class TDct2D {
public:
    TDct2D() = default;
    ~TDct2D() { Free(); }
    TDct2D(const TDct2D&) = delete;
    TDct2D& operator=(const TDct2D&) = delete;

    void Init(int32_t n);
    void Free();

    // Both fill the intermediate matrix and Output from an N x N input.
    void TransformGeneric(const TMatrix2D<int32_t>& x);
    // Sizes other than 8, 16, 24 and 32 have no split coefficients and take the generic path.
    void TransformFast(const TMatrix2D<int32_t>& x);

    static bool HasFastForm(int32_t n) { return n == 8 || n == 16 || n == 24 || n == 32; }

    int32_t Size() const { return mN; }
    const TMatrix2D<float>& Cosines() const { return mC; }

    TMatrix2D<float> Output;

protected:
    int32_t mN = 0;
    int32_t mHalfN = 0;

private:
    void BuildTables();
    void TransformColumn(const TMatrix2D<int32_t>& x, int32_t col);
    void TransformRow(int32_t row);

    TMatrix2D<float> mC;            // C[k][n] = c_k·cos(πk(2n+1)/2N)
    TMatrix2D<float> mIntermediate; // C·X
    TMatrix2D<float> mF;            // even rows, then odd rows, N/2 columns each
    std::vector<int64_t> mIntWork;  // 64 bits: the butterfly of two int32 cells cannot overflow
    std::vector<float> mFloatWork;
};

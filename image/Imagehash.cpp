#include "image/Imagehash.h"

#include <utility>

TImageHash::TImageHash(int32_t n)
{
    Init(n);
    Grid.Resize(n, n);
}

void RotateMatrix90(TMatrix2D<int32_t>& m)
{
    const int32_t n = m.Rows();
    // Four cells at a time move round their ring.
    for (int32_t r = 0; r < n / 2; ++r)
        for (int32_t c = r; c < n - 1 - r; ++c) {
            const int32_t t = m[r][c];
            m[r][c] = m[n - 1 - c][r];
            m[n - 1 - c][r] = m[n - 1 - r][n - 1 - c];
            m[n - 1 - r][n - 1 - c] = m[c][n - 1 - r];
            m[c][n - 1 - r] = t;
        }
}

void RotateMatrix180(TMatrix2D<int32_t>& m)
{
    const int32_t n = m.Rows();
    if (n < 2) return;
    // Reversing the cells in storage order is the half turn.
    int32_t* first = m[0];
    int32_t* last = first + static_cast<size_t>(n) * static_cast<size_t>(n);
    while (first < --last) std::swap(*first++, *last);
}

void RotateMatrix270(TMatrix2D<int32_t>& m)
{
    const int32_t n = m.Rows();
    for (int32_t r = 0; r < n / 2; ++r)
        for (int32_t c = r; c < n - 1 - r; ++c) {
            const int32_t t = m[r][c];
            m[r][c] = m[c][n - 1 - r];
            m[c][n - 1 - r] = m[n - 1 - r][n - 1 - c];
            m[n - 1 - r][n - 1 - c] = m[n - 1 - c][r];
            m[n - 1 - c][r] = t;
        }
}

#pragma once
// The image signature calculator: a 24 x 24 two-dimensional DCT with its input grid of grey
// sums, and the quarter, half and three-quarter turns of a square grid.
#include "foundation/Dct2d.h"

#include <cstdint>

class TImageHash : public TDct2D {
public:
    explicit TImageHash(int32_t n = 24);

    TMatrix2D<int32_t> Grid; // row 0 is the band of the picture's bottom rows
};

// In place, as the matrix is stored: new[r][c] = old[n-1-c][r]. With row 0 at the picture's
// bottom this turns the picture a quarter turn anticlockwise.
void RotateMatrix90(TMatrix2D<int32_t>& m);
// new[r][c] = old[n-1-r][n-1-c].
void RotateMatrix180(TMatrix2D<int32_t>& m);
// new[r][c] = old[c][n-1-r]: the picture a quarter turn clockwise.
void RotateMatrix270(TMatrix2D<int32_t>& m);

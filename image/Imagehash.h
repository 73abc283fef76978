#pragma once
// The image signature calculator: a 24 x 24 two-dimensional DCT with its input grid of grey
// sums, which the resampling fills. The grid's turns are the resampling's own
// (foundation/ImageResample.h).
#include "foundation/Dct2d.h"
#include "foundation/ImageResample.h"

#include <cstdint>

class TImageHash : public TDct2D, public TResampleGrid {
public:
    explicit TImageHash(int32_t n = 24);
};

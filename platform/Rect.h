#pragma once
// A rectangle by its four edges. Whether right and bottom lie inside the rectangle is
// up to the function that takes it; each says so.
#include <cstdint>

struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;

    friend bool operator==(const TRect&, const TRect&) = default;
};

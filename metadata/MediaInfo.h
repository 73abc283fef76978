#pragma once
// The media properties of one file. Only the picture fields that the decoded-picture buffer
// reads are here so far.
#include <cstdint>

struct TMediaInfo {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t BitDepth = 0;
    int32_t Rotation = 0x7FFF; // degrees (0, 90, 180, 270) from the orientation code; 0x7FFF unknown
};

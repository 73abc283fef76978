#pragma once
// The sizes that PNG, GIF and BMP files declare in their first bytes. The decoding routes
// read them before a decoder allocates anything, so a file that claims a huge picture is
// refused for its claim, not after its pixels were made.
#include <cstddef>
#include <cstdint>

// Enough bytes of a file's start for every reader below.
constexpr size_t kImageHeadBytes = 64;

struct TPngHeader {
    int32_t Width = 0;
    int32_t Height = 0;
    uint8_t BitDepth = 0;
    uint8_t ColourType = 0;
};

// The IHDR chunk right after the signature. False when the bytes do not start that way or a
// side does not fit 31 bits (as the format demands).
bool ReadPngHeader(const uint8_t* data, size_t size, TPngHeader& header);

// The logical screen of "GIF87a" or "GIF89a": the size of every frame's canvas.
bool ReadGifHeader(const uint8_t* data, size_t size, int32_t& width, int32_t& height);

// "BM" with a core (12-byte) or a later info header. A negative height (rows stored top
// down) gives its magnitude; a negative width is refused.
bool ReadBmpHeader(const uint8_t* data, size_t size, int32_t& width, int32_t& height, int32_t& bitCount);

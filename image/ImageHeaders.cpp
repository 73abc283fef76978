/*
 * Parses the declared picture size straight from a file's first bytes, without decoding. Each
 * reader checks the length and signature before it reads further, and writes its outputs only once
 * every check has passed, so a false return leaves the caller's values untouched. Zero sides are
 * not refused here.
 */
#include "image/ImageHeaders.h"

#include <cstring>
#include <limits>

namespace {

// Each byte is widened before its shift: a promoted int would overflow on a top byte of 0x80 or
// more.
uint32_t Big32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint32_t Little16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

uint32_t Little32(const uint8_t* p) { return Little16(p) | Little16(p + 2) << 16; }

constexpr uint32_t kMaxSide = uint32_t(std::numeric_limits<int32_t>::max());

} // namespace

bool ReadPngHeader(const uint8_t* data, size_t size, TPngHeader& header)
{
    // Signature, chunk length 13, "IHDR", width, height, depth, colour type.
    if (data == nullptr || size < 26) return false;
    if (std::memcmp(data, "\x89PNG\r\n\x1A\n", 8) != 0 || Big32(data + 8) != 13 ||
        std::memcmp(data + 12, "IHDR", 4) != 0)
        return false;
    const uint32_t width = Big32(data + 16);
    const uint32_t height = Big32(data + 20);
    // Tested while still unsigned, since a side such as 0x80000000 would turn negative in the
    // casts below.
    if (width > kMaxSide || height > kMaxSide) return false;
    header.Width = int32_t(width);
    header.Height = int32_t(height);
    header.BitDepth = data[24];
    header.ColourType = data[25];
    return true;
}

bool ReadGifHeader(const uint8_t* data, size_t size, int32_t& width, int32_t& height)
{
    if (data == nullptr || size < 10) return false;
    if (std::memcmp(data, "GIF87a", 6) != 0 && std::memcmp(data, "GIF89a", 6) != 0) return false;
    width = int32_t(Little16(data + 6));
    height = int32_t(Little16(data + 8));
    return true;
}

bool ReadBmpHeader(const uint8_t* data, size_t size, int32_t& width, int32_t& height, int32_t& bitCount)
{
    if (data == nullptr || size < 18 || data[0] != 'B' || data[1] != 'M') return false;
    const uint32_t infoSize = Little32(data + 14);
    // The core header stores unsigned 16-bit sides, and its bit count ends at byte 26.
    if (infoSize == 12) {
        if (size < 26) return false;
        width = int32_t(Little16(data + 18));
        height = int32_t(Little16(data + 20));
        bitCount = int32_t(Little16(data + 24));
        return true;
    }
    // A 16-byte info header, starting at 14, just reaches the bit count's end at 30.
    if (infoSize < 16 || size < 30) return false;
    const auto w = int32_t(Little32(data + 18));
    const auto h = int32_t(Little32(data + 22));
    // The minimum has no positive int32_t counterpart, so negating it below would overflow.
    if (w < 0 || h == std::numeric_limits<int32_t>::min()) return false;
    width = w;
    height = h < 0 ? -h : h;
    bitCount = int32_t(Little16(data + 28));
    return true;
}

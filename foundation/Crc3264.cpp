#include "foundation/Crc3264.h"

#include <zlib.h>

#include <cstring>

namespace crc3264 {

namespace {

// Eight tables for eight bytes a step: entry k of table j is the CRC of byte k followed by j
// zero bytes, so one step folds a whole 64-bit word.
constexpr std::array<std::array<uint64_t, 256>, 8> MakeSlices64()
{
    std::array<std::array<uint64_t, 256>, 8> t{};
    t[0] = kTable64;
    for (size_t j = 1; j < 8; ++j)
        for (size_t k = 0; k < 256; ++k) t[j][k] = (t[j - 1][k] >> 8) ^ kTable64[t[j - 1][k] & 0xFF];
    return t;
}

constexpr std::array<std::array<uint64_t, 256>, 8> kSlices64 = MakeSlices64();

} // namespace

uint64_t Crc32Continue(uint64_t crc, const uint8_t* data, size_t length)
{
    // zlib takes and gives the CRC in its final form, as the running value is kept.
    return crc32_z(static_cast<uint32_t>(crc), data, length);
}

uint64_t Crc64Continue(uint64_t crc, const uint8_t* data, size_t length)
{
    uint64_t c = crc;
    for (; length >= 8; data += 8, length -= 8) {
        uint64_t word;
        std::memcpy(&word, data, sizeof word); // little-endian, as the reflected CRC reads bytes
        c ^= word;
        c = kSlices64[7][c & 0xFF] ^ kSlices64[6][(c >> 8) & 0xFF] ^ kSlices64[5][(c >> 16) & 0xFF] ^
            kSlices64[4][(c >> 24) & 0xFF] ^ kSlices64[3][(c >> 32) & 0xFF] ^ kSlices64[2][(c >> 40) & 0xFF] ^
            kSlices64[1][(c >> 48) & 0xFF] ^ kSlices64[0][c >> 56];
    }
    for (; length > 0; ++data, --length) c = kTable64[(c ^ *data) & 0xFF] ^ (c >> 8);
    return c;
}

} // namespace crc3264

uint64_t TFileHashCrc3264::HashRange(uint64_t offset, uint64_t initial, const std::atomic<uint8_t>* stop)
{
    uint64_t crc = initial;
    const auto fold = mCrc32 ? crc3264::Crc32Continue : crc3264::Crc64Continue;
    Walk(offset, stop, [&crc, fold](const uint8_t* data, uint64_t length) { crc = fold(crc, data, length); });
    return crc;
}

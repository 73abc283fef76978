#include "foundation/Crc3264.h"

#include <zlib.h>

#include <cstring>

namespace crc3264 {

namespace {

// Sixteen tables for sixteen bytes a step: entry k of table j is the CRC of byte k followed by
// j zero bytes, so one step folds two 64-bit words with independent lookups.
constexpr std::array<std::array<uint64_t, 256>, 16> MakeSlices64()
{
    std::array<std::array<uint64_t, 256>, 16> t{};
    t[0] = kTable64;
    for (size_t j = 1; j < 16; ++j)
        for (size_t k = 0; k < 256; ++k) t[j][k] = (t[j - 1][k] >> 8) ^ kTable64[t[j - 1][k] & 0xFF];
    return t;
}

constexpr std::array<std::array<uint64_t, 256>, 16> kSlices64 = MakeSlices64();

inline uint64_t Fold64(uint64_t w, size_t first)
{
    const auto& t = kSlices64;
    return t[first + 7][w & 0xFF] ^ t[first + 6][(w >> 8) & 0xFF] ^ t[first + 5][(w >> 16) & 0xFF] ^
           t[first + 4][(w >> 24) & 0xFF] ^ t[first + 3][(w >> 32) & 0xFF] ^ t[first + 2][(w >> 40) & 0xFF] ^
           t[first + 1][(w >> 48) & 0xFF] ^ t[first][w >> 56];
}

} // namespace

uint64_t Crc32Continue(uint64_t crc, const uint8_t* data, size_t length)
{
    // zlib takes and gives the CRC in its final form, as the running value is kept.
    return crc32_z(static_cast<uint32_t>(crc), data, length);
}

uint64_t Crc64Continue(uint64_t crc, const uint8_t* data, size_t length)
{
    uint64_t c = crc;
    // Words are read little-endian, the order in which the reflected CRC takes bytes.
    for (; length >= 16; data += 16, length -= 16) {
        uint64_t low;
        uint64_t high;
        std::memcpy(&low, data, sizeof low);
        std::memcpy(&high, data + 8, sizeof high);
        c = Fold64(c ^ low, 8) ^ Fold64(high, 0);
    }
    for (; length >= 8; data += 8, length -= 8) {
        uint64_t word;
        std::memcpy(&word, data, sizeof word);
        c = Fold64(c ^ word, 0);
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

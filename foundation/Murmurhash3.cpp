/*
 * Computes a 128-bit hash of a byte range and, on top of it, a chained checksum over the blocks of
 * a file. The hash mixes 16-byte blocks into two 64-bit halves, folds in the last 0 to 15 bytes
 * and then the length, and stirs both halves a final time. HashRange takes its blocks from Walk
 * and runs the hash twice for each: over the block, then over a 24-byte link made of the running
 * first half and the block's hash.
 */
#include "foundation/Murmurhash3.h"

#include <cstring>

namespace {

// r must lie between 1 and 63: with 0 the right shift would be by 64 bits, which is undefined.
inline uint64_t Rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

inline uint64_t Fmix64(uint64_t k)
{
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
}

// Little-endian load without alignment demands.
inline uint64_t Load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

} // namespace

void MurmurHash3_x64_128(const void* data, int32_t length, uint32_t seed, uint64_t& out1, uint64_t& out2)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint64_t len = length > 0 ? uint64_t(length) : 0;
    const uint64_t nblocks = len / 16;
    uint64_t h1 = seed;
    uint64_t h2 = seed;
    constexpr uint64_t c1 = 0x87c37b91114253d5ull;
    constexpr uint64_t c2 = 0x4cf5ad432745937full;

    for (uint64_t i = 0; i < nblocks; ++i) {
        uint64_t k1 = Load64(bytes + i * 16);
        uint64_t k2 = Load64(bytes + i * 16 + 8);
        k1 *= c1;
        k1 = Rotl64(k1, 31);
        k1 *= c2;
        h1 ^= k1;
        h1 = Rotl64(h1, 27);
        h1 += h2;
        h1 = h1 * 5 + 0x52dce729;
        k2 *= c2;
        k2 = Rotl64(k2, 33);
        k2 *= c1;
        h2 ^= k2;
        h2 = Rotl64(h2, 31);
        h2 += h1;
        h2 = h2 * 5 + 0x38495ab5;
    }

    const uint8_t* tail = bytes + nblocks * 16;
    uint64_t k1 = 0;
    uint64_t k2 = 0;
    // Enters at the highest leftover byte and falls down to the lowest. With 11 bytes left, cases
    // 11 to 9 build k2 and mix it into h2, then cases 8 to 1 build k1 and mix it into h1; with
    // none left, both halves stay as they are.
    switch (len & 15) {
    case 15: k2 ^= uint64_t(tail[14]) << 48; [[fallthrough]];
    case 14: k2 ^= uint64_t(tail[13]) << 40; [[fallthrough]];
    case 13: k2 ^= uint64_t(tail[12]) << 32; [[fallthrough]];
    case 12: k2 ^= uint64_t(tail[11]) << 24; [[fallthrough]];
    case 11: k2 ^= uint64_t(tail[10]) << 16; [[fallthrough]];
    case 10: k2 ^= uint64_t(tail[9]) << 8; [[fallthrough]];
    case 9:
        k2 ^= uint64_t(tail[8]);
        k2 *= c2;
        k2 = Rotl64(k2, 33);
        k2 *= c1;
        h2 ^= k2;
        [[fallthrough]];
    case 8: k1 ^= uint64_t(tail[7]) << 56; [[fallthrough]];
    case 7: k1 ^= uint64_t(tail[6]) << 48; [[fallthrough]];
    case 6: k1 ^= uint64_t(tail[5]) << 40; [[fallthrough]];
    case 5: k1 ^= uint64_t(tail[4]) << 32; [[fallthrough]];
    case 4: k1 ^= uint64_t(tail[3]) << 24; [[fallthrough]];
    case 3: k1 ^= uint64_t(tail[2]) << 16; [[fallthrough]];
    case 2: k1 ^= uint64_t(tail[1]) << 8; [[fallthrough]];
    case 1:
        k1 ^= uint64_t(tail[0]);
        k1 *= c1;
        k1 = Rotl64(k1, 31);
        k1 *= c2;
        h1 ^= k1;
        break;
    default: break;
    }

    // Zero bytes in the tail change neither k1 nor k2, so the length is what tells "a" from "a"
    // followed by a zero byte.
    h1 ^= len;
    h2 ^= len;
    h1 += h2;
    h2 += h1;
    h1 = Fmix64(h1);
    h2 = Fmix64(h2);
    h1 += h2;
    h2 += h1;
    out1 = h1;
    out2 = h2;
}

TMurmur128 TFileHashMurmur3::HashRange(uint64_t offset, const TMurmur128* initial, const std::atomic<uint8_t>* stop)
{
    // When Walk delivers no block, this starting value is also the result.
    TMurmur128 acc = initial ? *initial : TMurmur128{};
    Walk(offset, stop, [this, &acc](const uint8_t* data, uint64_t length) {
        // Blocks are at most one default view (1 MiB), well inside the 32-bit length.
        uint8_t link[24];
        Store64(link, acc.h1);
        uint64_t b1;
        uint64_t b2;
        MurmurHash3_x64_128(data, static_cast<int32_t>(length), mSeed, b1, b2);
        Store64(link + 8, b1);
        Store64(link + 16, b2);
        MurmurHash3_x64_128(link, sizeof link, mSeed, acc.h1, acc.h2);
    });
    return acc;
}

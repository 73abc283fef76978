#pragma once
// Pairs of different files with equal checksums, made the way an attacker makes them: from the
// published default secret of XXH3, seed 0 of MurmurHash3, and the linearity of a CRC.
#include "foundation/Crc3264.h"
#include "foundation/Murmurhash3.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <QByteArray>

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

namespace crafted {

inline QByteArray Filler(int size, uint8_t seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) b[i] = char(uint8_t(seed * 31 + i * 7 + (i >> 3)));
    return b;
}

// XXH3 folds each 16-byte lane pair as the product of (lo ^ secret) and (hi ^ secret): a low
// word equal to the default secret's makes the product 0 whatever the high word holds, so two
// files that differ in two bytes of that high word hash alike.
inline std::pair<QByteArray, QByteArray> Xxh3Pair()
{
    QByteArray a = Filler(64, 1);
    std::memcpy(a.data(), XXH3_kSecret, 8);
    QByteArray b = a;
    b[8] = char(b[8] ^ 0x5A);
    b[9] = char(b[9] ^ 0xA5);
    return {a, b};
}

// MurmurHash3 x64 128 with seed 0: every step of a 16-byte block can be undone, so a second
// block can be solved that brings a different first block to the same state.
inline std::pair<QByteArray, QByteArray> Murmur3Pair()
{
    constexpr uint64_t c1 = 0x87c37b91114253d5ull, c2 = 0x4cf5ad432745937full;
    const auto inverse = [](uint64_t odd) {
        uint64_t x = odd; // Newton's iteration doubles the correct low bits each step
        for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
        return x;
    };
    struct TState {
        uint64_t h1 = 0, h2 = 0;
    };
    const auto mixK1 = [&](uint64_t k) { return std::rotl(k * c1, 31) * c2; };
    const auto mixK2 = [&](uint64_t k) { return std::rotl(k * c2, 33) * c1; };
    const auto unmixK1 = [&](uint64_t k) { return std::rotr(k * inverse(c2), 31) * inverse(c1); };
    const auto unmixK2 = [&](uint64_t k) { return std::rotr(k * inverse(c1), 33) * inverse(c2); };
    const auto block = [&](TState s, uint64_t lo, uint64_t hi) {
        s.h1 = (std::rotl(s.h1 ^ mixK1(lo), 27) + s.h2) * 5 + 0x52dce729;
        s.h2 = (std::rotl(s.h2 ^ mixK2(hi), 31) + s.h1) * 5 + 0x38495ab5;
        return s;
    };
    QByteArray a = Filler(32, 2);
    QByteArray b = a;
    b[0] = char(b[0] ^ 1);
    uint64_t words[4], other[2];
    std::memcpy(words, a.constData(), 32);
    std::memcpy(other, b.constData(), 16);
    const TState sa = block({}, words[0], words[1]);
    const TState sb = block({}, other[0], other[1]);
    // After the second block h1 = rotl(h1 ^ k1, 27) + h2, then h2 = rotl(h2 ^ k2, 31) + h1.
    const uint64_t wantH1 = std::rotl(sa.h1 ^ mixK1(words[2]), 27) + sa.h2;
    const uint64_t k1 = std::rotr(wantH1 - sb.h2, 27) ^ sb.h1;
    const uint64_t k2 = sa.h2 ^ mixK2(words[3]) ^ sb.h2;
    const uint64_t tail[2] = {unmixK1(k1), unmixK2(k2)};
    std::memcpy(b.data() + 16, tail, 16);
    return {a, b};
}

// A CRC is affine in the message bits: flipping bit i of a patch changes the CRC by a fixed
// word, so the patch that turns b's CRC into a's is one solution of a linear system over GF(2).
template <class Crc>
QByteArray ForceCrc(const QByteArray& a, QByteArray b, int patchAt, int bits, Crc crc)
{
    const auto value = [&](const QByteArray& m) { return crc(reinterpret_cast<const uint8_t*>(m.constData()), size_t(m.size())); };
    const uint64_t base = value(b);
    uint64_t columns[64];
    for (int i = 0; i < bits; ++i) {
        QByteArray flipped = b;
        flipped[patchAt + i / 8] = char(flipped[patchAt + i / 8] ^ (1 << (i % 8)));
        columns[i] = value(flipped) ^ base;
    }
    // Gaussian elimination, each row carrying which patch bits make it.
    uint64_t rows[64], made[64];
    for (int i = 0; i < bits; ++i) {
        rows[i] = columns[i];
        made[i] = uint64_t(1) << i;
    }
    uint64_t want = value(a) ^ base, patch = 0;
    int rank = 0;
    for (int bit = 0; bit < bits && rank < bits; ++bit) {
        int pivot = rank;
        while (pivot < bits && !((rows[pivot] >> bit) & 1)) ++pivot;
        if (pivot == bits) continue;
        std::swap(rows[pivot], rows[rank]);
        std::swap(made[pivot], made[rank]);
        for (int r = 0; r < bits; ++r)
            if (r != rank && ((rows[r] >> bit) & 1)) {
                rows[r] ^= rows[rank];
                made[r] ^= made[rank];
            }
        if ((want >> bit) & 1) {
            want ^= rows[rank];
            patch ^= made[rank];
        }
        ++rank;
    }
    for (int i = 0; i < bits; ++i)
        if ((patch >> i) & 1) b[patchAt + i / 8] = char(b[patchAt + i / 8] ^ (1 << (i % 8)));
    return b;
}

inline std::pair<QByteArray, QByteArray> CrcPair(bool crc32)
{
    const QByteArray a = Filler(64, 3);
    QByteArray b = a;
    b[0] = char(b[0] ^ 0x80);
    const int bits = crc32 ? 32 : 64;
    if (crc32)
        return {a, ForceCrc(a, b, 40, bits, [](const uint8_t* d, size_t n) { return crc3264::Crc32Continue(0, d, n); })};
    return {a, ForceCrc(a, b, 40, bits, [](const uint8_t* d, size_t n) { return crc3264::Crc64Continue(0, d, n); })};
}

} // namespace crafted

#pragma once
// MurmurHash3 x64 128-bit as published (block order, tail and finalisation of the reference
// code), and the file checksum built on it.
//
// The file checksum chains its 4 KiB blocks: each step hashes the running first half together
// with the block's own hash, so block order counts and equal blocks never cancel. The chain
// runs through the first half alone, the half the scan keeps, so a checksum continued from
// just that half (the second half 0) still equals the checksum of the whole range.
#include "foundation/FileHash.h"

#include <cstdint>

struct TMurmur128 {
    uint64_t h1 = 0;
    uint64_t h2 = 0;
    bool operator==(const TMurmur128&) const = default;
};

// A negative length hashes nothing.
void MurmurHash3_x64_128(const void* data, int32_t length, uint32_t seed, uint64_t& h1, uint64_t& h2);

class TFileHashMurmur3 : public TFileHash {
public:
    explicit TFileHashMurmur3(uint32_t blockSize, uint32_t seed = 0) : TFileHash(blockSize), mSeed(seed) {}

    // initial null starts from zero.
    TMurmur128 HashRange(uint64_t offset, const TMurmur128* initial, const std::atomic<uint8_t>* stop);

private:
    uint32_t mSeed;
};

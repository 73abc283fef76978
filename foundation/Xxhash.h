#pragma once
// The XXH3 64-bit file checksum. Each block is hashed with the running value as its seed, so
// block order counts and equal blocks never cancel, and the checksum of a head continued over
// the rest equals the checksum of the whole range. From 0, a range of one block gives the
// plain XXH3 64-bit hash of its bytes.
#include "foundation/FileHash.h"

#include <cstdint>

class TFileHashXxh3 : public TFileHash {
public:
    explicit TFileHashXxh3(uint32_t blockSize) : TFileHash(blockSize) {}

    uint64_t HashRange(uint64_t offset, uint64_t initial, const std::atomic<uint8_t>* stop);
};

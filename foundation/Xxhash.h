#pragma once
// The XXH3 64-bit file checksum. Each block is hashed with the running value as its seed, so
// block order counts and equal blocks never cancel, and the checksum of a head continued over
// the rest equals the checksum of the whole range. From 0, a range of one block gives the
// plain XXH3 64-bit hash of its bytes.
//
// With a secret, each block is hashed under the secret alone and the running value is
// chained through a hash of itself and the block's hash under the same secret, since the
// seeded forms hash short inputs under the published default secret.
#include "foundation/FileHash.h"

#include <cstdint>

class TFileHashXxh3 : public TFileHash {
public:
    explicit TFileHashXxh3(uint32_t blockSize) : TFileHash(blockSize) {}
    // secret holds secretSize bytes (at least XXH3's minimum) and outlives the hasher.
    TFileHashXxh3(uint32_t blockSize, const uint8_t* secret, size_t secretSize)
        : TFileHash(blockSize), mSecret(secret), mSecretSize(secretSize)
    {
    }

    uint64_t HashRange(uint64_t offset, uint64_t initial, const std::atomic<uint8_t>* stop);

private:
    const uint8_t* mSecret = nullptr;
    size_t mSecretSize = 0;
};

/*
 * Folds a file range into one 64-bit value: Walk hands blocks to a lambda that replaces acc each
 * time, so the result is initial itself if no block is delivered.
 */
#include "foundation/Xxhash.h"

#include <xxhash.h>

uint64_t TFileHashXxh3::HashRange(uint64_t offset, uint64_t initial, const std::atomic<uint8_t>* stop)
{
    uint64_t acc = initial;
    if (mSecret) {
        Walk(offset, stop, [&](const uint8_t* data, uint64_t length) {
            const uint64_t link[2] = {acc, XXH3_64bits_withSecret(data, length, mSecret, mSecretSize)};
            acc = XXH3_64bits_withSecret(link, sizeof link, mSecret, mSecretSize);
        });
        return acc;
    }
    Walk(offset, stop, [&acc](const uint8_t* data, uint64_t length) { acc = XXH3_64bits_withSeed(data, length, acc); });
    return acc;
}

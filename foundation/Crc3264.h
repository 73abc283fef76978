#pragma once
// CRC-32 (reflected 0xEDB88320, initial value and final XOR all ones) and CRC-64 (reflected
// 0x95AC9329AC4BC9B5, initial value 0, no final XOR) of a file range: the CRC-32 through zlib,
// the CRC-64 sixteen bytes a step through tables derived from its 256-entry table. The running
// value is carried between calls in its final form, so the checksum of a range equals the CRC
// of its (sampled) bytes laid end to end, whatever the block length.
#include "foundation/FileHash.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace crc3264 {

template <class T>
constexpr std::array<T, 256> MakeTable(T polynomial)
{
    std::array<T, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        T c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ polynomial : c >> 1;
        table[i] = c;
    }
    return table;
}

inline constexpr std::array<uint32_t, 256> kTable32 = MakeTable<uint32_t>(0xEDB88320u);
inline constexpr std::array<uint64_t, 256> kTable64 = MakeTable<uint64_t>(0x95AC9329AC4BC9B5ull);

// Continue a CRC-32 (its high 32 bits are 0) or a CRC-64 over more bytes.
uint64_t Crc32Continue(uint64_t crc, const uint8_t* data, size_t length);
uint64_t Crc64Continue(uint64_t crc, const uint8_t* data, size_t length);

} // namespace crc3264

class TFileHashCrc3264 : public TFileHash {
public:
    // blockSize 0 reads through the reader's default views.
    TFileHashCrc3264(uint32_t blockSize, bool crc32) : TFileHash(blockSize), mCrc32(crc32) {}

    uint64_t HashRange(uint64_t offset, uint64_t initial, const std::atomic<uint8_t>* stop);

private:
    bool mCrc32;
};

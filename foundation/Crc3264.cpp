#include "foundation/Crc3264.h"

namespace crc3264 {

uint64_t Crc32Continue(uint64_t crc, const uint8_t* data, size_t length)
{
    uint32_t c = ~static_cast<uint32_t>(crc);
    for (size_t i = 0; i < length; ++i) c = kTable32[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

uint64_t Crc64Continue(uint64_t crc, const uint8_t* data, size_t length)
{
    uint64_t c = crc;
    for (size_t i = 0; i < length; ++i) c = kTable64[(c ^ data[i]) & 0xFF] ^ (c >> 8);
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

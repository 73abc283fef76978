#include "foundation/PngChunks.h"

#include "foundation/ExceptionEx.h"
#include "foundation/MemoryMappedFile.h"

#include <cstring>

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// PNG's own bound on a chunk length.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;

uint32_t Big32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

} // namespace

bool PngChunksInside(const uint8_t* data, uint64_t size)
{
    if (data == nullptr || size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0)
        return false;
    uint64_t at = sizeof kSignature;
    // Bytes after the last whole chunk header are the decoder's to refuse.
    while (size - at >= 8) {
        const uint32_t length = Big32(data + at);
        if (length > kMaxChunkLength || uint64_t(length) + 12 > size - at) return false;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0) return true;
        at += uint64_t(length) + 12;
    }
    return true;
}

bool PngFileChunksInside(const QString& path)
{
    try {
        TMemoryMappedFile file;
        file.Open(path, TMapAccess::Read, 0, 0);
        const TMappedView view = file.Map(0, 0);
        bool inside = false;
        file.Access(view, [&inside](uint8_t* data, uint64_t length) { inside = PngChunksInside(data, length); });
        return inside;
    } catch (const ExceptionEx&) {
        return false;
    }
}

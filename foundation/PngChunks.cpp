#include "foundation/PngChunks.h"

#include "foundation/ExceptionEx.h"
#include "foundation/MemoryMappedFile.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// PNG's own bound on a chunk length.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;

uint32_t Big32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// What a zlib stream inflates to, counted through a small buffer up to just past the bound.
// Damaged streams count what they gave: the decoder refuses them itself.
uint64_t InflatedBytes(const uint8_t* data, uint64_t size)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return 0;
    uint8_t out[16384];
    uint64_t total = 0;
    stream.next_in = const_cast<uint8_t*>(data);
    stream.avail_in = uInt(std::min<uint64_t>(size, std::numeric_limits<uInt>::max()));
    int result = Z_OK;
    while (result == Z_OK && total <= kMaxPngInflatedChunk) {
        stream.next_out = out;
        stream.avail_out = sizeof out;
        result = inflate(&stream, Z_NO_FLUSH);
        total += sizeof out - stream.avail_out;
        if (stream.avail_out == sizeof out && result == Z_OK) break; // no progress: input used up
    }
    inflateEnd(&stream);
    return total;
}

// Where the compressed part of a zTXt, iTXt or iCCP chunk starts in its data; size when the
// chunk holds nothing compressed.
uint64_t CompressedStart(const uint8_t* type, const uint8_t* data, uint64_t size)
{
    const auto* keyEnd = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    if (keyEnd == nullptr) return size;
    uint64_t at = uint64_t(keyEnd - data) + 1;
    if (std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iCCP", 4) == 0) return std::min(at + 1, size);
    // iTXt: the compression flag and method, then a language tag and a translated keyword.
    if (size - at < 2 || data[at] == 0) return size;
    at += 2;
    for (int field = 0; field < 2; ++field) {
        const auto* end = static_cast<const uint8_t*>(std::memchr(data + at, 0, size - at));
        if (end == nullptr) return size;
        at = uint64_t(end - data) + 1;
    }
    return at;
}

bool IsCompressedChunk(const uint8_t* type)
{
    return std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iTXt", 4) == 0 || std::memcmp(type, "iCCP", 4) == 0;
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
        const uint8_t* type = data + at + 4;
        if (std::memcmp(type, "IEND", 4) == 0) return true;
        if (IsCompressedChunk(type)) {
            const uint64_t start = CompressedStart(type, type + 4, length);
            if (start < length && InflatedBytes(type + 4 + start, length - start) > kMaxPngInflatedChunk) return false;
        }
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

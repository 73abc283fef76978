/*
 * Walks a Photoshop file held in memory: fixed header, colour data, then the chain of image
 * resource blocks. Open only attaches the file's bytes, so Parse must follow it, while ParseData
 * attaches a caller's bytes and parses at once. Parse hands EXIF blocks to AnalyseData and notes
 * where the thumbnail stream lies, which LoadThumbnail decodes later from those same bytes.
 */
#include "metadata/Psd.h"

#include "foundation/ExceptionEx.h"
#include "foundation/JpegImage.h"

#include <cstring>
#include <new>

namespace {

constexpr uint16_t kResourceExif = 0x0422;
constexpr uint16_t kResourceThumbnail = 0x040C;

uint16_t Big16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t Big32(const uint8_t* p)
{
    // Widened before shifting: a plain byte becomes a signed int, and 0x80 << 24 would overflow
    // it.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

} // namespace

int32_t TPsd::Open(const QString& path)
{
    mName = path;
    try {
        mFile.Load(path);
    } catch (const ExceptionEx&) {
        return 1;
    } catch (const std::bad_alloc&) {
        return 1;
    }
    mData = mFile.Data();
    mSize = mFile.Size();
    return 0;
}

int32_t TPsd::ParseData(const uint8_t* data, uint64_t size, const QString& name)
{
    mData = data;
    mSize = data == nullptr ? 0 : size;
    if (!name.isEmpty()) mName = name;
    return Parse();
}

int32_t TPsd::Parse()
{
    // The offset is tested first, so the subtraction cannot wrap.
    if (mData == nullptr) return 1;
    // Whether count bytes from offset lie inside the data.
    const auto inside = [this](uint64_t offset, uint64_t count) { return offset <= mSize && count <= mSize - offset; };
    if (!inside(0, 6) || std::memcmp(mData, "8BPS", 4) != 0 || Big16(mData + 4) != 1) return 2;
    if (!inside(0, 30)) return 0; // a header cut short: nothing more to read
    mWidth = static_cast<int32_t>(Big32(mData + 18));
    mHeight = static_cast<int32_t>(Big32(mData + 14));
    mDepth = Big16(mData + 22);

    const uint64_t colourLength = Big32(mData + 26);
    const uint64_t resourcesField = 30 + colourLength;
    if (!inside(resourcesField, 4)) return 0;
    const uint64_t resourcesLength = Big32(mData + resourcesField);
    if (resourcesLength == 0) return 0;
    // Four bytes before the section's end, as the length excludes its own field: with the field at
    // 30 and a length of 20, blocks fill 34 to 53, limit is 50, and a next block at 54 stops the
    // walk.
    const uint64_t limit = resourcesField + resourcesLength;

    uint64_t block = resourcesField + 4;
    for (bool first = true; first || block <= limit; first = false) {
        if (!inside(block, 7) || std::memcmp(mData + block, "8BIM", 4) != 0) return 0;
        const uint16_t id = Big16(mData + block + 4);
        const uint64_t nameLength = mData[block + 6];
        // Length byte plus name, padded to an even total: length 3 takes 4 bytes, length 4 takes
        // 6, an empty name 2.
        const uint64_t nameSize = nameLength % 2 ? nameLength + 1 : nameLength + 2;
        const uint64_t sizeField = block + 6 + nameSize;
        if (!inside(sizeField, 4)) return 0;
        const uint64_t dataSize = Big32(mData + sizeField);
        const uint64_t at = sizeField + 4;
        if (!inside(at, dataSize)) return 0;
        if (id == kResourceExif && mExifData != nullptr)
            AnalyseData(*mExifData, mData + at, dataSize, 42, mName, 0);
        else if (id == kResourceThumbnail)
            ReadThumbnailResource(at);
        // Odd data is followed by a pad byte. Each pass moves on by at least 12 bytes, so the walk
        // ends even when sizes are zero.
        block = at + dataSize + dataSize % 2;
    }
    return 0;
}

void TPsd::ReadThumbnailResource(uint64_t at)
{
    // A resource of another format leaves an earlier thumbnail; one of this format replaces it,
    // or clears it when its stream is not a whole JPEG.
    if (at > mSize || mSize - at < 28) return;
    const uint8_t* resource = mData + at;
    if (Big32(resource) != 1 || Big16(resource + 24) != 24 || Big16(resource + 26) != 1) return;
    mThumbnail = nullptr;
    mThumbnailLength = 0;
    const uint32_t length = Big32(resource + 20);
    // The stream must lie inside the data and run from FF D8 to FF D9.
    if (length < 4 || length > mSize - at - 28) return;
    const uint8_t* stream = resource + 28;
    if (stream[0] != 0xFF || stream[1] != 0xD8 || stream[length - 2] != 0xFF || stream[length - 1] != 0xD9) return;
    mThumbnail = stream;
    mThumbnailLength = length;
}

int32_t TPsd::LoadThumbnail(TJPEGImage& image) const
{
    // The stream is read in place, so the parsed bytes must still be held here.
    if (mThumbnail == nullptr) return 1;
    return image.LoadFromBuffer(mThumbnail, mThumbnailLength) == 0 ? 0 : 2;
}

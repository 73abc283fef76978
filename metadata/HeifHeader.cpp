#include "metadata/HeifHeader.h"

#include "platform/FileName.h"
#include "platform/FileStat.h"

#include <libheif/heif.h>


#include <QFile>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <vector>

namespace {

// A file whose item properties need more is none we read.
constexpr uint64_t kMaxMetaBytes = 16 * 1024 * 1024;
constexpr uint8_t kSpsNalType = 33;

uint32_t Big32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint64_t Big64(const uint8_t* p) { return uint64_t(Big32(p)) << 32 | Big32(p + 4); }

// One ISO box: its type and where its body lies. Size 0 runs to the end of the bytes.
struct TBox {
    uint32_t Type = 0;
    uint64_t Body = 0;
    uint64_t BodySize = 0;
    uint64_t Size = 0;
};

// The box at `at`; false when its header is not whole or claims fewer bytes than itself.
// Its body is cut to the bytes held.
bool BoxAt(const uint8_t* data, uint64_t size, uint64_t at, TBox& box)
{
    if (at > size || size - at < 8) return false;
    uint64_t boxSize = Big32(data + at);
    uint64_t header = 8;
    if (boxSize == 1) {
        if (size - at < 16) return false;
        boxSize = Big64(data + at + 8);
        header = 16;
    } else if (boxSize == 0) {
        boxSize = size - at;
    }
    if (boxSize < header) return false;
    box.Type = Big32(data + at + 4);
    box.Body = at + header;
    box.BodySize = std::min(boxSize, size - at) - header;
    box.Size = boxSize;
    return true;
}

constexpr uint32_t Fourcc(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}

// The first child of that type in [from, from + length), or false.
bool ChildBox(const uint8_t* data, uint64_t from, uint64_t length, uint32_t type, TBox& found)
{
    for (uint64_t at = 0; at < length;) {
        TBox box;
        if (!BoxAt(data + from, length, at, box)) return false;
        if (box.Type == type) {
            found = box;
            found.Body += from;
            return true;
        }
        if (box.Size > length - at) return false;
        at += box.Size;
    }
    return false;
}

// Reads the bits of a parameter set with its emulation-prevention bytes taken out.
class TBitReader {
public:
    TBitReader(const uint8_t* data, uint64_t size)
    {
        mBytes.reserve(size_t(size));
        int zeros = 0;
        for (uint64_t i = 0; i < size; ++i) {
            if (zeros >= 2 && data[i] == 3) {
                zeros = 0;
                continue;
            }
            mBytes.push_back(data[i]);
            zeros = data[i] == 0 ? zeros + 1 : 0;
        }
    }
    bool Ok() const { return mOk; }
    uint32_t Bit()
    {
        if (mAt >= 8 * mBytes.size()) {
            mOk = false;
            return 0;
        }
        const uint32_t bit = mBytes[mAt / 8] >> (7 - mAt % 8) & 1;
        ++mAt;
        return bit;
    }
    uint64_t Bits(int count)
    {
        uint64_t value = 0;
        for (int i = 0; i < count; ++i) value = value << 1 | Bit();
        return value;
    }
    // Exp-Golomb, as the parameter sets code their numbers.
    uint64_t Ue()
    {
        int zeros = 0;
        while (mOk && Bit() == 0)
            if (++zeros > 32) mOk = false;
        return mOk ? (uint64_t(1) << zeros) - 1 + Bits(zeros) : 0;
    }

private:
    std::vector<uint8_t> mBytes;
    uint64_t mAt = 0;
    bool mOk = true;
};

// pic_width_in_luma_samples times pic_height_in_luma_samples of one SPS unit (its two-byte
// header first); 0 when it does not read.
uint64_t SpsArea(const uint8_t* unit, uint64_t size)
{
    if (size < 3) return 0;
    TBitReader r(unit + 2, size - 2);
    r.Bits(4); // video parameter set id
    const auto subLayers = uint32_t(r.Bits(3));
    r.Bits(1);
    r.Bits(96); // the general profile, tier and level
    std::array<bool, 8> profile{}, level{};
    for (uint32_t i = 0; i < subLayers; ++i) {
        profile[i] = r.Bit() != 0;
        level[i] = r.Bit() != 0;
    }
    if (subLayers > 0)
        for (uint32_t i = subLayers; i < 8; ++i) r.Bits(2);
    for (uint32_t i = 0; i < subLayers; ++i) {
        if (profile[i]) r.Bits(88);
        if (level[i]) r.Bits(8);
    }
    r.Ue(); // its own id
    if (r.Ue() == 3) r.Bits(1); // separate colour planes
    const uint64_t width = r.Ue();
    const uint64_t height = r.Ue();
    return r.Ok() ? width * height : 0;
}

// The largest area the SPS units of one hvcC body code.
uint64_t HvcCArea(const uint8_t* body, uint64_t size)
{
    if (size < 23) return 0;
    uint64_t largest = 0;
    const uint32_t arrays = body[22];
    uint64_t at = 23;
    for (uint32_t a = 0; a < arrays; ++a) {
        if (size - at < 3) break;
        const uint8_t type = body[at] & 0x3F;
        const uint32_t units = uint32_t(body[at + 1]) << 8 | body[at + 2];
        at += 3;
        for (uint32_t u = 0; u < units; ++u) {
            if (size - at < 2) return largest;
            const uint64_t length = uint64_t(body[at]) << 8 | body[at + 1];
            at += 2;
            if (length > size - at) return largest;
            if (type == kSpsNalType) largest = std::max(largest, SpsArea(body + at, length));
            at += length;
        }
    }
    return largest;
}

// The largest area of the hvcC properties in the body of a meta box.
uint64_t MetaArea(const uint8_t* data, uint64_t body, uint64_t length)
{
    // meta is a full box: four bytes of version and flags before its children.
    if (length < 4) return 0;
    TBox iprp, ipco;
    if (!ChildBox(data, body + 4, length - 4, Fourcc("iprp"), iprp) ||
        !ChildBox(data, iprp.Body, iprp.BodySize, Fourcc("ipco"), ipco))
        return 0;
    uint64_t largest = 0;
    for (uint64_t at = 0; at < ipco.BodySize;) {
        TBox box;
        if (!BoxAt(data + ipco.Body, ipco.BodySize, at, box)) break;
        if (box.Type == Fourcc("hvcC"))
            largest = std::max(largest, HvcCArea(data + ipco.Body + box.Body, box.BodySize));
        if (box.Size > ipco.BodySize - at) break;
        at += box.Size;
    }
    return largest;
}

// The EXIF item is bigger than this only in a file made to hurt us.
constexpr size_t kMaxExifBytes = 64 * 1024 * 1024;

struct TContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct THandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};

QByteArray ExifBlock(const heif_image_handle* handle)
{
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) != 1) return {};
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    if (size < 4 || size > kMaxExifBytes) return {};
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (heif_image_handle_get_metadata(handle, id, bytes.data()).code != heif_error_Ok) return {};
    // The item starts with the big-endian offset of the TIFF header behind the field.
    const auto* u = reinterpret_cast<const uint8_t*>(bytes.constData());
    const uint64_t offset = uint64_t(u[0]) << 24 | uint64_t(u[1]) << 16 | uint64_t(u[2]) << 8 | u[3];
    if (offset > size - 4) return {};
    return bytes.mid(qsizetype(4 + offset));
}

bool ReadPrimary(heif_context* context, THeifHeader& header)
{
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context, &raw).code != heif_error_Ok || raw == nullptr) return false;
    const std::unique_ptr<heif_image_handle, THandleRelease> handle(raw);
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) return false;
    int luma = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    if (luma <= 0 || luma > 32) luma = 8; // not stated: the common case
    header.Width = uint32_t(width);
    header.Height = uint32_t(height);
    header.BitDepth = uint32_t(luma) * (heif_image_handle_has_alpha_channel(handle.get()) ? 4 : 3);
    header.Exif = ExifBlock(handle.get());
    return true;
}

} // namespace

bool ReadHeifHeader(const QString& path, THeifHeader& header)
{
    // libheif opens by name: a pipe or a device would block or never end.
    if (!IsRegularFile(path)) return false;
    const QByteArray name = FileNameToBytes(path);
    const std::unique_ptr<heif_context, TContextFree> context(heif_context_alloc());
    if (!context) return false;
    if (heif_context_read_from_file(context.get(), name.constData(), nullptr).code != heif_error_Ok) return false;
    return ReadPrimary(context.get(), header);
}

bool ReadHeifHeader(const uint8_t* data, size_t size, THeifHeader& header)
{
    const std::unique_ptr<heif_context, TContextFree> context(heif_context_alloc());
    if (!context || data == nullptr) return false;
    if (heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr).code != heif_error_Ok)
        return false;
    return ReadPrimary(context.get(), header);
}

uint64_t HeifLargestCodedArea(const uint8_t* data, uint64_t size)
{
    if (data == nullptr) return 0;
    TBox meta;
    return ChildBox(data, 0, size, Fourcc("meta"), meta) ? MetaArea(data, meta.Body, meta.BodySize) : 0;
}

uint64_t HeifLargestCodedArea(const QString& path)
{
    QFile file(path);
    if (!IsRegularFile(path) || !file.open(QIODevice::ReadOnly)) return 0;
    // The top-level boxes one header at a time: the picture data before meta is not read.
    const uint64_t fileSize = uint64_t(file.size());
    for (uint64_t at = 0; at < fileSize;) {
        uint8_t head[16] = {};
        if (!file.seek(qint64(at))) return 0;
        const qint64 got = file.read(reinterpret_cast<char*>(head), sizeof head);
        if (got < 8) return 0;
        TBox box;
        if (!BoxAt(head, uint64_t(got), 0, box)) return 0;
        const uint64_t boxSize = Big32(head) == 0 ? fileSize - at : box.Size;
        if (box.Type == Fourcc("meta")) {
            const uint64_t bodySize = std::min(boxSize, fileSize - at) - box.Body;
            // Only a file made to hurt us holds that much; it counts as coding too much.
            if (bodySize > kMaxMetaBytes) return std::numeric_limits<uint64_t>::max();
            if (!file.seek(qint64(at + box.Body))) return 0;
            const QByteArray body = file.read(qint64(bodySize));
            return MetaArea(reinterpret_cast<const uint8_t*>(body.constData()), 0, uint64_t(body.size()));
        }
        if (boxSize > fileSize - at) return 0;
        at += boxSize;
    }
    return 0;
}

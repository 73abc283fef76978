#include "metadata/HeifHeader.h"

#include "platform/FileName.h"
#include "platform/FileStat.h"

#include <libheif/heif.h>


#include <QFile>

#include <algorithm>
#include <array>
#include <functional>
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

// Reads big-endian numbers of 0 to 8 bytes from a box body; past its end it reads 0 and is no
// longer Ok.
class TFieldReader {
public:
    TFieldReader(const uint8_t* data, uint64_t size) : mData(data), mSize(size) {}
    bool Ok() const { return mOk; }
    uint64_t Get(uint32_t bytes)
    {
        if (bytes > 8 || mSize - mAt < bytes || mAt > mSize) {
            mOk = false;
            mAt = mSize;
            return 0;
        }
        uint64_t value = 0;
        for (uint32_t i = 0; i < bytes; ++i) value = value << 8 | mData[mAt + i];
        mAt += bytes;
        return value;
    }

private:
    const uint8_t* mData;
    uint64_t mSize;
    uint64_t mAt = 0;
    bool mOk = true;
};

// A canvas the guard cannot read whole: refused as if it were beyond any guard.
constexpr uint64_t kUnreadable = std::numeric_limits<uint64_t>::max();

// The grid and overlay items named by iinf, by id; false when a box of iinf does not read,
// as libheif would refuse it too, so that no item goes unseen.
bool DerivedItems(const uint8_t* data, const TBox& iinf, std::vector<std::pair<uint32_t, uint32_t>>& items)
{
    if (iinf.BodySize < 4) return false;
    const uint64_t entries = data[iinf.Body] == 0 ? 6 : 8; // version, flags and the count
    for (uint64_t at = entries; at < iinf.BodySize;) {
        TBox infe;
        if (!BoxAt(data + iinf.Body, iinf.BodySize, at, infe) || infe.Size > iinf.BodySize - at) return false;
        if (infe.Type == Fourcc("infe") && infe.BodySize >= 4) {
            TFieldReader r(data + iinf.Body + infe.Body, infe.BodySize);
            const uint64_t version = r.Get(1);
            r.Get(3);
            if (version >= 2) {
                const auto id = uint32_t(r.Get(version == 2 ? 2 : 4));
                r.Get(2); // protection index
                const auto type = uint32_t(r.Get(4));
                if (r.Ok() && (type == Fourcc("grid") || type == Fourcc("iovl"))) items.emplace_back(id, type);
            }
        }
        at += infe.Size;
    }
    std::sort(items.begin(), items.end());
    return true;
}

// The canvas a grid or overlay descriptor declares; kUnreadable when it is too short to be one.
uint64_t DescriptorArea(uint32_t type, const QByteArray& bytes)
{
    TFieldReader r(reinterpret_cast<const uint8_t*>(bytes.constData()), uint64_t(bytes.size()));
    r.Get(1); // version
    const uint64_t flags = r.Get(1);
    r.Get(type == Fourcc("grid") ? 2 : 8); // rows and columns, or the fill colour
    const uint32_t field = flags & 1 ? 4 : 2;
    const uint64_t width = r.Get(field), height = r.Get(field);
    return r.Ok() ? width * height : kUnreadable;
}

// A descriptor is a few bytes: more is never read.
constexpr uint64_t kDescriptorBytes = 32;

// The bytes of the file at an offset, kDescriptorBytes at most; fewer past its end.
using TFileBytes = std::function<QByteArray(uint64_t offset, uint64_t length)>;

// libheif reads an iloc field of 4 or 8 bytes and takes any other width for none: a layout
// it could read otherwise than we do is not read.
bool PlainWidth(uint64_t bytes) { return bytes == 0 || bytes == 4 || bytes == 8; }

// The largest canvas and picture size in the body of a meta box; `data` is the file's from
// offset dataAt on, the file fileSize bytes long. A grid or overlay is read from every extent
// of its data, joined as libheif joins them; one whose data cannot be read whole is refused.
uint64_t MetaCanvasArea(const uint8_t* data, uint64_t dataAt, uint64_t body, uint64_t length, uint64_t fileSize,
                        const TFileBytes& fileBytes)
{
    if (length < 4) return 0;
    uint64_t largest = 0;
    TBox iprp, ipco;
    if (ChildBox(data, body + 4, length - 4, Fourcc("iprp"), iprp) &&
        ChildBox(data, iprp.Body, iprp.BodySize, Fourcc("ipco"), ipco)) {
        for (uint64_t at = 0; at < ipco.BodySize;) {
            TBox box;
            if (!BoxAt(data + ipco.Body, ipco.BodySize, at, box)) break;
            if (box.Type == Fourcc("ispe") && box.BodySize >= 12)
                largest = std::max(largest, uint64_t(Big32(data + ipco.Body + box.Body + 4)) *
                                                Big32(data + ipco.Body + box.Body + 8));
            if (box.Size > ipco.BodySize - at) break;
            at += box.Size;
        }
    }
    TBox iinf, iloc, idat;
    if (!ChildBox(data, body + 4, length - 4, Fourcc("iinf"), iinf)) return largest;
    std::vector<std::pair<uint32_t, uint32_t>> derived; // id, type
    if (!DerivedItems(data, iinf, derived)) return kUnreadable;
    if (derived.empty()) return largest;
    if (!ChildBox(data, body + 4, length - 4, Fourcc("iloc"), iloc)) return kUnreadable;
    const bool hasIdat = ChildBox(data, body + 4, length - 4, Fourcc("idat"), idat);

    TFieldReader r(data + iloc.Body, iloc.BodySize);
    const uint64_t version = r.Get(1);
    r.Get(3);
    const uint64_t sizes = r.Get(1), more = r.Get(1);
    const uint64_t offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
    // The format reads an extent index in versions 1 and 2, libheif in 2 alone: none is read.
    if (!r.Ok() || version > 2 || (version > 0 && (more & 15) != 0) || !PlainWidth(offsetSize) ||
        !PlainWidth(lengthSize) || !PlainWidth(baseSize))
        return kUnreadable;
    std::vector<bool> placed(derived.size());
    const uint64_t count = r.Get(version < 2 ? 2 : 4);
    for (uint64_t i = 0; i < count && r.Ok(); ++i) {
        const auto id = uint32_t(r.Get(version < 2 ? 2 : 4));
        const uint64_t method = version >= 1 ? r.Get(2) & 15 : 0;
        r.Get(2); // data reference
        const uint64_t base = r.Get(baseSize);
        const uint64_t extents = r.Get(2);
        const auto item = std::lower_bound(derived.begin(), derived.end(), std::make_pair(id, uint32_t(0)));
        const bool isDerived = item != derived.end() && item->first == id;
        // Extents of no bytes take no reading: thousands of them add nothing.
        if (offsetSize + lengthSize == 0) {
            if (isDerived) return kUnreadable; // a descriptor of no bytes
            continue;
        }
        QByteArray bytes;
        for (uint64_t e = 0; e < extents && r.Ok(); ++e) {
            const uint64_t extentOffset = r.Get(offsetSize), size = r.Get(lengthSize);
            // As libheif adds them, wrapping alike.
            const uint64_t offset = base + extentOffset;
            if (!isDerived) continue;
            uint64_t at = 0;
            if (method == 0) {
                if (base > fileSize || extentOffset > fileSize || offset > fileSize || size > fileSize - offset)
                    return kUnreadable;
                at = offset;
            } else if (method == 1 && hasIdat) {
                // libheif reads an idat extent from the box's body on, as far as the box's whole
                // size reaches: past the body by its header's length.
                if (offset > idat.Size || size > idat.Size - offset) return kUnreadable;
                at = dataAt + idat.Body + offset;
                if (at > fileSize || size > fileSize - at) return kUnreadable;
            } else {
                return kUnreadable;
            }
            const uint64_t want = std::min(size, kDescriptorBytes - uint64_t(bytes.size()));
            if (want == 0) continue;
            const QByteArray part = fileBytes(at, want);
            if (uint64_t(part.size()) != want) return kUnreadable;
            bytes += part;
        }
        if (!isDerived) continue;
        placed[size_t(item - derived.begin())] = true;
        largest = std::max(largest, DescriptorArea(item->second, bytes));
    }
    if (!r.Ok()) return kUnreadable;
    // A grid without data is not a grid the guard has seen.
    if (std::find(placed.begin(), placed.end(), false) != placed.end()) return kUnreadable;
    return largest;
}

// The area `area` finds in the body of the file's top-level meta box, read one box header at
// a time (the picture data before it is not read): given the open file, the body and where it
// lies in the file. 0 without a meta box; the largest number for a body of more than
// kMaxMetaBytes, which only a file made to hurt us holds.
using TMetaAreaOf = std::function<uint64_t(QFile& file, const QByteArray& body, uint64_t bodyAt)>;
uint64_t AreaOfFileMeta(const QString& path, const TMetaAreaOf& area)
{
    QFile file(path);
    if (!IsRegularFile(path) || !file.open(QIODevice::ReadOnly)) return 0;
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
            if (bodySize > kMaxMetaBytes) return std::numeric_limits<uint64_t>::max();
            const uint64_t bodyAt = at + box.Body;
            if (!file.seek(qint64(bodyAt))) return 0;
            return area(file, file.read(qint64(bodySize)), bodyAt);
        }
        if (boxSize > fileSize - at) return 0;
        at += boxSize;
    }
    return 0;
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
    return AreaOfFileMeta(path, [](QFile&, const QByteArray& body, uint64_t) {
        return MetaArea(reinterpret_cast<const uint8_t*>(body.constData()), 0, uint64_t(body.size()));
    });
}

uint64_t HeifLargestCanvasArea(const uint8_t* data, uint64_t size)
{
    if (data == nullptr) return 0;
    TBox meta;
    if (!ChildBox(data, 0, size, Fourcc("meta"), meta)) return 0;
    const auto fileBytes = [&](uint64_t offset, uint64_t length) {
        if (offset >= size) return QByteArray();
        return QByteArray(reinterpret_cast<const char*>(data + offset), qsizetype(std::min(length, size - offset)));
    };
    return MetaCanvasArea(data, 0, meta.Body, meta.BodySize, size, fileBytes);
}

uint64_t HeifLargestCanvasArea(const QString& path)
{
    return AreaOfFileMeta(path, [](QFile& file, const QByteArray& body, uint64_t bodyAt) {
        const auto fileBytes = [&](uint64_t offset, uint64_t length) {
            if (offset >= uint64_t(file.size()) || !file.seek(qint64(offset))) return QByteArray();
            return file.read(qint64(length));
        };
        return MetaCanvasArea(reinterpret_cast<const uint8_t*>(body.constData()), bodyAt, 0, uint64_t(body.size()),
                              uint64_t(file.size()), fileBytes);
    });
}

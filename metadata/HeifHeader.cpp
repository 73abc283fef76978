#include "metadata/HeifHeader.h"

#include "platform/FileName.h"
#include "platform/FileStat.h"

#include <libheif/heif.h>


#include <memory>

namespace {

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

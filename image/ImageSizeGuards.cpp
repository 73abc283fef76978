#include "image/ImageSizeGuards.h"

#include "metadata/FileKind.h"
#include "metadata/Psd.h"
#include "metadata/RawLibrary.h"
#include "platform/FileName.h"
#include "settings/Settings.h"

#include <libheif/heif.h>

#include <QFile>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace {
constexpr int32_t kSmallestSide = 24;
}

bool IsImageTooSmall(int32_t width, int32_t height)
{
    // The settings are written at start-up only, so a plain read suffices.
    const int32_t minimum = settings::ImageSizeMin.load(std::memory_order_relaxed);
    return width < kSmallestSide || height < kSmallestSide || width < minimum || height < minimum;
}

bool IsImageTooLarge(int32_t width, int32_t height)
{
    return int64_t(width) * int64_t(height) > int64_t(settings::ImageResolutionMax.load(std::memory_order_relaxed));
}

bool IsAreaTooLarge(uint64_t pixels)
{
    const int64_t guard = settings::ImageResolutionMax.load(std::memory_order_relaxed);
    return guard < 0 || pixels > uint64_t(guard);
}

namespace {

struct THeifContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};

// The primary picture's size as libheif shows it (its grid's or overlay's canvas, turned),
// from the file's boxes alone: nothing is decoded. Read through the open descriptor.
QSize HeifDeclaredSize(int fd)
{
    const std::unique_ptr<heif_context, THeifContextFree> context(heif_context_alloc());
    if (!context) return {};
    const QByteArray name = "/proc/self/fd/" + QByteArray::number(fd);
    if (heif_context_read_from_file(context.get(), name.constData(), nullptr).code != heif_error_Ok) return {};
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok || !handle) return {};
    const QSize size(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
    heif_image_handle_release(handle);
    return size;
}

// Whatever the name, the picture decoder hands a file libheif takes to libheif.
bool IsHeifContent(const QByteArray& head)
{
    const heif_filetype_result kind =
        heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()), int(head.size()));
    return kind == heif_filetype_yes_supported || kind == heif_filetype_yes_unsupported;
}

QSize SizeOf(uint32_t width, uint32_t height)
{
    constexpr uint32_t kLargest = std::numeric_limits<int>::max();
    return {int(std::min(width, kLargest)), int(std::min(height, kLargest))};
}

QSize DeclaredSize(const QString& path, QFile& file, uint8_t formatCode)
{
    if (formatCode == formatcode::kCameraRaw) {
        TRawHeader header;
        return RawLibrary().ReadHeader(path, header) ? SizeOf(header.Width, header.Height) : QSize();
    }
    const QByteArray head = file.peek(64);
    if (formatCode == formatcode::kPhotoshop) {
        TPsd psd(nullptr);
        if (psd.ParseData(reinterpret_cast<const uint8_t*>(head.constData()), uint64_t(head.size()), path) != 0)
            return {};
        return {psd.Width(), psd.Height()};
    }
    if (IsHeifContent(head)) return HeifDeclaredSize(int(file.handle()));
    return QImageReader(&file).size();
}

} // namespace

namespace {

// The size the file's header declares, read through a descriptor of a plain file only: never
// waits on a pipe or a device put in the file's place. Invalid when it tells none.
QSize DeclaredFileSize(const QString& path, uint8_t formatCode)
{
    const int fd = ::open(FileNameToBytes(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    return DeclaredSize(path, file, formatCode);
}

} // namespace

bool IsPictureFileTooLarge(const QString& path, uint64_t size, uint8_t formatCode)
{
    // A limit of 0 or less is none: nothing is too large for it.
    const int64_t bytes = settings::ImageFileSizeMax.load(std::memory_order_relaxed);
    if (bytes > 0 && size > uint64_t(bytes)) return true;
    const int64_t pixels = settings::ImageResolutionMax.load(std::memory_order_relaxed);
    if (pixels <= 0) return false;
    const QSize declared = DeclaredFileSize(path, formatCode);
    return !declared.isEmpty() && int64_t(declared.width()) * declared.height() > pixels;
}

bool IsPictureFileTooSmall(const QString& path, uint8_t formatCode)
{
    const QSize declared = DeclaredFileSize(path, formatCode);
    return declared.isValid() && IsImageTooSmall(declared.width(), declared.height());
}

void ApplyImageReaderLimit()
{
    static const int qtDefault = QImageReader::allocationLimit();
    const int64_t pixels = std::max<int64_t>(settings::ImageResolutionMax.load(std::memory_order_relaxed), 0);
    const int64_t megabytes = (pixels * 8 + (int64_t(1) << 20) - 1) >> 20;
    const int wanted = int(std::clamp<int64_t>(megabytes, qtDefault, std::numeric_limits<int>::max()));
    // Written only when it changes: readers on other threads may be reading it.
    if (QImageReader::allocationLimit() != wanted) QImageReader::setAllocationLimit(wanted);
}

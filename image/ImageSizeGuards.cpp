#include "image/ImageSizeGuards.h"

#include "platform/FileName.h"
#include "settings/Settings.h"

#include <QFile>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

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

bool IsPictureFileTooLarge(const QString& path, uint64_t size)
{
    // A limit of 0 or less is none: nothing is too large for it.
    const int64_t bytes = settings::ImageFileSizeMax.load(std::memory_order_relaxed);
    if (bytes > 0 && size > uint64_t(bytes)) return true;
    const int64_t pixels = settings::ImageResolutionMax.load(std::memory_order_relaxed);
    if (pixels <= 0) return false;
    // Never waits on a pipe or a device put in the file's place: only a plain file is read.
    const int fd = ::open(FileNameToBytes(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    const QSize declared = QImageReader(&file).size();
    return declared.isValid() && int64_t(declared.width()) * declared.height() > pixels;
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

// PNG, GIF and BMP files of any bytes through the header readers that the decoding routes
// trust to refuse a picture before Qt decodes it. A header the guards would pass is then
// decoded as the routes decode it: the picture must have the size its header claimed, or the
// guard in front of the decoder measured the wrong thing.
#include "image/ImageHeaders.h"
#include "image/pools/ImageRouteShared.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Small enough that a crafted size cannot make a run slow.
constexpr int64_t kMaxPixels = int64_t(1) << 18;

bool Small(int32_t width, int32_t height)
{
    return width > 0 && height > 0 && int64_t(width) * height <= kMaxPixels;
}

QImage Decode(const uint8_t* data, size_t size, const char* format)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, format);
    reader.setAutoTransform(false);
    return reader.read();
}

void CheckDecoded(const uint8_t* data, size_t size, const char* format, int32_t width, int32_t height)
{
    const QImage picture = Decode(data, size, format);
    if (picture.isNull()) return;
    if (picture.width() != width || picture.height() != height) std::abort();
    (void)imageroute::GridPixels(picture);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QImageReader::setAllocationLimit(16);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TPngHeader png;
    if (ReadPngHeader(data, size, png) && Small(png.Width, png.Height))
        CheckDecoded(data, size, "png", png.Width, png.Height);
    int32_t width = 0, height = 0, bits = 0;
    if (ReadGifHeader(data, size, width, height) && Small(width, height)) (void)Decode(data, size, "gif");
    if (ReadBmpHeader(data, size, width, height, bits) && Small(width, height))
        CheckDecoded(data, size, "bmp", width, height);
    return 0;
}

// Any bytes as a picture file through the decoder the worker's fallback route and the grid's
// thumbnails use: HEIF through libheif (after the container checks), a TIFF whose alpha Qt's
// reader drops through libtiff, everything else through Qt's readers (after the PNG chunk
// walk). The first input byte picks the name the file gets.
// The rule is memory, not messages: with the size guard at a megapixel, no picture the
// program lets through needs a block of 64 MB, so any allocation beyond that ends the run, a
// picture decoded beyond the bounds however its decode ends. The seeds in corpus/picturedecoder
// are files that hid their size from earlier checks (first byte 0: read as f.heic), and TIFFs
// of the kinds read through libtiff (first byte 3: f.tif), among them files of a few hundred
// bytes whose one tile or strip claims far more than their picture.
#include "AllocationLimit.h"
#include "FuzzFolder.h"
#include "image/ImageSizeGuards.h"
#include "image/PictureDecoder.h"
#include "settings/Settings.h"

#include <QImageReader>

#include <cstddef>
#include <cstdint>

namespace {
// Small enough that a crafted size cannot make a run slow.
constexpr int32_t kMaxPixels = 1 << 20;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzing::LimitEachAllocation(argc, argv, "-malloc_limit_mb=64");
    settings::ImageResolutionMax = kMaxPixels;
    QImageReader::setAllocationLimit(16);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    static const char* const kNames[] = {"f.heic", "f.png", "f.jpg", "f.tif", "f.gif", "f.bmp"};
    const QString path = fuzzing::WriteInput(kNames[data[0] % 6], data + 1, size - 1);
    TPictureDecoder decoder;
    if (!decoder.Open(path, true)) return 0;
    // The callers' guard on the header's size, as every caller of the decoder applies it.
    const QSize declared = decoder.Size();
    if (!declared.isValid() || IsImageTooLarge(declared.width(), declared.height())) return 0;
    decoder.Read();
    return 0;
}

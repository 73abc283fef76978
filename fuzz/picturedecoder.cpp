// Any bytes as a picture file through the decoder the worker's fallback route and the grid's
// thumbnails use: HEIF through libheif (after the coded-size check), everything else through
// Qt's readers (after the PNG chunk walk). The first input byte picks the name the file gets.
// A picture that decodes must have the size the header gave, or the guards in front of the
// decoder measured the wrong thing.
#include "FuzzFolder.h"
#include "image/PictureDecoder.h"
#include "settings/Settings.h"

#include <QImageReader>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
// Small enough that a crafted size cannot make a run slow.
constexpr int32_t kMaxPixels = 1 << 20;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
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
    const QSize declared = decoder.Size();
    if (!declared.isValid() || int64_t(declared.width()) * declared.height() > kMaxPixels) return 0;
    const QImage picture = decoder.Read();
    // Qt's readers may report a size only once they decode; HEIF always tells it first.
    if (decoder.IsHeif() && !picture.isNull() && picture.size() != declared) std::abort();
    return 0;
}

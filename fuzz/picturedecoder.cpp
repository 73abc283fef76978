// Any bytes as a picture file through the decoder the worker's fallback route and the grid's
// thumbnails use: HEIF through libheif (after the coded-size and canvas checks), everything
// else through Qt's readers (after the PNG chunk walk). The first input byte picks the name the
// file gets. The program's size rule holds: a declared size beyond the guard is never decoded,
// and what passes the HEIF checks is never decoded beyond them: a picture the decoder refuses
// only once decoded, or one libheif refuses for a side beyond the limit the checks set, means
// the checks misread the file. The seeds in corpus/picturedecoder are files that hid their
// size from earlier checks (first byte 0: read as f.heic).
#include "FuzzFolder.h"
#include "image/ImageSizeGuards.h"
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
    // The callers' guard on the header's size, as every caller of the decoder applies it.
    const QSize declared = decoder.Size();
    if (!declared.isValid() || IsImageTooLarge(declared.width(), declared.height())) return 0;
    const QImage picture = decoder.Read();
    if (decoder.IsHeif() && picture.isNull() &&
        (decoder.ErrorText() == QStringLiteral("HEIF picture larger than it declares") ||
         decoder.ErrorText().contains(QStringLiteral("Security limit"))))
        std::abort();
    return 0;
}

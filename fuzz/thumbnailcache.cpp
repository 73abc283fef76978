// Entries of the desktop's shared thumbnail cache, which any program may have written: any
// bytes as an entry, read as the grid and the raw-preview reader read it, after the chunk
// walk that guards Qt's PNG reader. The walk over the file must agree with the walk over the
// same bytes in memory.
#include "FuzzFolder.h"
#include "foundation/PngChunks.h"
#include "foundation/ThumbnailCache.h"

#include <QImageReader>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QImageReader::setAllocationLimit(16);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzing::WriteInput("entry.png", data, size);
    const bool inside = PngChunksInside(data, size);
    if (PngFileChunksInside(path) != (inside && size != 0)) std::abort();
    QImage picture;
    const bool valid = ReadValidThumbnail(path, QStringLiteral("file:///a/b.jpg"), 1700000000, &picture);
    if (valid && (!inside || picture.isNull())) std::abort();
    return 0;
}

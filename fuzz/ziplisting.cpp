// The 7-Zip listing parser fed with any bytes, as the program's output could be: every line is
// an entry, a folder or a line skipped, never a fault, and every entry keeps its path's bytes.
#include "sources/Zip.h"
#include "platform/FileName.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray output(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::vector<TZipEntry> entries;
    const int32_t skipped = ParseZipListing(output, entries);
    if (skipped < 0) std::abort();
    for (const TZipEntry& entry : entries) {
        if (entry.Size < 0 || entry.Name.contains(QLatin1Char('/'))) std::abort();
        if (!output.contains(FileNameToBytes(entry.Path()))) std::abort();
    }
    return 0;
}

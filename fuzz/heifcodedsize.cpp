// Any bytes as a HEIF file's boxes, through the reader of the picture size its parameter sets
// code: read from memory and from a file it must give the same answer.
#include "FuzzFolder.h"
#include "metadata/HeifHeader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint64_t inMemory = HeifLargestCodedArea(data, size);
    const QString path = fuzzing::WriteInput("f.heic", data, size);
    if (HeifLargestCodedArea(path) != inMemory) std::abort();
    return 0;
}

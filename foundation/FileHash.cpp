/*
 * Opens a file read-only for hashing, turns an out-of-range percentage into 100 and lends each
 * thread one read buffer.
 */
#include "foundation/FileHash.h"

#include <cstdlib>
#include <memory>
#include <new>

void TFileHash::Open(const QString& fileName, uint64_t limit)
{
    TMemoryMappedFile::Open(fileName, TMapAccess::Read, limit, kHashViewUnits);
}

void TFileHash::SetPercent(int32_t percent)
{
    mPercent = percent >= 1 && percent <= 100 ? percent : 100;
}

uint8_t* TFileHash::SpanBuffer()
{
    struct TFree {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    thread_local std::unique_ptr<uint8_t, TFree> buffer;
    if (!buffer) {
        // aligned_alloc wants a size that is a multiple of the alignment: 4 MiB is 1024 times
        // 4096.
        buffer.reset(static_cast<uint8_t*>(std::aligned_alloc(4096, kHashSpan)));
        if (!buffer) throw std::bad_alloc();
    }
    return buffer.get();
}

#pragma once
// What the file checksums share: a file opened read-only through the mapped reader, and the
// walk over a range, every byte in blocks of the block size, or a sample of one 4 KiB block in
// every N. Each algorithm folds the blocks into its own running value; it folds them so that a
// checksum over two adjacent ranges (the first a whole number of blocks) equals the checksum
// of the whole range in one call, which lets a checksum of a file's head be continued over its
// rest. A checksum object is made, opened, hashed once and dropped by the thread that uses it.
#include "foundation/MemoryMappedFile.h"

#include <atomic>
#include <cstdint>

constexpr uint32_t kHashSampleBlock = 4096;
constexpr uint32_t kHashViewUnits = 16;

class TFileHash : public TMemoryMappedFile {
public:
    // Opens for shared reading; limit 0 covers the whole file, else at most limit bytes.
    void Open(const QString& fileName, uint64_t limit);
    // 100 hashes every byte, 1 to 99 a sample of one block in every 100 / percent. A value
    // outside 1 to 100 (only a setting edited by hand brings one) hashes every byte.
    void SetPercent(int32_t percent);

protected:
    explicit TFileHash(uint32_t blockSize) : mBlockSize(blockSize) {}

    // Hands fold(data, length) every block from offset to the end of the mapped range. The
    // first block is always read; after each one a set stop byte ends the walk. fold runs
    // under the reader's bus-error guard (see TMemoryMappedFile::Access).
    template <class Fold>
    void Walk(uint64_t offset, const std::atomic<uint8_t>* stop, Fold&& fold)
    {
        const bool whole = mPercent == 100;
        const uint32_t block = whole ? mBlockSize : kHashSampleBlock;
        const uint64_t gap = whole ? 0 : uint64_t(100 / mPercent) * kHashSampleBlock - kHashSampleBlock;
        for (;;) {
            const TMappedView view = Map(offset, block);
            if (!view.data) return;
            Access(view, fold);
            offset += view.length + gap;
            if (stop && stop->load(std::memory_order_relaxed) != 0) return;
        }
    }

    uint32_t mBlockSize;
    int32_t mPercent = 100;
};

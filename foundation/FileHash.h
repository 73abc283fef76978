#pragma once
// What the file checksums share: a file opened read-only through the mapped reader, and the
// walk over a range, every byte in blocks of the block size, or a sample of one 4 KiB block in
// every N. Each algorithm folds the blocks into its own running value; it folds them so that a
// checksum over two adjacent ranges (the first a whole number of blocks) equals the checksum
// of the whole range in one call, which lets a checksum of a file's head be continued over its
// rest. A checksum object is made, opened, hashed once and dropped by the thread that uses it.
#include "foundation/MemoryMappedFile.h"
#include "platform/ReadPause.h"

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
    // Walks stop at end (within the opened range), so that one opened file serves a checksum
    // of its head and then its continuation over the rest.
    void EndAt(uint64_t end) { mEnd = end; }

protected:
    explicit TFileHash(uint32_t blockSize) : mBlockSize(blockSize) {}

    // Hands fold(data, length) every block from offset to the end of the mapped range. The
    // first block is always read; after each one a set stop byte ends the walk. Between two
    // spans the thread's read pause point runs, so a pause comes within a large file. Blocks are
    // read into a buffer (a walk over every byte reads long spans and folds the same blocks
    // inside each), since copying page-cache pages costs less than mapping them. Only a block
    // longer than the buffer is mapped, and fold then runs under the reader's bus-error guard
    // (see TMemoryMappedFile::Access), so it must not own objects with destructors.
    template <class Fold>
    void Walk(uint64_t offset, const std::atomic<uint8_t>* stop, Fold&& fold)
    {
        const bool whole = mPercent == 100;
        const uint64_t block = whole ? (mBlockSize != 0 ? mBlockSize : DefaultViewSize()) : kHashSampleBlock;
        const uint64_t gap = whole ? 0 : uint64_t(100 / mPercent) * kHashSampleBlock - kHashSampleBlock;
        if (block > kHashSpan) {
            for (;;) {
                TMappedView view = Map(offset, mBlockSize);
                if (!view.data || offset >= mEnd) return;
                if (view.length > mEnd - offset) view.length = mEnd - offset;
                Access(view, fold);
                offset += view.length;
                if (offset < mEnd) ReadPausePoint();
                if (stop && stop->load(std::memory_order_relaxed) != 0) return;
            }
        }
        const uint64_t end = MappedSize() < mEnd ? MappedSize() : mEnd;
        if (offset >= end) return;
        // Without a gap the blocks tile the range, and a span holds as many as fit.
        const uint64_t span = gap == 0 ? kHashSpan / block * block : block;
        if (gap == 0 && end - offset > span) AdviseSequential(offset);
        uint8_t* buffer = SpanBuffer();
        while (offset < end) {
            const uint64_t length = end - offset < span ? end - offset : span;
            Read(offset, buffer, length);
            for (uint64_t at = 0; at < length; at += block) {
                fold(static_cast<const uint8_t*>(buffer + at), length - at < block ? length - at : block);
                if (stop && stop->load(std::memory_order_relaxed) != 0) return;
            }
            offset += length + gap;
            if (offset >= end) return;
            ReadPausePoint();
            if (stop && stop->load(std::memory_order_relaxed) != 0) return;
        }
    }

    uint32_t mBlockSize;
    int32_t mPercent = 100;
    uint64_t mEnd = UINT64_MAX;

private:
    // A few MiB keep the system calls rare (measured: 1 to 4 MiB all read at the same speed).
    static constexpr uint64_t kHashSpan = uint64_t(4) << 20;
    // The calling thread's span buffer, page-aligned, made on first use and kept until the
    // thread ends, since a checksum object lives for one file only.
    static uint8_t* SpanBuffer();
};

#include "foundation/Crc3264.h"
#include "foundation/Murmurhash3.h"
#include "foundation/Xxhash.h"

#include "MappedFixtures.h"
#include "foundation/ExceptionEx.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <xxhash.h>
#include <zlib.h>

#include <cstring>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

enum class Algo { Crc32, Crc64, Murmur3, Xxh3 };
const Algo kAllAlgos[] = {Algo::Crc32, Algo::Crc64, Algo::Murmur3, Algo::Xxh3};

const char* Name(Algo a)
{
    switch (a) {
    case Algo::Crc32: return "CRC-32";
    case Algo::Crc64: return "CRC-64";
    case Algo::Murmur3: return "MurmurHash3";
    case Algo::Xxh3: return "XXH3";
    }
    return "?";
}

struct TRun {
    uint64_t limit = 0;
    int32_t percent = 100;
    uint32_t block = 4096;
    uint64_t offset = 0;
    uint64_t initial = 0;
    const std::atomic<uint8_t>* stop = nullptr;
};

// One checksum as the scan takes it; of MurmurHash3 the first half, started from the
// initial value extended by 0.
uint64_t Checksum(Algo algo, const QString& path, const TRun& r)
{
    const auto run = [&](auto& hasher, auto initial) {
        hasher.Open(path, r.limit);
        hasher.SetPercent(r.percent);
        return hasher.HashRange(r.offset, initial, r.stop);
    };
    switch (algo) {
    case Algo::Crc32: {
        TFileHashCrc3264 h(r.block, true);
        return run(h, r.initial);
    }
    case Algo::Crc64: {
        TFileHashCrc3264 h(r.block, false);
        return run(h, r.initial);
    }
    case Algo::Murmur3: {
        TFileHashMurmur3 h(r.block);
        const TMurmur128 initial{r.initial, 0};
        return run(h, &initial).h1;
    }
    case Algo::Xxh3: {
        TFileHashXxh3 h(r.block);
        return run(h, r.initial);
    }
    }
    return 0;
}

class FileHashTest : public ::testing::Test {
protected:
    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = mDir.File(name);
        EXPECT_TRUE(WriteBytes(path, bytes));
        return path;
    }
    TTestDir mDir;
};

uint32_t ZlibCrc(const QByteArray& bytes)
{
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
}

TEST_F(FileHashTest, CrcCheckValuesWhateverTheBlockLength)
{
    const QString path = Write(QStringLiteral("digits"), QByteArray("123456789"));
    for (uint32_t block : {0u, 1u, 4u, 4096u}) {
        EXPECT_EQ(Checksum(Algo::Crc32, path, {.block = block}), 0x00000000CBF43926ull) << block;
        EXPECT_EQ(Checksum(Algo::Crc64, path, {.block = block}), 0xE9C6D914C4B8D9CAull) << block;
    }
}

TEST_F(FileHashTest, Crc32OfLargeFileMatchesStandardCrc32)
{
    const QByteArray bytes = Pattern(3 * 1024 * 1024 + 17);
    const QString path = Write(QStringLiteral("big"), bytes);
    EXPECT_EQ(Checksum(Algo::Crc32, path, {.block = 0}), ZlibCrc(bytes));
}

TEST_F(FileHashTest, HeadContinuedOverRestEqualsWholeFile)
{
    const QString path = Write(QStringLiteral("f"), Pattern(3 * 4096 + 1000));
    for (Algo algo : kAllAlgos) {
        // The block sizes the scan gives: whole views to the CRCs, 4,096 bytes to the others.
        const uint32_t block = algo == Algo::Crc32 || algo == Algo::Crc64 ? 0 : 4096;
        for (uint64_t initial : {0ull, 0x0123456789ABCDEFull}) {
            const uint64_t head = Checksum(algo, path, {.limit = 4096, .block = block, .initial = initial});
            const uint64_t rest = Checksum(algo, path, {.block = block, .offset = 4096, .initial = head});
            EXPECT_EQ(rest, Checksum(algo, path, {.block = block, .initial = initial})) << Name(algo);
            EXPECT_NE(rest, head) << Name(algo);
        }
    }
}

TEST_F(FileHashTest, Murmur3ContinuesFromBothHalvesOrFromFirstHalfAlone)
{
    const QString path = Write(QStringLiteral("f"), Pattern(5 * 4096 + 7));
    TMurmur128 head;
    {
        TFileHashMurmur3 h(4096);
        h.Open(path, 4096);
        head = h.HashRange(0, nullptr, nullptr);
    }
    TMurmur128 whole;
    {
        TFileHashMurmur3 h(4096);
        h.Open(path, 0);
        whole = h.HashRange(0, nullptr, nullptr);
    }
    const TMurmur128 firstHalf{head.h1, 0};
    for (const TMurmur128 initial : {head, firstHalf}) {
        TFileHashMurmur3 h(4096);
        h.Open(path, 0);
        EXPECT_EQ(h.HashRange(4096, &initial, nullptr), whole);
    }
}

TEST_F(FileHashTest, Percent60EqualsEveryByte)
{
    const QString path = Write(QStringLiteral("f"), Pattern(200000));
    for (Algo algo : kAllAlgos)
        EXPECT_EQ(Checksum(algo, path, {.percent = 60}), Checksum(algo, path, {})) << Name(algo);
    for (Algo algo : {Algo::Crc32, Algo::Crc64})
        EXPECT_EQ(Checksum(algo, path, {.percent = 60, .block = 0}), Checksum(algo, path, {.block = 0})) << Name(algo);
}

TEST_F(FileHashTest, PercentOutsideRangeHashesEveryByte)
{
    const QString path = Write(QStringLiteral("f"), Pattern(50000));
    const uint64_t whole = Checksum(Algo::Xxh3, path, {});
    for (int32_t percent : {0, -5, 101, 1000})
        EXPECT_EQ(Checksum(Algo::Xxh3, path, {.percent = percent}), whole) << percent;
}

// The sampled bytes laid end to end: blocks of 4,096 from offset on, one in every n.
QByteArray Sample(const QByteArray& bytes, qsizetype offset, qsizetype n)
{
    QByteArray out;
    for (qsizetype at = offset; at < bytes.size(); at += 4096 * n) out += bytes.mid(at, 4096);
    return out;
}

TEST_F(FileHashTest, SampleTakesOneBlockInEveryN)
{
    const QByteArray bytes = Pattern(1000000);
    const QString path = Write(QStringLiteral("f"), bytes);
    const struct {
        int32_t percent;
        qsizetype n;
    } cases[] = {{99, 1}, {60, 1}, {51, 1}, {50, 2}, {34, 2}, {33, 3}, {26, 3}, {25, 4},
                 {21, 4}, {20, 5}, {17, 5}, {10, 10}, {5, 20}, {1, 100}};
    for (const auto& c : cases) {
        for (qsizetype offset : {0, 5000}) {
            EXPECT_EQ(Checksum(Algo::Crc32, path, {.percent = c.percent, .block = 0, .offset = uint64_t(offset)}),
                      ZlibCrc(Sample(bytes, offset, c.n)))
                << c.percent << "% from " << offset;
        }
    }
}

TEST_F(FileHashTest, SampledBlockPositions)
{
    using Blocks = std::vector<std::pair<qsizetype, qsizetype>>; // start, length
    const struct {
        qsizetype fileSize;
        int32_t percent;
        Blocks blocks;
    } cases[] = {
        {10000, 50, {{0, 4096}, {8192, 1808}}},
        {1000000, 1, {{0, 4096}, {409600, 4096}, {819200, 4096}}},
    };
    for (const auto& c : cases) {
        const QByteArray bytes = Pattern(c.fileSize);
        const QString path = Write(QStringLiteral("f"), bytes);
        QByteArray laid;
        uint64_t xxh3 = 0;
        for (const auto& [start, length] : c.blocks) {
            laid += bytes.mid(start, length);
            xxh3 = XXH3_64bits_withSeed(bytes.constData() + start, size_t(length), xxh3);
        }
        EXPECT_EQ(Checksum(Algo::Crc32, path, {.percent = c.percent}), ZlibCrc(laid)) << c.fileSize;
        EXPECT_EQ(Checksum(Algo::Xxh3, path, {.percent = c.percent}), xxh3) << c.fileSize;
    }
}

TEST_F(FileHashTest, StopByteSetOnEntryFoldsExactlyOneBlock)
{
    const QString path = Write(QStringLiteral("f"), Pattern(3 * 4096 + 100));
    const std::atomic<uint8_t> stop{1};
    for (Algo algo : kAllAlgos) {
        const uint64_t oneBlock = Checksum(algo, path, {.limit = 4096, .initial = 7});
        EXPECT_EQ(Checksum(algo, path, {.initial = 7, .stop = &stop}), oneBlock) << Name(algo);
        EXPECT_NE(Checksum(algo, path, {.initial = 7}), oneBlock) << Name(algo);
    }
}

TEST_F(FileHashTest, RangePastEndReturnsInitialValue)
{
    const QString path = Write(QStringLiteral("f"), Pattern(4096));
    for (Algo algo : kAllAlgos) {
        for (uint64_t offset : {4096ull, 1ull << 40}) {
            EXPECT_EQ(Checksum(algo, path, {.offset = offset, .initial = 0xFEEDull}), 0xFEEDull) << Name(algo);
        }
    }
    TFileHashMurmur3 h(4096);
    h.Open(path, 0);
    const TMurmur128 initial{1, 2};
    EXPECT_EQ(h.HashRange(4096, &initial, nullptr), initial);
    EXPECT_EQ(h.ViewAddress(), nullptr);
}

// Files of 4,096-byte blocks that differ only in block order or in a repeated block.
TEST_F(FileHashTest, BlockOrderCountsAndEqualBlocksNeverCancel)
{
    const QByteArray a = Pattern(4096, 1), b = Pattern(4096, 2), c = Pattern(4096, 3), e = Pattern(4096, 4);
    const struct {
        const char* what;
        QByteArray left, right;
    } pairs[] = {
        {"repeated middle block", a + b + b + c, a + e + e + c},
        {"swapped blocks", a + b + c, a + c + b},
        {"first two swapped", a + b, b + a},
    };
    for (Algo algo : kAllAlgos) {
        for (const auto& p : pairs) {
            const uint64_t left = Checksum(algo, Write(QStringLiteral("l"), p.left), {});
            const uint64_t right = Checksum(algo, Write(QStringLiteral("r"), p.right), {});
            EXPECT_NE(left, right) << Name(algo) << ": " << p.what;
        }
        const QString twin = Write(QStringLiteral("twin"), a + a);
        EXPECT_NE(Checksum(algo, twin, {.initial = 0x42}), 0x42u) << Name(algo);
        EXPECT_NE(Checksum(algo, twin, {}), 0u) << Name(algo);
    }
}

TEST_F(FileHashTest, Xxh3OfOneBlockIsPlainXxh3)
{
    for (qsizetype size : {1, 17, 240, 241, 4096}) {
        const QByteArray bytes = Pattern(size, uint32_t(size));
        const QString path = Write(QStringLiteral("f"), bytes);
        EXPECT_EQ(Checksum(Algo::Xxh3, path, {}), XXH3_64bits(bytes.constData(), size_t(size))) << size;
    }
}

TEST_F(FileHashTest, FileShrunkWhileHashedRaisesForAllAlgorithms)
{
    for (Algo algo : kAllAlgos) {
        const QString path = Write(QStringLiteral("f"), Pattern(3 * 65536));
        const QByteArray name = QFile::encodeName(path);
        const auto shrinkThenHash = [&](auto& hasher, auto initial) {
            hasher.Open(path, 0);
            EXPECT_EQ(::truncate(name.constData(), 4096), 0);
            try {
                hasher.HashRange(0, initial, nullptr);
                ADD_FAILURE() << Name(algo) << ": no exception";
            } catch (const ExceptionEx& e) {
                EXPECT_EQ(e.Detail, path) << Name(algo);
            }
            EXPECT_FALSE(hasher.IsOpen()) << Name(algo);
        };
        if (algo == Algo::Murmur3) {
            TFileHashMurmur3 h(4096);
            shrinkThenHash(h, nullptr);
        } else if (algo == Algo::Xxh3) {
            TFileHashXxh3 h(4096);
            shrinkThenHash(h, uint64_t(0));
        } else {
            TFileHashCrc3264 h(0, algo == Algo::Crc32);
            shrinkThenHash(h, uint64_t(0));
        }
    }
}

TEST(MurmurHash3, EmptyInputWithSeedZeroIsZero)
{
    uint64_t h1 = 1, h2 = 1;
    MurmurHash3_x64_128("", 0, 0, h1, h2);
    EXPECT_EQ(h1, 0u);
    EXPECT_EQ(h2, 0u);
}

// The published verification: keys {}, {0}, {0,1}, ... {0..254} hashed with seed 256 - length,
// their 128-bit results laid end to end and hashed with seed 0; the low 32 bits of the first
// half are the function's verification value.
TEST(MurmurHash3, MatchesPublishedVerificationValue)
{
    uint8_t key[256];
    uint8_t hashes[16 * 256];
    for (int i = 0; i < 256; ++i) {
        key[i] = uint8_t(i);
        uint64_t h1, h2;
        MurmurHash3_x64_128(key, i, uint32_t(256 - i), h1, h2);
        std::memcpy(hashes + i * 16, &h1, 8);
        std::memcpy(hashes + i * 16 + 8, &h2, 8);
    }
    uint64_t h1, h2;
    MurmurHash3_x64_128(hashes, sizeof hashes, 0, h1, h2);
    EXPECT_EQ(uint32_t(h1), 0x6384BA69u);
}

TEST(MurmurHash3, EveryByteAndTheSeedCount)
{
    // Lengths through two full 16-byte blocks and every tail length.
    const QByteArray bytes = Pattern(40);
    for (int32_t length = 1; length <= 40; ++length) {
        uint64_t a1, a2, b1, b2, s1, s2;
        QByteArray changed = bytes.left(length);
        MurmurHash3_x64_128(changed.constData(), length, 0, a1, a2);
        MurmurHash3_x64_128(changed.constData(), length, 1, s1, s2);
        for (int32_t at = 0; at < length; ++at) {
            changed[at] = char(changed[at] ^ 0x01);
            MurmurHash3_x64_128(changed.constData(), length, 0, b1, b2);
            changed[at] = char(changed[at] ^ 0x01);
            EXPECT_TRUE(a1 != b1 && a2 != b2) << length << " at " << at;
        }
        EXPECT_TRUE(a1 != s1 && a2 != s2) << length;
    }
}

} // namespace

/*
 * Hashes files written into a test folder with three hasher classes that give four checksums, and
 * compares the results with zlib, the xxHash library, fixed values and each other. Tests go mainly
 * through Checksum, which builds a fresh hasher, opens the file, sets the percentage and hashes a
 * range, in that order. The central rule is chaining: a result handed back as the initial value at
 * the next block boundary continues the same checksum. Other tests cover sampling, early stop,
 * ranges past the end, files cut short while being hashed, and MurmurHash3_x64_128 on plain
 * memory.
 */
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
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

enum class Algo { Crc32, Crc64, Murmur3, Xxh3 };
// The tests that loop over the algorithms take them from here, so a new one gets their coverage
// only once it is listed; Name, Checksum, ScanBlock and kGolden need it as well.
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

// With no field set, a run hashes the whole file from offset 0 in blocks of 4,096 bytes, starting
// from 0. Callers use designated initializers, which C++ accepts only in declaration order, so
// moving a field breaks those calls.
struct TRun {
    // Number of bytes from the file's start that are opened; 0 opens the whole file.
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
    // Generic because the hashers share no type here and their initial values differ: an integer
    // for the CRCs and XXH3, a pointer to 128 bits for MurmurHash3. An exception from any of the
    // three steps passes straight to the test.
    const auto run = [&](auto& hasher, auto initial) {
        hasher.Open(path, r.limit);
        hasher.SetPercent(r.percent);
        return hasher.HashRange(r.offset, initial, r.stop);
    };
    switch (algo) {
    case Algo::Crc32: {
        // The flag picks the width: true gives CRC-32, false CRC-64.
        TFileHashCrc3264 h(r.block, true);
        return run(h, r.initial);
    }
    case Algo::Crc64: {
        TFileHashCrc3264 h(r.block, false);
        return run(h, r.initial);
    }
    case Algo::Murmur3: {
        TFileHashMurmur3 h(r.block);
        // A named local, since HashRange takes its address. Only h1 of the result is returned, so
        // a chain built from Checksum calls drops the second half at each link; the test that
        // continues from the first half alone shows that this loses nothing.
        const TMurmur128 initial{r.initial, 0};
        return run(h, &initial).h1;
    }
    case Algo::Xxh3: {
        TFileHashXxh3 h(r.block);
        return run(h, r.initial);
    }
    }
    // Reached only by an Algo value outside the four enumerators.
    return 0;
}

class FileHashTest : public ::testing::Test {
protected:
    // A failed write is recorded but does not end the test, and the path is returned all the same.
    // Tests that loop reuse one name and count on the new bytes replacing the old ones.
    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = mDir.File(name);
        EXPECT_TRUE(WriteBytes(path, bytes));
        return path;
    }
    // GoogleTest builds a new fixture object for each test, so short names such as "f" can recur
    // from test to test.
    TTestDir mDir;
};

uint32_t ZlibCrc(const QByteArray& bytes)
{
    // zlib takes the length as a 32-bit uInt; the largest input here, 3 MiB and 17 bytes, is far
    // below that limit.
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
}

TEST_F(FileHashTest, CrcCheckValuesWhateverTheBlockLength)
{
    const QString path = Write(QStringLiteral("digits"), QByteArray("123456789"));
    // Splitting must not show in a CRC: nine bytes taken in blocks of 4 would go in as 4, 4 and 1,
    // and have to give the same value as one piece.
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
    // That is 13,288 bytes: a head of 4,096 and a rest of 9,192, which is two full blocks and a
    // short one of 1,000. The split lies on a block boundary, so the rest is cut into the same
    // blocks as in the whole-file run; XXH3 and MurmurHash3 depend on that.
    const QString path = Write(QStringLiteral("f"), Pattern(3 * 4096 + 1000));
    for (Algo algo : kAllAlgos) {
        // The block sizes the scan gives: whole views to the CRCs, 4,096 bytes to the others.
        const uint32_t block = algo == Algo::Crc32 || algo == Algo::Crc64 ? 0 : 4096;
        // The second value shows that the chain also holds when the head itself starts from
        // something other than 0.
        for (uint64_t initial : {0ull, 0x0123456789ABCDEFull}) {
            const uint64_t head = Checksum(algo, path, {.limit = 4096, .block = block, .initial = initial});
            const uint64_t rest = Checksum(algo, path, {.block = block, .offset = 4096, .initial = head});
            EXPECT_EQ(rest, Checksum(algo, path, {.block = block, .initial = initial})) << Name(algo);
            // Rules out a second call that merely hands back its initial value.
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
        // A null initial value is used for both the head and the whole file, so the two runs start
        // alike.
        head = h.HashRange(0, nullptr, nullptr);
    }
    TMurmur128 whole;
    {
        TFileHashMurmur3 h(4096);
        h.Open(path, 0);
        whole = h.HashRange(0, nullptr, nullptr);
    }
    // Continuing from the full 128 bits and from h1 with a zero second half must both reach the
    // full 128-bit result of the whole file. This is what lets a caller store only 64 bits of the
    // head.
    const TMurmur128 firstHalf{head.h1, 0};
    for (const TMurmur128 initial : {head, firstHalf}) {
        TFileHashMurmur3 h(4096);
        h.Open(path, 0);
        EXPECT_EQ(h.HashRange(4096, &initial, nullptr), whole);
    }
}

TEST_F(FileHashTest, Percent60EqualsEveryByte)
{
    // The sampling step is 100 divided by the percentage, rounded down. 100 / 60 gives 1, so every
    // block is taken and the result equals a full run.
    const QString path = Write(QStringLiteral("f"), Pattern(200000));
    for (Algo algo : kAllAlgos)
        EXPECT_EQ(Checksum(algo, path, {.percent = 60}), Checksum(algo, path, {})) << Name(algo);
    // Repeated with block 0, the setting the scan uses for the CRCs, since the first loop ran them
    // with blocks of 4,096.
    for (Algo algo : {Algo::Crc32, Algo::Crc64})
        EXPECT_EQ(Checksum(algo, path, {.percent = 60, .block = 0}), Checksum(algo, path, {.block = 0})) << Name(algo);
}

TEST_F(FileHashTest, PercentOutsideRangeHashesEveryByte)
{
    const QString path = Write(QStringLiteral("f"), Pattern(50000));
    const uint64_t whole = Checksum(Algo::Xxh3, path, {});
    // Zero, negative values and values above 100 are not errors; they count as 100 percent.
    for (int32_t percent : {0, -5, 101, 1000})
        EXPECT_EQ(Checksum(Algo::Xxh3, path, {.percent = percent}), whole) << percent;
}

// The sampled bytes laid end to end: blocks of 4,096 from offset on, one in every n.
QByteArray Sample(const QByteArray& bytes, qsizetype offset, qsizetype n)
{
    QByteArray out;
    // The step is 4,096 * n. mid() cuts the last block at the end of the data, so a short tail is
    // included when a sampled position falls on it, and an offset at or past the end gives an
    // empty result.
    for (qsizetype at = offset; at < bytes.size(); at += 4096 * n) out += bytes.mid(at, 4096);
    return out;
}

TEST_F(FileHashTest, SampleTakesOneBlockInEveryN)
{
    const QByteArray bytes = Pattern(1000000);
    const QString path = Write(QStringLiteral("f"), bytes);
    // Each n is 100 / percent in whole numbers, with pairs on both sides of a change: 100 / 34 is
    // 2 but 100 / 33 is 3, and 100 / 26 is 3 but 100 / 25 is 4. Percentages from 51 up therefore
    // sample nothing out.
    const struct {
        int32_t percent;
        qsizetype n;
    } cases[] = {{99, 1}, {60, 1}, {51, 1}, {50, 2}, {34, 2}, {33, 3}, {26, 3}, {25, 4},
                 {21, 4}, {20, 5}, {17, 5}, {10, 10}, {5, 20}, {1, 100}};
    for (const auto& c : cases) {
        // 5000 is no multiple of 4,096 and shows that sampled positions count from the offset, not
        // from the file's start: with n = 2 the blocks begin at 5000, 13192 and 21384. Block 0 is
        // passed, yet samples are still 4,096 bytes long.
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
    // At 50 percent the step is 8,192, so a file of 10,000 bytes gives blocks at 0 and 8192, the
    // second cut to 10,000 - 8,192 = 1,808 bytes. At 1 percent the step is 409,600 and the next
    // start, 1,228,800, lies past the million bytes.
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
            // XXH3 is chained by seed: each block is hashed with the previous block's result, the
            // first with 0. Unlike a CRC it cannot be checked by hashing the sampled bytes laid
            // end to end.
            xxh3 = XXH3_64bits_withSeed(bytes.constData() + start, size_t(length), xxh3);
        }
        EXPECT_EQ(Checksum(Algo::Crc32, path, {.percent = c.percent}), ZlibCrc(laid)) << c.fileSize;
        EXPECT_EQ(Checksum(Algo::Xxh3, path, {.percent = c.percent}), xxh3) << c.fileSize;
    }
}

TEST_F(FileHashTest, StopByteSetOnEntryFoldsExactlyOneBlock)
{
    // Three full blocks and 100 bytes, so that a run which ignored the stop byte would have more
    // to fold than the one block expected.
    const QString path = Write(QStringLiteral("f"), Pattern(3 * 4096 + 100));
    const std::atomic<uint8_t> stop{1};
    for (Algo algo : kAllAlgos) {
        const uint64_t oneBlock = Checksum(algo, path, {.limit = 4096, .initial = 7});
        // The stop byte is already set, yet one block is folded before it takes effect. The result
        // is thus a valid checksum of the first 4,096 bytes and not the bare initial value.
        EXPECT_EQ(Checksum(algo, path, {.initial = 7, .stop = &stop}), oneBlock) << Name(algo);
        // Shows that the remaining blocks do change the value, without which the check above would
        // prove nothing.
        EXPECT_NE(Checksum(algo, path, {.initial = 7}), oneBlock) << Name(algo);
    }
}

TEST_F(FileHashTest, RangePastEndReturnsInitialValue)
{
    const QString path = Write(QStringLiteral("f"), Pattern(4096));
    for (Algo algo : kAllAlgos) {
        // The first offset equals the file size, the second lies far past it. Both are empty
        // ranges and no errors, which also lets a file of at most 4,096 bytes keep its head as the
        // checksum of its rest.
        for (uint64_t offset : {4096ull, 1ull << 40}) {
            EXPECT_EQ(Checksum(algo, path, {.offset = offset, .initial = 0xFEEDull}), 0xFEEDull) << Name(algo);
        }
    }
    TFileHashMurmur3 h(4096);
    h.Open(path, 0);
    const TMurmur128 initial{1, 2};
    // Called directly because Checksum would hide the second half; both halves must come back
    // unchanged.
    EXPECT_EQ(h.HashRange(4096, &initial, nullptr), initial);
    // An empty range leaves no view mapped.
    EXPECT_EQ(h.ViewAddress(), nullptr);
}

// Files of 4,096-byte blocks that differ only in block order or in a repeated block.
TEST_F(FileHashTest, BlockOrderCountsAndEqualBlocksNeverCancel)
{
    // The second argument is a different seed for each block, which keeps the four contents apart.
    const QByteArray a = Pattern(4096, 1), b = Pattern(4096, 2), c = Pattern(4096, 3), e = Pattern(4096, 4);
    // These pairs would collide if block hashes were merely combined by XOR: b and b cancel just
    // as e and e do, leaving a and c on both sides, and XOR gives the same result in either order.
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
        // Under XOR two equal blocks would leave the initial value as it was, here 0x42 and in the
        // next check 0.
        EXPECT_NE(Checksum(algo, twin, {.initial = 0x42}), 0x42u) << Name(algo);
        EXPECT_NE(Checksum(algo, twin, {}), 0u) << Name(algo);
    }
}

TEST_F(FileHashTest, Xxh3OfOneBlockIsPlainXxh3)
{
    // XXH3 uses different code for lengths up to 16, 17 to 128, 129 to 240, and above; 240 and 241
    // sit on either side of the last change. One block from initial value 0 is seeded with 0,
    // which equals the unseeded function.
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
            // The file shrinks after Open, so the length known to the hasher is out of date. On
            // POSIX systems, touching a mapped page that lies wholly past the file's end raises
            // SIGBUS; the test requires this to reach the caller as an ExceptionEx instead of
            // ending the process.
            EXPECT_EQ(::truncate(name.constData(), 4096), 0);
            try {
                hasher.HashRange(0, initial, nullptr);
                ADD_FAILURE() << Name(algo) << ": no exception";
            } catch (const ExceptionEx& e) {
                // Detail carries the path, so a caller can tell which file failed.
                EXPECT_EQ(e.Detail, path) << Name(algo);
            }
            // The failure also closes the hasher, so it has to be opened again before further use.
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

// A walk whose fold can act between blocks, as another program might.
class TShrinkingWalk : public TFileHash {
public:
    TShrinkingWalk() : TFileHash(4096) {}
    template <class F>
    uint64_t Run(F&& afterFirstBlock)
    {
        uint64_t blocks = 0;
        // The fold ignores the bytes and only counts calls. The action runs inside the first call,
        // so the walk is already under way and has to carry on with a file that has just changed.
        Walk(0, nullptr, [&](const uint8_t*, uint64_t) {
            if (++blocks == 1) afterFirstBlock();
        });
        return blocks;
    }
};

TEST_F(FileHashTest, FileShrunkDuringWholeWalkRaisesForThatFileAlone)
{
    // Longer than any read span, so that the walk must come back to the file after it shrank.
    const QByteArray bytes = Pattern(9 * 1024 * 1024 + 5);
    const QString shrinking = Write(QStringLiteral("shrinking"), bytes);
    const QString other = Write(QStringLiteral("other"), bytes);
    // Opened before the other file fails and hashed afterwards, which shows that handling the
    // failure leaves a second open hasher working.
    TFileHashXxh3 bystander(4096);
    bystander.Open(other, 0);

    TShrinkingWalk walk;
    walk.Open(shrinking, 0);
    const QByteArray name = QFile::encodeName(shrinking);
    try {
        // Cuts more than 9 MiB down to 100,000 bytes, so nearly all of what the walk has still to
        // read is gone.
        walk.Run([&] { EXPECT_EQ(::truncate(name.constData(), 100000), 0); });
        ADD_FAILURE() << "no exception";
    } catch (const ExceptionEx& e) {
        EXPECT_EQ(e.Message, QStringLiteral("Mapped view read failed!!"));
        EXPECT_EQ(e.Detail, shrinking);
    }
    EXPECT_FALSE(walk.IsOpen());

    // The reference comes from a new hasher on a new file with the same bytes, so it shares
    // nothing with the bystander.
    EXPECT_EQ(bystander.HashRange(0, 0, nullptr), Checksum(Algo::Xxh3, Write(QStringLiteral("copy"), bytes), {}));
}

TEST(MurmurHash3, EmptyInputWithSeedZeroIsZero)
{
    // Set to 1 first, so that the zeros expected below must have been written by the function.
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
        // Length i leaves this byte out of the current key; it first counts in the next round.
        // Round 0 therefore hashes an empty key, and round 3 the bytes 0, 1, 2.
        key[i] = uint8_t(i);
        uint64_t h1, h2;
        MurmurHash3_x64_128(key, i, uint32_t(256 - i), h1, h2);
        // h1 goes before h2, 16 bytes for each key, 4,096 in all. The order matters because the
        // final hash runs over this buffer.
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
            // Flips the lowest bit of one byte. The same flip after the hash restores it, so each
            // comparison differs from the original in a single byte.
            changed[at] = char(changed[at] ^ 0x01);
            MurmurHash3_x64_128(changed.constData(), length, 0, b1, b2);
            changed[at] = char(changed[at] ^ 0x01);
            // Both halves must change, which is stricter than a different 128-bit result, since h1
            // is often kept alone.
            EXPECT_TRUE(a1 != b1 && a2 != b2) << length << " at " << at;
        }
        EXPECT_TRUE(a1 != s1 && a2 != s2) << length;
    }
}

} // namespace

namespace {

// Contents fixed for good (a plain LCG, independent of any other fixture), so that the recorded
// checksums below keep their meaning.
QByteArray GoldenBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    uint32_t x = 20261213u;
    for (qsizetype i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on every
        // platform.
        x = x * 1103515245u + 12345u;
        // The shift leaves nine bits and the cast keeps the lower eight, so each byte is bits 23
        // to 30 of x. Changing either number makes the whole table invalid.
        bytes[i] = static_cast<char>(x >> 23);
    }
    return bytes;
}

// The checksums the scan keeps of a file: the head (first 4,096 bytes), the rest continued from
// the head, and samples of the rest continued from the head; also the whole file in one call.
struct TGolden {
    qsizetype size;
    // The order must match the rows of kGolden and the initializer in GoldenOf. Up to 4,096 bytes
    // the rest is empty, so all seven values are equal; above that, rest still equals whole
    // because of the chaining rule.
    uint64_t head, whole, rest, sampled1, sampled33, sampled34, sampled50;
};

// The recorded values are taken with the block sizes of the scan: 0, meaning whole views, for the
// CRCs and 4,096 for the other two.
uint32_t ScanBlock(Algo algo) { return algo == Algo::Crc32 || algo == Algo::Crc64 ? 0 : 4096; }

TGolden GoldenOf(Algo algo, const QString& path, qsizetype size)
{
    const uint32_t block = ScanBlock(algo);
    TGolden g{size, 0, 0, 0, 0, 0, 0, 0};
    // Has to come first, because the rest and the four samples start from it; only the whole-file
    // run starts from 0.
    g.head = Checksum(algo, path, {.limit = 4096, .block = block});
    g.whole = Checksum(algo, path, {.block = block});
    g.rest = Checksum(algo, path, {.block = block, .offset = 4096, .initial = g.head});
    g.sampled1 = Checksum(algo, path, {.percent = 1, .block = block, .offset = 4096, .initial = g.head});
    g.sampled33 = Checksum(algo, path, {.percent = 33, .block = block, .offset = 4096, .initial = g.head});
    g.sampled34 = Checksum(algo, path, {.percent = 34, .block = block, .offset = 4096, .initial = g.head});
    g.sampled50 = Checksum(algo, path, {.percent = 50, .block = block, .offset = 4096, .initial = g.head});
    return g;
}

// Recorded from the byte-at-a-time walk; a faster walk must give exactly the same values.
const struct {
    Algo algo;
    // The sizes sit around the 4,096-byte head and around 64 KiB, then go past 1 MiB and 5 MiB
    // with uneven tails. At 33 percent blocks start every 12,288 bytes from 4096, so the last byte
    // of 65,537 begins a sampled block at 65536 and changes sampled33, while 65,535 and 65,536
    // agree. At 34 and 50 percent the step is 2, so these two columns are always equal.
    TGolden golden[9];
} kGolden[] = {
    {Algo::Crc32,
     {
         {1, 0x00000000EADA2D49ull, 0x00000000EADA2D49ull, 0x00000000EADA2D49ull, 0x00000000EADA2D49ull, 0x00000000EADA2D49ull, 0x00000000EADA2D49ull, 0x00000000EADA2D49ull},
         {4095, 0x00000000815918E5ull, 0x00000000815918E5ull, 0x00000000815918E5ull, 0x00000000815918E5ull, 0x00000000815918E5ull, 0x00000000815918E5ull, 0x00000000815918E5ull},
         {4096, 0x00000000CA34F1E2ull, 0x00000000CA34F1E2ull, 0x00000000CA34F1E2ull, 0x00000000CA34F1E2ull, 0x00000000CA34F1E2ull, 0x00000000CA34F1E2ull, 0x00000000CA34F1E2ull},
         {4097, 0x00000000CA34F1E2ull, 0x000000001772E0C2ull, 0x000000001772E0C2ull, 0x000000001772E0C2ull, 0x000000001772E0C2ull, 0x000000001772E0C2ull, 0x000000001772E0C2ull},
         {65535, 0x00000000CA34F1E2ull, 0x000000008107ED5Full, 0x000000008107ED5Full, 0x00000000AC95E814ull, 0x00000000F7107F33ull, 0x0000000090267E5Cull, 0x0000000090267E5Cull},
         {65536, 0x00000000CA34F1E2ull, 0x0000000026575D31ull, 0x0000000026575D31ull, 0x00000000AC95E814ull, 0x00000000F7107F33ull, 0x00000000BF4F2D18ull, 0x00000000BF4F2D18ull},
         {65537, 0x00000000CA34F1E2ull, 0x00000000962095A3ull, 0x00000000962095A3ull, 0x00000000AC95E814ull, 0x0000000078FFB3ADull, 0x00000000BF4F2D18ull, 0x00000000BF4F2D18ull},
         {1048579, 0x00000000CA34F1E2ull, 0x0000000056D7DF3Bull, 0x0000000056D7DF3Bull, 0x00000000F9CE22D6ull, 0x000000004780FBF8ull, 0x00000000915D2891ull, 0x00000000915D2891ull},
         {5255225, 0x00000000CA34F1E2ull, 0x000000000F6755E3ull, 0x000000000F6755E3ull, 0x000000008C7C7CCAull, 0x0000000044F00C6Dull, 0x0000000065903CABull, 0x0000000065903CABull},
     }},
    {Algo::Crc64,
     {
         {1, 0x9A0D8CCEDD5C0445ull, 0x9A0D8CCEDD5C0445ull, 0x9A0D8CCEDD5C0445ull, 0x9A0D8CCEDD5C0445ull, 0x9A0D8CCEDD5C0445ull, 0x9A0D8CCEDD5C0445ull, 0x9A0D8CCEDD5C0445ull},
         {4095, 0xDE8C78CE2C4D37CDull, 0xDE8C78CE2C4D37CDull, 0xDE8C78CE2C4D37CDull, 0xDE8C78CE2C4D37CDull, 0xDE8C78CE2C4D37CDull, 0xDE8C78CE2C4D37CDull, 0xDE8C78CE2C4D37CDull},
         {4096, 0x29695C3F21C0CA1Full, 0x29695C3F21C0CA1Full, 0x29695C3F21C0CA1Full, 0x29695C3F21C0CA1Full, 0x29695C3F21C0CA1Full, 0x29695C3F21C0CA1Full, 0x29695C3F21C0CA1Full},
         {4097, 0x29695C3F21C0CA1Full, 0x65B3265AED3BD253ull, 0x65B3265AED3BD253ull, 0x65B3265AED3BD253ull, 0x65B3265AED3BD253ull, 0x65B3265AED3BD253ull, 0x65B3265AED3BD253ull},
         {65535, 0x29695C3F21C0CA1Full, 0xF8148E33E5F58D81ull, 0xF8148E33E5F58D81ull, 0x6E53771E627842D2ull, 0xA72E05851DD0FF67ull, 0x7D5C461B98309B92ull, 0x7D5C461B98309B92ull},
         {65536, 0x29695C3F21C0CA1Full, 0xE106B1AE8DD4EF22ull, 0xE106B1AE8DD4EF22ull, 0x6E53771E627842D2ull, 0xA72E05851DD0FF67ull, 0x13E397057D49DE3Eull, 0x13E397057D49DE3Eull},
         {65537, 0x29695C3F21C0CA1Full, 0xBCFA45DFED2A9A72ull, 0xBCFA45DFED2A9A72ull, 0x6E53771E627842D2ull, 0xD926226D14A08CFBull, 0x13E397057D49DE3Eull, 0x13E397057D49DE3Eull},
         {1048579, 0x29695C3F21C0CA1Full, 0x23098F55149F9BF6ull, 0x23098F55149F9BF6ull, 0x0659DAE16FC4C7FFull, 0xE893098C255F7108ull, 0xA7546A86BC5774DCull, 0xA7546A86BC5774DCull},
         {5255225, 0x29695C3F21C0CA1Full, 0x381C1F3368939F52ull, 0x381C1F3368939F52ull, 0x81BBB482D60216C3ull, 0xEA21078C6E186A8Cull, 0xDC905A5BFD7BBB02ull, 0xDC905A5BFD7BBB02ull},
     }},
    {Algo::Murmur3,
     {
         {1, 0x4883F32AC2163EBEull, 0x4883F32AC2163EBEull, 0x4883F32AC2163EBEull, 0x4883F32AC2163EBEull, 0x4883F32AC2163EBEull, 0x4883F32AC2163EBEull, 0x4883F32AC2163EBEull},
         {4095, 0x28A6F7710133F8B5ull, 0x28A6F7710133F8B5ull, 0x28A6F7710133F8B5ull, 0x28A6F7710133F8B5ull, 0x28A6F7710133F8B5ull, 0x28A6F7710133F8B5ull, 0x28A6F7710133F8B5ull},
         {4096, 0xE1763CF4353D83CDull, 0xE1763CF4353D83CDull, 0xE1763CF4353D83CDull, 0xE1763CF4353D83CDull, 0xE1763CF4353D83CDull, 0xE1763CF4353D83CDull, 0xE1763CF4353D83CDull},
         {4097, 0xE1763CF4353D83CDull, 0x86B8F09C5F1C5512ull, 0x86B8F09C5F1C5512ull, 0x86B8F09C5F1C5512ull, 0x86B8F09C5F1C5512ull, 0x86B8F09C5F1C5512ull, 0x86B8F09C5F1C5512ull},
         {65535, 0xE1763CF4353D83CDull, 0xCC95F7EABAEF9E01ull, 0xCC95F7EABAEF9E01ull, 0x782151060ECBD803ull, 0x305CA9B3D7BC9138ull, 0x86257F8A45783A6Cull, 0x86257F8A45783A6Cull},
         {65536, 0xE1763CF4353D83CDull, 0x0833942BE575262Dull, 0x0833942BE575262Dull, 0x782151060ECBD803ull, 0x305CA9B3D7BC9138ull, 0xF6121DE30C42C66Eull, 0xF6121DE30C42C66Eull},
         {65537, 0xE1763CF4353D83CDull, 0xDAC57D56856C598Full, 0xDAC57D56856C598Full, 0x782151060ECBD803ull, 0xCD65F807057D81A0ull, 0xF6121DE30C42C66Eull, 0xF6121DE30C42C66Eull},
         {1048579, 0xE1763CF4353D83CDull, 0xB8A7CCF1B7B236F7ull, 0xB8A7CCF1B7B236F7ull, 0xFE63B312E062AA20ull, 0x2B376584D941674Dull, 0xB9A00B5DE2306753ull, 0xB9A00B5DE2306753ull},
         {5255225, 0xE1763CF4353D83CDull, 0x9CA6F4174B05FFE6ull, 0x9CA6F4174B05FFE6ull, 0x874B9ADD9FD0206Aull, 0x5737174099F9CEB3ull, 0x10B77F058E6D4A2Cull, 0x10B77F058E6D4A2Cull},
     }},
    {Algo::Xxh3,
     {
         {1, 0x13637B80EF4EEABEull, 0x13637B80EF4EEABEull, 0x13637B80EF4EEABEull, 0x13637B80EF4EEABEull, 0x13637B80EF4EEABEull, 0x13637B80EF4EEABEull, 0x13637B80EF4EEABEull},
         {4095, 0xB2AD37A073851BBDull, 0xB2AD37A073851BBDull, 0xB2AD37A073851BBDull, 0xB2AD37A073851BBDull, 0xB2AD37A073851BBDull, 0xB2AD37A073851BBDull, 0xB2AD37A073851BBDull},
         {4096, 0xEA5E8F13C6372462ull, 0xEA5E8F13C6372462ull, 0xEA5E8F13C6372462ull, 0xEA5E8F13C6372462ull, 0xEA5E8F13C6372462ull, 0xEA5E8F13C6372462ull, 0xEA5E8F13C6372462ull},
         {4097, 0xEA5E8F13C6372462ull, 0x13BE0BAE1F9F7407ull, 0x13BE0BAE1F9F7407ull, 0x13BE0BAE1F9F7407ull, 0x13BE0BAE1F9F7407ull, 0x13BE0BAE1F9F7407ull, 0x13BE0BAE1F9F7407ull},
         {65535, 0xEA5E8F13C6372462ull, 0xDCEA78123C8C9BC4ull, 0xDCEA78123C8C9BC4ull, 0xE33DE028A257D93Dull, 0x8A60648FA0592B8Cull, 0xEC41A0B2A0DDB417ull, 0xEC41A0B2A0DDB417ull},
         {65536, 0xEA5E8F13C6372462ull, 0x7E47D274A639D70Aull, 0x7E47D274A639D70Aull, 0xE33DE028A257D93Dull, 0x8A60648FA0592B8Cull, 0x61E0E227B3005BD2ull, 0x61E0E227B3005BD2ull},
         {65537, 0xEA5E8F13C6372462ull, 0x0B96272FB8A8E145ull, 0x0B96272FB8A8E145ull, 0xE33DE028A257D93Dull, 0xCE0C040102F11DD3ull, 0x61E0E227B3005BD2ull, 0x61E0E227B3005BD2ull},
         {1048579, 0xEA5E8F13C6372462ull, 0x7F5F217AA292DFF8ull, 0x7F5F217AA292DFF8ull, 0xB9FE65B2CE4FADC9ull, 0x2CA82623F5EAC89Dull, 0x496369BEA389E4CCull, 0x496369BEA389E4CCull},
         {5255225, 0xEA5E8F13C6372462ull, 0x59791F12E1129A5Bull, 0x59791F12E1129A5Bull, 0xD46A082B8DC282D6ull, 0x40236EAAA3125015ull, 0x8010D55FCFA1FB7Aull, 0x8010D55FCFA1FB7Aull},
     }},
};

TEST_F(FileHashTest, ChecksumsKeepTheirRecordedValues)
{
    for (const auto& entry : kGolden) {
        for (const TGolden& want : entry.golden) {
            const QString path = Write(QStringLiteral("g"), GoldenBytes(want.size));
            const TGolden got = GoldenOf(entry.algo, path, want.size);
            // A lambda, because GoogleTest evaluates the streamed message only when a check fails,
            // so passing checks build no strings.
            const auto where = [&] { return std::string(Name(entry.algo)) + " of " + std::to_string(want.size) + " bytes"; };
            EXPECT_EQ(got.head, want.head) << where();
            EXPECT_EQ(got.whole, want.whole) << where();
            EXPECT_EQ(got.rest, want.rest) << where();
            EXPECT_EQ(got.sampled1, want.sampled1) << where();
            EXPECT_EQ(got.sampled33, want.sampled33) << where();
            EXPECT_EQ(got.sampled34, want.sampled34) << where();
            EXPECT_EQ(got.sampled50, want.sampled50) << where();
        }
    }
}

TEST_F(FileHashTest, EmptyFileHasNoChecksum)
{
    const QString path = Write(QStringLiteral("empty"), QByteArray());
    for (Algo algo : kAllAlgos) {
        // A file of no bytes raises an exception, whereas an empty range in a file with content
        // returns the initial value. POSIX mmap refuses a length of 0, so there is nothing to map.
        try {
            Checksum(algo, path, {.block = ScanBlock(algo)});
            ADD_FAILURE() << Name(algo) << ": no exception";
        } catch (const ExceptionEx& e) {
            EXPECT_EQ(e.Message, QStringLiteral("CreateFileMapping error")) << Name(algo);
        }
    }
}

} // namespace

/*
 * Compares the MD5 code with known digests and checks the 64-bit numbers made from them. The
 * fixture creates a fresh TMd5 for each test and frees it afterwards, and Hex hashes a whole byte
 * array in one call. Hashing in pieces goes through a TMd5State, which carries the unfinished
 * block from one update to the next.
 */
#include "foundation/Md5.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class Md5 : public testing::Test {
protected:
    void SetUp() override { CreateMd5(mMd5); }
    void TearDown() override { FreeMd5(mMd5); }

    // Passes the length on, so zero bytes inside the data do not end it.
    QByteArray Hex(const QByteArray& bytes) { return Md5Hex(mMd5, bytes.constData(), static_cast<size_t>(bytes.size())); }

    TMd5* mMd5 = nullptr;
};

} // namespace

TEST_F(Md5, Rfc1321Vectors)
{
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(QByteArray(c.text)), QByteArray(c.digest)) << c.text;
}

TEST_F(Md5, LengthsAroundTheBlockAndPaddingEdges)
{
    // Padding adds one byte and an 8-byte length, so 55 bytes just fill a block (55 + 1 + 8 = 64)
    // and 56 need a second one. 64 leaves an empty remainder, and 1000 leaves 40 bytes after
    // fifteen blocks.
    const struct {
        int length;
        const char* digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},  {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},  {1000, "cabe45dcc9ae5b66ba86600cca6b8ba8"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(QByteArray(c.length, 'a')), QByteArray(c.digest)) << c.length;
}

TEST_F(Md5, ZeroBytesAreHashedLikeAnyOther)
{
    QByteArray bytes;
    for (int round = 0; round < 4; ++round)
        for (int i = 0; i < 256; ++i) bytes.append(static_cast<char>(i));
    EXPECT_EQ(Hex(bytes), QByteArray("b2ea9f7fcea831a4a63b213f41a8855b"));
}

TEST_F(Md5, UpdateInPiecesEqualsOneUpdate)
{
    QByteArray bytes;
    for (int i = 0; i < 1000; ++i) bytes.append(static_cast<char>(i * 7));
    TMd5State whole;
    Md5Update(mMd5, whole, bytes.constData(), static_cast<size_t>(bytes.size()));
    // The sizes lie below, at and above the 64-byte block, so pieces end inside a block, exactly
    // on its edge and beyond it.
    for (const size_t chunk : {size_t{1}, size_t{3}, size_t{63}, size_t{64}, size_t{65}, size_t{200}}) {
        TMd5State parts;
        for (size_t at = 0; at < static_cast<size_t>(bytes.size()); at += chunk)
            Md5Update(mMd5, parts, bytes.constData() + at, std::min(chunk, static_cast<size_t>(bytes.size()) - at));
        EXPECT_EQ(std::memcmp(parts.State, whole.State, sizeof whole.State), 0) << chunk;
        EXPECT_EQ(parts.Count, whole.Count);
        // Bytes past the fill level are leftovers that may differ with the chunk size, so just the
        // pending ones are compared: 1000 % 64 = 40.
        EXPECT_EQ(std::memcmp(parts.Buffer, whole.Buffer, whole.Count % 64), 0) << chunk;
    }
}

TEST(Md5Number, DigestTextToUInt64)
{
    const struct {
        const char* text;
        uint64_t number;
    } cases[] = {
        {"0123456701234567ffffffffffffffff", 0x0123456701234567ull},
        {"0123456789abcdef0000000000000000", 0x0123456689ABCDEFull}, // low half negative: high loses 1
        {"0000000180000000aaaaaaaaaaaaaaaa", 0x0000000080000000ull},
        {"ffffffffffffffff0123456789abcdef", 0xFFFFFFFEFFFFFFFFull},
        {"00000000000000000000000000000000", 0},
        {"0123456789ABCDEF0000000000000000", 0x0123456689ABCDEFull}, // upper-case digits read alike
        {"0123456789abcde", 0},                                      // too short
        {"0123456789abcdeg", 0},                                     // not hex
    };
    // The first eight digits are the high half, and the next eight are added as a signed 32-bit
    // number. With 89abcdef as the low half a borrow turns 01234567 into 01234566. Bad input gives
    // 0, which the all-zero digest gives too.
    for (const auto& c : cases) EXPECT_EQ(Md5HexToUInt64(QByteArray(c.text)), c.number) << c.text;
    // Characters after the 16th do not count.
    EXPECT_EQ(Md5HexToUInt64("89abcdef01234567" "0000000000000000"),
              Md5HexToUInt64("89abcdef01234567" "ffffffffffffffff"));
}

TEST_F(Md5, TextToUInt64HashesTheTextsBytes)
{
    // MD5 of no bytes: d41d8cd9 8f00b204 ..., whose low half is negative.
    EXPECT_EQ(Md5TextToUInt64(mMd5, QByteArray()), 0xD41D8CD88F00B204ull);
    // Here the low half 3cd24fb0 is positive, so nothing is borrowed from the high half.
    EXPECT_EQ(Md5TextToUInt64(mMd5, QByteArray("abc")), Md5HexToUInt64("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_EQ(Md5TextToUInt64(mMd5, QByteArray("a\0b", 3)), Md5HexToUInt64(Hex(QByteArray("a\0b", 3))));
    // Would be equal if the text were cut at its zero byte.
    EXPECT_NE(Md5TextToUInt64(mMd5, QByteArray("a\0b", 3)), Md5TextToUInt64(mMd5, QByteArray("a")));
}

TEST(Md5Object, FreeClearsThePointerAndAcceptsNull)
{
    TMd5* md5 = nullptr;
    // Freeing a null pointer must be harmless, and freeing a real one must reset the caller's
    // variable.
    FreeMd5(md5);
    CreateMd5(md5);
    EXPECT_NE(md5, nullptr);
    FreeMd5(md5);
    EXPECT_EQ(md5, nullptr);
}

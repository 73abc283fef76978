/*
 * Computes MD5 digests and folds their hex text into 64-bit numbers. Md5Hex runs one digest from
 * start to end: a fresh state, Md5Update for the data, Finish for the padding and length, then
 * Md5DigestToHex. Md5Update hands Transform a block whenever 64 bytes are complete. The TMd5
 * pointer is passed along but not read here, so null works too.
 */
#include "foundation/Md5.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// The sine table of RFC 1321: floor(|sin(i + 1)| * 2^32).
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amounts, by round and by step modulo 4.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t m[16];
    // Words are assembled low byte first, so the result depends on neither the host's byte order
    // nor the block's alignment.
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
               static_cast<uint32_t>(block[4 * i + 2]) << 16 | static_cast<uint32_t>(block[4 * i + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        uint32_t f;
        int g;
        // Each round visits all sixteen words in its own order: step 16, for instance, reads word
        // (5 * 16 + 1) % 16 = 1.
        switch (round) {
        case 0: f = (b & c) | (~b & d), g = i; break;
        case 1: f = (d & b) | (~d & c), g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d, g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d), g = (7 * i) % 16; break;
        }
        const uint32_t next = b + std::rotl(a + f + kSine[i] + m[g], kShift[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Uses up the state: padding and length go through Md5Update as data, so no more input may follow.
TMd5Digest Finish(TMd5State& state)
{
    // Taken before the padding, which raises Count as well.
    const uint64_t bits = state.Count * 8;
    static constexpr uint8_t kPadding[64] = {0x80};
    const size_t used = static_cast<size_t>(state.Count % 64);
    // Pads to 56 bytes of a block, leaving 8 for the length: 3 used bytes get 53 more, while 60
    // get 60 and spill into another block. At least the 0x80 byte is added, even when 56 are used.
    Md5Update(nullptr, state, kPadding, used < 56 ? 56 - used : 120 - used);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (8 * i));
    Md5Update(nullptr, state, length, sizeof length);
    TMd5Digest digest;
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(state.State[i / 4] >> (8 * (i % 4)));
    return digest;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

void CreateMd5(TMd5*& md5)
{
    md5 = new TMd5;
}

void FreeMd5(TMd5*& md5)
{
    delete md5;
    md5 = nullptr;
}

void Md5Update(TMd5*, TMd5State& state, const void* bytes, size_t count)
{
    if (count == 0) return;
    const auto* in = static_cast<const uint8_t*>(bytes);
    // Must be read before Count grows, as it tells where the waiting bytes end.
    size_t used = static_cast<size_t>(state.Count % 64);
    state.Count += count;
    if (used > 0) {
        const size_t take = std::min(count, 64 - used);
        std::memcpy(state.Buffer + used, in, take);
        in += take;
        count -= take;
        used += take;
        // A block still short waits for later bytes; transforming it now would digest stale buffer
        // contents.
        if (used < 64) return;
        Transform(state.State, state.Buffer);
    }
    for (; count >= 64; in += 64, count -= 64) Transform(state.State, in);
    // The buffer is empty or just transformed here, so the tail goes to its start.
    if (count > 0) std::memcpy(state.Buffer, in, count);
}

QByteArray Md5DigestToHex(const TMd5Digest& digest)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    QByteArray text(32, '\0');
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 15];
    }
    return text;
}

QByteArray Md5Hex(TMd5* md5, const void* bytes, size_t count)
{
    TMd5State state;
    Md5Update(md5, state, bytes, count);
    return Md5DigestToHex(Finish(state));
}

uint64_t Md5HexToUInt64(const QByteArray& digestText)
{
    if (digestText.size() < 16) return 0;
    uint32_t half[2] = {0, 0};
    for (int i = 0; i < 16; ++i) {
        const int v = HexValue(digestText[i]);
        // A bad digit also gives 0, which callers cannot tell from a digest that reduces to 0.
        if (v < 0) return 0;
        half[i / 8] = half[i / 8] << 4 | static_cast<uint32_t>(v);
    }
    // The low half enters with its sign, so it borrows one from the high half when negative.
    const auto low = static_cast<int64_t>(static_cast<int32_t>(half[1]));
    // Halves 00000001 and FFFFFFFF give 2^32 - 1, that is 00000000FFFFFFFF.
    return (static_cast<uint64_t>(half[0]) << 32) + static_cast<uint64_t>(low);
}

uint64_t Md5TextToUInt64(TMd5* md5, const QByteArray& text)
{
    return Md5HexToUInt64(Md5Hex(md5, text.constData(), static_cast<size_t>(text.size())));
}

#pragma once
// MD5 digests (RFC 1321) of byte buffers, their text of 32 lower-case hex digits, and the
// reduction of a digest text to the 64-bit number by which the program names a text.
// No shared state: a TMd5 only marks a caller's use, and each call keeps its own MD5 state.
#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>

struct TMd5 {};

struct TMd5State {
    uint32_t State[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    uint64_t Count = 0; // bytes taken so far
    uint8_t Buffer[64] = {};
};

using TMd5Digest = std::array<uint8_t, 16>;

void CreateMd5(TMd5*& md5);
// Frees the object when there is one and clears the pointer.
void FreeMd5(TMd5*& md5);

// Feeds bytes: whole 64-byte blocks are transformed, the rest waits in the state's buffer.
void Md5Update(TMd5* md5, TMd5State& state, const void* bytes, size_t count);
QByteArray Md5DigestToHex(const TMd5Digest& digest);
QByteArray Md5Hex(TMd5* md5, const void* bytes, size_t count);
// Digits 1-8 are the high half, digits 9-16 the low half taken as signed and added with its
// sign; the rest of the text does not count. A text of fewer than 16 hex digits gives 0.
uint64_t Md5HexToUInt64(const QByteArray& digestText);
// Md5HexToUInt64 of the MD5 of the text's bytes.
uint64_t Md5TextToUInt64(TMd5* md5, const QByteArray& text);

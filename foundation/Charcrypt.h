#pragma once
// The program's reversible text scrambler (wide form for log entries, 8-bit form for the
// short texts kept scrambled among the constant data) and a printf-style 8-bit formatter.
// Both forms share one table of 255 values; the key is one byte per text.
#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

namespace charcrypt {

constexpr uint16_t kWideMask = 0xA5C3;
constexpr uint8_t kByteMask = 0x5A;
// The wide header keeps the length in 16 bits: longer texts cannot be scrambled.
constexpr int kMaxWideLength = 0xFFFF;
// The 8-bit header keeps the length in 8 bits.
constexpr int kMaxByteLength = 0xFF;

constexpr std::array<uint16_t, 255> MakeTable()
{
    std::array<uint16_t, 255> t{};
    uint32_t x = 0x2F6B1D35u;
    for (auto& v : t) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<uint16_t>(x >> 13);
    }
    return t;
}
inline constexpr std::array<uint16_t, 255> kTable = MakeTable();

// Swaps unit i with unit n-1-i for the even i of the first half; its own inverse.
template <typename T>
constexpr void SwapUnits(T* p, int n)
{
    for (int i = 0; i < n / 2; i += 2) {
        T tmp = p[i];
        p[i] = p[n - 1 - i];
        p[n - 1 - i] = tmp;
    }
}

// XOR with the table from index (n + key) mod 255; its own inverse.
template <typename T>
constexpr void XorUnits(T* p, int n, int key)
{
    int j = (n + key) % 255;
    for (int i = 0; i < n; ++i) {
        if (j > 254) j = 0;
        p[i] = static_cast<T>(p[i] ^ static_cast<T>(n + kTable[j]));
        ++j;
    }
}

// The stored 8-bit form of a text, computed at compile time so that only the scrambled
// bytes reach the program file: Stored8<N>("text", key).
template <size_t N>
struct TStored8 {
    std::array<uint8_t, N + 1> Bytes{}; // header (2) + text (N - 1, without its zero)
};

template <size_t N>
constexpr TStored8<N> Stored8(const char (&text)[N], uint8_t key)
{
    static_assert(N - 1 <= kMaxByteLength, "8-bit scrambled texts hold at most 255 bytes");
    TStored8<N> s;
    constexpr int n = static_cast<int>(N - 1);
    uint8_t* body = s.Bytes.data() + 2;
    for (int i = 0; i < n; ++i) body[i] = static_cast<uint8_t>(text[i]);
    SwapUnits(body, n);
    XorUnits(body, n, key);
    const uint8_t high = static_cast<uint8_t>(key ^ kByteMask);
    s.Bytes[0] = static_cast<uint8_t>(n ^ high);
    s.Bytes[1] = high;
    return s;
}

} // namespace charcrypt

// Scrambles `length` UTF-16 units (-1: up to the terminating zero) with a random key.
// Raises ExceptionEx for a text longer than kMaxWideLength units.
QString CharCryptEncodeW(const char16_t* units, int length);
QString CharCryptEncode(const QString& text);
// Unscrambles a stored 8-bit form (header, then the bytes).
QByteArray CharCryptDecode(const uint8_t* stored);
// printf-style formatting into an 8-bit text of exactly the needed length.
QByteArray FormatAnsi(const char* format, ...) __attribute__((format(printf, 1, 2)));

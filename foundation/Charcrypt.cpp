/*
 * Scrambles UTF-16 text under a random one-byte key, unscrambles the 8-bit form and formats 8-bit
 * text. A two-unit header carries length and key, so decoding needs no other input. Encoding
 * swaps, then XORs; decoding applies the same self-inverse steps in the opposite order.
 */
#include "foundation/Charcrypt.h"

#include "foundation/ExceptionEx.h"

#include <cstdarg>
#include <cstdio>
#include <random>

constexpr QLatin1String kSourceUnit("Charcrypt");

namespace {

// A generator of the scrambler's own, seeded once per thread; nobody else draws from it.
int RandomKey()
{
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<int>(generator() & 0xFF);
}

} // namespace

QString CharCryptEncodeW(const char16_t* units, int length)
{
    if (length < 0) {
        length = 0;
        // Counting stops at 65536, one past the limit, which is enough for the check below to
        // raise.
        while (units[length] != 0) {
            if (length > charcrypt::kMaxWideLength) break;
            ++length;
        }
    }
    if (length > charcrypt::kMaxWideLength)
        SV_RAISE(QStringLiteral("Text too long to scramble"), 4, QString::number(length), -1);

    const int key = RandomKey();
    QString out(length + 2, Qt::Uninitialized);
    char16_t* p = reinterpret_cast<char16_t*>(out.data());
    const uint16_t k = static_cast<uint16_t>(key ^ charcrypt::kWideMask);
    // XOR of both header units gives the length back: key 0x12 and length 5 store 0xA5D4 and
    // 0xA5D1.
    p[0] = static_cast<char16_t>(k ^ static_cast<uint16_t>(length));
    p[1] = static_cast<char16_t>(k);
    char16_t* body = p + 2;
    for (int i = 0; i < length; ++i) body[i] = units[i];
    charcrypt::SwapUnits(body, length);
    charcrypt::XorUnits(body, length, key);
    return out;
}

QString CharCryptEncode(const QString& text)
{
    return CharCryptEncodeW(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int>(text.size()));
}

QByteArray CharCryptDecode(const uint8_t* stored)
{
    const uint8_t low = stored[0];
    const uint8_t high = stored[1];
    const int length = low ^ high;
    const int key = high ^ charcrypt::kByteMask;
    if (length == 0) return QByteArray();
    QByteArray out(reinterpret_cast<const char*>(stored + 2), length);
    uint8_t* p = reinterpret_cast<uint8_t*>(out.data());
    charcrypt::XorUnits(p, length, key);
    charcrypt::SwapUnits(p, length);
    return out;
}

QByteArray FormatAnsi(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // This pass only measures; it uses up its argument list, hence the copy.
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    QByteArray out;
    if (needed > 0) {
        out.resize(needed);
        // The extra byte is for the terminating zero, which lands in the spare byte QByteArray
        // keeps past its size.
        std::vsnprintf(out.data(), static_cast<size_t>(needed) + 1, format, args);
    }
    va_end(args);
    return out;
}

/*
 * Turns bytes into Base64 text and back. Encoding packs three bytes into a 24-bit group and writes
 * it as four six-bit characters; decoding gathers four characters into such a group through a
 * reverse table built from the same alphabet. The overloads taking a QByteArray only work out a
 * length and hand over to the pointer versions. The functions share no mutable state and need no
 * order of calls.
 */
#include "foundation/Base64.h"

#include <array>
#include <cstdint>

namespace {

// Value of each character in the alphabet, -1 for any other.
constexpr std::array<int8_t, 256> MakeValues()
{
    // Only the 64 real characters get a value. The alphabet array's closing zero is left at -1, so
    // a zero byte ends decoding like any foreign character.
    std::array<int8_t, 256> v{};
    v.fill(-1);
    for (int i = 0; i < 64; ++i) v[static_cast<uint8_t>(base64::kAlphabet[i])] = static_cast<int8_t>(i);
    return v;
}
constexpr std::array<int8_t, 256> kValues = MakeValues();

} // namespace

QByteArray Base64Encode(const void* bytes, size_t count)
{
    const auto* in = static_cast<const uint8_t*>(bytes);
    QByteArray out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, padding included.
    out.reserve(static_cast<qsizetype>((count + 2) / 3 * 4));
    // The mask keeps the low six bits, so callers can shift the group down without clearing what
    // lies above.
    auto put = [&](uint32_t value) { out.append(base64::kAlphabet[value & 63]); };
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const uint32_t group = static_cast<uint32_t>(in[i]) << 16 | static_cast<uint32_t>(in[i + 1]) << 8 | in[i + 2];
        put(group >> 18), put(group >> 12), put(group >> 6), put(group);
    }
    if (count - i == 1) {
        const uint32_t group = static_cast<uint32_t>(in[i]) << 16;
        put(group >> 18), put(group >> 12);
        out.append("==");
    } else if (count - i == 2) {
        const uint32_t group = static_cast<uint32_t>(in[i]) << 16 | static_cast<uint32_t>(in[i + 1]) << 8;
        put(group >> 18), put(group >> 12), put(group >> 6);
        out.append('=');
    }
    return out;
}

QByteArray Base64EncodeStr(const QByteArray& text)
{
    return Base64Encode(text.constData(), static_cast<size_t>(text.size()));
}

QByteArray Base64Decode(const char* chars, size_t count)
{
    QByteArray out;
    out.reserve(static_cast<qsizetype>(count / 4 * 3 + 2));
    uint32_t group = 0;
    int held = 0;
    for (size_t i = 0; i < count; ++i) {
        // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
        const int8_t value = kValues[static_cast<uint8_t>(chars[i])];
        if (value < 0) break; // "=", line breaks and the URL-safe characters all end here
        group = group << 6 | static_cast<uint32_t>(value);
        if (++held == 4) {
            out.append(static_cast<char>(group >> 16));
            out.append(static_cast<char>(group >> 8));
            out.append(static_cast<char>(group));
            group = 0;
            held = 0;
        }
    }
    // Two leftover characters give one byte, three give two; one gives nothing.
    if (held == 2) {
        out.append(static_cast<char>(group >> 4));
    } else if (held == 3) {
        out.append(static_cast<char>(group >> 10));
        out.append(static_cast<char>(group >> 2));
    }
    return out;
}

QByteArray Base64Decode(const QByteArray& chars)
{
    return Base64Decode(chars.constData(), static_cast<size_t>(chars.size()));
}

QByteArray Base64DecodeStr(const QByteArray& text)
{
    const qsizetype end = text.indexOf('\0');
    return Base64Decode(text.constData(), static_cast<size_t>(end < 0 ? text.size() : end));
}

QByteArray Base64ToUrlSafe(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '/')
            out.append('_');
        else if (c == '+')
            out.append('-');
        else if (c != '=')
            out.append(c);
    }
    return out;
}

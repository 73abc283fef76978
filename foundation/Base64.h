#pragma once
// Base64 with the standard alphabet and "=" padding, no line breaks, and the URL-safe form
// of an encoded text. Decoding never fails: it stops at the first "=" or at the first
// character outside the alphabet, and whatever follows is ignored.
#include <QByteArray>

#include <cstddef>

namespace base64 {
inline constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
} // namespace base64

QByteArray Base64Encode(const void* bytes, size_t count);
// All the text's bytes, zero bytes included.
QByteArray Base64EncodeStr(const QByteArray& text);
// Reads at most count characters.
QByteArray Base64Decode(const char* chars, size_t count);
QByteArray Base64Decode(const QByteArray& chars);
// Reads the text up to its first zero byte; the result keeps the zero bytes it decodes to.
QByteArray Base64DecodeStr(const QByteArray& text);
// "/" becomes "_", "+" becomes "-", and "=" is dropped.
QByteArray Base64ToUrlSafe(const QByteArray& text);

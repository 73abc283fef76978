/*
 * Checks the Base64 encoder, the decoder and the URL-safe form against fixed texts and by round
 * trips. The tests pin down what the decoder does with imperfect input: it stops at the first
 * character outside the alphabet and keeps the whole bytes gathered so far, reporting no error.
 * Both the calls on a byte array and those on a pointer with a count are covered.
 */
#include "foundation/Base64.h"

#include <gtest/gtest.h>

namespace {

// The explicit length keeps zero bytes, where a QByteArray made from the bare literal would end at
// the first one.
QByteArray Bytes(const char* s, int n)
{
    return QByteArray(s, n);
}

} // namespace

TEST(Base64, Rfc4648Vectors)
{
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"Man", "TWFu"},
        {"Ma", "TWE="},     {"M", "TQ=="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64EncodeStr(QByteArray(c.plain)), QByteArray(c.encoded)) << c.plain;
        EXPECT_EQ(Base64DecodeStr(QByteArray(c.encoded)), QByteArray(c.plain)) << c.encoded;
    }
}

TEST(Base64, EveryByteValueRoundTrips)
{
    QByteArray all;
    for (int i = 0; i < 256; ++i) all.append(static_cast<char>(i));
    // The three lengths leave 1, 0 and 2 bytes over after division by three, which covers each
    // kind of padding. For 256 bytes the size is 258 / 3 * 4 = 344.
    for (int length : {256, 255, 254}) {
        const QByteArray part = all.left(length);
        const QByteArray encoded = Base64Encode(part.constData(), static_cast<size_t>(part.size()));
        EXPECT_EQ(encoded.size(), (length + 2) / 3 * 4);
        EXPECT_EQ(encoded.indexOf('\n'), -1);
        EXPECT_EQ(Base64Decode(encoded), part) << length;
    }
    EXPECT_EQ(Base64Encode(all.constData(), 3), QByteArray("AAEC"));
    // The bytes FB FC FD split into the six-bit values 62, 63, 51 and 61, so both "+" and "/"
    // appear.
    EXPECT_EQ(Base64Encode(all.constData() + 0xFB, 3), QByteArray("+/z9"));
    EXPECT_EQ(Base64Encode(nullptr, 0), QByteArray());
}

TEST(Base64, DecodingStopsAtTheFirstCharacterOutsideTheAlphabet)
{
    // Two characters hold 12 bits, enough for one byte, so "TW-u" still gives "M".
    const struct {
        QByteArray encoded;
        QByteArray plain;
    } cases[] = {
        {"TWE=", "Ma"},
        {"TWE", "Ma"},        // padding may be left out
        {"TQ", "M"},
        {"T", ""},            // one leftover character gives nothing
        {"TWFu\r\nTWFu", "Man"},
        {"TWFu TWFu", "Man"},
        {"TQ==TWFu", "M"},     // nothing after padding counts
        {"-_-_TQ", ""},       // the URL-safe form is not decoded
        {"_TWFu", ""},
        {"TW-u", "M"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.encoded), c.plain) << c.encoded.toStdString();
}

TEST(Base64, DecodeReadsNoMoreThanItsCount)
{
    const char text[] = "TWFuTWFu";
    EXPECT_EQ(Base64Decode(text, 4), QByteArray("Man"));
    // The first four characters give "Man", and "TW" gives one more byte.
    EXPECT_EQ(Base64Decode(text, 6), QByteArray("ManM"));
    EXPECT_EQ(Base64Decode(text, 0), QByteArray());
}

TEST(Base64, ZeroBytes)
{
    // Decoded zero bytes stay in the result; a zero byte in the input ends it.
    EXPECT_EQ(Base64DecodeStr("AAA="), Bytes("\0\0", 2));
    EXPECT_EQ(Base64DecodeStr(Bytes("TQ==\0TWFu", 9)), QByteArray("M"));
    EXPECT_EQ(Base64DecodeStr(Bytes("TWFu\0TWFu", 9)), QByteArray("Man"));
    EXPECT_EQ(Base64EncodeStr(Bytes("a\0b", 3)), QByteArray("YQBi"));
}

TEST(Base64, UrlSafeForm)
{
    const struct {
        QByteArray encoded;
        QByteArray urlSafe;
    } cases[] = {
        {"+/+/TQ==", "-_-_TQ"},
        {"TWE=", "TWE"},
        {"TWFu", "TWFu"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Base64ToUrlSafe(c.encoded), c.urlSafe) << c.encoded.toStdString();
    // These bytes encode to "+/+/", so each character has to be replaced.
    const QByteArray bytes("\xfb\xff\xbf", 3);
    EXPECT_EQ(Base64ToUrlSafe(Base64EncodeStr(bytes)), QByteArray("-_-_"));
}

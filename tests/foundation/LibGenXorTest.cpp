/*
 * Checks the repeating-key XOR for files and byte strings, where a second pass with the same key
 * gives the original back. Results are compared with a plain byte-by-byte calculation, and the
 * file and string forms with each other. File sizes lie around the mapping granularity, where a
 * key position lost between two mapped parts would show. Calls that fail must raise ExceptionEx
 * and leave the data unchanged.
 */
#include "foundation/LibGenXor.h"

#include "MappedFixtures.h"
#include "foundation/ExceptionEx.h"
#include "foundation/MemoryMappedFile.h"
#include "platform/SysError.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    // An unreadable file gives a marker text, so it cannot pass for an empty one in a comparison.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Byte i combined with key byte i modulo the key length, written out the long way.
QByteArray Expected(const QByteArray& data, const QByteArray& key)
{
    QByteArray out = data;
    // With a key of three bytes, byte 4 meets key byte 1. The key must not be empty, since the
    // remainder would then divide by zero.
    for (qsizetype i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
    return out;
}

// Lengths 1, 3 and 371. The last two do not divide 4096 (remainders 1 and 15), so the key is in
// mid-cycle at that offset.
const QByteArray kKeys[] = {QByteArray("\x5A"), QByteArray("\x01\x80\xFF"), Pattern(371, 7)};

} // namespace

TEST(XorFileWithKey, ScramblesInPlaceAndTheSameKeyRestores)
{
    constexpr qsizetype G = kAllocationGranularity;
    // One byte below, exactly at and one byte above the granularity, then a size that reaches into
    // a third block.
    const qsizetype sizes[] = {1, 2, 3, 4096, G - 1, G, G + 1, 2 * G + 17};
    for (const QByteArray& key : kKeys) {
        for (const qsizetype size : sizes) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", key length " << key.size());
            TTestDir dir;
            const QString path = dir.File(QStringLiteral("data.bin"));
            const QByteArray original = Pattern(size, static_cast<uint32_t>(size));
            ASSERT_TRUE(WriteBytes(path, original));
            XorFileWithKey(path, key);
            const QByteArray once = ReadAll(path);
            // The scrambling works in place and must not change the length.
            ASSERT_EQ(once.size(), size);
            EXPECT_EQ(once, Expected(original, key));
            XorFileWithKey(path, key);
            EXPECT_EQ(ReadAll(path), original);
        }
    }
}

TEST(XorFileWithKey, FailuresRaiseAndLeaveTheFileAlone)
{
    TTestDir dir;
    const QString empty = dir.File(QStringLiteral("empty.bin"));
    ASSERT_TRUE(WriteBytes(empty, QByteArray()));
    const QString some = dir.File(QStringLiteral("some.bin"));
    ASSERT_TRUE(WriteBytes(some, "abc"));
    struct Case {
        const char* Name;
        QString Path;
        QByteArray Key;
        int32_t Error;
    };
    // An empty file is an error here, as a mapping of length zero is refused with EINVAL, whereas
    // the string form accepts empty data.
    const Case cases[] = {
        {"empty file", empty, "k", syserr::FromErrno(EINVAL)},
        {"missing file", dir.File(QStringLiteral("none.bin")), "k", syserr::kFileNotFound},
        {"folder", dir.Path(), "k", syserr::FromErrno(EISDIR)},
        {"empty key", some, QByteArray(), syserr::kInvalidParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            XorFileWithKey(c.Path, c.Key);
            ADD_FAILURE() << "no exception";
        } catch (const ExceptionEx& e) {
            EXPECT_EQ(e.Error, c.Error);
        }
    }
    EXPECT_EQ(ReadAll(empty), QByteArray());
    EXPECT_EQ(ReadAll(some), QByteArray("abc"));
}

TEST(XorStringWithKey, CyclesTheKeyAndRestores)
{
    struct Case {
        const char* Name;
        QByteArray Data;
        QByteArray Key;
        QByteArray Want;
    };
    // The one-byte case by hand: 0x0F ^ 0x81 = 0x8E, 0xF0 ^ 0x81 = 0x71. Its data starts with a
    // zero byte, so the length 4 has to be given; without it the array would be empty.
    const Case cases[] = {
        {"empty data", QByteArray(), "abc", QByteArray()},
        {"one-byte key flips the same bits everywhere", QByteArray("\x00\x0F\xF0\xFF", 4), "\x81",
         "\x81\x8E\x71\x7E"},
        {"key of three: bytes 0, 1, 2, 0, 1", QByteArray(5, '\0'), "\x01\x02\x03", "\x01\x02\x03\x01\x02"},
        {"data shorter than the key", "\x10", "\x01\x02\x03", "\x11"},
        {"text", "Sorvane", "key", Expected("Sorvane", "key")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QByteArray data = c.Data;
        XorStringWithKey(data, c.Key);
        EXPECT_EQ(data, c.Want);
        XorStringWithKey(data, c.Key);
        EXPECT_EQ(data, c.Data);
    }
}

TEST(XorStringWithKey, EmptyKeyRaisesAndLeavesTheData)
{
    QByteArray data("abc");
    // The empty key has to be refused before any byte is changed.
    EXPECT_THROW(XorStringWithKey(data, QByteArray()), ExceptionEx);
    EXPECT_EQ(data, QByteArray("abc"));
}

TEST(XorWithKey, FileAndStringFormsAgree)
{
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("x.bin"));
    // 1000 bytes take the 371-byte key through two full cycles and 258 bytes of a third.
    const QByteArray original = Pattern(1000, 3);
    const QByteArray key = Pattern(371, 9);
    ASSERT_TRUE(WriteBytes(path, original));
    XorFileWithKey(path, key);
    QByteArray data = original;
    XorStringWithKey(data, key);
    EXPECT_EQ(ReadAll(path), data);
}

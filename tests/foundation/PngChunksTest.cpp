/*
 * Checks the test that decides whether a PNG's chunks are sound before a reader gets it, on bytes
 * in memory and on a file, and then its effect on the thumbnail cache. Helpers take a genuine PNG
 * written by Qt and splice a crafted chunk in front of IEND, so the rest of the picture stays
 * intact and a refusal can come only from that chunk. Two rules are covered: a chunk must fit in
 * the bytes that remain, and compressed text or profile data must not inflate past 8000000 bytes.
 */
#include "foundation/PngChunks.h"

#include "foundation/ThumbnailCache.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace {

QByteArray Be32(uint32_t v)
{
    // PNG stores lengths with the highest byte first: 0x7FFFFFF0 becomes 7F FF FF F0. The shift
    // binds tighter than the mask, so each round picks one byte.
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = char(v >> (24 - 8 * i) & 0xFF);
    return out;
}

// A PNG that Qt wrote, with its text chunks.
QByteArray QtPng()
{
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(qRgb(10, 200, 30));
    // Makes Qt write a text chunk of its own, so the accepted cases include a real one.
    picture.setText(QStringLiteral("Thumb::URI"), QStringLiteral("file:///a/b.jpg"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// The bytes with a chunk of that claimed length and these data put before IEND.
QByteArray WithChunkBeforeEnd(const QByteArray& png, uint32_t length, const QByteArray& data,
                              const char* type = "tEXt")
{
    // A chunk starts with its length field, 4 bytes before the type, so the cut must fall there.
    // Cutting at the type itself would tear the length of IEND away from it.
    const qsizetype end = png.lastIndexOf("IEND") - 4;
    // No checksum is added: data must already end with 4 bytes for it when the chunk is meant to
    // be whole, as "cccc" does after the 8 bytes of "Comment\0".
    return png.left(end) + Be32(length) + type + data + png.mid(end);
}

// A whole chunk of that type whose data is `head` and then `inflated` bytes, deflated.
QByteArray WithCompressedChunk(const QByteArray& png, const char* type, const QByteArray& head, qsizetype inflated)
{
    const QByteArray data = head + qCompress(QByteArray(inflated, 'z')).mid(4); // less Qt's length field
    // The length counts the data without the 4 checksum bytes. "crc!" is no real checksum, so the
    // cases expected to pass also show that checksums are not verified.
    return WithChunkBeforeEnd(png, uint32_t(data.size()), data + "crc!", type);
}

bool Inside(const QByteArray& bytes)
{
    return PngChunksInside(reinterpret_cast<const uint8_t*>(bytes.constData()), uint64_t(bytes.size()));
}

TEST(PngChunks, EveryChunkMustLieInsideTheBytes)
{
    const QByteArray png = QtPng();
    const QByteArray signature = png.left(8);
    // A chunk needs its length plus 4 checksum bytes. A claimed length of 1 needs 5 bytes, so with
    // 4 left the file is refused, while a file that stops exactly between two chunks passes even
    // without IEND. A long run of 'z' deflates to very little, so the compressed cases fit in the
    // file and are refused for their inflated size. The two iTXt cases differ in the compression
    // flag, 1 or 0, and the same bytes count as plain text when it is 0.
    const struct {
        const char* Label;
        QByteArray Bytes;
        bool Inside;
    } cases[] = {
        {"a whole file", png, true},
        {"a chunk of its own length", WithChunkBeforeEnd(png, 8, QByteArray("Comment\0", 8) + "cccc"), true},
        {"bytes after IEND are not walked", png + Be32(0x7FFFFFF0) + "tEXt", true},
        {"a cut file, no chunk header cut", png.left(png.indexOf("IDAT") - 4), true},
        {"a partial chunk header at the end", signature + "\0\0", true},
        {"a text chunk claiming 2 GB", WithChunkBeforeEnd(png, 0x7FFFFFF0, "lies"), false},
        // What libpng would allow of compressed texts and profiles, and one byte more.
        {"zTXt at the bound", WithCompressedChunk(png, "zTXt", QByteArray("Comment\0\0", 9), 8000000), true},
        {"zTXt past the bound", WithCompressedChunk(png, "zTXt", QByteArray("Comment\0\0", 9), 8000001), false},
        {"iCCP past the bound", WithCompressedChunk(png, "iCCP", QByteArray("icc\0\0", 5), 8000001), false},
        {"compressed iTXt past the bound",
         WithCompressedChunk(png, "iTXt", QByteArray("Comment\0\x01\0en\0Note\0", 18), 8000001), false},
        {"plain iTXt of the same bytes",
         WithCompressedChunk(png, "iTXt", QByteArray("Comment\0\0\0en\0Note\0", 18), 8000001), true},
        {"a length beyond PNG's bound", WithChunkBeforeEnd(png, 0x80000000u, "lies"), false},
        {"a chunk one byte longer than the file", signature + Be32(1) + "tEXt" + QByteArray(4, 'c'), false},
        {"the first chunk cut", png.left(20), false},
        {"no signature", png.mid(1), false},
        {"nothing", QByteArray(), false},
    };
    TTestDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        EXPECT_EQ(Inside(c.Bytes), c.Inside);
        const QString path = dir.File(QStringLiteral("f.png"));
        QFile file(path);
        // The same path serves all cases; Truncate keeps the tail of a longer earlier case from
        // staying behind a shorter one.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.Bytes);
        // Closing writes out what QFile still buffers; without it the check below could see a file
        // that is cut short.
        file.close();
        EXPECT_EQ(PngFileChunksInside(path), c.Inside);
    }
    // A file that cannot be opened gives false, the same answer as a bad one, and no exception.
    EXPECT_FALSE(PngFileChunksInside(dir.File(QStringLiteral("missing.png"))));
}

// The shared cache is written by any program: an entry whose chunk runs past its end is
// no thumbnail, before Qt's reader allocates what it claims.
TEST(PngChunks, ThumbnailCacheRefusesAnEntryWhoseChunkRunsPastItsEnd)
{
    TTestDir dir;
    const QString entry = dir.File(QStringLiteral("entry.png"));
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(qRgb(10, 200, 30));
    ASSERT_EQ(WriteThumbnail(entry, picture, QStringLiteral("file:///a/b.jpg"), 1700000000), 0);
    // The untouched entry is accepted first with the same URI and time, so the refusal below can
    // be due only to the inserted chunk.
    EXPECT_TRUE(ReadValidThumbnail(entry, QStringLiteral("file:///a/b.jpg"), 1700000000, nullptr));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The chunk claims 0x7FFFFFF0 bytes, close to 2 GB, and has 4. It stands after the image data,
    // which remains complete.
    const QByteArray lying = WithChunkBeforeEnd(file.readAll(), 0x7FFFFFF0, "lies");
    file.close();
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(lying);
    file.close();
    QImage read;
    EXPECT_FALSE(ReadValidThumbnail(entry, QStringLiteral("file:///a/b.jpg"), 1700000000, &read));
    // The output image must stay null on refusal, so a caller cannot pick up a half-read picture.
    EXPECT_TRUE(read.isNull());
}

} // namespace

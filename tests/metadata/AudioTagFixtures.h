#pragma once
// Audio tags built byte by byte for the tag reader's tests: ID3 tags and frames, Ogg pages,
// Vorbis comment headers, FLAC blocks, picture blocks and small cover pictures.
#include "BigEndian.h"
#include "foundation/BitmapEx.h"
#include "metadata/MediaInfo.h"
#include "metadata/MetadataAudio.h"
#include "support/JpegFixture.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QList>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <zlib.h>

namespace fixtures {

inline QByteArray Le32(uint32_t v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return QByteArray(b, 4);
}

inline QByteArray SyncSafe(uint32_t v)
{
    const char b[4] = {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
    return QByteArray(b, 4);
}

inline QByteArray Bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list) out.append(char(b));
    return out;
}

// One frame of a tag of this major version (2: three-letter ID and a 24-bit size).
inline QByteArray Id3Frame(int major, const QByteArray& id, const QByteArray& data, uint8_t flags = 0)
{
    const auto size = uint32_t(data.size());
    if (major == 2) return id + Be32(size).mid(1) + data;
    return id + (major == 4 ? SyncSafe(size) : Be32(size)) + char(flags) + '\0' + data;
}

// A tag with its frames and padding bytes after them.
inline QByteArray Id3Tag(int major, const QByteArray& frames, uint8_t flags = 0, int padding = 0)
{
    return QByteArray("ID3") + char(major) + '\0' + char(flags) + SyncSafe(uint32_t(frames.size() + padding)) + frames +
           QByteArray(padding, '\0');
}

// The 128 bytes at a file's end; track 0 makes an ID3v1.0 tag.
inline QByteArray Id3v1(const QByteArray& title, const QByteArray& artist, const QByteArray& album,
                        const QByteArray& year, uint8_t track)
{
    auto field = [](const QByteArray& text, int size) { return text.left(size) + QByteArray(size - text.left(size).size(), '\0'); };
    QByteArray tag = "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) + field("", 30) + '\0';
    if (track != 0) {
        tag[125] = '\0';
        tag[126] = char(track);
    }
    return tag;
}

// One Ogg page holding data; goesOn: its last packet continues on the next page (data is
// then a multiple of 255 bytes).
inline QByteArray OggPage(const QByteArray& data, bool goesOn = false)
{
    QByteArray lacing(data.size() / 255, char(0xFF));
    if (!goesOn) lacing.append(char(data.size() % 255));
    return QByteArray("OggS") + QByteArray(22, '\0') + char(lacing.size()) + lacing + data;
}

inline QByteArray VorbisComments(const QList<QByteArray>& comments, const QByteArray& vendor = "Sorvane")
{
    QByteArray out = Le32(uint32_t(vendor.size())) + vendor + Le32(uint32_t(comments.size()));
    for (const QByteArray& c : comments) out += Le32(uint32_t(c.size())) + c;
    return out;
}

inline QByteArray FlacBlock(int type, const QByteArray& data, bool last = false)
{
    return char(type | (last ? 0x80 : 0)) + Be32(uint32_t(data.size())).mid(1) + data;
}

inline QByteArray PictureBlock(uint32_t type, const QByteArray& mime, const QByteArray& picture)
{
    return Be32(type) + Be32(uint32_t(mime.size())) + mime + Be32(4) + "desc" + QByteArray(16, '\0') +
           Be32(uint32_t(picture.size())) + picture;
}

// An APIC frame's data: encoding, MIME type (after 4 more bytes in version 4), type, description.
inline QByteArray ApicData(int major, const QByteArray& mime, uint8_t type, const QByteArray& picture)
{
    return QByteArray(major == 4 ? 5 : 1, '\0') + mime + '\0' + char(type) + "cover" + '\0' + picture;
}

inline QByteArray Encoded(const QImage& image, const char* format)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

inline QByteArray CoverJpeg() { return EncodeJpeg(CornerPicture(8, 6)); }

// Transparent but for its top-left pixel, which is half-transparent red.
inline QByteArray CoverPngWithAlpha()
{
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    image.setPixel(0, 0, qRgba(255, 0, 0, 128));
    return Encoded(image, "PNG");
}

inline QByteArray CoverBmp()
{
    QImage image(5, 2, QImage::Format_RGB32);
    image.fill(qRgb(0, 0, 255));
    return Encoded(image, "BMP");
}

// One red pixel.
inline QByteArray CoverGif()
{
    return Bytes({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF,
                  0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x02, 0x44, 0x01, 0, 0x3B});
}

inline QByteArray PngChunk(const char* type, const QByteArray& data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    return Be32(uint32_t(data.size())) + body +
           Be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
}

// A few hundred bytes that declare a picture of width x height RGBA pixels.
inline QByteArray HugePng(uint32_t width, uint32_t height)
{
    const QByteArray header = Be32(width) + Be32(height) + Bytes({8, 6, 0, 0, 0});
    // Whole rows for a small picture; for a huge one the reader must refuse before the data.
    const qsizetype rawSize = width <= 64 && height <= 64 ? qsizetype((1 + 4 * width) * height) : 64;
    const QByteArray row(rawSize, '\0');
    QByteArray packed(qsizetype(compressBound(uLong(rawSize))), '\0');
    uLongf packedSize = uLongf(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(row.constData()),
             uLong(row.size()));
    packed.resize(qsizetype(packedSize));
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", packed) +
           PngChunk("IEND", QByteArray());
}

// Writes the bytes to a file of the given name in dir and reads it with the tag reader.
struct TAudioRead {
    int32_t Open = -1;
    int32_t Result = -1;
    uint32_t Id3Version = 0;
};

inline TAudioRead ReadAudioFile(const TTestDir& dir, const QString& name, const QByteArray& bytes, uint64_t request,
                                TMediaInfo& info)
{
    const QString path = dir.File(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    file.close();
    TMetadataAudio reader;
    TAudioRead read;
    read.Open = reader.Open(path);
    read.Result = reader.GetMetadata(request, info);
    read.Id3Version = reader.Id3Version();
    return read;
}

// The cover slot as a case expects it: width 0 for an empty slot.
inline void ExpectCover(const TMediaInfo& info, bool present, int width)
{
    EXPECT_EQ(info.HasProperty(mpCover), present);
    if (width == 0) {
        EXPECT_EQ(info.Cover, nullptr);
    } else {
        ASSERT_NE(info.Cover, nullptr);
        EXPECT_EQ(info.Cover->Width(), width);
    }
}

// The reader's log entries: the one warning about path, or none when warning is null.
inline void ExpectWarning(const QStringList& entries, const char* warning, const QString& path)
{
    if (!warning) {
        EXPECT_TRUE(entries.isEmpty()) << entries.join('\n').toStdString();
        return;
    }
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries[0].contains(QString::fromLatin1(warning))) << entries[0].toStdString();
    EXPECT_TRUE(entries[0].contains(QStringLiteral("Filename=") + path));
}

} // namespace fixtures

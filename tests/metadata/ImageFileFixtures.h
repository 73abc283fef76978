#pragma once
// Whole picture files built in the test around TIFF-structured blocks: JPEG files with an
// Exif APP1 segment, camera raw containers and Photoshop files.
#include "BigEndian.h"
#include "TiffBuilder.h"
#include "support/JpegFixture.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace fixtures {

// The APP1 segment that carries a block: marker, length, "Exif" 00 00, block.
inline QByteArray ExifApp1(const QByteArray& block)
{
    return QByteArray("\xFF\xE1", 2) + Be16(uint32_t(block.size()) + 8) + QByteArray("Exif\0\0", 6) + block;
}

// The stream with the segment right after its SOI marker.
inline QByteArray WithApp1(const QByteArray& jpeg, const QByteArray& block)
{
    return jpeg.left(2) + ExifApp1(block) + jpeg.mid(2);
}

// An EXIF block of two directories: IFD0 with the camera's tags, IFD1 with a JPEG thumbnail.
inline QByteArray ExifWithThumbnail(bool little, const QByteArray& thumbnail, uint16_t orientation = 6)
{
    TTiffBuilder b(little);
    const uint32_t model = b.Add(QByteArray("Model X\0", 8));
    const uint32_t date = b.Add(QByteArray("2019:07:14 18:30:05\0", 20));
    const uint32_t jpeg = b.Add(thumbnail);
    const uint32_t ifd1 = b.AddIfd({b.Long(513, jpeg), b.Long(514, uint32_t(thumbnail.size()))});
    const uint32_t ifd0 = b.AddIfd({b.At(272, 2, 8, model), b.Short(274, orientation), b.At(306, 2, 20, date),
                                    b.Long(256, 640), b.Long(257, 480)},
                                   ifd1);
    b.SetFirst(ifd0);
    return b.Bytes();
}

// A block whose only directory gives a picture's size, depth and orientation.
inline QByteArray TiffHeaderBlock(bool little, uint16_t magic = 42, uint16_t orientation = 3)
{
    TTiffBuilder b(little, magic);
    b.SetFirst(b.AddIfd({b.Long(256, 300), b.Long(257, 200), b.Short(258, 8), b.Short(274, orientation),
                         b.Short(277, 3)}));
    return b.Bytes();
}

// One Photoshop image resource; name padded to an even size, data to an even size.
inline QByteArray PsdResource(uint16_t id, const QByteArray& name, const QByteArray& data)
{
    QByteArray out = QByteArray("8BIM") + Be16(id) + char(name.size()) + name;
    if (name.size() % 2 == 0) out += '\0';
    out += Be32(uint32_t(data.size())) + data;
    if (data.size() % 2) out += '\0';
    return out;
}

// The data of a thumbnail resource around a JPEG stream.
inline QByteArray PsdThumbnailData(const QByteArray& jpeg, uint32_t format = 1, uint16_t bits = 24)
{
    return Be32(format) + Be32(160) + Be32(120) + Be32(480) + Be32(57600) + Be32(uint32_t(jpeg.size())) + Be16(bits) +
           Be16(1) + jpeg;
}

// A version-1 Photoshop file of rows x columns, 16 bits per channel, with colour-mode data
// and the given resource blocks.
inline QByteArray PsdFile(const std::vector<QByteArray>& resources, uint16_t version = 1,
                          const QByteArray& colourData = QByteArray(3, 'c'))
{
    QByteArray blocks;
    for (const QByteArray& r : resources) blocks += r;
    return QByteArray("8BPS") + Be16(version) + QByteArray(6, '\0') + Be16(3) + Be32(480) + Be32(640) + Be16(16) +
           Be16(3) + Be32(uint32_t(colourData.size())) + colourData + Be32(uint32_t(blocks.size())) + blocks +
           QByteArray("layers");
}

} // namespace fixtures

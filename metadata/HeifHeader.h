#pragma once
// What a HEIF file's primary picture says of itself, read through libheif without decoding:
// its size, its depth and its EXIF block.
#include <QByteArray>
#include <QString>

#include <cstdint>

struct THeifHeader {
    uint32_t Width = 0; // as shown, after the file's own turns and crops
    uint32_t Height = 0;
    uint32_t BitDepth = 0; // luma bits times three channels, four with alpha
    QByteArray Exif;       // the TIFF-structured block ("II" or "MM" first), empty when none
};

// False when the bytes are no HEIF file libheif can read, or have no primary picture.
bool ReadHeifHeader(const QString& path, THeifHeader& header);
bool ReadHeifHeader(const uint8_t* data, size_t size, THeifHeader& header);

// The largest picture, in pixels, that the file's HEVC parameter sets code, read from its
// item properties without decoding: libheif decodes a picture to that size whatever size the
// file declares for it. 0 when the file names none or cannot be read; the largest number
// for item properties of more than 16 MiB.
uint64_t HeifLargestCodedArea(const QString& path);
uint64_t HeifLargestCodedArea(const uint8_t* data, uint64_t size);

// The largest picture, in pixels, that the file declares without decoding: the canvas of each
// grid and overlay item (libheif allocates it whole, whatever its tiles code), read from every
// extent of its data in the file or in the meta box, and the size property (ispe) of each
// picture. 0 when the file names none or cannot be read; the largest number for item
// properties of more than 16 MiB, and for a grid or overlay whose data cannot be read whole
// the way libheif reads it.
uint64_t HeifLargestCanvasArea(const QString& path);
uint64_t HeifLargestCanvasArea(const uint8_t* data, uint64_t size);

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

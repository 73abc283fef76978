/*
 * Builds that block in memory for the tests, in either byte order and with or without the GPS
 * directory. Values are added first, then the directories that hold their offsets, and IFD0 last,
 * since an offset is known only once its target has been added.
 */
#pragma once
// A camera's EXIF block as a photo carries it: IFD0 with the body's tags, the EXIF directory
// with the exposure, and a GPS directory (33 deg 51' 54" S, 151 deg 12' 36" E, 58 m).
#include "TiffBuilder.h"

#include <QByteArray>

#include <cstdint>

namespace fixtures {

struct TPhotoValues {
    uint16_t Orientation = 6;
    bool Gps = true;
};

inline QByteArray PhotoExif(bool little, const TPhotoValues& v = {})
{
    TTiffBuilder b(little);
    // The counts of text entries include the closing zero byte: six characters make 7 here and in
    // the entry for tag 272.
    const uint32_t model = b.Add(QByteArray("Body 7\0", 7));
    const uint32_t serial = b.Add(QByteArray("SN-0042\0", 8));
    const uint32_t taken = b.Add(QByteArray("2021:06:05 14:03:09\0", 20));
    const uint32_t exposure = b.Add(b.Rational(1, 250));
    const uint32_t fNumber = b.Add(b.Rational(28, 10));
    const uint32_t focal = b.Add(b.Rational(35, 1));
    const uint32_t exifIfd = b.AddIfd({b.At(33434, 5, 1, exposure), b.At(33437, 5, 1, fNumber), b.Short(34855, 400),
                                       b.At(36867, 2, 20, taken), b.At(37386, 5, 1, focal)});
    uint32_t gpsIfd = 0;
    if (v.Gps) {
        const uint32_t latitude = b.Add(b.Rational(33, 1) + b.Rational(51, 1) + b.Rational(54, 1));
        const uint32_t longitude = b.Add(b.Rational(151, 1) + b.Rational(12, 1) + b.Rational(36, 1));
        // This is 58.9 m as a fraction; the whole number 58 drops the rest instead of rounding.
        const uint32_t altitude = b.Add(b.Rational(589, 10));
        gpsIfd = b.AddIfd({TTiffBuilder::Inline(1, 2, 2, QByteArray("S\0", 2)), b.At(2, 5, 3, latitude),
                           TTiffBuilder::Inline(3, 2, 2, QByteArray("E\0", 2)), b.At(4, 5, 3, longitude),
                           TTiffBuilder::Inline(5, 1, 1, QByteArray(1, '\0')), b.At(6, 5, 1, altitude)});
    }
    // TIFF wants the entries of a directory in ascending tag order, so the GPS link 34853 goes in
    // before 50735.
    std::vector<TEntry> ifd0 = {b.At(272, 2, 7, model), b.Short(274, v.Orientation), b.Long(34665, exifIfd)};
    if (v.Gps) ifd0.push_back(b.Long(34853, gpsIfd));
    ifd0.push_back(b.At(50735, 2, 8, serial));
    b.SetFirst(b.AddIfd(ifd0));
    return b.Bytes();
}

} // namespace fixtures

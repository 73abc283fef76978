#pragma once
// A DNG file built byte by byte: IFD0 holds a preview (a JPEG stream, or uncompressed 8-bit
// RGB rows) and the camera's tags, its SubIFD a small 16-bit Bayer picture.
#include "TiffBuilder.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace fixtures {

struct TDngLayout {
    uint16_t Orientation = 1;
    QByteArray JpegPreview;      // empty: an RGB preview of PreviewWidth x PreviewHeight
    QByteArray RgbPreview;       // its rows, top first; empty: all grey
    uint32_t PreviewWidth = 160; // what IFD0 declares
    uint32_t PreviewHeight = 120;
    uint32_t RawWidth = 64;
    uint32_t RawHeight = 48;
    uint32_t DeclaredWidth = 0; // the picture's size as its directory gives it; 0: the raw data's
    uint32_t DeclaredHeight = 0;
    std::vector<TEntry> ExtraIfd0; // more camera tags, in tag order after 279
};

inline QByteArray BuildDng(const TDngLayout& layout)
{
    TTiffBuilder b(true);
    const bool jpeg = !layout.JpegPreview.isEmpty();
    const QByteArray preview =
        jpeg ? layout.JpegPreview
        : !layout.RgbPreview.isEmpty() ? layout.RgbPreview
                                       : QByteArray(int(layout.PreviewWidth * layout.PreviewHeight * 3), char(0x80));
    const uint32_t previewAt = b.Add(preview);
    const uint32_t bits8 = b.Add(b.U16(8) + b.U16(8) + b.U16(8));
    const uint32_t make = b.Add(QByteArray("Sorvane\0", 8));
    const uint32_t model = b.Add(QByteArray("Test body\0", 10));
    QByteArray raw;
    for (uint32_t i = 0; i < layout.RawWidth * layout.RawHeight; ++i) raw += b.U16(i * 7 % 4096);
    const uint32_t rawAt = b.Add(raw);
    const uint32_t rawIfd = b.AddIfd({
        b.Long(254, 0),
        b.Long(256, layout.DeclaredWidth != 0 ? layout.DeclaredWidth : layout.RawWidth),
        b.Long(257, layout.DeclaredHeight != 0 ? layout.DeclaredHeight : layout.RawHeight),
        b.Short(258, 16),
        b.Short(259, 1),
        b.Short(262, 32803),
        b.Long(273, rawAt),
        b.Short(274, layout.Orientation),
        b.Short(277, 1),
        b.Long(278, layout.RawHeight),
        b.Long(279, uint32_t(raw.size())),
        TTiffBuilder::Inline(33421, 3, 2, b.U16(2) + b.U16(2)),
        TTiffBuilder::Inline(33422, 1, 4, QByteArray("\0\1\1\2", 4)),
        b.Short(50717, 4095),
    });
    std::vector<TEntry> ifd0 = {
        b.Long(254, 1),
        b.Long(256, layout.PreviewWidth),
        b.Long(257, layout.PreviewHeight),
        b.At(258, 3, 3, bits8),
        b.Short(259, jpeg ? 7 : 1),
        b.Short(262, jpeg ? 6 : 2),
        b.At(271, 2, 8, make),
        b.At(272, 2, 10, model),
        b.Long(273, previewAt),
        b.Short(274, layout.Orientation),
        b.Short(277, 3),
        b.Long(278, layout.PreviewHeight),
        b.Long(279, uint32_t(preview.size())),
    };
    ifd0.insert(ifd0.end(), layout.ExtraIfd0.begin(), layout.ExtraIfd0.end());
    ifd0.push_back(b.Long(330, rawIfd));
    ifd0.push_back(TTiffBuilder::Inline(50706, 1, 4, QByteArray("\1\4\0\0", 4)));
    b.SetFirst(b.AddIfd(ifd0));
    return b.Bytes();
}

} // namespace fixtures

/*
 * Draws in code the pictures of the built-in look, so that a tab or page has something to show
 * without a loaded theme. Three small painters make the images, DefaultScanTheme sets them at the
 * indexes the header names, and BuiltInScanTheme keeps one finished copy. WithBuiltInPictures
 * takes from that copy to fill the gaps of another theme.
 */
#include "scan/ScanTheme.h"

#include <QPainter>

namespace {

// A drawRect outline reaches one pixel past the width and height it is given, so both are passed
// less 1 to keep the right and bottom edges inside the image.
QImage Filled(int width, int height, QColor fill, QColor frame)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    QPainter painter(&image);
    painter.setPen(frame);
    painter.drawRect(0, 0, width - 1, height - 1);
    return image;
}

QImage Cross(QColor back, QColor pen)
{
    QImage image(12, 12, QImage::Format_ARGB32_Premultiplied);
    image.fill(back);
    QPainter painter(&image);
    painter.setPen(QPen(pen, 2));
    painter.drawLine(3, 3, 8, 8);
    painter.drawLine(8, 3, 3, 8);
    return image;
}

// The cell-hint icons: a small coloured square per meaning, darker for the marked state.
QImage Icon(QColor colour)
{
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(2, 2, 12, 12, colour);
    return image;
}

} // namespace

TScanTheme DefaultScanTheme()
{
    TScanTheme theme;
    const QColor frame(0x80, 0x80, 0x80);
    theme.Tab[tlNotSelected] = Filled(400, 40, QColor(0xDC, 0xDC, 0xDC), frame);
    theme.Tab[tlSelected] = Filled(400, 40, QColor(0xFF, 0xFF, 0xFF), frame);
    theme.Tab[tlRollover] = Filled(400, 40, QColor(0xE5, 0xF1, 0xFB), frame);
    theme.TabClose[tcNormal] = Cross(Qt::transparent, QColor(0x60, 0x60, 0x60));
    theme.TabClose[tcRollover] = Cross(QColor(0xE8, 0x11, 0x23), Qt::white);
    theme.TabClose[tcDown] = Cross(QColor(0x9E, 0x0B, 0x17), Qt::white);
    const QColor light(0x9C, 0xC8, 0x9C), dark(0xC8, 0x64, 0x64);
    theme.CellHint[cellhint::kNotHidden] = Icon(light);
    theme.CellHint[cellhint::kHidden] = Icon(dark);
    theme.CellHint[cellhint::kWritable] = Icon(light);
    theme.CellHint[cellhint::kReadOnly] = Icon(dark);
    theme.CellHint[cellhint::kReparsePoint] = Icon(QColor(0x40, 0x80, 0xE0));
    // One link gives index 6 (kOneLink) and eight give 13, just below kManyLinks; the green part
    // rises by 16 a link, from 80 to 192.
    for (int links = 1; links <= 8; ++links)
        theme.CellHint[cellhint::kReparsePoint + links] = Icon(QColor(0x40, 0x40 + links * 16, 0x40));
    theme.CellHint[cellhint::kManyLinks] = Icon(QColor(0x20, 0x20, 0x20));
    theme.CellHint[cellhint::kArchiveKind1] = Icon(QColor(0xE0, 0xB0, 0x40));
    theme.CellHint[cellhint::kArchiveOther] = Icon(QColor(0xB0, 0x80, 0x20));
    return theme;
}

// Made at the first call and kept to the end of the process, so the reference may be held.
const TScanTheme& BuiltInScanTheme()
{
    static const TScanTheme theme = DefaultScanTheme();
    return theme;
}

// Only null pictures change; the colours and border style stay the theme's own. Cell hint 0 can
// stay null, because the built-in look has none there either.
TScanTheme WithBuiltInPictures(TScanTheme theme)
{
    const TScanTheme& builtIn = BuiltInScanTheme();
    auto keep = [](auto& pictures, const auto& fallback) {
        for (size_t i = 0; i < pictures.size(); ++i)
            if (pictures[i].isNull()) pictures[i] = fallback[i];
    };
    keep(theme.Tab, builtIn.Tab);
    keep(theme.TabClose, builtIn.TabClose);
    keep(theme.CellHint, builtIn.CellHint);
    return theme;
}

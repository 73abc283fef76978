#pragma once
// Small drawing helpers the grid's cell painters share. Boxes are given by their left, top,
// right and bottom edges with the right and bottom edges outside the box, as GetCellRect's
// right() and bottom() are: a cell of width w from x covers x to x + w - 1.
#include "foundation/DialogColors.h"
#include "grid/ScanGridLayout.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QRect>

#include <cstdint>

namespace cellpaint {

inline QRect EdgeRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    return QRect(left, top, right - left, bottom - top);
}

inline void Fill(QPainter& painter, int32_t left, int32_t top, int32_t right, int32_t bottom, const QColor& colour)
{
    if (right > left && bottom > top) painter.fillRect(EdgeRect(left, top, right, bottom), colour);
}

// An unfilled 1-pixel outline along the box's edges.
inline void Frame(QPainter& painter, int32_t left, int32_t top, int32_t right, int32_t bottom, const QColor& colour,
                  Qt::PenStyle style = Qt::SolidLine)
{
    if (right - left < 1 || bottom - top < 1) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(colour, 0, style);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(left, top, right - left - 1, bottom - top - 1));
    painter.restore();
}

// The cell font at a point size.
inline QFont TextFont(int32_t pointSize)
{
    QFont font(QString::fromLatin1(kCellTextFontFamily));
    font.setPointSize(pointSize);
    return font;
}

// Half of a value, rounded down also below zero.
inline int32_t FloorHalf(int32_t value) { return value >= 0 ? value / 2 : -((1 - value) / 2); }

inline QColor Theme(TColor colour) { return ColorToQColor(colour); }

// A folder cut to a width in its middle: the start of the path and its last folder name stay,
// as the last names are what tell two copies apart. When even that is too wide, the middle of
// the whole text goes.
inline QString ElidePathInMiddle(const QFontMetrics& metrics, int width, const QString& path)
{
    if (metrics.horizontalAdvance(path) <= width) return path;
    const QChar ellipsis(0x2026);
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'), path.size() - 2); // a trailing "/" goes with the name
    if (cut <= 0) return metrics.elidedText(path, Qt::ElideMiddle, width);
    const QString tail = ellipsis + path.mid(cut);
    const int room = width - metrics.horizontalAdvance(tail);
    if (room < 0) return metrics.elidedText(path, Qt::ElideMiddle, width);
    qsizetype low = 0, high = cut; // the longest head that fits lies in [low, high]
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(path.left(mid)) <= room)
            low = mid;
        else
            high = mid - 1;
    }
    return path.left(low) + tail;
}

} // namespace cellpaint

#pragma once
// Small drawing helpers the grid's cell painters share. Boxes are given by their left, top,
// right and bottom edges with the right and bottom edges outside the box, as GetCellRect's
// right() and bottom() are: a cell of width w from x covers x to x + w - 1.
#include "foundation/DialogColors.h"
#include "grid/ScanGridLayout.h"

#include <QColor>
#include <QFont>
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

} // namespace cellpaint

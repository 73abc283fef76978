#pragma once
// The size a picture takes inside a box (the screen, say): its own when it fits, else reduced
// by the larger of its width and height ratios (single precision, the reduced side truncated).
// Nothing is ever enlarged; a box without area leaves the size as it is.
#include <QSize>

#include <cstdint>

inline QSize FitPictureInto(QSize picture, QSize box)
{
    if (box.width() <= 0 || box.height() <= 0) return picture;
    if (picture.width() <= box.width() && picture.height() <= box.height()) return picture;
    const float rw = float(picture.width()) / float(box.width());
    const float rh = float(picture.height()) / float(box.height());
    if (rw > rh) return {box.width(), int32_t(float(picture.height()) / rw)};
    return {int32_t(float(picture.width()) / rh), box.height()};
}

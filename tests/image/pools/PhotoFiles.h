#pragma once
// Camera-like JPEG files made in the test: a picture with its small EXIF preview, and the
// copies an editor leaves behind (the picture changed or turned, the old preview kept).
#include "../../metadata/ImageFileFixtures.h"
#include "PictureFiles.h"
#include "support/JpegFixture.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QTransform>

namespace photos {

// A scene of soft shapes over a gradient, the same for a seed at any size: a photo's mix of
// large areas and edges, without any symmetry.
inline QImage Scene(int width, int height, quint32 seed = 1)
{
    QImage p = pictures::Smooth(width, height);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QRandomGenerator random(seed);
    for (int k = 0; k < 24; ++k) {
        const double x = random.bounded(1.0), y = random.bounded(1.0);
        const double w = 0.08 + random.bounded(0.3), h = 0.08 + random.bounded(0.3);
        painter.setBrush(QColor(int(random.bounded(256)), int(random.bounded(256)), int(random.bounded(256))));
        const QRectF shape(x * width - w * width / 2, y * height - h * height / 2, w * width, h * height);
        if (k % 2) painter.drawEllipse(shape);
        else painter.drawRect(shape);
    }
    return p;
}

inline QImage Rgb(const QImage& picture) { return picture.convertToFormat(QImage::Format_RGB888); }

// The camera's preview: the picture shrunk to 160 pixels wide.
inline QImage Preview(const QImage& picture) { return picture.scaledToWidth(160, Qt::SmoothTransformation); }

// The same preview in a 160 x 120 frame, black bands around it.
inline QImage BandedPreview(const QImage& picture)
{
    const QImage shown = picture.scaled(160, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage frame(160, 120, QImage::Format_RGB32);
    frame.fill(Qt::black);
    QPainter painter(&frame);
    painter.drawImage((160 - shown.width()) / 2, (120 - shown.height()) / 2, shown);
    return frame;
}

// A JPEG of the picture carrying the given preview in its EXIF block; none: no EXIF at all.
inline QByteArray Jpeg(const QImage& picture, const QImage& preview = QImage(), uint16_t orientation = 1)
{
    const QByteArray main = fixtures::EncodeJpeg(Rgb(picture));
    if (preview.isNull()) return main;
    return fixtures::WithApp1(main, fixtures::ExifWithThumbnail(true, fixtures::EncodeJpeg(Rgb(preview)), orientation));
}

// The picture with its top two thirds painted over in one colour.
inline QImage PaintedOver(const QImage& picture)
{
    QImage out = picture.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&out);
    painter.fillRect(0, 0, out.width(), out.height() * 2 / 3, QColor(90, 140, 200));
    return out;
}

inline QImage Turned(const QImage& picture, int degrees) { return picture.transformed(QTransform().rotate(degrees)); }

} // namespace photos

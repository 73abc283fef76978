#pragma once
// A camera-like scene for the picture benchmarks: soft shapes over a gradient, with some grain,
// so that its JPEG comes near a camera's in size and in decoding work.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QRectF>

inline QImage PhotoScene(int width, int height, quint32 seed)
{
    QImage p(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(p.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int grain = int(random.bounded(24));
            row[x] = qRgb((x * 255 / width + grain) & 255, (y * 255 / height + grain) & 255, (x ^ y) & 127);
        }
    }
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double scale = width / 4000.0;
    for (int k = 0; k < 40; ++k) {
        painter.setBrush(QColor(int(random.bounded(256)), int(random.bounded(256)), int(random.bounded(256))));
        const QRectF shape(random.bounded(double(width)), random.bounded(double(height)),
                           (200 + random.bounded(1200.0)) * scale, (200 + random.bounded(900.0)) * scale);
        if (k % 2) painter.drawEllipse(shape);
        else painter.drawRect(shape);
    }
    return p;
}

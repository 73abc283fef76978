#pragma once
// JPEG streams made in the test with libjpeg: small pictures to decode, to embed in EXIF
// blocks and to damage on purpose.
#include <QByteArray>
#include <QImage>
#include <QString>

namespace fixtures {

// The last with a restart marker after every block (every unit of blocks).
enum class TJpegKind { Baseline, Progressive, ProgressiveWithRestarts };

// Encodes an RGB888 picture in colour, a Grayscale8 one in grey.
QByteArray EncodeJpeg(const QImage& picture, int quality = 90, TJpegKind kind = TJpegKind::Baseline);
// A CMYK stream of width x height pixels of one colour, its bytes stored as given.
QByteArray EncodeCmykJpeg(int width, int height, const unsigned char cmyk[4]);
// A colour picture of width x height with a different colour in each corner.
QImage CornerPicture(int width, int height);
// The offset of the first marker FF code in the stream, or -1.
qsizetype FindMarker(const QByteArray& jpeg, unsigned char code);
// Writes the frame header's lines and samples per line (big-endian) into the first SOFn.
void SetFrameSize(QByteArray& jpeg, unsigned width, unsigned height);
// Makes a baseline stream's frame header another kind (SOF1 extended, SOF3 lossless, ...) of
// the given bits per sample; the scans stay as they are.
void SetFrameKind(QByteArray& jpeg, unsigned char marker, unsigned char precision);
// Writes a small JPEG whose frame header declares width x height to path: its size in bytes,
// or 0 when it was not written whole.
qint64 WriteDeclaringJpeg(const QString& path, unsigned width, unsigned height);

} // namespace fixtures

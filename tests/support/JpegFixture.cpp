/*
 * Builds JPEG streams in memory with libjpeg and patches their header bytes, so that tests get
 * both valid pictures and ones whose headers disagree with their data. The grey, colour and CMYK
 * encoders share one compression routine and differ in the pixel layout and the row source they
 * pass to it. The patching functions overwrite bytes in place, so a stream keeps its length and
 * its coded scans. No state is kept between calls.
 */
#include "support/JpegFixture.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <vector>
#include <jpeglib.h>

namespace fixtures {

namespace {

// Compresses height rows of width pixels, each given by row(y).
template <class Row>
QByteArray Compress(int width, int height, int components, J_COLOR_SPACE space, int quality, TJpegKind kind, Row row)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    // With a null buffer and zero size, jpeg_mem_dest allocates the output itself with malloc. The
    // final pointer and size are set only by jpeg_finish_compress, so they are copied after it and
    // released with free.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info); // CMYK gets the Adobe marker, and with it inverted ink
    jpeg_set_quality(&info, quality, TRUE);
    // Must follow jpeg_set_defaults, which sets the component count that the scan script is built
    // from and clears any earlier script.
    if (kind != TJpegKind::Baseline) jpeg_simple_progression(&info);
    if (kind == TJpegKind::ProgressiveWithRestarts) info.restart_interval = 1;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW line = const_cast<JSAMPROW>(row(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    std::free(out);
    return bytes;
}

} // namespace

QByteArray EncodeJpeg(const QImage& picture, int quality, TJpegKind kind)
{
    const bool grey = picture.format() == QImage::Format_Grayscale8;
    // Rows are fetched one by one through constScanLine because QImage pads them to 4 bytes: 3 RGB
    // pixels take 9 bytes but the next row starts at 12.
    const QImage rows = grey ? picture : picture.convertToFormat(QImage::Format_RGB888);
    return Compress(rows.width(), rows.height(), grey ? 1 : 3, grey ? JCS_GRAYSCALE : JCS_RGB, quality, kind,
                    [&](int y) { return rows.constScanLine(y); });
}

QByteArray EncodeCmykJpeg(int width, int height, const unsigned char cmyk[4])
{
    std::vector<unsigned char> row(static_cast<size_t>(width) * 4);
    for (size_t i = 0; i < row.size(); ++i) row[i] = cmyk[i % 4];
    return Compress(width, height, 4, JCS_CMYK, 100, TJpegKind::Baseline, [&](int) { return row.data(); });
}

QImage CornerPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // With an odd size the larger part goes right and down: width 5 gives columns 0-1 left
            // and 2-4 right.
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            picture.setPixel(x, y, bottom ? (right ? qRgb(255, 255, 255) : qRgb(0, 0, 255))
                                          : (right ? qRgb(0, 255, 0) : qRgb(255, 0, 0)));
        }
    return picture;
}

qsizetype FindMarker(const QByteArray& jpeg, unsigned char code)
{
    for (qsizetype i = 0; i + 1 < jpeg.size(); ++i)
        if (uchar(jpeg[i]) == 0xFF && uchar(jpeg[i + 1]) == code) return i;
    return -1;
}

void SetFrameSize(QByteArray& jpeg, unsigned width, unsigned height)
{
    // Starts behind the two-byte SOI marker. From the FF byte, the length is at +2, the precision
    // at +4, the height at +5 and the width at +7; a height of 300 is stored as 01 2C.
    for (qsizetype i = 2; i + 9 < jpeg.size(); ++i) {
        const auto code = uchar(jpeg[i + 1]);
        if (uchar(jpeg[i]) != 0xFF || code < 0xC0 || code > 0xC2) continue;
        jpeg[i + 5] = char(height >> 8);
        jpeg[i + 6] = char(height & 0xFF);
        jpeg[i + 7] = char(width >> 8);
        jpeg[i + 8] = char(width & 0xFF);
        return;
    }
}

void SetFrameKind(QByteArray& jpeg, unsigned char marker, unsigned char precision)
{
    // Only SOF0 is looked for, so a stream without it is left unchanged.
    const qsizetype at = FindMarker(jpeg, 0xC0);
    if (at < 0 || at + 4 >= jpeg.size()) return;
    jpeg[at + 1] = char(marker);
    jpeg[at + 4] = char(precision);
}

qint64 WriteDeclaringJpeg(const QString& path, unsigned width, unsigned height)
{
    QByteArray jpeg = EncodeJpeg(CornerPicture(40, 30));
    SetFrameSize(jpeg, width, height);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(jpeg) == jpeg.size() ? jpeg.size() : 0;
}

} // namespace fixtures

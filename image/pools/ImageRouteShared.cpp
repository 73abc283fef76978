#include "image/pools/ImageRouteShared.h"

#include "foundation/Bitmap.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "image/ImageHeaders.h"
#include "image/ImageSizeGuards.h"
#include "platform/FileName.h"
#include "platform/ReadFile.h"
#include "platform/SysError.h"
#include "scan/ScanItem.h"

#include <QFile>
#include <QImageReader>

#include <fcntl.h>
#include <unistd.h>

#include <new>

namespace imageroute {

QString DetailOf(const TScanItem* item)
{
    return item ? TScanItem::ToLogText(item) + QLatin1Char(' ') : QString();
}

void Raise(const char* function, const QString& message, int32_t level, const QString& detail, int32_t error)
{
    throw ExceptionEx(kSourceUnit, __LINE__, QString::fromUtf8(function), message, level, detail, error);
}

QByteArray ReadHead(const char* function, const TScanItem* item, const QString& path)
{
    QByteArray head;
    if (const int32_t code = ReadWholeFile(path, head, qsizetype(kImageHeadBytes)); code != 0)
        Raise(function, QStringLiteral("Cannot read file!"), llInfoData, DetailOf(item) + syserr::ErrorText(code),
              code);
    return head;
}

void GuardSize(const char* function, const QString& prefix, int32_t width, int32_t height)
{
    if (IsImageTooSmall(width, height) || IsImageTooLarge(width, height))
        Raise(function, QStringLiteral("Bad image dimension!"), llInfoData,
              prefix + QString::number(width) + QLatin1Char('x') + QString::number(height));
}

QImage DecodePicture(const char* function, const TScanItem* item, const QString& path, const char* format)
{
    const QString detail = item ? TScanItem::ToLogText(item) : QString();
    const int fd = ::open(FileNameToBytes(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int32_t code = syserr::GetLastError();
        Raise(function, QStringLiteral("Cannot read file!"), llInfoData, DetailOf(item) + syserr::ErrorText(code),
              code);
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        Raise(function, QStringLiteral("Cannot read file!"), llInfoData, detail);
    }
    QImageReader reader(&file, format);
    reader.setAutoTransform(false);
    QImage picture = reader.read();
    if (picture.isNull()) Raise(function, reader.errorString(), llInfoData, detail);
    return picture;
}

QImage Bgr24OverWhite(const QImage& picture)
{
    if (!picture.hasAlphaChannel()) {
        QImage out = picture.convertToFormat(QImage::Format_BGR888);
        if (out.isNull()) throw std::bad_alloc();
        return out;
    }
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    QImage out(picture.size(), QImage::Format_BGR888);
    if (argb.isNull() || out.isNull()) throw std::bad_alloc();
    const auto over = [](int value, int alpha) { return uint8_t((value * alpha + 255 * (255 - alpha) + 127) / 255); };
    for (int y = 0; y < out.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uint8_t* o = out.scanLine(y);
        for (int x = 0; x < out.width(); ++x, o += 3) {
            const int a = qAlpha(in[x]);
            o[0] = over(qBlue(in[x]), a);
            o[1] = over(qGreen(in[x]), a);
            o[2] = over(qRed(in[x]), a);
        }
    }
    return out;
}

TRows RowsOf(const QImage& picture)
{
    const int32_t h = picture.height();
    if (h < 1) return {};
    return {picture.constScanLine(h - 1), h < 2 ? 0 : -int32_t(picture.bytesPerLine())};
}

TRows RowsOf(const TBitmap& bitmap)
{
    const int32_t h = bitmap.Height();
    if (h < 1) return {};
    const uint8_t* bottom = bitmap.ScanLine(h - 1);
    return {bottom, h < 2 ? 0 : int32_t(bitmap.ScanLine(h - 2) - bottom)};
}

void HandRows(const char* function, const QString& prefix, TImageBuffer& buffer, const TRows& rows, int32_t bits,
              int32_t width, int32_t height, const TDeclaredPicture& source, int32_t rotation)
{
    if (buffer.SetPixels(rows.First, rows.Stride, bits, width, height, 0, &source))
        Raise(function, QStringLiteral("Image: bad BitsPerPixel!"), llInfoData,
              prefix + QString::number(uint32_t(bits)));
    ResampleToGrid(buffer, rotation);
}

} // namespace imageroute

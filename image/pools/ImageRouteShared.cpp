/*
 * These are the steps the picture routes have in common, from a path or a decoded picture to the
 * grid. Decoded pictures become rows, described by a pointer and a signed stride, which go into
 * the caller's TImageBuffer and are resampled from there. Such rows own nothing: the picture,
 * bitmap or grey vector behind them must live until the resampling is done. Nothing is kept
 * between calls, and failures found here leave through Raise as ExceptionEx, except a failed pixel
 * conversion, which throws std::bad_alloc.
 */
#include "image/pools/ImageRouteShared.h"

#include "foundation/Bitmap.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "image/ImageHeaders.h"
#include "image/ImageSizeGuards.h"
#include "image/PictureDecoder.h"
#include "platform/FileName.h"
#include "platform/ReadFile.h"
#include "platform/SysError.h"
#include "scan/ScanItem.h"

#include <QFile>
#include <QImageReader>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <tuple>

namespace imageroute {

QString DetailOf(const TScanItem* item)
{
    // The trailing space lets callers append a detail directly; without an item there is no stray
    // space.
    return item ? TScanItem::ToLogText(item) + QLatin1Char(' ') : QString();
}

void Raise(const char* function, const QString& message, int32_t level, const QString& detail, int32_t error)
{
    // __LINE__ is this line for every caller, so only the function name tells where a failure
    // arose.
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

QImage DecodePicture(const char* function, const TScanItem* item, const QString& path, const char* format,
                     const std::atomic<uint8_t>* stop)
{
    const QString detail = item ? TScanItem::ToLogText(item) : QString();
    const int fd = ::open(FileNameToBytes(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Taken before any text is built, since later calls may overwrite the system's last error.
        const int32_t code = syserr::GetLastError();
        Raise(function, QStringLiteral("Cannot read file!"), llInfoData, DetailOf(item) + syserr::ErrorText(code),
              code);
    }
    // Declared before the reader, which keeps a pointer to it. Once open succeeds the file owns
    // the descriptor; until then it has to be closed by hand.
    TStoppableFile file(stop);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        Raise(function, QStringLiteral("Cannot read file!"), llInfoData, detail);
    }
    QImageReader reader(&file, format);
    // Pixels stay as stored, so width and height are not swapped by an EXIF turn; rotation travels
    // separately.
    reader.setAutoTransform(false);
    QImage picture = reader.read();
    // The reader takes a failed read for the data's end: the disk's failure, not the picture's.
    if (file.error() == QFileDevice::ReadError)
        Raise(function, QStringLiteral("Cannot read file!"), llInfoData, DetailOf(item) + file.errorString(),
              syserr::FromErrno(EIO));
    if (picture.isNull()) Raise(function, reader.errorString(), llInfoData, detail);
    return picture;
}

// Bottom row first, stepping upwards: with 3 rows of 300 bytes, First is row 2 and Stride is -300.
// A single row gets stride 0.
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
    // The stride is measured between two scan lines, so its sign follows the way the bitmap is
    // stored.
    const uint8_t* bottom = bitmap.ScanLine(h - 1);
    return {bottom, h < 2 ? 0 : int32_t(bitmap.ScanLine(h - 2) - bottom)};
}

// A result of 8 bits lies in grey, packed without padding: at width 100 the second row starts at
// byte 100. Otherwise the rows stay where they were, so the caller keeps both alive.
std::pair<int32_t, TRows> FlattenRows(uint8_t* first, int32_t stride, int32_t width, int32_t height,
                                      std::vector<uint8_t>& grey)
{
    const int32_t bits = FlattenAlphaBgra(first, stride, width, height, grey);
    if (bits == 8) return {8, TRows{grey.data(), height < 2 ? 0 : width}};
    return {bits, TRows{first, stride}};
}

TGridPixels GridPixels(QImage picture)
{
    TGridPixels out;
    if (!picture.hasAlphaChannel()) {
        // 32-bit and B,G,R rows are read where they lie; anything else becomes B,G,R.
        const QImage::Format format = picture.format();
        if (format != QImage::Format_RGB32 && format != QImage::Format_BGR888)
            picture = std::move(picture).convertToFormat(QImage::Format_BGR888);
        // A null picture passed in ends here too, as its conversion yields null.
        if (picture.isNull()) throw std::bad_alloc();
        out.Bits = picture.depth();
        out.Rows = RowsOf(picture);
        // Moving a QImage keeps its pixel data in place, so the rows taken above remain valid.
        out.Picture = std::move(picture);
        return out;
    }
    // Not premultiplied: the blend takes each pixel's own colour and alpha.
    picture = std::move(picture).convertToFormat(QImage::Format_ARGB32);
    if (picture.isNull()) throw std::bad_alloc();
    const int32_t height = picture.height();
    if (height < 1) return out;
    // The non-const scanLine detaches a shared picture first, so flattening cannot write into
    // another holder's pixels.
    uint8_t* bottom = picture.scanLine(height - 1);
    std::tie(out.Bits, out.Rows) = FlattenRows(bottom, RowsOf(picture).Stride, picture.width(), height, out.Grey);
    out.Picture = std::move(picture);
    return out;
}

// width and height describe the rows, source the picture they stand for; a preview's rows may be
// far smaller than its source.
void HandRows(const char* function, const QString& prefix, TImageBuffer& buffer, const TRows& rows, int32_t bits,
              int32_t width, int32_t height, const TDeclaredPicture& source, int32_t rotation)
{
    if (buffer.SetPixels(rows.First, rows.Stride, bits, width, height, 0, &source))
        Raise(function, QStringLiteral("Image: bad BitsPerPixel!"), llInfoData,
              prefix + QString::number(uint32_t(bits)));
    ResampleToGrid(buffer, rotation);
}

void HandPicture(const char* function, const QString& prefix, TImageBuffer& buffer, QImage picture,
                 const TDeclaredPicture& source, int32_t rotation)
{
    // Read before the move empties picture. The local pixels then holds the memory until HandRows
    // has returned.
    const int32_t width = picture.width();
    const int32_t height = picture.height();
    const TGridPixels pixels = GridPixels(std::move(picture));
    HandRows(function, prefix, buffer, pixels.Rows, pixels.Bits, width, height, source, rotation);
}

} // namespace imageroute

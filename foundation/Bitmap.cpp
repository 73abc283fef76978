/*
 * Keeps a picture in a QImage whose rows lie bottom first, and resizes, converts, loads and draws
 * into it. Picture rows reach buffer rows through height - 1 - y or through a vertical mirror.
 * Loading and assigning both end in TakeImage, which converts and flips the picture before it
 * replaces pixels, format, size and palette together. For indexed formats mPalette is kept in step
 * with the image's colour table and also holds the colours while there is no image; for the other
 * formats it is empty.
 */
#include "foundation/Bitmap.h"

#include "platform/FileName.h"
#include "platform/SysError.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// The formats that carry a palette. pf4bit counts although it is stored like pf8bit, one index
// byte per pixel.
bool IsIndexed(TPixelFormat format)
{
    return format == pf1bit || format == pf4bit || format == pf8bit;
}

QImage::Format StorageFormat(TPixelFormat format)
{
    switch (format) {
    case pf1bit: return QImage::Format_Mono;
    case pf4bit:
    case pf8bit: return QImage::Format_Indexed8;
    case pf15bit: return QImage::Format_RGB555;
    case pf16bit: return QImage::Format_RGB16;
    case pf24bit: return QImage::Format_BGR888;
    default: return QImage::Format_RGB32; // bytes B,G,R,A on a little-endian machine
    }
}

QList<QRgb> GreyPalette()
{
    QList<QRgb> p;
    p.reserve(256);
    for (int i = 0; i < 256; ++i) p.append(qRgb(i, i, i));
    return p;
}

QList<QRgb> SixteenColourPalette()
{
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

QList<QRgb> DefaultPalette(TPixelFormat format)
{
    switch (format) {
    case pf1bit: return {qRgb(0, 0, 0), qRgb(255, 255, 255)};
    case pf4bit: return SixteenColourPalette();
    case pf8bit: return GreyPalette();
    default: return {};
    }
}

// The picture in the storage format of `format`; orientation does not matter here.
QImage ConvertTo(const QImage& image, TPixelFormat format)
{
    switch (format) {
    case pf4bit:
        // Indexes that already fit 16 colours are kept with their own colour table; anything else
        // is mapped to the fixed sixteen colours.
        if (image.format() == QImage::Format_Indexed8 && image.colorCount() <= 16) return image;
        return image.convertToFormat(QImage::Format_Indexed8, SixteenColourPalette());
    case pf8bit:
        if (image.format() == QImage::Format_Indexed8) return image;
        if (image.format() == QImage::Format_Grayscale8)
            return image.convertToFormat(QImage::Format_Indexed8, GreyPalette());
        return image.convertToFormat(QImage::Format_Indexed8);
    case pf32bit:
        if (image.format() == QImage::Format_RGB32) return image;
        {
            // Keep the alpha bytes as they are: 32-bit pixels are B,G,R,A, not premultiplied.
            QImage a = image.convertToFormat(QImage::Format_ARGB32);
            // Only relabels the pixels. Converting to RGB32 instead would set the alpha bytes to
            // 255.
            a.reinterpretAsFormat(QImage::Format_RGB32);
            return a;
        }
    default: return image.convertToFormat(StorageFormat(format));
    }
}

// The bit count of a BMP file image and the pixel format it gives; 32 bits when unknown.
TPixelFormat FormatOfBmpHeader(const QByteArray& head)
{
    // Little-endian reads that do no bounds check of their own, so the size tests must come before
    // each use. The casts stop sign extension of bytes above 127.
    auto le16 = [&](int at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(head[at]) | static_cast<uint8_t>(head[at + 1]) << 8);
    };
    auto le32 = [&](int at) { return le16(at) | le16(at + 2) << 16; };
    if (head.size() < 30 || !head.startsWith("BM")) return pf32bit;
    const uint32_t infoSize = le32(14);
    // The 12-byte info header has its bit count 10 bytes in, at 14 + 10 = 24; the longer ones have
    // it 14 bytes in, at 28. The 30-byte minimum above covers both reads.
    const uint32_t bits = infoSize == 12 ? le16(24) : le16(28);
    switch (bits) {
    case 1: return pf1bit;
    case 4: return pf4bit;
    case 8: return pf8bit;
    case 16: {
        // 5-6-5 only with a bit-field green mask of six bits; plain 16-bit BMPs are 5-5-5.
        const bool fields = infoSize >= 40 && head.size() >= 62 && le32(30) == 3;
        return fields && le32(58) == 0x07E0 ? pf16bit : pf15bit;
    }
    case 24: return pf24bit;
    default: return pf32bit;
    }
}

} // namespace

void TCanvas::StretchDraw(const QRect& target, const TBitmap& source)
{
    QImage& dest = mOwner.mImage;
    if (target.isEmpty() || dest.isNull() || source.mImage.isNull()) return;
    // Both buffers are upside down: scaling the stored pictures and flipping the target
    // rectangle gives the same rows as drawing the upright ones.
    const QImage scaled = source.mImage.scaled(target.width(), target.height(), Qt::IgnoreAspectRatio,
                                               Qt::SmoothTransformation);
    // Converts the top edge to the buffer's row order: in a bitmap 100 high, a target with top 10
    // and height 20 starts at buffer row 100 - 10 - 20 = 70.
    const QPoint at(target.left(), mOwner.mHeight - target.top() - target.height());
    // QPainter cannot paint on indexed images, so those are drawn in 32 bits and mapped back to
    // the bitmap's own palette afterwards. Other images are moved out and back, which saves a copy
    // of the pixels.
    const bool indexed = dest.format() == QImage::Format_Indexed8 || dest.format() == QImage::Format_Mono;
    QImage work = indexed ? dest.convertToFormat(QImage::Format_RGB32) : std::move(dest);
    {
        QPainter painter(&work);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(at, scaled);
    }
    dest = indexed ? work.convertToFormat(dest.format(), mOwner.mPalette) : std::move(work);
}

// The canvas keeps a reference to this bitmap and draws into its image, so it lives exactly as
// long as the bitmap.
TBitmap::TBitmap() : mCanvas(*this) {}

TBitmap::~TBitmap() = default;

void TBitmap::SetWidth(int32_t width)
{
    SetSize(width, mHeight);
}

void TBitmap::SetHeight(int32_t height)
{
    SetSize(mWidth, height);
}

// Builds the new buffer completely before touching the members, so a failed allocation leaves the
// bitmap as it was. While one side is 0 the other is still remembered: on a new bitmap
// SetWidth(100) allocates nothing, and SetHeight(50) then creates the 100 x 50 buffer.
void TBitmap::SetSize(int32_t width, int32_t height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == mWidth && height == mHeight) return;
    QImage next;
    if (width > 0 && height > 0) {
        next = QImage(width, height, StorageFormat(mFormat));
        if (next.isNull()) throw std::bad_alloc();
        // A QImage of a given size starts with undefined pixels, so the new area has to be cleared
        // here.
        std::memset(next.bits(), 0, static_cast<size_t>(next.sizeInBytes()));
        if (IsIndexed(mFormat)) next.setColorTable(mPalette);
        if (!mImage.isNull()) {
            const int32_t rows = std::min(height, mHeight);
            // Bytes of the shared part of a row, without its padding: 10 shared pixels at 24 bits
            // give 30. Depth comes from the stored image, so a pf4bit pixel counts as 8 bits.
            const size_t bytes = (static_cast<size_t>(std::min(width, mWidth)) * next.depth() + 7) / 8;
            for (int32_t y = 0; y < rows; ++y)
                std::memcpy(next.scanLine(height - 1 - y), mImage.constScanLine(mHeight - 1 - y), bytes);
        }
    }
    mImage = std::move(next);
    mWidth = width;
    mHeight = height;
}

// Does nothing for the current format, pfCustom or a value outside the enum. The pixels are
// converted first, so a failure leaves format and palette unchanged. An empty bitmap has no pixels
// to convert and takes the format's default palette.
void TBitmap::SetPixelFormat(TPixelFormat format)
{
    if (format == mFormat || format < pfDevice || format >= pfCustom) return;
    if (!mImage.isNull()) {
        QImage converted = ConvertTo(mImage, format);
        if (converted.isNull()) throw std::bad_alloc();
        mImage = std::move(converted);
    }
    mFormat = format;
    if (!IsIndexed(format))
        mPalette.clear();
    else
        mPalette = mImage.isNull() ? DefaultPalette(format) : mImage.colorTable();
}

QList<QRgb> TBitmap::Palette() const
{
    return mPalette;
}

void TBitmap::SetPalette(const QList<QRgb>& palette)
{
    if (!IsIndexed(mFormat)) return;
    // Colours beyond what the format can index are cut off; a pf4bit bitmap takes 16 although its
    // index bytes could hold more.
    const qsizetype most = mFormat == pf1bit ? 2 : mFormat == pf4bit ? 16 : 256;
    mPalette = palette.mid(0, most);
    if (!mImage.isNull()) mImage.setColorTable(mPalette);
}

uint8_t* TBitmap::ScanLine(int32_t y)
{
    if (y < 0 || y >= mHeight || mImage.isNull()) return nullptr;
    // In a bitmap 4 rows high, y = 0 gives buffer row 3 and y = 3 gives row 0, the start of the
    // buffer.
    return mImage.scanLine(mHeight - 1 - y);
}

const uint8_t* TBitmap::ScanLine(int32_t y) const
{
    if (y < 0 || y >= mHeight || mImage.isNull()) return nullptr;
    return mImage.constScanLine(mHeight - 1 - y);
}

int32_t TBitmap::BytesPerLine() const
{
    return mImage.isNull() ? 0 : static_cast<int32_t>(mImage.bytesPerLine());
}

void TBitmap::LoadFromFile(const QString& path)
{
    const int fd = ::open(FileNameToBytes(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int32_t code = syserr::GetLastError();
        throw EBitmapError(QStringLiteral("Cannot open %1: %2").arg(path, syserr::ErrorText(code)), code);
    }
    // AutoCloseHandle passes the descriptor to the QFile, which closes it on return and on a
    // throw. Only when this open fails is it closed by hand.
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw EBitmapError(QStringLiteral("Cannot read %1").arg(path), -1);
    }
    LoadFromStream(file);
    // The reader takes a failed read for the data's end and gives the rows it had: the picture
    // is not the file's, and the failure is the disk's.
    if (file.error() == QFileDevice::ReadError)
        throw EBitmapError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()), syserr::FromErrno(EIO));
}

void TBitmap::LoadFromStream(QIODevice& stream)
{
    // Peeking leaves the stream where it is, so the reader still sees the header. 62 bytes reach
    // just past the green mask at offset 58. The format is taken from the header because the
    // decoded image no longer tells, for example, 4 bits from 8.
    const TPixelFormat format = FormatOfBmpHeader(stream.peek(62));
    QImageReader reader(&stream, "bmp");
    const QImage image = reader.read();
    if (image.isNull())
        throw EBitmapError(QStringLiteral("Not a valid bitmap picture: %1").arg(reader.errorString()), -1);
    TakeImage(image, format);
}

QImage TBitmap::ToImage() const
{
    return mImage.isNull() ? QImage() : mImage.mirrored(false, true);
}

// Picks the format from the picture's layout alone. Grey pictures become 8 bits with a grey
// palette, and a null picture leaves an empty 32-bit bitmap.
void TBitmap::AssignImage(const QImage& image)
{
    TPixelFormat format;
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: format = pf1bit; break;
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8: format = pf8bit; break;
    case QImage::Format_RGB555: format = pf15bit; break;
    case QImage::Format_RGB16: format = pf16bit; break;
    case QImage::Format_RGB888:
    case QImage::Format_BGR888: format = pf24bit; break;
    default: format = pf32bit; break;
    }
    TakeImage(image, format);
}

// Takes an upright picture and stores it flipped. The members change only after conversion and
// mirroring have worked, so std::bad_alloc leaves the old picture in place. Size and palette are
// then read from the stored image so that they agree with it.
void TBitmap::TakeImage(const QImage& upright, TPixelFormat format)
{
    QImage stored;
    if (!upright.isNull()) {
        stored = ConvertTo(upright, format).mirrored(false, true);
        if (stored.isNull()) throw std::bad_alloc();
    }
    mImage = std::move(stored);
    mFormat = format;
    mWidth = mImage.width();
    mHeight = mImage.height();
    if (!IsIndexed(format))
        mPalette.clear();
    else
        mPalette = mImage.isNull() ? DefaultPalette(format) : mImage.colorTable();
}

/*
 * Turns, crops, flips and loads bitmaps by walking their pixel memory directly, and writes
 * pictures out as JPEG files. The pixel operations start from a cached address of the top row and
 * a stride; row y lies y strides below that address, so the cache has to be refreshed after a
 * change of size or format and before pixels are touched. A picture to be saved becomes an RGB
 * image, passes through libjpeg into a vector in memory, and reaches the disk in one atomic
 * replacement. Failures on that way come back as false with a text.
 */
#include "foundation/LibGenBitmap.h"

#include "platform/ReplaceFile.h"
#include "platform/SysError.h"
#include "platform/WriteAll.h"

#include <QBuffer>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

namespace {

// Formats outside these four give 0, which TurnInto and LoadFromRawBuffer take as the sign to
// refuse the bitmap.
int32_t BytesPerPixelOf(TPixelFormat format)
{
    switch (format) {
    case pf8bit: return 1;
    case pf16bit: return 2;
    case pf24bit: return 3;
    case pf32bit: return 4;
    default: return 0;
    }
}

// Copies pixels of N bytes into every pixel of dest: pixel x of row y comes from
// start + y * perRow + x * perPixel.
template <int N>
void CopyWalk(const TBitmapEx& dest, const uint8_t* start, ptrdiff_t perRow, ptrdiff_t perPixel)
{
    // The destination is filled from its top row down, so its address falls by one stride a row; a
    // turn shows only in the source's start and steps, which may be negative. With N fixed at
    // compile time, memcpy moves a whole pixel without asking for alignment.
    for (int32_t y = 0; y < dest.Height(); ++y) {
        uint8_t* d = dest.firstScanLine - static_cast<ptrdiff_t>(y) * dest.rowStride;
        const uint8_t* s = start + y * perRow;
        for (int32_t x = 0; x < dest.Width(); ++x, d += N, s += perPixel) std::memcpy(d, s, N);
    }
}

enum class TTurn { Clockwise, Half, CounterClockwise };

// Makes dest a turned copy of source. The two must be different objects, because dest is resized
// before the source's pixels are read. A format without a whole-byte pixel size leaves dest's size
// and pixels as they were.
void TurnInto(TBitmapEx& dest, TBitmapEx& source, TTurn turn)
{
    const int32_t bpp = BytesPerPixelOf(source.PixelFormat());
    dest.bytesPerPixel = bpp;
    if (bpp == 0) return;
    const int32_t ws = source.Width();
    const int32_t hs = source.Height();
    dest.SetPixelFormat(source.PixelFormat());
    // A quarter turn swaps the sides: 640 x 480 becomes 480 x 640.
    if (turn == TTurn::Half)
        dest.SetSize(ws, hs);
    else
        dest.SetSize(hs, ws);
    // 8-bit pixels are copied as bare palette indexes, so they keep their colours only under the
    // same palette.
    dest.SetPalette(source.Palette());
    // The new format and size may have moved dest's buffer, so its cache is refreshed by force;
    // the source has not changed here, and a cache it already has will do.
    dest.UpdateScanLineInfo(true);
    source.UpdateScanLineInfo(false);
    // An empty picture has no top row, and the addresses below would be reckoned from null.
    if (dest.firstScanLine == nullptr) return;

    // Source pixel (x, y) lies at s(x, y); rows run towards lower addresses.
    const ptrdiff_t stride = source.rowStride;
    auto s = [&](int32_t x, int32_t y) { return source.firstScanLine - y * stride + x * bpp; };
    const uint8_t* start = nullptr;
    ptrdiff_t perRow = 0;
    ptrdiff_t perPixel = 0;
    // Example for Clockwise with a 3 x 2 source: dest is 2 wide and 3 high, its pixel (0, 0) is
    // source (0, 1) and its pixel (1, 0) is source (0, 0). One step right in dest therefore climbs
    // one source row, which is plus one stride, while one step down moves one source pixel to the
    // right, plus bpp.
    switch (turn) {
    case TTurn::Clockwise: // dest (x, y) = source (y, hs - 1 - x)
        start = s(0, hs - 1), perRow = bpp, perPixel = stride;
        break;
    case TTurn::Half: // dest (x, y) = source (ws - 1 - x, hs - 1 - y)
        start = s(ws - 1, hs - 1), perRow = stride, perPixel = -bpp;
        break;
    case TTurn::CounterClockwise: // dest (x, y) = source (ws - 1 - y, x)
        start = s(ws - 1, 0), perRow = -bpp, perPixel = -stride;
        break;
    }
    // A pixel size of 0 has left above, so the default case is the four-byte one.
    switch (bpp) {
    case 1: CopyWalk<1>(dest, start, perRow, perPixel); break;
    case 2: CopyWalk<2>(dest, start, perRow, perPixel); break;
    case 3: CopyWalk<3>(dest, start, perRow, perPixel); break;
    default: CopyWalk<4>(dest, start, perRow, perPixel); break;
    }
}

// --- JPEG writing ---------------------------------------------------------------------------

// libjpeg ends a failed call through error_exit; ours jumps back instead of ending the process.
struct TJpegError {
    jpeg_error_mgr Manager; // first: libjpeg hands this address back
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

// The text is formatted before the jump, while the failed object still holds the details. The jump
// lands at the setjmp in CompressRgb, so this never returns to libjpeg, as error_exit requires.
void OnJpegError(j_common_ptr info)
{
    auto* error = reinterpret_cast<TJpegError*>(info->err);
    (*info->err->format_message)(info, error->Message);
    std::longjmp(error->Jump, 1);
}

void OnJpegMessage(j_common_ptr) {} // warnings are not written to stderr

// Collects the compressed bytes in memory.
struct TJpegSink {
    jpeg_destination_mgr Manager; // first: libjpeg hands this address back
    std::vector<uint8_t>* Out;
    // libjpeg writes into this block; AppendBlock moves it to the vector each time it is full and
    // once more at the end.
    JOCTET Block[16384];
};

// Moves the first count bytes of the block to the vector and offers the block to libjpeg as empty
// again. A failed allocation is caught here and reported as false, since an exception must not
// unwind through libjpeg's C frames.
bool AppendBlock(TJpegSink& sink, size_t count)
{
    try {
        sink.Out->insert(sink.Out->end(), sink.Block, sink.Block + count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    sink.Manager.next_output_byte = sink.Block;
    sink.Manager.free_in_buffer = sizeof sink.Block;
    return true;
}

// Does not return, as error_exit jumps away. It is called after AppendBlock has returned, so the
// jump never leaves from inside a C++ handler.
void FailOutOfMemory(j_compress_ptr info)
{
    info->err->msg_code = JERR_OUT_OF_MEMORY;
    (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
}

void StartJpegSink(j_compress_ptr info)
{
    auto* sink = reinterpret_cast<TJpegSink*>(info->dest);
    sink->Manager.next_output_byte = sink->Block;
    sink->Manager.free_in_buffer = sizeof sink->Block;
}

// libjpeg calls this when the block has run full and expects the whole block to be taken, without
// regard to free_in_buffer. TRUE lets compression go on; FALSE would suspend it.
boolean EmptyJpegSink(j_compress_ptr info)
{
    if (!AppendBlock(*reinterpret_cast<TJpegSink*>(info->dest), sizeof TJpegSink::Block)) FailOutOfMemory(info);
    return TRUE;
}

// Takes over the last, partly filled block: with 16,000 of its 16,384 bytes still free, 384 are
// appended.
void EndJpegSink(j_compress_ptr info)
{
    auto* sink = reinterpret_cast<TJpegSink*>(info->dest);
    if (!AppendBlock(*sink, sizeof sink->Block - sink->Manager.free_in_buffer)) FailOutOfMemory(info);
}

// Compresses top-down RGB rows as a baseline JPEG. Only plain data lives in this frame,
// so the jump back from an error skips no destructor.
bool CompressRgb(const QImage& rgb, int32_t quality, std::vector<uint8_t>& out, TJpegError& error)
{
    // Zeroed, so that jpeg_destroy_compress finds no memory manager to free if
    // jpeg_create_compress itself fails.
    jpeg_compress_struct info{};
    TJpegSink sink{};
    sink.Out = &out;
    sink.Manager.init_destination = StartJpegSink;
    sink.Manager.empty_output_buffer = EmptyJpegSink;
    sink.Manager.term_destination = EndJpegSink;
    // jpeg_std_error fills in the default handlers, so ours have to be set after it.
    info.err = jpeg_std_error(&error.Manager);
    error.Manager.error_exit = OnJpegError;
    error.Manager.output_message = OnJpegMessage;
    // The landing point must stand before the first libjpeg call that can fail. setjmp gives 0
    // when it is set and 1 when OnJpegError comes back to it.
    if (setjmp(error.Jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    info.dest = &sink.Manager;
    info.image_width = static_cast<JDIMENSION>(rgb.width());
    info.image_height = static_cast<JDIMENSION>(rgb.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults are chosen from in_color_space, so that is set first; the quality follows, as
    // the defaults would overwrite it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE); // baseline tables; no progressive scans are set up
    jpeg_start_compress(&info, TRUE);
    // libjpeg advances next_scanline itself. Rows are fetched one by one because QImage may pad
    // them: a row of 5 RGB pixels takes 16 bytes, not 15.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Pushes out what is still buffered, ending in EndJpegSink; the vector is complete only after
    // this call.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

bool Fail(QString* error, const QString& reason)
{
    if (error) *error = reason;
    return false;
}

} // namespace

// --- TBitmapEx pixel operations -------------------------------------------------------------

void TBitmapEx::UpdateScanLineInfo(bool force)
{
    // A null address means either not looked up yet or empty, so in both cases the bitmap is asked
    // again, even without force.
    if (firstScanLine != nullptr && !force) return;
    if (Empty()) {
        firstScanLine = nullptr;
        rowStride = 0;
        bytesPerPixel = 0;
        return;
    }
    firstScanLine = ScanLine(0);
    rowStride = BytesPerLine();
    bytesPerPixel = BytesPerPixelOf(PixelFormat());
}

void TBitmapEx::Rotate90From(TBitmapEx& source)
{
    TurnInto(*this, source, TTurn::Clockwise);
}

void TBitmapEx::Rotate180From(TBitmapEx& source)
{
    TurnInto(*this, source, TTurn::Half);
}

void TBitmapEx::Rotate270From(TBitmapEx& source)
{
    TurnInto(*this, source, TTurn::CounterClockwise);
}

// Positive angles turn clockwise, and -270 is the same turn as 90. Other angles, 0 and 360
// included, leave this bitmap untouched.
void TBitmapEx::RotateFrom(TBitmapEx& source, int32_t angle)
{
    switch (angle) {
    case 90:
    case -270: Rotate90From(source); break;
    case 180:
    case -180: Rotate180From(source); break;
    case 270:
    case -90: Rotate270From(source); break;
    default: break;
    }
}

// The rectangle's right and bottom edges belong to it: Left 10 and Right 19 give ten columns. A
// rectangle that is reversed or reaches outside the source, or a format not named below, leaves
// this bitmap as it was. The source must be another object, as this one is resized first.
void TBitmapEx::CropFrom(TBitmapEx& source, const TRect& rect)
{
    if (rect.Top < 0 || rect.Left < 0 || rect.Right >= source.Width() || rect.Bottom >= source.Height()) return;
    if (rect.Right < rect.Left || rect.Bottom < rect.Top) return;
    const TPixelFormat format = source.PixelFormat();
    if (format != pf8bit && format != pf24bit && format != pf32bit) return;
    SetPixelFormat(format);
    SetSize(rect.Right - rect.Left + 1, rect.Bottom - rect.Top + 1);
    UpdateScanLineInfo(true);
    source.UpdateScanLineInfo(false);
    const size_t rowBytes = static_cast<size_t>(Width()) * bytesPerPixel;
    // Rows are subtracted and columns added: with Top 2, a stride of 100, Left 5 and 3 bytes a
    // pixel, the first byte lies 200 - 15 = 185 below the source's top row.
    const uint8_t* from = source.firstScanLine - static_cast<ptrdiff_t>(rect.Top) * source.rowStride +
                          static_cast<ptrdiff_t>(rect.Left) * bytesPerPixel;
    for (int32_t y = 0; y < Height(); ++y)
        std::memcpy(firstScanLine - static_cast<ptrdiff_t>(y) * rowStride, from - static_cast<ptrdiff_t>(y) * source.rowStride,
                    rowBytes);
}

void TBitmapEx::FlipVertical()
{
    UpdateScanLineInfo(false);
    if (firstScanLine == nullptr) return;
    std::vector<uint8_t> row(static_cast<size_t>(rowStride));
    // Swaps mirrored rows through one spare row, stopping at half the height. With 5 rows, 0 and
    // 4, then 1 and 3 change places, and row 2 stays.
    for (int32_t y = 0; y < Height() / 2; ++y) {
        uint8_t* a = firstScanLine - static_cast<ptrdiff_t>(y) * rowStride;
        uint8_t* b = firstScanLine - static_cast<ptrdiff_t>(Height() - 1 - y) * rowStride;
        std::memcpy(row.data(), a, row.size());
        std::memcpy(a, b, row.size());
        std::memcpy(b, row.data(), row.size());
    }
}

// Fills the bitmap from rows stored top first, swapping the first and third byte of 24-bit and
// 32-bit pixels. Input that does not pass the check empties the bitmap.
void TBitmapEx::LoadFromRawBuffer(int32_t width, int32_t height, int32_t bits, const void* buffer, size_t size)
{
    const TPixelFormat format = bits == 32 ? pf32bit : bits == 24 ? pf24bit : bits == 8 ? pf8bit : pfDevice;
    const int32_t bpp = BytesPerPixelOf(format);
    // The sizes come from file headers: the buffer must really hold width x height pixels.
    uint64_t needed = 0;
    // The tests run in this order because the multiplications need non-negative sides. The 64-bit
    // product matters: 65,536 x 65,536 x 4 is 17,179,869,184, which would wrap to 0 in 32 bits and
    // pass for a tiny picture.
    const bool fits = bpp > 0 && width >= 0 && height >= 0 &&
                      !__builtin_mul_overflow(static_cast<uint64_t>(width), static_cast<uint64_t>(height), &needed) &&
                      !__builtin_mul_overflow(needed, static_cast<uint64_t>(bpp), &needed) && needed <= size &&
                      (needed == 0 || buffer != nullptr);
    if (!fits) {
        SetSize(0, 0);
        UpdateScanLineInfo(true);
        return;
    }
    SetPixelFormat(format);
    SetSize(width, height);
    UpdateScanLineInfo(true);
    // Leaving here for an empty picture also keeps a height of 0 out of the division below.
    if (firstScanLine == nullptr) return;
    // The row length comes from the buffer, so padded rows are read properly: 3,040 bytes for 10
    // rows give 304 a row, even where 100 pixels of 3 bytes need just 300.
    const size_t rowLength = size / static_cast<size_t>(height);
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = in + static_cast<size_t>(y) * rowLength;
        uint8_t* d = firstScanLine - static_cast<ptrdiff_t>(y) * rowStride;
        // Palette indexes need no swapping. Either side may pad its rows, so the shorter length
        // bounds the copy.
        if (bpp == 1) {
            std::memcpy(d, s, std::min(rowLength, static_cast<size_t>(rowStride)));
            continue;
        }
        for (int32_t x = 0; x < width; ++x, s += bpp, d += bpp) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            if (bpp == 4) d[3] = s[3];
        }
    }
}

void TBitmapEx::LoadFromBuffer(const void* buffer, size_t size)
{
    // fromRawData does not copy, so the buffer has to stay valid until the load has ended.
    QByteArray bytes = QByteArray::fromRawData(static_cast<const char*>(buffer), static_cast<qsizetype>(size));
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    LoadFromStream(stream);
    UpdateScanLineInfo(true);
}

// The base loader replaces the pixels without touching the scan-line cache, so the cache is
// refreshed by force.
void TBitmapEx::LoadFromFile(const QString& path)
{
    TBitmap::LoadFromFile(path);
    UpdateScanLineInfo(true);
}

// --- Free helpers ---------------------------------------------------------------------------

void StretchBitmap(TBitmap& dest, TBitmap& source, int32_t width, int32_t height, bool lockCanvases)
{
    // The size is set before drawing, since the target rectangle below is taken from it.
    dest.SetWidth(width);
    dest.SetHeight(height);
    {
        // Declared source first: the destination's lock is let go first.
        std::optional<TCanvasLock> sourceLock;
        std::optional<TCanvasLock> destLock;
        if (lockCanvases) {
            sourceLock.emplace(source.Canvas());
            destLock.emplace(dest.Canvas());
        }
        dest.Canvas().StretchDraw(QRect(0, 0, dest.Width(), dest.Height()), source);
    }
    dest.SetPixelFormat(source.PixelFormat());
    // The resize and the conversion moved the buffer: a cached scan line would point into freed memory.
    if (auto* ex = dynamic_cast<TBitmapEx*>(&dest)) ex->UpdateScanLineInfo(true);
}

// Edges are inclusive. An aspect of 2:1 in a box of 400 x 500 gives a height of 400 / 2 = 200 and
// a top of (500 - 200) / 2 = 150, so the result is {0, 150, 399, 349}.
TRect FitRectKeepAspect(int32_t aspectWidth, int32_t aspectHeight, int32_t boxWidth, int32_t boxHeight)
{
    if (aspectWidth == 0 || aspectHeight == 0 || boxWidth == 0 || boxHeight == 0) return {};
    // Both ratios are kept in single precision: that decides which boxes count as a match.
    const float r = static_cast<float>(static_cast<double>(aspectWidth) / aspectHeight);
    const float q = static_cast<float>(static_cast<double>(boxWidth) / boxHeight);
    // Example: 4:3 is 1.3333 and a box of 1340 x 1000 is 1.34; they differ by 0.0067, so the whole
    // box is returned.
    if (std::fabs(static_cast<double>(q) - r) < 0.01) return {0, 0, boxWidth - 1, boxHeight - 1};
    // Rounds down for negative values too: 3 gives 1 and -3 gives -2. The 64-bit argument keeps
    // the subtraction from overflowing.
    auto half = [](int64_t v) { return static_cast<int32_t>(v >= 0 ? v / 2 : (v - 1) / 2); };
    // A box wider than the aspect is filled in height and centred sideways; otherwise it is filled
    // in width and centred vertically.
    if (q > r) {
        const auto m = static_cast<int32_t>(std::trunc(static_cast<double>(r) * boxHeight));
        const int32_t left = half(static_cast<int64_t>(boxWidth) - m);
        return {left, 0, left + m - 1, boxHeight - 1};
    }
    const auto m = static_cast<int32_t>(std::trunc(boxWidth / static_cast<double>(r)));
    const int32_t top = half(static_cast<int64_t>(boxHeight) - m);
    return {0, top, boxWidth - 1, top + m - 1};
}

bool SaveBitmapAsJpeg(TBitmap& bitmap, const QString& path, int32_t quality, QString* error)
{
    QImage image;
    {
        // The canvas is held just for the conversion; compression and writing run after it has
        // been let go.
        TCanvasLock lock(bitmap.Canvas());
        image = bitmap.ToImage().convertToFormat(QImage::Format_RGB888);
    }
    return SaveImageAsJpeg(image, path, quality, error);
}

bool SaveImageAsJpeg(const QImage& image, const QString& path, int32_t quality, QString* error)
{
    // An image already in this format, as SaveBitmapAsJpeg passes, comes back without another
    // conversion.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull()) return Fail(error, QStringLiteral("Empty picture, nothing to save to %1").arg(path));

    // The vector and the error record live here and not in CompressRgb, so the jump back there
    // leaves them whole and they are released normally.
    std::vector<uint8_t> bytes;
    TJpegError jpegError{};
    if (!CompressRgb(rgb, quality, bytes, jpegError))
        return Fail(error, QStringLiteral("JPEG compression for %1 failed: %2")
                               .arg(path, QString::fromLocal8Bit(jpegError.Message)));

    // Written under a temporary name beside the target and renamed over it when complete.
    const auto write = [&bytes](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); };
    // The disk is first touched here, after compression has succeeded.
    const int32_t written = ReplaceFileAtomically(path, write, TReplaceFileOptions{0644, {}});
    if (written != syserr::kSuccess)
        return Fail(error, QStringLiteral("Cannot write %1: %2").arg(path, syserr::ErrorText(written)));
    return true;
}

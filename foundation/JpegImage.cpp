#include "foundation/JpegImage.h"

#include "foundation/BitmapEx.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// A progressive stream can hold any number of scans, each a pass over the whole picture;
// honest encoders write a dozen or two.
constexpr int kMaxScans = 100;

// libjpeg ends a failed call through error_exit; ours jumps back to the phase that called it.
// Everything the jump crosses is plain data, so it skips no destructor.
struct TDecoder {
    jpeg_decompress_struct Info;
    jpeg_error_mgr Manager;
    jpeg_progress_mgr Progress;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

TDecoder& DecoderOf(j_common_ptr info)
{
    return *static_cast<TDecoder*>(info->client_data);
}

void OnError(j_common_ptr info)
{
    TDecoder& decoder = DecoderOf(info);
    (*info->err->format_message)(info, decoder.Message);
    std::longjmp(decoder.Jump, 1);
}

void OnMessage(j_common_ptr) {} // warnings (a damaged scan, a missing end) are not failures

void OnProgress(j_common_ptr info)
{
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number <= kMaxScans) return;
    TDecoder& decoder = DecoderOf(info);
    std::snprintf(decoder.Message, sizeof decoder.Message, "More than %d scans", kMaxScans);
    std::longjmp(decoder.Jump, 1);
}

// The decoder with our error, message and progress handlers; libjpeg's state is made by the
// first phase (ReadHeader).
struct TDecoderScope {
    std::unique_ptr<TDecoder> Owned = std::make_unique<TDecoder>();
    TDecoder& D = *Owned;

    TDecoderScope()
    {
        D.Info.client_data = &D; // kept by jpeg_create_decompress
        D.Info.err = jpeg_std_error(&D.Manager);
        D.Manager.error_exit = OnError;
        D.Manager.output_message = OnMessage;
        D.Progress.progress_monitor = OnProgress;
    }
    ~TDecoderScope() { jpeg_destroy_decompress(&D.Info); }
    TDecoderScope(const TDecoderScope&) = delete;
    TDecoderScope& operator=(const TDecoderScope&) = delete;
};

struct TOutput {
    TJpegPerformance Performance = TJpegPerformance::BestQuality;
    int32_t Scale = 1;
    bool Bgr = false;
};

// The scans of a stream, counted by its markers up to its end or to limit + 1. Entropy-coded
// data stuffs each FF byte it holds, so a marker met there is a real one. Markers without a
// length (TEM, the restarts) and fill bytes are stepped over as libjpeg steps over them: read
// as a length, they would hide the scan that follows.
int CountScans(const uint8_t* data, size_t size, int limit)
{
    int scans = 0;
    size_t at = 2; // past SOI
    while (at + 1 < size) {
        if (data[at] != 0xFF) {
            const void* next = std::memchr(data + at, 0xFF, size - at);
            if (!next) break;
            at = size_t(static_cast<const uint8_t*>(next) - data);
            continue;
        }
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // stuffed byte, TEM, restart
            at += 2;
            continue;
        }
        if (marker == 0xD9) break;
        if (marker == 0xDA && ++scans > limit) break;
        if (at + 3 >= size) break;
        at += 2 + (size_t(data[at + 2]) << 8 | data[at + 3]);
    }
    return scans;
}

// Reads the header and settles the output format; nothing of the picture is allocated yet.
bool ReadHeader(TDecoder& d, const uint8_t* data, size_t size, const TOutput& output)
{
    if (setjmp(d.Jump)) return false;
    jpeg_create_decompress(&d.Info);
    d.Info.progress = &d.Progress;
    jpeg_mem_src(&d.Info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d.Info, TRUE);
    switch (d.Info.jpeg_color_space) {
    case JCS_GRAYSCALE: d.Info.out_color_space = output.Bgr ? JCS_EXT_BGR : JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: d.Info.out_color_space = JCS_CMYK; break;
    default: d.Info.out_color_space = output.Bgr ? JCS_EXT_BGR : JCS_RGB; break;
    }
    const TJpegPerformance performance = output.Performance;
    const int32_t scale = output.Scale;
    if (performance == TJpegPerformance::BestSpeed) {
        d.Info.dct_method = JDCT_IFAST;
        d.Info.do_fancy_upsampling = FALSE;
    }
    if (scale == 2 || scale == 4 || scale == 8) {
        d.Info.scale_num = 1;
        d.Info.scale_denom = static_cast<unsigned>(scale);
    }
    jpeg_calc_output_dimensions(&d.Info);
    return true;
}

// Ink to light: Adobe writes CMYK inverted, so there the stored bytes are the light already.
void CmykToRgb(const uint8_t* cmyk, uint8_t* rgb, JDIMENSION width, bool inverted, bool bgr)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned light = inverted ? cmyk[c] : 255u - cmyk[c];
            rgb[bgr ? 2 - c : c] = static_cast<uint8_t>(light * k / 255u);
        }
    }
}

// rowAt(y) says where row y (top first) goes.
bool DecodeRows(TDecoder& d, const TJPEGImage::TRowTarget& rowAt, uint8_t* cmykRow, bool bgr)
{
    if (setjmp(d.Jump)) return false;
    const JDIMENSION width = d.Info.output_width;
    const JDIMENSION height = d.Info.output_height;
    jpeg_start_decompress(&d.Info);
    if (d.Info.output_width != width || d.Info.output_height != height) {
        std::snprintf(d.Message, sizeof d.Message, "Output size changed while decoding");
        return false;
    }
    while (d.Info.output_scanline < height) {
        uint8_t* row = rowAt(static_cast<int32_t>(d.Info.output_scanline));
        if (row == nullptr) {
            std::snprintf(d.Message, sizeof d.Message, "Decoding stopped");
            return false;
        }
        JSAMPROW target = cmykRow != nullptr ? cmykRow : row;
        if (jpeg_read_scanlines(&d.Info, &target, 1) != 1) {
            std::snprintf(d.Message, sizeof d.Message, "Scan line not delivered");
            return false;
        }
        if (cmykRow != nullptr) CmykToRgb(cmykRow, row, width, d.Info.saw_Adobe_marker, bgr);
    }
    jpeg_finish_decompress(&d.Info);
    return true;
}

// Reads the header and holds the stream to the limits: empty, or why it is refused.
QString Start(TDecoder& d, const uint8_t* data, size_t size, const TOutput& output, uint64_t maxPixels)
{
    if (data == nullptr || size == 0) return QStringLiteral("Empty JPEG stream");
    if (!ReadHeader(d, data, size, output)) return QString::fromLocal8Bit(d.Message);
    const uint64_t width = d.Info.output_width;
    const uint64_t height = d.Info.output_height;
    if (width * height > maxPixels) // each at most 65,500: no overflow
        return QStringLiteral("JPEG picture of %1 x %2 pixels exceeds the limit").arg(width).arg(height);
    const bool grey = d.Info.out_color_space == JCS_GRAYSCALE;
    const bool cmyk = d.Info.out_color_space == JCS_CMYK;
    if (d.Info.output_components != (grey ? 1 : cmyk ? 4 : 3)) return QStringLiteral("Unexpected JPEG component count");
    // Refused before a pixel is allocated: each scan is one more pass over the whole picture.
    if (d.Info.progressive_mode && CountScans(data, size, kMaxScans) > kMaxScans)
        return QStringLiteral("More than %1 scans").arg(kMaxScans);
    return QString();
}

// Decodes the stream into the rows target gives once the header is read (none: out of memory):
// empty, or why the stream was refused.
QString DecodeStream(const uint8_t* data, size_t size, const TOutput& output, uint64_t maxPixels,
                     const std::function<TJPEGImage::TRowTarget(const jpeg_decompress_struct&)>& target)
{
    TDecoderScope scope;
    TDecoder& d = scope.D;
    if (const QString refused = Start(d, data, size, output, maxPixels); !refused.isEmpty()) return refused;
    const TJPEGImage::TRowTarget rowAt = target(d.Info);
    if (!rowAt) return QStringLiteral("Out of memory for a JPEG picture");
    std::vector<uint8_t> cmykRow;
    if (d.Info.out_color_space == JCS_CMYK) cmykRow.resize(size_t(d.Info.output_width) * 4);
    if (!DecodeRows(d, rowAt, cmykRow.empty() ? nullptr : cmykRow.data(), output.Bgr))
        return QString::fromLocal8Bit(d.Message);
    return QString();
}

} // namespace

bool TJPEGImage::CodingNotDecoded(const uint8_t* data, size_t size)
{
    TDecoderScope scope;
    if (data == nullptr || size == 0 || ReadHeader(scope.D, data, size, TOutput{})) return false;
    const int code = scope.D.Manager.msg_code;
    return code == JERR_BAD_PRECISION || code == JERR_SOF_UNSUPPORTED;
}

bool TJPEGImage::ReadSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height)
{
    TDecoderScope scope;
    if (data == nullptr || size == 0 || !ReadHeader(scope.D, data, size, TOutput{})) return false;
    width = static_cast<int32_t>(scope.D.Info.image_width);
    height = static_cast<int32_t>(scope.D.Info.image_height);
    return true;
}

int32_t TJPEGImage::LoadFromBuffer(const uint8_t* data, size_t size)
{
    QImage image;
    const auto target = [this, &image](const jpeg_decompress_struct& info) -> TRowTarget {
        const bool grey = info.out_color_space == JCS_GRAYSCALE;
        image = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                       grey ? QImage::Format_Grayscale8 : BgrColour ? QImage::Format_BGR888 : QImage::Format_RGB888);
        if (image.isNull()) return {};
        uint8_t* const first = image.bits();
        const qsizetype stride = image.bytesPerLine();
        return [first, stride](int32_t y) { return first + stride * qsizetype(y); };
    };
    const TOutput output{Performance, ScaleDenominator, BgrColour};
    const QString refused = DecodeStream(data, size, output, mMaxPixels, target);
    if (!refused.isEmpty()) {
        mError = refused;
        return 2;
    }
    mImage = std::move(image);
    mError.clear();
    return 0;
}

int32_t TJPEGImage::DecodeBgrRows(const uint8_t* data, size_t size, const TRowTarget& rowAt)
{
    const auto target = [&rowAt](const jpeg_decompress_struct&) { return rowAt; };
    const QString refused = DecodeStream(data, size, TOutput{Performance, ScaleDenominator, true}, mMaxPixels, target);
    if (!refused.isEmpty()) {
        mError = refused;
        return 2;
    }
    mError.clear();
    return 0;
}

void TJPEGImage::AssignTo(TBitmapEx& bitmap) const
{
    bitmap.AssignImage(mImage);
    bitmap.UpdateScanLineInfo(true);
}

// The codec object's common parts and its picture path: open a file, take its first video
// stream, decode the first picture and convert it.
#include "audiovideo/AVcodecCall.h"

#include "foundation/BitmapEx.h"
#include "foundation/ImageResample.h"
#include "foundation/Logs.h"
#include "image/ImageSizeGuards.h"
#include "image/PictureFit.h"
#include "metadata/MediaInfo.h"
#include "settings/Settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

using namespace avcall;

void avcall::Log(const char* function, const char* message, int32_t level, const QString& detail)
{
    // The line number logged is the one in this helper, the same for each caller, so the function
    // name passed in is what tells the callers apart.
    LogWrite(kSourceUnit, __LINE__, function, QString::fromLatin1(message), level, detail, -1);
}

// FFmpeg counts a cover attached to an audio file as a video stream too, so such a cover can be
// the stream returned. Callers must test for -1 before they index the streams with the result.
int32_t avcall::FirstVideoStream(const AVFormatContext* format)
{
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return int32_t(i);
    return -1;
}

namespace {

// The value is put together byte by byte, low byte first, so p needs no alignment and the host's
// byte order doesn't matter: 36 04 00 00 in hex gives 0x436, which is 1078.
uint32_t ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

// Builds a whole BMP file in memory from rows stored top line first. Only BGR24 and GRAY8 are
// accepted; any other format, an empty size or a file above INT32_MAX returns false before image
// is touched. lineSize may be larger than a row's pixels, since only rowBytes of each row are
// copied.
bool WriteBmpImage(const uint8_t* pixels, int32_t lineSize, AVPixelFormat format, int32_t width, int32_t height,
                   std::vector<uint8_t>& image)
{
    const int32_t bits = format == AV_PIX_FMT_BGR24 ? 24 : format == AV_PIX_FMT_GRAY8 ? 8 : 0;
    if (bits == 0 || width <= 0 || height <= 0) return false;
    // A BMP row is padded to a multiple of 4 bytes: 5 pixels of 24 bits are 15 bytes, stored in
    // 16. With 3 rows the file takes 54 + 48 = 102 bytes. Grey pixels start at 1078, behind a
    // palette of 1024 bytes. The 64-bit arithmetic lets the limit below be tested before anything
    // is narrowed.
    const int64_t rowBytes = int64_t(width) * bits / 8;
    const int64_t stride = (rowBytes + 3) & ~int64_t(3);
    const int64_t offset = 54 + (bits == 8 ? 256 * 4 : 0);
    const int64_t size = offset + stride * height;
    if (size > INT32_MAX) return false;
    // Filling with zeros also sets the padding at the end of each row, which the row copy below
    // never writes.
    image.assign(size_t(size), 0);
    uint8_t* out = image.data();
    // Writes the low byte first and moves out forward, so the order and widths of the calls below
    // are the header's layout. Dropping or resizing one shifts every field after it.
    const auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) *out++ = uint8_t(value >> (8 * i));
    };
    put('B', 1);
    put('M', 1);
    put(uint32_t(size), 4);
    put(0, 4); // reserved
    put(uint32_t(offset), 4);
    put(40, 4); // the information header's size
    put(uint32_t(width), 4);
    put(uint32_t(height), 4); // positive: bottom line first
    put(1, 2);                // planes
    put(uint32_t(bits), 2);
    put(0, 4); // uncompressed
    put(uint32_t(stride * height), 4);
    for (int i = 0; i < 4; ++i) put(0, 4); // resolution and colour counts: none
    // The multiplication repeats the grey level in blue, green and red and leaves the fourth byte
    // 0: level 128 becomes 0x00808080. Each pixel value therefore stands for its own level.
    if (bits == 8)
        for (uint32_t grey = 0; grey < 256; ++grey) put(grey * 0x010101u, 4);
    // The positive height in the header promises the bottom line first, so source row 0 goes to
    // the last stride of the file and the final row directly behind the header.
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(image.data() + offset + (height - 1 - row) * stride, pixels + int64_t(row) * lineSize, size_t(rowBytes));
    return true;
}

// Gives 0 when the depth can't be told: a number outside FFmpeg's range, a hardware format or
// libraries that aren't loaded. Motion JPEG counts as 24 whatever its pixel format, where a 4:2:0
// format would otherwise give 12. The unsigned comparison also turns away AV_PIX_FMT_NONE, which
// is -1.
int32_t BitsPerPixelOfPixFmt(int32_t codecId, int32_t pixelFormat)
{
    if (codecId == AV_CODEC_ID_MJPEG) return 24;
    if (uint32_t(pixelFormat) >= uint32_t(AV_PIX_FMT_NB) || !AvLoaded()) return 0;
    const AVPixFmtDescriptor* descriptor = Av.av_pix_fmt_desc_get(AVPixelFormat(pixelFormat));
    if (!descriptor || (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL)) return 0;
    return Av.av_get_bits_per_pixel(descriptor);
}

// Both pointers may be null: without an abort flag the loops here can't be stopped from outside,
// and without an image buffer a conversion that has to fill it fails.
TAVcodec::TAVcodec(bool useDecoderLock, const std::atomic<uint8_t>* abortFlag, TImageBuffer* imageBuffer)
    : mUseDecoderLock(useDecoderLock), mAbortFlag(abortFlag), mImageBuffer(imageBuffer)
{
    if (!AvLoaded()) SV_RAISE(QStringLiteral("AVcodec: Error with Dlls!"), llError, QString(), -1);
}

TAVcodec::~TAVcodec() = default;

// Call this after the stream's parameters are in the context and before the first packet is sent.
// It returns FFmpeg's own code, negative on failure.
int32_t TAVcodec::OpenDecoder(AVCodecContext* context, const AVCodec* codec)
{
    // A picture larger than the settings allow is refused by the decoder before it is allocated.
    context->max_pixels = std::max<int64_t>(settings::ImageResolutionMax.load(std::memory_order_relaxed), 0);
    if (!mUseDecoderLock) return Av.avcodec_open2(context, codec, nullptr);
    // The lock is held for the open call alone, so decoding never waits on it.
    std::lock_guard lock(DecoderOpenLock);
    return Av.avcodec_open2(context, codec, nullptr);
}

// Returns 0 on success, 4 when the thumbnail couldn't be made and 3 for any other failure.
// properties and picture may be null.
int32_t TAVcodec::ProcessImage(const QString& path, const QString& logText, bool makeThumbnail, uint8_t hashFlags,
                               TMediaInfo* properties, TDecodedPicture* picture)
{
    static const char kFunction[] = "ProcessImage";
    TCall call;
    // State left by an earlier call is reset before the first exit, so a failed call can't leave
    // the previous file's stream index or rotation behind.
    mStreamIndex = -1;
    mRotation = 0;
    mAnalysisPath = path;
    mLogText = logText;
    const auto fail = [&](const char* message, int32_t level = llError, const QString& detail = {}) {
        Log(kFunction, message, level, detail.isNull() ? mLogText : detail);
        return 3;
    };
    if (!AvLoaded()) return fail("AVcodec: Dll error!", llError, QStringLiteral("Filename: ") + mLogText);

    const int32_t opened = call.Input.Open(path, TAvInputKind::Picture, mAbortFlag);
    if (opened == 1) return fail("AVcodec: Couldn't open file! UTF8 buffer too small.");
    if (opened != 0) return fail("AVcodec: avformat_open_input failed: Couldn't open file!");
    if (call.Input.FindStreamInfo(TAvInput::TProbe::All) < 0)
        return fail("AVcodec: avformat_find_stream_info failed: Couldn't find stream information!");

    mStreamIndex = FirstVideoStream(call.Input.Format);
    if (mStreamIndex < 0) return fail("AVcodec: No video stream found!");
    const AVCodecParameters* parameters = call.Input.Format->streams[mStreamIndex]->codecpar;
    const AVCodec* codec = Av.avcodec_find_decoder(parameters->codec_id);
    if (!codec) return fail("AVcodec: Codec not found!");
    call.Decoder = Av.avcodec_alloc_context3(codec);
    if (!call.Decoder || Av.avcodec_parameters_to_context(call.Decoder, parameters) < 0) return fail("AVcodec: failed!");

    const int32_t width = call.Decoder->width;
    const int32_t height = call.Decoder->height;
    if (width == 0 || height == 0)
        return fail("AVcodec: With or Height seems =0!", llError,
                    mLogText + QStringLiteral("\r\nWidth=%1 Height=%2").arg(width).arg(height));
    if (call.Decoder->pix_fmt == AV_PIX_FMT_NONE) return fail("AVcodec: Pixel format NONE!");
    // Filled in before the size check, so a picture refused for its dimensions still reports them.
    if (properties) {
        properties->Width = uint32_t(width);
        properties->Height = uint32_t(height);
        properties->BitDepth = uint32_t(BitsPerPixelOfPixFmt(call.Decoder->codec_id, call.Decoder->pix_fmt));
        properties->Rotation = 1;
    }
    if (IsImageTooSmall(width, height) || IsImageTooLarge(width, height))
        return fail("AVcodec: Bad image dimension!", llInfoData, mLogText + QStringLiteral(" %1x%2").arg(width).arg(height));
    // A caller that wants only the properties is done here, before a decoder is opened or a packet
    // read.
    if (!makeThumbnail && hashFlags == 0 && !picture) return 0;

    if (OpenDecoder(call.Decoder, codec) < 0) return fail("AVcodec: failed!");
    const int32_t r = ProcessImageNext1(call, makeThumbnail, hashFlags, properties, picture);
    // A read the disk failed may end the picture's data early: what was decoded is not the file's.
    if (r == 0 && call.Input.SystemFault()) return fail("AVcodec: failed! A read of the file failed.");
    if (r == 0) return 0;
    // Called for its log entry only; its 3 is dropped because the next line separates a thumbnail
    // failure (-4) from the rest.
    fail("AVcodec: failed!");
    return r == -4 ? 4 : 3;
}

// Needs an opened decoder and a stream found by ProcessImage. Returns 0, -1 for a failed decode or
// conversion, or -4 for a failed thumbnail. Scaler and frame are stored in call, which releases
// them on every exit.
int32_t TAVcodec::ProcessImageNext1(TCall& call, bool makeThumbnail, uint8_t hashFlags, TMediaInfo* properties,
                                    TDecodedPicture* picture)
{
    static const char kFunction[] = "ProcessImageNext1";
    // Colour for the signature too: its grey levels come from the colours as every other
    // route's do, so a copy of the picture in another format gets the same signature.
    const AVPixelFormat target = AV_PIX_FMT_BGR24;
    // One purpose wins: a requested picture switches off thumbnail and hashing, and a thumbnail
    // switches off hashing. With makeThumbnail set, hashFlags 0x01 still gives 0x02, and the image
    // buffer stays as it was.
    const uint8_t flags = picture ? 0 : makeThumbnail ? 0x02 : hashFlags;
    const int32_t width = call.Decoder->width;
    const int32_t height = call.Decoder->height;
    const AVPixelFormat source = call.Decoder->pix_fmt;

    // Built from the stream's declared geometry. AVframe2BMP passes it to sws_getCachedContext,
    // which keeps it if the decoded frame matches and otherwise frees it and returns another.
    call.Scaler = Av.sws_getContext(width, height, source, width, height, target, SWS_FAST_BILINEAR, nullptr, nullptr,
                                    nullptr);
    if (!call.Scaler) {
        Log(kFunction, "AVcodec failed!", llError, mLogText + QStringLiteral(" Return=0"));
        return -1;
    }
    call.Frame = Av.av_frame_alloc();
    TPacketPtr packet(Av.av_packet_alloc());
    if (!call.Frame || !packet) return -1;
    const int read = Av.av_read_frame(call.Input.Format, packet.get());
    if (read < 0) {
        Log(kFunction, "AVcodec failed!", llError, mLogText + QStringLiteral(" Return=%1").arg(read));
        return -1;
    }
    // Drained after the one packet, so a decoder that holds its picture back still gives it.
    if (Av.avcodec_send_packet(call.Decoder, packet.get()) < 0) return -1;
    // The result can be ignored: whether a picture came out is decided by the receive call below.
    Av.avcodec_send_packet(call.Decoder, nullptr);
    if (Av.avcodec_receive_frame(call.Decoder, call.Frame) < 0) return -1;

    const uint8_t result = AVframe2BMP(call, 1, target, properties, flags, 0, picture);
    // Tested first, so when both failure bits are set the thumbnail failure is the one reported.
    if (result & kThumbnailFailed) return -4;
    // A picture that never reached the image buffer must not count as hashed.
    return result & kConvertFailed ? -1 : 0;
}

// Converts call.Frame and hands it on by mode: 1 is a still picture for thumbnail or hashing, 2
// goes to VideoFrameDone, and any other mode ends after the conversion. For modes other than 2 the
// result is a set of failure bits, 0 for success. mScaled, mGrey and mBmp are reused between
// calls, so their contents last only until the next conversion.
uint8_t TAVcodec::AVframe2BMP(TCall& call, int32_t mode, AVPixelFormat pixelFormat, TMediaInfo* properties,
                              uint8_t flags, int32_t window, TDecodedPicture* picture)
{
    static const char kFunction[] = "AVframe2BMP";
    const auto fail = [&] {
        Log(kFunction, "AVcodec failed!", llError, mLogText);
        return kConvertFailed;
    };
    // The frame's own geometry, which may differ from the stream's and from the last frame's.
    const int32_t width = call.Frame->width;
    const int32_t height = call.Frame->height;
    if (width <= 0 || height <= 0 || IsImageTooLarge(width, height)) {
        Log(kFunction, "AVcodec: Bad image dimension!", llInfoData, mLogText + QStringLiteral(" %1x%2").arg(width).arg(height));
        return kConvertFailed;
    }
    // A picture for a smaller box is reduced as it is converted, averaging what it drops.
    const QSize out = picture ? FitPictureInto({width, height}, picture->FitInto) : QSize(width, height);
    const int scaling = out == QSize(width, height) ? SWS_FAST_BILINEAR : SWS_AREA;
    // A picture with alpha hashed for its signature keeps its alpha, to be flattened as every
    // other route flattens it.
    const AVPixFmtDescriptor* frameFormat = Av.av_pix_fmt_desc_get(AVPixelFormat(call.Frame->format));
    // The flags must be exactly 0x01: this branch returns without making a BMP, which a thumbnail
    // needs, and WriteBmpImage doesn't accept BGRA.
    const bool flatten = mode == 1 && !picture && flags == 0x01 && frameFormat &&
                         (frameFormat->flags & AV_PIX_FMT_FLAG_ALPHA);
    if (flatten) pixelFormat = AV_PIX_FMT_BGRA;
    // The same scaler while the geometry stays; a new one when it changes.
    call.Scaler = Av.sws_getCachedContext(call.Scaler, width, height, AVPixelFormat(call.Frame->format), out.width(),
                                          out.height(), pixelFormat, scaling, nullptr, nullptr, nullptr);
    if (!call.Scaler) return fail();

    // Alignment 1 packs the rows without gaps, so 5 BGR24 pixels take 15 bytes here. The BMP's row
    // padding is added later by WriteBmpImage.
    const int size = Av.av_image_get_buffer_size(pixelFormat, out.width(), out.height(), 1);
    if (size < 0) return fail();
    // Slack past the last row for a scaler that writes whole vectors.
    mScaled.resize(size_t(size) + 64);
    // The plane pointers lead into mScaled, so it must not be resized again before the last use of
    // planes.
    uint8_t* planes[4] = {};
    int lines[4] = {};
    if (Av.av_image_fill_arrays(planes, lines, mScaled.data(), pixelFormat, out.width(), out.height(), 1) < 0)
        return fail();
    Av.sws_scale(call.Scaler, call.Frame->data, call.Frame->linesize, 0, call.Frame->height, planes, lines);
    if (flatten) {
        // Bottom row first, as the other routes hand their rows.
        const int32_t h = out.height();
        // Starting at the last row with a negative stride walks the picture upwards. With 3 rows
        // of 40 bytes, bottom is at 80 and the rows follow at 80, 40 and 0. A single row has no
        // neighbour, so its stride is 0.
        uint8_t* bottom = planes[0] + int64_t(h - 1) * lines[0];
        const int32_t stride = h < 2 ? 0 : -lines[0];
        const int32_t bits = FlattenAlphaBgra(bottom, stride, out.width(), h, mGrey);
        // A result of 8 bits lies in mGrey, packed and already bottom row first, hence the
        // positive step of one width. Otherwise the flattened pixels are read from mScaled with
        // the same negative stride.
        const uint8_t* first = bits == 8 ? mGrey.data() : bottom;
        const int32_t step = bits == 8 ? (h < 2 ? 0 : out.width()) : stride;
        // SetPixels answers nonzero on failure, so the resampling below runs only on a buffer that
        // was filled.
        if (!mImageBuffer || mImageBuffer->SetPixels(first, step, bits, out.width(), h, 0, properties)) return fail();
        ResampleToGrid(*mImageBuffer, 0);
        return 0;
    }
    if (!WriteBmpImage(planes[0], lines[0], pixelFormat, out.width(), out.height(), mBmp)) return fail();
    const uint8_t* bmp = mBmp.data();
    const int32_t bmpSize = int32_t(mBmp.size());

    // The caller gets its own copy, headers included, because mBmp is overwritten by the next
    // conversion.
    if (picture) {
        picture->Width = out.width();
        picture->Height = out.height();
        picture->Image = std::make_unique<uint8_t[]>(size_t(bmpSize));
        std::memcpy(picture->Image.get(), bmp, size_t(bmpSize));
        picture->Size = bmpSize;
        picture->BytesPerPixel = BitsPerPixelOfPixFmt(call.Decoder->codec_id, call.Decoder->pix_fmt) / 8;
    }
    if (mode == 2) return VideoFrameDone(call, bmp, bmpSize, flags, window);
    if (mode != 1) return 0;

    uint8_t result = 0;
    // A failed thumbnail only sets its bit; hashing still goes ahead if its flag is set too.
    if ((flags & 0x02) && CreateVideoThumbnail(bmp, bmpSize, false)) result |= kThumbnailFailed;
    if (flags & 0x01) {
        if (bmpSize < 54) return result | fail();
        // The fields are read back from the positions where WriteBmpImage put them. For the
        // picture of 5 by 3 pixels, offset is 54, dataSize is 48 and stride is 48 / 3 = 16.
        const uint32_t offset = ReadU32(bmp + 10);
        const int32_t bmpWidth = int32_t(ReadU32(bmp + 18));
        const int32_t bmpHeight = int32_t(ReadU32(bmp + 22));
        const int32_t bits = bmp[28] | bmp[29] << 8;
        const uint32_t dataSize = ReadU32(bmp + 34);
        const uint32_t stride = bmpHeight > 0 ? dataSize / uint32_t(bmpHeight) : 0;
        // The rows must lie within the image.
        if (bmpHeight <= 0 || offset > uint32_t(bmpSize) || uint64_t(stride) * uint64_t(bmpHeight) > uint64_t(bmpSize) - offset ||
            !mImageBuffer ||
            mImageBuffer->SetPixels(bmp + offset, int32_t(stride), bits, bmpWidth, bmpHeight, 0, properties))
            return result | fail();
        ResampleToGrid(*mImageBuffer, 0);
    }
    return result;
}

// Returns true on failure, the reverse of WriteBmpImage. Exceptions derived from any type end
// here, so callers see them only as that result.
bool TAVcodec::CreateVideoThumbnail(const uint8_t* image, int32_t size, bool flat)
{
    static const char kFunction[] = "CreateVideoThumbnail";
    if (!ThumbnailSaver) return true; // nowhere to keep it
    try {
        TBitmapEx bitmap;
        bitmap.LoadFromBuffer(image, size_t(size));
        ThumbnailSaver(bitmap, mRotation, ThumbnailBox.width(), ThumbnailBox.height());
        // Set only after the saver has returned, so a failed attempt leaves the earlier state in
        // place.
        mThumbnailState = flat ? -1 : 1;
        return false;
    } catch (const std::exception& e) {
        LogWrite(kSourceUnit, __LINE__, kFunction, QString::fromLocal8Bit(e.what()), llError, mLogText, -1);
    } catch (...) {
        Log(kFunction, "Exception...", llError, mLogText);
    }
    return true;
}

// The duration counts ticks of the stream's time base, so it means little without timeBase: 900000
// ticks of 1/90000 are 10 seconds. AV_NOPTS_VALUE means unknown. timeBase may be null, and it
// isn't written if a step before the decoder and frame are ready fails.
int64_t TAVcodec::ReadStreamDuration(const QString& path, AVRational* timeBase)
{
    TCall call;
    mStreamIndex = -1;
    if (!AvLoaded() || call.Input.Open(path, TAvInputKind::Media, mAbortFlag) != 0 ||
        call.Input.FindStreamInfo(TAvInput::TProbe::All) < 0)
        return AV_NOPTS_VALUE;
    mStreamIndex = FirstVideoStream(call.Input.Format);
    if (mStreamIndex < 0) return AV_NOPTS_VALUE;
    const AVStream* stream = call.Input.Format->streams[mStreamIndex];
    const AVCodec* codec = Av.avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return AV_NOPTS_VALUE;
    // Decoder and frame are needed only by the last resort in GetStreamDurationTB, which decodes
    // the end of the file, but they are prepared for every call.
    call.Decoder = Av.avcodec_alloc_context3(codec);
    if (!call.Decoder || Av.avcodec_parameters_to_context(call.Decoder, stream->codecpar) < 0 ||
        OpenDecoder(call.Decoder, codec) < 0)
        return AV_NOPTS_VALUE;
    call.Frame = Av.av_frame_alloc();
    if (!call.Frame) return AV_NOPTS_VALUE;
    mTimeBase = stream->time_base;
    // An average rate with numerator 0 is unknown, and FFmpeg's base rate takes its place.
    mFrameRate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (timeBase) *timeBase = mTimeBase;
    return GetStreamDurationTB(call);
}

// Tries four sources in turn: the stream's duration, its frame count and rate, the container's
// duration, and time stamps at the end of the file. The stream index, time base and frame rate
// must be set beforehand. The last source moves the read position to the end, so reading the file
// again needs a seek.
int64_t TAVcodec::GetStreamDurationTB(TCall& call)
{
    static const char kFunction[] = "GetStreamDurationTB";
    const AVStream* stream = call.Input.Format->streams[mStreamIndex];
    if (stream->duration != AV_NOPTS_VALUE) return stream->duration;
    const double tbNum = mTimeBase.num, tbDen = mTimeBase.den;
    const double frNum = mFrameRate.num, frDen = mFrameRate.den;
    // A rate or time base of 0 cannot convert: the next source is asked.
    if (stream->nb_frames != 0 && tbNum * frNum != 0) {
        const int32_t count = int32_t(uint32_t(uint64_t(stream->nb_frames)));
        // Frames divided by the rate give seconds, and dividing by the time base gives ticks: 250
        // frames at 25/1 with a time base of 1/90000 are 250 * 90000 / 25 = 900000.
        return std::llround(count * frDen * tbDen / (tbNum * frNum));
    }
    // FFmpeg's unknown container duration counts as none.
    const int64_t container = call.Input.Format->duration == AV_NOPTS_VALUE ? 0 : call.Input.Format->duration;
    if (container != 0 && tbNum != 0) {
        // The container counts microseconds, and fractions of a millisecond are dropped here:
        // 10000000 becomes 10000 ms, then 10000 * 90000 / 1000 = 900000 ticks.
        const uint32_t ms = uint32_t(uint64_t(container / 1000));
        return std::llround(ms * tbDen / (tbNum * 1000));
    }

    // The last frame's time stamp, its own duration not added.
    if (Av.av_seek_frame(call.Input.Format, mStreamIndex, INT64_MAX, AVSEEK_FLAG_BACKWARD) < 0) return AV_NOPTS_VALUE;
    // A decoder must be flushed after a seek, or it would carry on from the state it had before
    // the jump.
    Av.avcodec_flush_buffers(call.Decoder);
    TPacketPtr packet(Av.av_packet_alloc());
    if (!packet) return AV_NOPTS_VALUE;
    int64_t result = AV_NOPTS_VALUE;
    bool first = true;
    // Empties the decoder and keeps the time stamp of the last frame that has one; a frame without
    // it leaves the earlier value standing.
    const auto takeFrames = [&] {
        while (Av.avcodec_receive_frame(call.Decoder, call.Frame) >= 0) {
            if (call.Frame->pkt_dts != AV_NOPTS_VALUE) result = call.Frame->pkt_dts;
            Av.av_frame_unref(call.Frame);
        }
    };
    while (Av.av_read_frame(call.Input.Format, packet.get()) >= 0) {
        // The first packet's time stamp serves as the answer until a decoded frame supplies one.
        if (first) result = packet->pts;
        first = false;
        if (packet->stream_index == mStreamIndex) {
            // A refused packet is logged and passed over, since later packets may still decode and
            // give a later time.
            if (Av.avcodec_send_packet(call.Decoder, packet.get()) < 0)
                Log(kFunction, "AVcodec failed!", llError, mLogText);
            else
                takeFrames();
        }
        Av.av_packet_unref(packet.get());
        // A stop returns the latest value found so far, without draining the decoder.
        if (mAbortFlag && *mAbortFlag) return result;
    }
    // A decoder that holds frames back gives the last ones when drained.
    if (Av.avcodec_send_packet(call.Decoder, nullptr) >= 0) takeFrames();
    return result;
}

// The codec object's audio path: describe the first audio stream of a file and, on the full
// path, decode it into the audio signature.
#include "audiovideo/AVcodecAudio.h"

#include "audiovideo/AVcodecCall.h"
#include "audiovideo/AudioHash.h"
#include "foundation/Logs.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

using avcall::kSourceUnit;
// Full-scale float samples land here, leaving headroom below 32767.
constexpr double kFloatScale = 28672.0;

// Released in the closing order whatever way the call leaves.
struct TAudioCall {
    TAvInput Input; // closed last, after the destructor's body
    AVCodecContext* Decoder = nullptr;
    AVPacket* Packet = nullptr;
    AVFrame* Frame = nullptr;

    ~TAudioCall()
    {
        if (Frame) Av.av_frame_free(&Frame);
        if (Packet) Av.av_packet_free(&Packet);
        if (Decoder) Av.avcodec_free_context(&Decoder);
    }
};

template <typename T>
T SampleAt(const uint8_t* plane, size_t index)
{
    T value;
    std::memcpy(&value, plane + index * sizeof(T), sizeof(T));
    return value;
}

// One 16-bit value from the first channel (a) and, when mixing, the second (b).
template <typename T>
int16_t ConvertOne(T a, const T* b)
{
    if constexpr (std::is_same_v<T, uint8_t>)
        return b ? int16_t((int32_t(a) + int32_t(*b) - 256) * 128) : int16_t((int32_t(a) - 128) * 256);
    else if constexpr (std::is_same_v<T, int16_t>)
        return b ? int16_t((int32_t(a) + int32_t(*b)) >> 1) : a;
    else if constexpr (std::is_same_v<T, int32_t>)
        return b ? int16_t(((a >> 1) + (*b >> 1)) >> 16) : int16_t(a >> 16);
    else
        return FloatToSample(b ? 0.5 * double(a) + 0.5 * double(*b) : double(a));
}

template <typename T>
bool ConvertTyped(const TAudioSink& sink, const TAudioFrameFormat& format, const uint8_t* plane0,
                  const uint8_t* plane1, int32_t frames)
{
    const bool mix = format.Channels >= 2 && (!format.Planar || plane1);
    std::vector<int16_t> buffer(static_cast<size_t>(frames));
    for (size_t i = 0; i < buffer.size(); ++i) {
        T a{}, b{};
        if (format.Planar) {
            a = SampleAt<T>(plane0, i);
            if (mix) b = SampleAt<T>(plane1, i);
        } else {
            const size_t at = i * size_t(format.Channels);
            a = SampleAt<T>(plane0, at);
            if (mix) b = SampleAt<T>(plane0, at + 1);
        }
        buffer[i] = ConvertOne<T>(a, mix ? &b : nullptr);
    }
    return sink(buffer.data(), frames, 1) != 0;
}

} // namespace

int16_t FloatToSample(double value)
{
    if (std::isnan(value)) return 0;
    const double scaled = std::trunc(value * kFloatScale);
    if (scaled >= 32767.0) return 32767;
    if (scaled <= -32768.0) return -32768;
    return int16_t(scaled);
}

TAudioFrameFormat MakeAudioFrameFormat(int32_t sampleFormat, int32_t channels)
{
    return {sampleFormat, channels, sampleFormat >= AV_SAMPLE_FMT_U8P && sampleFormat <= AV_SAMPLE_FMT_DBLP};
}

bool ConvertAudioFrame(const TAudioSink& sink, const TAudioFrameFormat& format, const uint8_t* plane0,
                       const uint8_t* plane1, int32_t frames)
{
    if (frames < 1) return true;
    if (!plane0 || format.Channels < 1) return false;
    // 16-bit frames the signature reads in place.
    if (format.SampleFormat == AV_SAMPLE_FMT_S16)
        return sink(reinterpret_cast<const int16_t*>(plane0), frames, format.Channels) != 0;
    if (format.SampleFormat == AV_SAMPLE_FMT_S16P && format.Channels == 1)
        return sink(reinterpret_cast<const int16_t*>(plane0), frames, 1) != 0;
    switch (format.SampleFormat) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P: return ConvertTyped<uint8_t>(sink, format, plane0, plane1, frames);
    case AV_SAMPLE_FMT_S16P: return ConvertTyped<int16_t>(sink, format, plane0, plane1, frames);
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P: return ConvertTyped<int32_t>(sink, format, plane0, plane1, frames);
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP: return ConvertTyped<float>(sink, format, plane0, plane1, frames);
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP: return ConvertTyped<double>(sink, format, plane0, plane1, frames);
    default: return false;
    }
}

int32_t TAVcodec::ProcessAudio(const QString& path, const QString& logText, uint32_t* words, TAudioStreamInfo& info,
                               bool informationOnly)
{
    static const char kFunction[] = "ProcessAudio";
    mStreamIndex = -1;
    mRotation = 0;
    mAnalysisPath = path;
    mLogText = logText;
    TAudioCall call;
    // A refusal is the file's unless the input tells that the system failed to read it.
    const auto fail = [&](const char* message, int32_t level = llError, const QString& detail = {}) {
        LogWrite(kSourceUnit, __LINE__, kFunction, QString::fromLatin1(message), level,
                 detail.isNull() ? mLogText : detail, -1);
        info.Status = 99;
        if (call.Input.SystemFault()) info.SystemFailure = true;
        return 3;
    };
    const auto failSystem = [&](const char* message) {
        info.SystemFailure = true;
        return fail(message);
    };
    if (!AvLoaded()) return failSystem("AVcodec: Dll error!");

    const int32_t opened = call.Input.Open(path, TAvInputKind::Media, mAbortFlag);
    if (opened == 1) return failSystem("AVcodec: Couldn't open file! UTF8 buffer too small.");
    if (opened != 0) return fail("AVcodec: avformat_open_input failed: Couldn't open file!");
    // A cover is never decoded here: the sound is all this path reads.
    if (call.Input.FindStreamInfo(TAvInput::TProbe::AudioOnly) < 0 || call.Input.Format->nb_streams == 0 ||
        call.Input.Format->duration == AV_NOPTS_VALUE)
        return fail("AVcodec: Failed!");
    for (unsigned i = 0; i < call.Input.Format->nb_streams && mStreamIndex < 0; ++i)
        if (call.Input.Format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) mStreamIndex = int32_t(i);
    if (mStreamIndex < 0) return fail("AVcodec: Failed!");
    const AVStream* stream = call.Input.Format->streams[mStreamIndex];
    mTimeBase = stream->time_base;

    const AVCodecID codecId = stream->codecpar->codec_id;
    const AVCodec* codec = Av.avcodec_find_decoder(codecId);
    if (!codec) return fail("AVcodec: Codec not found!");
    if (codecId == AV_CODEC_ID_APE || codecId == AV_CODEC_ID_MUSEPACK8)
        return fail("AVcodec: Failed! Can not decode this format!", llWarning,
                    mLogText + QStringLiteral(" CodecId=") + QString::number(int32_t(codecId)));
    // Only memory fails these two.
    call.Decoder = Av.avcodec_alloc_context3(codec);
    if (!call.Decoder || Av.avcodec_parameters_to_context(call.Decoder, stream->codecpar) < 0)
        return failSystem("AVcodec: Failed!");
    if (OpenDecoder(call.Decoder, codec) < 0) return fail("AVcodec: Failed!");

    info.SampleRate = call.Decoder->sample_rate;
    info.Channels = call.Decoder->ch_layout.nb_channels;
    info.BytesPerSample = 2; // every sample format is converted to 16 bits
    info.BitRate = int32_t(uint32_t(uint64_t(call.Decoder->bit_rate)));
    info.FrameCount = stream->nb_frames > 0 ? uint64_t(stream->nb_frames) : 0;
    // A stream without a duration of its own lasts as long as the input.
    const double milliseconds = stream->duration != AV_NOPTS_VALUE
                                    ? double(stream->duration) * mTimeBase.num * 1000.0 / mTimeBase.den
                                    : double(call.Input.Format->duration) * 1000.0 / AV_TIME_BASE;
    info.Duration = milliseconds > 0 && milliseconds < 4294967295.0 ? uint32_t(std::llround(milliseconds)) : 0;
    if (informationOnly) return 0;

    call.Packet = Av.av_packet_alloc();
    call.Frame = Av.av_frame_alloc();
    if (!call.Packet || !call.Frame) return failSystem("AVcodec: Failed!");
    const int32_t result = DecodeAudio(info, mStreamIndex, call.Input.Format, call.Decoder, words, call.Packet, call.Frame);
    // A stop, or a read the disk failed, says nothing of the file: only bad data does. A failed
    // read ends the stream early, so a sound decoded up to it is not the file's either.
    if (result == 1 || call.Input.SystemFault()) info.SystemFailure = true;
    return result;
}

int32_t TAVcodec::DecodeAudio(TAudioStreamInfo& info, int32_t streamIndex, AVFormatContext* format,
                              AVCodecContext* decoder, uint32_t* words, AVPacket* packet, AVFrame* frame)
{
    const auto hash = std::make_unique<TAudioHash>();
    hash->InitNewAudio(words, mLogText, info);
    if (info.Status != 0) return 0;
    const TAudioSink sink = [&hash](const int16_t* samples, int32_t frames, int32_t channels) {
        return hash->AddSamples(samples, frames, channels);
    };
    // Converts every frame the decoder has ready: 0 wants more, 1 the signature is full, -1 error.
    const auto convertReady = [&]() {
        for (;;) {
            const int received = Av.avcodec_receive_frame(decoder, frame);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return 0;
            if (received < 0) return -1;
            // The frame's own layout, should the stream change it on the way.
            const TAudioFrameFormat frameFormat = MakeAudioFrameFormat(frame->format, frame->ch_layout.nb_channels);
            const uint8_t* second = frameFormat.Planar && frameFormat.Channels >= 2 ? frame->data[1] : nullptr;
            const bool more = frame->nb_samples < 1 ||
                              ConvertAudioFrame(sink, frameFormat, frame->data[0], second, frame->nb_samples);
            Av.av_frame_unref(frame);
            if (!more) return 1;
        }
    };

    int32_t result = 0;
    for (;;) {
        const int read = Av.av_read_frame(format, packet);
        if (read < 0) {
            // At the end the decoder hands over the frames it still holds.
            if (read != AVERROR_EOF || Av.avcodec_send_packet(decoder, nullptr) < 0 || convertReady() < 0) result = 3;
            break;
        }
        int converted = 0;
        if (packet->stream_index == streamIndex)
            converted = Av.avcodec_send_packet(decoder, packet) < 0 ? -1 : convertReady();
        Av.av_packet_unref(packet);
        if (converted < 0) result = 3;
        if (converted != 0) break;
        if (mAbortFlag && mAbortFlag->load()) {
            result = 1;
            break;
        }
    }
    // Whatever ended the loop, the signature decides the status from what it got: an error part
    // way leaves too little sound (status 1), and only the result tells the error.
    hash->Compute(info);
    return result;
}

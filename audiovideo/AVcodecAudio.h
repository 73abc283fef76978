#pragma once
// Decoded audio frames of any FFmpeg sample format turned into the 16-bit PCM the audio
// signature takes: one value per frame, the first two channels mixed, the others ignored.
#include <cstdint>
#include <functional>

struct TAudioFrameFormat {
    int32_t SampleFormat = -1; // FFmpeg's number: 0-4 interleaved, 5-9 planar
    int32_t Channels = 0;
    bool Planar = false;
};

TAudioFrameFormat MakeAudioFrameFormat(int32_t sampleFormat, int32_t channels);

// Takes interleaved 16-bit frames (samples, frames, channels) and answers the samples it still
// wants: 0 when it wants no more.
using TAudioSink = std::function<int32_t(const int16_t* samples, int32_t frames, int32_t channels)>;

// Feeds one decoded frame to sink: plane0 holds every channel of an interleaved format, or the
// first of a planar one, plane1 the second (null with one channel). True while the sink wants
// more; false at once for a sample format it cannot convert.
bool ConvertAudioFrame(const TAudioSink& sink, const TAudioFrameFormat& format, const uint8_t* plane0,
                       const uint8_t* plane1, int32_t frames);

// A float sample scaled to 16 bits with headroom (full scale is +-28672), truncated toward zero;
// out of range it saturates, and a NaN is silence.
int16_t FloatToSample(double value);

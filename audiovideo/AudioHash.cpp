/*
 * Turns 16-bit PCM into a signature of 24 words and compares two such signatures. InitNewAudio
 * keeps the caller's word and stream pointers, AddSamples drops the quiet lead-in and thins the
 * sound to 6300 values a second in one buffer, and Compute cuts that buffer into windows that
 * WindowWord reduces to one word apiece. They run in that order for a file, because they share the
 * fill count and the frame counters. AudioSignaturesMatch answers yes or no and
 * AudioSimilarityScore gives a graded score, both straight from the words.
 */
#include "audiovideo/AudioHash.h"

#include "foundation/Logs.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {
constexpr QLatin1String kSourceUnit("AudioHash");
constexpr int32_t kWindow = 2048;
constexpr int32_t kWindowOffset = 204;
constexpr int32_t kPositions = 8;
constexpr int32_t kWindowsPerPosition = 3;
static_assert(kPositions * kWindowsPerPosition == kAudioHashWords);
// (94500 - 2456) / 7 truncates to 13149. The last window then starts at 7 * 13149 + 2 * 204 =
// 92451 and stops at 94499, so no window reads past the buffer.
constexpr int32_t kPositionSpacing = (kAudioBufferSamples - (kWindow + 2 * kWindowOffset)) / (kPositions - 1);

float Mel(float f) { return 1125.0f * std::log(1.0f + f / 700.0f); }

// Inverts Mel to get Hz, then divides by the bin width of 6300 / 2048, about 3.08 Hz, and
// truncates: 50 Hz falls in bin 16, 2000 Hz in bin 650.
int32_t MelToBin(float m)
{
    return int32_t(std::trunc((std::exp(m / 1125.0f) - 1.0f) * 700.0f * float(kWindow) / float(kAudioRate)));
}

// Frame i of interleaved samples as one mono value: the first sample, or the floor of the
// mean of the first two.
struct TFrameValues {
    const int16_t* Samples;
    int32_t Channels;
    int32_t operator()(int32_t i) const
    {
        if (Channels <= 0) return 0;
        const int16_t* f = Samples + size_t(i) * size_t(Channels);
        // The sum is made in 32 bits, so two loud samples cannot overflow. Channels past the
        // second are ignored.
        return Channels == 1 ? f[0] : (int32_t(f[0]) + int32_t(f[1])) >> 1;
    }
};
} // namespace

// Down the rows the key mask widens from no bits to 16 while the word distance falls from 8 to 0.
// Only row 0 lets a position fail.
const std::array<TAudioSensitivityLevel, 7> AudioSensitivityLevels = {{
    {0.0f, 8, 0x0000, 8, 1, 20000},
    {0.0f, 8, 0x001F, 7, 0, 17000},
    {0.0f, 8, 0x01FF, 6, 0, 14000},
    {0.0f, 8, 0xFFFF, 5, 0, 10000},
    {0.0f, 6, 0xFFFF, 3, 0, 5000},
    {0.0f, 4, 0xFFFF, 1, 0, 5000},
    {0.0f, 1, 0xFFFF, 0, 0, 0},
}};

bool AudioSignaturesMatch(const uint32_t* a, const uint32_t* b, const TAudioSensitivityLevel& level)
{
    int32_t failed = 0;
    for (int32_t p = 0; p < kPositions; ++p) {
        const uint32_t* wa = a + kWindowsPerPosition * p;
        const uint32_t* wb = b + kWindowsPerPosition * p;
        bool match = false;
        // Any of the three windows may pair with any of the other three, so sounds shifted by one
        // or two window offsets (about 32 or 65 ms) can still agree.
        for (int32_t i = 0; i < kWindowsPerPosition && !match; ++i)
            for (int32_t j = 0; j < kWindowsPerPosition && !match; ++j)
                match = std::popcount(wa[i] ^ wb[j]) <= level.WordDistance;
        if (!match && ++failed > level.Mismatches) return false;
    }
    return true;
}

int32_t AudioSimilarityScore(const uint32_t* a, const uint32_t* b, const TAudioScoreFacts& fa,
                             const TAudioScoreFacts& fb)
{
    int d = 0;
    for (int i = 0; i < kAudioHashWords; ++i) d += std::popcount(a[i] ^ b[i]);
    const float c = 95.0f / 768.0f;
    // 768 is 24 words of 32 bits. With 100 differing bits, 668 * 95 / 768 = 82.6 gives 82. Equal
    // signatures get 95 directly, because a product rounded just below 95 would truncate to 94.
    int32_t s = d == 0 ? 95 : int32_t(float(768 - d) * c);
    if (fa.Size == fb.Size) s += 1;
    if (fa.Rate == fb.Rate) s += 2;
    if (fa.Codec == fb.Codec) s += 2;
    const double gap = std::fabs(double(fa.SoundDuration) - double(fb.SoundDuration));
    // Truncation makes even a small gap cost a point: 100 with a gap of 1 ms is 99.9995, hence 99.
    // The durations are widened to double first, so their unsigned difference cannot wrap.
    s = int32_t(double(s) - 0.0005 * gap);
    return std::max(s, 1);
}

TMelFilter::TMelFilter(int32_t first, int32_t last)
    : First(first), Last(last), Count(last - first + 1), Middle((last - first + 1) / 2),
      Even((last - first + 1) % 2 == 0)
{
    const int32_t n = Count, h = Middle;
    // A range with last below first gives no coefficients, and none of the branches below then
    // writes.
    Coefficients.assign(size_t(std::max(n, 0)), 0.0f);
    float* c = Coefficients.data();
    if (n == 1) {
        c[0] = 1.0f;
    } else if (n == 2) {
        c[0] = c[1] = 1.0f;
    } else if (n % 2 == 1) {
        // An odd count has a single peak: 5 bins give 0, 0.5, 1, 0.5, 0.
        const float inc = 1.0f / float(h);
        for (int32_t j = 0; j < h; ++j) c[j] = float(double(j) * inc);
        c[h] = 1.0f;
        for (int32_t d = 1; d < h; ++d) c[h + d] = float(1.0 - double(d) * inc);
        c[n - 1] = 0.0f;
    } else if (n >= 4) {
        // An even count has two middle bins at 1: 6 bins give 0, 0.5, 1, 1, 0.5, 0. Two bins are
        // handled above because h - 1 would be 0 here.
        const float inc = 1.0f / float(h - 1);
        c[0] = 0.0f;
        for (int32_t j = 1; j <= h - 2; ++j) c[j] = float(double(j) * inc);
        c[h - 1] = c[h] = 1.0f;
        for (int32_t d = 1; d <= h - 2; ++d) c[h + d] = float(1.0 - double(d) * inc);
        c[n - 1] = 0.0f;
    }
}

TMelFilterBank::TMelFilterBank(int32_t bands, float low, float high)
{
    const float lowMel = Mel(low), highMel = Mel(high);
    // delta is a filter's full width in mel. Filters start half a width apart, so neighbours
    // overlap by half and 32 bands span 33 half widths. For 50 to 2000 Hz delta is about 87.3 mel,
    // and the first filter covers bins 16 to 35.
    const float delta = (highMel - lowMel) / (float(bands + 1) * 0.5f);
    Filters.reserve(size_t(bands));
    for (int32_t i = 0; i < bands; ++i) {
        const float m = lowMel + float(i) * delta / 2.0f;
        Filters.emplace_back(MelToBin(m), MelToBin(m + delta));
    }
    Outputs.assign(size_t(bands), 0.0f);
}

TAudioHash::TAudioHash()
    : mBuffer(size_t(kAudioBufferSamples)), mCapacity(kAudioBufferSamples), mTransform(kWindow, false),
      mBank(32, 50.0f, 2000.0f)
{
    mDct.Init(32);
}

void TAudioHash::InitNewAudio(uint32_t* words, const QString& logText, TAudioStreamInfo& stream)
{
    // Both pointers are kept, not copied from, so the words and the stream must outlive the
    // decoding of this file.
    mWords = words;
    mStream = &stream;
    const auto refuse = [&](int32_t status, const char* message, const QString& detail) {
        stream.Status = status;
        LogWrite(kSourceUnit, __LINE__, "InitNewAudio", QString::fromLatin1(message), llWarning, logText + detail, -1);
    };
    if (stream.Duration < kAudioMinDuration)
        return refuse(2, "Cannot process this audio file. Audio stream duration too short.",
                      QStringLiteral("\r\nDuration: ") + QString::number(stream.Duration) +
                          QStringLiteral("ms. Should be greater or equal to 15000ms."));
    if (stream.SampleRate < kAudioRate)
        return refuse(99, "Cannot process this audio file. Audio stream sample rate too low.",
                      QStringLiteral("\r\nSample rate: ") + QString::number(stream.SampleRate) +
                          QStringLiteral("Hz. Should be greater or equal to 6300Hz."));
    if (stream.BytesPerSample != 2)
        return refuse(99, "Cannot process this audio file. Channel sample size should be 2 bytes.",
                      QStringLiteral("\r\nThis file has ") + QString::number(stream.BytesPerSample) +
                          QStringLiteral(" bytes channel sample size."));
    mSkippedFrames = 0;
    mConsumedFrames = 0;
    mFilled = 0;
    // Source frames per kept sample, at least 1 after the rate check above: 44100 Hz gives 7.
    mStep = float(stream.SampleRate) / float(kAudioRate);
}

int32_t TAudioHash::AddSamples(const int16_t* samples, int32_t frames, int32_t channels)
{
    if (frames <= 0 || mFilled >= mCapacity) return mCapacity - mFilled;
    const TFrameValues value{samples, channels};
    int32_t first = 0;
    if (mFilled == 0) {
        const int32_t rate = mStream && mStream->SampleRate > 0 ? mStream->SampleRate : kAudioRate;
        // Runs until sound is found, since the block that holds the start also stores at least one
        // sample. The jump threshold shrinks with the rate: 136 at 44100 Hz, 952 at 6300 Hz.
        const int32_t start = FindAudioStart(value, frames, 6000000 / rate);
        if (start < 0) {
            mSkippedFrames += frames;
            return mCapacity - mFilled;
        }
        mSkippedFrames += start;
        first = start;
        if (mStream) {
            // A stated duration shorter than the silence stops at 0 rather than wrapping.
            const uint64_t skippedMs = uint64_t(uint32_t(mSkippedFrames)) * 1000u / uint64_t(rate);
            // 22050 skipped frames at 44100 Hz are 500 ms, so a 20000 ms stream leaves 19500.
            mStream->DurationAfterSilence =
                skippedMs >= mStream->Duration ? 0u : uint32_t(mStream->Duration - skippedMs);
        }
    }
    const int32_t kept = frames - first;
    const double step = mStep;
    // Positions count from the start of sound, not of the block, so block sizes do not change the
    // result. At step 7 a first block of 1000 frames gives 143 samples, the last from frame 994;
    // the next wants frame 1001, index 1 of the following block.
    while (mFilled < mCapacity) {
        // Exact in double: a 24-bit step times a 17-bit index.
        const int64_t index = int64_t(std::floor(double(mFilled) * step)) - mConsumedFrames;
        if (index >= kept) break;
        mBuffer[size_t(mFilled++)] = int16_t(value(first + int32_t(index)));
    }
    mConsumedFrames += kept;
    return mCapacity - mFilled;
}

uint32_t TAudioHash::WindowWord(int32_t start)
{
    mTransform.Fft(mBuffer.data() + start, true);
    const TDftEntry* spectrum = mTransform.Spectrum.Entries.data();
    for (int32_t i = 0; i < 32; ++i) {
        const TMelFilter& filter = mBank.Filters[size_t(i)];
        double energy = 0.0;
        for (int32_t j = 0; j < filter.Count; ++j)
            energy += double(filter.Coefficients[size_t(j)]) * double(spectrum[filter.First + j].Power);
        mBank.Outputs[size_t(i)] = float(energy);
        // Adding 1 keeps the logarithm at 0 for a band without energy instead of minus infinity.
        mLogs[size_t(i)] = float(std::log(double(float(1.0 + energy))));
    }
    mDct.FastDCT(mLogs.data());
    const TDctVector& c = mDct.Output;
    // Bit 0 takes the sign of c[2] - c[3] in place of coefficient 0; bits 1 to 31 are set where
    // their own coefficient is above 0.
    uint32_t word = c[2] - c[3] > 0.0f ? 1u : 0u;
    for (int32_t k = 1; k < 32; ++k)
        if (c[k] > 0.0f) word |= 1u << k;
    return word;
}

void TAudioHash::Compute(TAudioStreamInfo& stream)
{
    stream.Status = 0;
    if (mFilled < mCapacity || !mWords) {
        stream.Status = 1;
        return;
    }
    for (int32_t p = 0; p < kPositions; ++p)
        for (int32_t w = 0; w < kWindowsPerPosition; ++w)
            mWords[p * kWindowsPerPosition + w] = WindowWord(p * kPositionSpacing + w * kWindowOffset);
}

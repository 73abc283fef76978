#pragma once
// The audio signature: the first 15 s of sound after the leading near-silence, reduced to mono
// at 6300 samples a second, become 24 words of 32 bits (8 positions x 3 windows of 2048 samples,
// each the sign pattern of the DCT of 32 log mel-band energies, 50-2000 Hz). A change of volume
// moves mainly coefficient 0, which the words leave out.
//
// A decoder announces a file with InitNewAudio, feeds 16-bit PCM with AddSamples until it
// returns 0, then calls Compute. Everything is allocated by the constructor: one calculator
// serves any number of files, on one thread.
#include "audiovideo/AudioStreamInfo.h"
#include "audiovideo/Dft1d.h"
#include "foundation/DCT1D.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

constexpr int32_t kAudioHashWords = 24;
constexpr int32_t kAudioRate = 6300;
constexpr int32_t kAudioBufferSamples = 94500;
constexpr uint32_t kAudioMinDuration = 15000;

struct TMelFilter {
    int32_t First = 0;
    int32_t Last = 0;
    int32_t Count = 0;
    int32_t Middle = 0;
    bool Even = false;
    std::vector<float> Coefficients;

    TMelFilter(int32_t first, int32_t last);
};

class TMelFilterBank {
public:
    TMelFilterBank(int32_t bands, float low, float high);

    int32_t BandCount() const { return int32_t(Filters.size()); }
    std::vector<TMelFilter> Filters;
    std::vector<float> Outputs;
};

// Start of sound in a block of frame values: the index, or -1 when there is none.
// threshold is the jump that counts as sound (6,000,000 / sample rate).
template <typename TValueAt>
int32_t FindAudioStart(const TValueAt& x, int32_t count, int32_t threshold)
{
    if (count <= 0) return -1;
    if (count == 1) return x(0) != 0 ? 0 : -1;
    int32_t k = 0;
    for (; k <= count - 2; ++k) {
        const int32_t a = x(k), b = x(k + 1);
        if (a > 300 || a < -300 || b - a > threshold || a - b > threshold) break;
    }
    if (k > count - 2) return -1;
    // Move on to the next turning point: a rise to its peak, a fall or a flat to its trough.
    const bool rising = x(k + 1) > x(k);
    for (int32_t j = k; j <= count - 2; ++j)
        if (rising ? x(j + 1) < x(j) : x(j + 1) > x(j)) return j;
    return k;
}

// One row of the audio pool's level table.
struct TAudioSensitivityLevel {
    float MinSizeRatio;            // smaller / larger file size must reach it; 0 = off
    int32_t KeyWords;              // the first this many words give bucket keys
    uint16_t KeyMask;              // the bits of each word that form the key
    int32_t WordDistance;          // two words agree within this Hamming distance
    int32_t Mismatches;            // positions of 8 that may disagree
    int32_t MaxDurationDifference; // ms, durations after the leading silence
};

// Levels 0 (loosest) to 6; row 6 is never used, level 6 compares plain files.
extern const std::array<TAudioSensitivityLevel, 7> AudioSensitivityLevels;

// Whether two signatures match at a level: at each position some window word of the one lies
// within WordDistance bits of some window word of the other, at all but Mismatches positions.
bool AudioSignaturesMatch(const uint32_t* a, const uint32_t* b, const TAudioSensitivityLevel& level);

// What the audio score reads of a file beside its signature.
struct TAudioScoreFacts {
    uint64_t Size = 0;
    int32_t Rate = 0;
    uint32_t Codec = 0;
    uint32_t SoundDuration = 0; // ms after the leading silence
};
// The score the results grid shows for two sounds, 1 to 100: the bits their signatures share,
// points for the same size, rate and codec, less a point for each 2 s of difference in length.
int32_t AudioSimilarityScore(const uint32_t* a, const uint32_t* b, const TAudioScoreFacts& fa,
                             const TAudioScoreFacts& fb);

class TAudioHash {
public:
    TAudioHash();
    TAudioHash(const TAudioHash&) = delete;
    TAudioHash& operator=(const TAudioHash&) = delete;

    // Starts a file whose words go to words[0..23]; logText names it in the log. A stream the
    // signature cannot use gets status 2 or 99 and one warning; the status is never set to 0.
    void InitNewAudio(uint32_t* words, const QString& logText, TAudioStreamInfo& stream);
    // Interleaved 16-bit frames; the samples still missing (0: full, stop decoding).
    int32_t AddSamples(const int16_t* samples, int32_t frames, int32_t channels);
    // Status 0 and the words when the buffer is full, else status 1 and no words.
    void Compute(TAudioStreamInfo& stream);

    int32_t Filled() const { return mFilled; }
    int32_t SkippedFrames() const { return mSkippedFrames; }
    float Step() const { return mStep; }
    const int16_t* Buffer() const { return mBuffer.data(); }
    const TMelFilterBank& Bank() const { return mBank; }

private:
    uint32_t WindowWord(int32_t start);

    TAudioStreamInfo* mStream = nullptr;
    int32_t mSkippedFrames = 0;
    int32_t mConsumedFrames = 0;
    std::vector<int16_t> mBuffer;
    int32_t mCapacity = 0;
    int32_t mFilled = 0;
    float mStep = 1.0f;
    TDft1D mTransform;
    TDct1D mDct;
    TMelFilterBank mBank;
    std::array<float, 32> mLogs{};
    uint32_t* mWords = nullptr;
};

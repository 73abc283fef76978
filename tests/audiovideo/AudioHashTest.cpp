/*
 * Checks the calculation of audio signatures and their comparison, from single filters up to whole
 * synthetic pieces. A calculator takes an output array and a stream record in InitNewAudio,
 * collects decimated mono samples through AddSamples until none are missing, and writes its words
 * in Compute. Those 24 words are eight positions in the sound with three overlapping windows each,
 * and matching and scoring work on them alone. The calculator goes on updating the stream record
 * while samples arrive, so array and record must outlive the calls. One calculator can serve many
 * pieces, since InitNewAudio starts it afresh.
 */
#include "audiovideo/AudioHash.h"

#include "support/AudioPiece.h"
#include "../foundation/LiveLog.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

// A filler that shows whether Compute wrote the words or left them alone.
constexpr uint32_t kNoWord = 0xDEADBEEF;

// Feeds the PCM in blocks of `block` frames until the calculator is full; the words, or none.
std::vector<uint32_t> Words(TAudioHash& hash, const std::vector<int16_t>& pcm, TAudioStreamInfo stream,
                            int channels, int block = 4096, int32_t* status = nullptr)
{
    std::vector<uint32_t> words(kAudioHashWords, kNoWord);
    // The calculator is handed the vector's storage here and fills it in Compute, so the vector
    // must not be resized in between.
    hash.InitNewAudio(words.data(), QStringLiteral("[item]"), stream);
    // The lower limit of 1 avoids a division by zero for a stream without channels. The first
    // block below is two seconds long, 88200 frames at 44100 Hz, and the later ones have the
    // caller's size.
    const int64_t frames = int64_t(pcm.size()) / std::max(channels, 1);
    // The first block holds the start of sound, the rest are cut as asked.
    for (int64_t at = 0, size = 2 * stream.SampleRate; at < frames; at += size, size = block)
        if (hash.AddSamples(pcm.data() + at * channels, int32_t(std::min<int64_t>(size, frames - at)), channels) == 0)
            break;
    // Runs even if the samples ended before the buffer was full; the calculator then decides
    // whether there was enough sound.
    hash.Compute(stream);
    // The stream was passed by value, so the caller sees the final status only through this
    // pointer.
    if (status) *status = stream.Status;
    return words;
}

std::vector<uint32_t> Words(TAudioHash& hash, const TPiece& piece, int block = 4096)
{
    return Words(hash, piece.Make(), piece.Stream(), piece.Channels, block);
}

TEST(AudioHash, MelBandsAndTriangles)
{
    // First and last bin of each band, both inclusive. Each band up to the thirtieth ends on the
    // bin where the next but one begins, as 16-35 does with 35-57. With 2048 samples at 6300 Hz a
    // bin is about 3.08 Hz wide, so the bands reach from about 49 Hz to 2000 Hz.
    const int expected[32][2] = {{16, 35},   {25, 46},   {35, 57},   {46, 68},   {57, 80},   {68, 92},   {80, 105},
                                 {92, 118},  {105, 131}, {118, 146}, {131, 160}, {146, 176}, {160, 192}, {176, 208},
                                 {192, 226}, {208, 244}, {226, 262}, {244, 282}, {262, 302}, {282, 323}, {302, 345},
                                 {323, 367}, {345, 391}, {367, 415}, {391, 441}, {415, 467}, {441, 495}, {467, 523},
                                 {495, 553}, {523, 584}, {553, 616}, {584, 650}};
    const TAudioHash hash;
    ASSERT_EQ(hash.Bank().BandCount(), 32);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(hash.Bank().Filters[size_t(i)].First, expected[i][0]) << i;
        EXPECT_EQ(hash.Bank().Filters[size_t(i)].Last, expected[i][1]) << i;
    }
    // From three bins on the ends weigh 0 and the weight climbs evenly to the middle: 7 bins rise
    // in thirds. An even count has two middle bins of weight 1, as in 0, 0.5, 1, 1, 0.5, 0. One or
    // two bins get full weight, as they would otherwise count for nothing.
    const struct {
        int Bins;
        std::vector<float> Coefficients;
    } cases[] = {
        {1, {1}},
        {2, {1, 1}},
        {3, {0, 1, 0}},
        {4, {0, 1, 1, 0}},
        {5, {0, 0.5f, 1, 0.5f, 0}},
        {6, {0, 0.5f, 1, 1, 0.5f, 0}},
        {7, {0, 1 / 3.0f, 2 / 3.0f, 1, 2 / 3.0f, 1 / 3.0f, 0}},
    };
    for (const auto& c : cases) {
        // Both limits belong to the filter, so 7 bins starting at 10 end at 16.
        const TMelFilter filter(10, 10 + c.Bins - 1);
        EXPECT_EQ(filter.Count, c.Bins);
        EXPECT_EQ(filter.Middle, c.Bins / 2);
        EXPECT_EQ(filter.Even, c.Bins % 2 == 0);
        ASSERT_EQ(filter.Coefficients.size(), c.Coefficients.size()) << c.Bins;
        for (size_t j = 0; j < c.Coefficients.size(); ++j)
            EXPECT_FLOAT_EQ(filter.Coefficients[j], c.Coefficients[j]) << c.Bins << " " << j;
    }
}

TEST(AudioHash, StreamChecks)
{
    // The limits themselves pass: 15000 ms and 6300 Hz are accepted, one less of either is
    // refused. A short duration gives status 2, the other two checks 99.
    const struct {
        uint32_t Duration;
        int32_t Rate, Bytes, Status;
        const char* Message;
        const char* Detail;
    } cases[] = {
        {15000, 6300, 2, 0, nullptr, nullptr},
        {14999, 44100, 2, 2, "Cannot process this audio file. Audio stream duration too short.",
         "[item]\r\nDuration: 14999ms. Should be greater or equal to 15000ms."},
        {20000, 6299, 2, 99, "Cannot process this audio file. Audio stream sample rate too low.",
         "[item]\r\nSample rate: 6299Hz. Should be greater or equal to 6300Hz."},
        {20000, 44100, 1, 99, "Cannot process this audio file. Channel sample size should be 2 bytes.",
         "[item]\r\nThis file has 1 bytes channel sample size."},
        {20000, 44100, 3, 99, "Cannot process this audio file. Channel sample size should be 2 bytes.",
         "[item]\r\nThis file has 3 bytes channel sample size."},
        // The first failing check decides.
        {100, 100, 3, 2, "Cannot process this audio file. Audio stream duration too short.", nullptr},
    };
    TAudioHash hash;
    for (const auto& c : cases) {
        // A new log for each case, so that the count of one matching record is not upset by
        // earlier cases.
        TLiveLog log;
        TAudioStreamInfo stream;
        stream.Duration = c.Duration;
        stream.SampleRate = c.Rate;
        stream.BytesPerSample = c.Bytes;
        uint32_t words[kAudioHashWords];
        hash.InitNewAudio(words, QStringLiteral("[item]"), stream);
        EXPECT_EQ(stream.Status, c.Status) << c.Duration << " " << c.Rate << " " << c.Bytes;
        const QStringList records = log.Records();
        if (!c.Message) {
            EXPECT_TRUE(records.filter(QStringLiteral("AudioHash")).isEmpty());
            continue;
        }
        const QStringList ours = log.With(QString::fromLatin1(c.Message));
        ASSERT_EQ(ours.size(), 1) << records.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(ours[0].contains(QStringLiteral("InitNewAudio")));
        // The last case gives no detail, as it only checks which of three failing checks reports.
        if (c.Detail) {
            EXPECT_TRUE(ours[0].contains(QString::fromLatin1(c.Detail))) << ours[0].toStdString();
        }
    }
}

TEST(AudioHash, StartOfSound)
{
    // Sound begins either with a jump between neighbours or with a high enough level: the flat
    // case never steps by more than 100 yet starts, while a smooth climb to 300 does not. The
    // start then moves on to the next peak or trough, so {0, 400, 500, 600, 550, 700} starts at
    // index 3. If no turning point follows, it is 0, and -1 means no sound.
    const struct {
        const char* Name;
        std::vector<int> X;
        int Start;
    } cases[] = {
        {"empty", {}, -1},
        {"one frame of sound", {1}, 0},
        {"one silent frame", {0}, -1},
        {"quiet and smooth", {0, 100, 200, 300, 250, 150}, -1},
        {"loud, rising to its peak", {0, 400, 500, 600, 550, 700}, 3},
        {"loud, falling to its trough", {0, -400, -500, -450, 0}, 2},
        {"flat, to the next trough", {400, 400, 400, 300, 350}, 3},
        {"a jump over the threshold", {0, 137, 140, 130}, 2},
        {"a jump at the threshold", {0, 136, 100, 0}, -1},
        {"rising to the end", {0, 400, 500, 600}, 0},
    };
    for (const auto& c : cases) {
        const auto at = [&](int32_t i) { return c.X[size_t(i)]; };
        // The integer division gives a threshold of 136, and a jump has to exceed it: 137 starts
        // the sound, 136 does not.
        EXPECT_EQ(FindAudioStart(at, int32_t(c.X.size()), 6000000 / 44100), c.Start) << c.Name;
    }
}

TEST(AudioHash, FrameValuesAndDecimation)
{
    TAudioHash hash;
    // Starts the calculator afresh and feeds a single block. The result is the number of buffer
    // samples still missing.
    const auto feed = [&](int rate, int channels, const std::vector<int16_t>& pcm) {
        TAudioStreamInfo stream;
        stream.SampleRate = rate;
        stream.BytesPerSample = 2;
        stream.Duration = 20000;
        uint32_t words[kAudioHashWords];
        hash.InitNewAudio(words, QString(), stream);
        const int32_t frames = channels ? int32_t(pcm.size()) / channels : int32_t(pcm.size());
        return hash.AddSamples(pcm.data(), frames, channels);
    };
    // The step, and which input frame becomes buffer sample n.
    const struct {
        int Rate;
        float Step;
    } rates[] = {{6300, 1.0f}, {22050, 3.5f}, {44100, 7.0f}, {48000, 48000.0f / 6300.0f}};
    for (const auto& r : rates) {
        // Rising from 0 to 1000, then down: the sound starts at frame 1.
        std::vector<int16_t> ramp(100000);
        // Scatters values between -15000 and 14999, so neighbouring frames differ and a sample
        // taken from the wrong frame shows up.
        for (size_t i = 3; i < ramp.size(); ++i) ramp[i] = int16_t(int(i * 7919 % 30000) - 15000);
        ramp[1] = 1000;
        ramp[2] = 500;
        const int32_t missing = feed(r.Rate, 1, ramp);
        EXPECT_EQ(hash.Step(), r.Step) << r.Rate;
        EXPECT_EQ(missing, kAudioBufferSamples - hash.Filled()) << r.Rate;
        // Checking one sample in 97 is enough to follow the step through the buffer, and the odd
        // stride also meets the fractional positions.
        for (int n = 0; n < hash.Filled(); n += 97) {
            // The position is multiplied out from n and then cut, not added up from rounded steps.
            // At 22050 Hz sample 97 lies at 339.5, so it is frame 339 after the start, which is
            // frame 340 of the input.
            const int64_t frame = 1 + int64_t(std::floor(double(n) * double(r.Step)));
            ASSERT_EQ(hash.Buffer()[n], ramp[size_t(frame)]) << r.Rate << " " << n;
        }
    }
    // Frame values: the mean of the first two channels, rounded down; no channels, no sound.
    const struct {
        // Rounding goes down for negative means too: -1 and 0 average to -0.5 and give -1, just as
        // 3 and 4 give 3. With six channels, 400 and 600 give 500 and the four 9s are ignored.
        int Channels;
        std::vector<int16_t> Frame;
        int16_t Value;
    } frames[] = {{1, {-7}, -7}, {2, {-1, 0}, -1}, {2, {3, 4}, 3}, {6, {400, 600, 9, 9, 9, 9}, 500}};
    for (const auto& f : frames) {
        feed(6300, f.Channels, f.Frame);
        // A lone frame that is not silent counts as the start of sound, so exactly one sample is
        // stored.
        ASSERT_EQ(hash.Filled(), 1) << f.Channels;
        EXPECT_EQ(hash.Buffer()[0], f.Value) << f.Channels;
    }
    // The values are loud, but without channels each frame is silence: all 5000 are skipped and
    // the whole buffer is still missing.
    EXPECT_EQ(feed(6300, 0, std::vector<int16_t>(5000, 20000)), kAudioBufferSamples);
    EXPECT_EQ(hash.SkippedFrames(), 5000);

    // A silent block is skipped whole; the next one is searched; a full buffer takes no more.
    TAudioStreamInfo stream;
    stream.SampleRate = 6300;
    stream.BytesPerSample = 2;
    // The shortest accepted duration. Skipping 1000 frames at 6300 Hz takes 158.7 ms, cut to 158,
    // which leaves 14842 ms in the record although AddSamples is never passed it.
    stream.Duration = 15000;
    uint32_t words[kAudioHashWords];
    hash.InitNewAudio(words, QString(), stream);
    const std::vector<int16_t> quiet(1000, 200), loud(200000, 5000);
    EXPECT_EQ(hash.AddSamples(quiet.data(), 1000, 1), kAudioBufferSamples);
    EXPECT_EQ(hash.AddSamples(quiet.data(), 0, 1), kAudioBufferSamples);
    EXPECT_EQ(hash.SkippedFrames(), 1000);
    // The constant 5000 starts the sound at the block's first frame, so the skipped count stays at
    // 1000, and the block is long enough to fill the buffer.
    EXPECT_EQ(hash.AddSamples(loud.data(), 200000, 1), 0);
    EXPECT_EQ(hash.SkippedFrames(), 1000);
    EXPECT_EQ(hash.AddSamples(quiet.data(), 1000, 1), 0);
    // Had the quiet block been stored after the buffer was full, the last sample would be 200.
    EXPECT_EQ(hash.Buffer()[kAudioBufferSamples - 1], 5000);
    // 15 s stated, yet 1000 frames of silence at 6300 Hz: 159 ms less.
    EXPECT_EQ(stream.DurationAfterSilence, 15000u - 158u);
}

TEST(AudioHash, TooLittleSound)
{
    TAudioHash hash;
    int32_t status = -1;
    // 20 s with 6 s of silence leaves 14 s: no words.
    TPiece piece;
    piece.Silence = 6.0;
    piece.Music = 14.0;
    std::vector<uint32_t> words = Words(hash, piece.Make(), piece.Stream(), 2, 4096, &status);
    EXPECT_EQ(status, 1);
    // Compute must leave the caller's array untouched when it gives up, so the filler is still in
    // all 24 words.
    EXPECT_EQ(words, std::vector<uint32_t>(kAudioHashWords, kNoWord));
    // Near-silence throughout.
    TPiece quiet = piece;
    quiet.Gain = 0.01;
    words = Words(hash, quiet.Make(), quiet.Stream(), 2, 4096, &status);
    EXPECT_EQ(status, 1);

    // A stated duration shorter than the leading silence stops at 0 instead of wrapping.
    TPiece late;
    late.Silence = 25.0;
    TAudioStreamInfo stream = late.Stream();
    // 16000 ms minus 25 s of silence is -9000, which an unsigned field would turn into a huge
    // duration.
    stream.Duration = 16000;
    std::vector<uint32_t> own(kAudioHashWords);
    hash.InitNewAudio(own.data(), QString(), stream);
    const std::vector<int16_t> pcm = late.Make();
    hash.AddSamples(pcm.data(), int32_t(pcm.size() / 2), 2);
    EXPECT_EQ(stream.DurationAfterSilence, 0u);
}

// Lines of the signature evaluated in double precision on the calculator's own buffer.
struct TReference {
    // In the order the calculator writes them: three windows of position 0, then three of position
    // 1, and so on.
    std::vector<uint32_t> Words;
    std::vector<uint32_t> Sure; // the bits whose coefficient is clear of its threshold
};

// Takes the buffer and the filter bank from the calculator, which must still hold the piece.
// Decimation and bands are therefore not checked here, only the steps from the window to the bits.
TReference DoubleEvaluation(const TAudioHash& hash)
{
    TReference out;
    const int n = 2048;
    std::vector<double> window(n);
    // A raised cosine from 0 at the first sample; sample 1023 is set to 1 and the second half
    // mirrors the first, so 1024 is 1 as well and 2047 is 0 again.
    for (int k = 0; k <= n / 2 - 2; ++k) window[size_t(k)] = 0.5 * (1 - std::cos(2 * M_PI * k / n));
    window[n / 2 - 1] = 1;
    for (int k = n / 2; k < n; ++k) window[size_t(k)] = window[size_t(n - 1 - k)];
    std::vector<std::complex<double>> turn(n);
    // The angle repeats after n steps, so one table serves all bins through bin * i % n. That
    // product stays small: 650 * 2047 is about 1.3 million.
    for (int m = 0; m < n; ++m) turn[size_t(m)] = std::polar(1.0, -2 * M_PI * m / n);
    for (int p = 0; p < 8; ++p)
        for (int w = 0; w < 3; ++w) {
            // At 6300 Hz the positions lie about 2.09 s apart and the windows about 32 ms. The
            // last window ends at 7 * 13149 + 2 * 204 + 2048 = 94499 samples, just inside the 15 s
            // a stream must have.
            const int16_t* x = hash.Buffer() + p * 13149 + w * 204;
            double logs[32];
            for (int b = 0; b < 32; ++b) {
                const TMelFilter& f = hash.Bank().Filters[size_t(b)];
                double energy = 0;
                for (int j = 0; j < f.Count; ++j) {
                    std::complex<double> sum;
                    const int bin = f.First + j;
                    for (int i = 0; i < n; ++i)
                        sum += x[i] * window[size_t(i)] * turn[size_t(bin * i % n)];
                    energy += f.Coefficients[size_t(j)] * std::norm(sum);
                }
                // Adding 1 gives a band without energy the logarithm 0 instead of minus infinity.
                logs[b] = std::log(1 + energy);
            }
            double c[32];
            for (int k = 0; k < 32; ++k) {
                c[k] = 0;
                // A cosine transform without its usual scale factors; the bits depend only on
                // signs and on one comparison, so they would not change.
                for (int i = 0; i < 32; ++i) c[k] += logs[i] * std::cos(M_PI * (2 * i + 1) * k / 64);
            }
            // Coefficient 0 is left out because no bit is taken from it, and a large value there
            // would widen the margin for the others.
            double scale = 0;
            for (int k = 1; k < 32; ++k) scale = std::max(scale, std::abs(c[k]));
            const double margin = scale * 1e-4;
            // Bit 0 has its own rule, coefficient 2 being greater than 3. The other 31 bits are
            // the signs of coefficients 1 to 31.
            uint32_t word = c[2] - c[3] > 0 ? 1 : 0, sure = std::abs(c[2] - c[3]) > margin ? 1 : 0;
            for (int k = 1; k < 32; ++k) {
                if (c[k] > 0) word |= 1u << k;
                if (std::abs(c[k]) > margin) sure |= 1u << k;
            }
            out.Words.push_back(word);
            out.Sure.push_back(sure);
        }
    return out;
}

TEST(AudioHash, GoldenWordsAgreeWithADoubleEvaluation)
{
    TAudioHash hash;
    const std::vector<uint32_t> words = Words(hash, TPiece{});
    // Three words in a row belong to one position, which is why neighbours are often equal or
    // nearly so.
    const std::vector<uint32_t> golden = {
        0xDDB80897, 0xDDB80897, 0xDDB80897, 0xC2B06573, 0xC2B06573, 0xC2B06573, 0xBD0952B3, 0x990B52B2,
        0x510BD282, 0xADB2B98A, 0x2DB2B18A, 0x6DB2318A, 0xB91212C2, 0xB91212C2, 0xB11216C2, 0x3055C893,
        0x3077C893, 0x3074CA92, 0x31807033, 0x31003023, 0x31003023, 0xB1378AA2, 0xA1378AA3, 0xE5368AE3};
    EXPECT_EQ(words, golden);
    const TReference reference = DoubleEvaluation(hash);
    for (int i = 0; i < kAudioHashWords; ++i) {
        // Bits too close to their threshold are masked out, since single and double precision may
        // fall on different sides there.
        EXPECT_EQ(words[size_t(i)] & reference.Sure[size_t(i)], reference.Words[size_t(i)] & reference.Sure[size_t(i)])
            << i;
        // Bit 0 is checked even when unsure: if coefficients 2 and 3 are nearly equal, the
        // calculator's bit has to be set.
        EXPECT_EQ(bool(words[size_t(i)] & 1), bool(reference.Words[size_t(i)] & 1) || !(reference.Sure[size_t(i)] & 1));
    }
    // Where later blocks are cut does not matter once the sound has started.
    for (const int block : {1, 777, 44100}) EXPECT_EQ(Words(hash, TPiece{}, block), words) << block;
}

TEST(AudioHash, SimilarPiecesMatchAndOthersDoNot)
{
    TAudioHash hash;
    const auto at = [](int32_t wordDistance, int32_t mismatches) {
        TAudioSensitivityLevel level{};
        level.WordDistance = wordDistance;
        level.Mismatches = mismatches;
        return level;
    };
    const std::vector<uint32_t> original = Words(hash, TPiece{});
    // Each copy changes one property of the same piece: volume, channel count, sample rate or
    // leading silence. With at(5, 0) all eight positions must still agree within 5 bits.
    TPiece softer, mono, faster, later;
    softer.Gain = 0.5;
    mono.Channels = 1;
    faster.Rate = 48000;
    later.Silence = 3.0;
    for (const TPiece& copy : {softer, mono, faster, later})
        EXPECT_TRUE(AudioSignaturesMatch(original.data(), Words(hash, copy).data(), at(5, 0)))
            << copy.Gain << " " << copy.Channels << " " << copy.Rate << " " << copy.Silence;
    // The other pieces are compared at a looser level, 8 bits and one differing position, and
    // still must not match.
    for (uint32_t seed = 2; seed <= 6; ++seed) {
        TPiece other;
        other.Seed = seed;
        EXPECT_FALSE(AudioSignaturesMatch(original.data(), Words(hash, other).data(), at(8, 1))) << seed;
    }
}

// A position matches when any of its three window words lies within the distance of any of
// the other's; the level allows so many positions that do not.
TEST(AudioHash, SignaturesMatchPositionByPosition)
{
    const std::vector<uint32_t> zero(kAudioHashWords, 0);
    std::vector<uint32_t> other = zero;
    other[0] = other[1] = other[2] = 0xF; // position 0 four bits away in every window
    const struct {
        const char* Name;
        int32_t WordDistance, Mismatches;
        bool SecondWordEqual;
        bool Match;
    } cases[] = {
        {"one position beyond the distance", 3, 0, false, false},
        {"that position allowed to differ", 3, 1, false, true},
        {"within the distance", 4, 0, false, true},
        {"one window pair of the position agrees", 0, 0, true, true},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> b = other;
        // Word 1 now equals its counterpart, so one window pair at distance 0 carries the position
        // although the other two words differ.
        if (c.SecondWordEqual) b[1] = 0;
        TAudioSensitivityLevel level{};
        level.WordDistance = c.WordDistance;
        level.Mismatches = c.Mismatches;
        EXPECT_EQ(AudioSignaturesMatch(zero.data(), b.data(), level), c.Match) << c.Name;
        // Swapping the signatures must not change the answer.
        EXPECT_EQ(AudioSignaturesMatch(b.data(), zero.data(), level), c.Match) << c.Name << " (reversed)";
    }
    // Windows are only paired within one position.
    std::vector<uint32_t> shifted(kAudioHashWords, 0);
    std::vector<uint32_t> moved(kAudioHashWords, 0);
    for (int p = 0; p < 8; ++p) shifted[size_t(3 * p)] = shifted[size_t(3 * p + 1)] = shifted[size_t(3 * p + 2)] = 0xFFFFu << p;
    // Position p holds what position p + 1 has in the other signature, so each word exists in
    // both, one place off. Pairing across positions would wrongly match.
    for (int p = 0; p < 8; ++p) moved[size_t(3 * p)] = moved[size_t(3 * p + 1)] = moved[size_t(3 * p + 2)] = 0xFFFFu << ((p + 1) % 8);
    // All limits are 0: no differing bits and no differing position.
    TAudioSensitivityLevel exact{};
    EXPECT_FALSE(AudioSignaturesMatch(shifted.data(), moved.data(), exact));
    EXPECT_TRUE(AudioSignaturesMatch(shifted.data(), shifted.data(), exact));
}

// The grid's score of two sounds: the shared bits scaled to 95, the points of the same size,
// rate and codec, a point off each 2 s of difference in length, and never below 1.
TEST(AudioHash, ScoreOfAPair)
{
    const TAudioScoreFacts facts{1000, 44100, 7, 60000};
    // With one bit apart, 767 / 768 of 95 is 94.88, and 1.999 s takes almost a point, leaving
    // 93.88; the score is 93, so fractions are dropped. A shared codec alone adds 2 points, and 10
    // s of difference takes 5. The last case would reach -30 and is raised to 1.
    const struct {
        const char* Name;
        int Bits; // the first this many bits differ
        TAudioScoreFacts Other;
        int32_t Score;
    } cases[] = {
        {"the same", 0, facts, 100},
        {"8 bits apart", 8, facts, 94 + 5},
        {"1 bit apart, nothing else shared, 1.999 s longer", 1, {1, 1, 1, 61999}, 93},
        {"every bit apart", 768, facts, 5},
        {"the same words, 10 s shorter, another size and rate", 0, {1, 1, 7, 50000}, 95 + 2 - 5},
        {"nothing alike", 768, {1, 1, 1, 0}, 1},
    };
    const std::vector<uint32_t> zero(kAudioHashWords, 0);
    for (const auto& c : cases) {
        std::vector<uint32_t> b(kAudioHashWords, 0);
        // Fills the words from the lowest bit: 8 bits make 0xFF in word 0, and 768 bits set all 24
        // words.
        for (int i = 0; i < c.Bits; ++i) b[size_t(i / 32)] |= 1u << (i % 32);
        EXPECT_EQ(AudioSimilarityScore(zero.data(), b.data(), facts, c.Other), c.Score) << c.Name;
        EXPECT_EQ(AudioSimilarityScore(b.data(), zero.data(), c.Other, facts), c.Score) << c.Name << " (reversed)";
    }
}

} // namespace

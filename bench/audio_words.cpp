// Why a copy of a sound does or does not group with its original: each file through the FFmpeg
// audio path, then, against the first file, where its sound starts, the word distance at each
// of the eight positions (the closest of the 3 x 3 window pairs), whether it shares a bucket key
// at each level, and the levels whose distance and duration bounds it meets. Run by hand.
//
//   bench_audio_words ORIGINAL COPY...
//
// One line a file: status, rate, channels, duration, start of sound (ms), then for a copy the
// start's offset from the original's, the eight distances, "keys" with the levels 1-5 whose key
// it shares, and "match" with the levels 0-5 whose bounds it meets.
#include "audiovideo/AVcodec.h"
#include "audiovideo/AudioHash.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct TSound {
    TAudioStreamInfo Info;
    std::vector<uint32_t> Words = std::vector<uint32_t>(kAudioHashWords, 0);
};

TSound Analyse(TAVcodec& codec, const QString& path)
{
    TSound s;
    codec.ProcessAudio(path, path, s.Words.data(), s.Info, false);
    return s;
}

// The closest pair of window words at one position.
int Distance(const TSound& a, const TSound& b, int position)
{
    int best = 32;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            best = std::min(best, std::popcount(a.Words[size_t(position * 3 + i)] ^ b.Words[size_t(position * 3 + j)]));
    return best;
}

bool SharesKey(const TSound& a, const TSound& b, const TAudioSensitivityLevel& level)
{
    for (int i = 0; i < level.KeyWords; ++i)
        for (int j = 0; j < level.KeyWords; ++j)
            if ((a.Words[size_t(i)] & level.KeyMask) == (b.Words[size_t(j)] & level.KeyMask)) return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "bench_audio_words ORIGINAL COPY...\n");
        return 1;
    }
    if (LoadAVcodecDlls(AvLibraries())) {
        std::fprintf(stderr, "no FFmpeg libraries\n");
        return 2;
    }
    TAVcodec codec(true, nullptr, nullptr);
    const TSound original = Analyse(codec, QString::fromLocal8Bit(argv[1]));
    const auto start = [](const TSound& s) { return int64_t(s.Info.Duration) - int64_t(s.Info.DurationAfterSilence); };
    for (int f = 1; f < argc; ++f) {
        const TSound s = f == 1 ? original : Analyse(codec, QString::fromLocal8Bit(argv[f]));
        std::printf("%s status %d %d Hz %d ch %u ms start %lld ms", argv[f], s.Info.Status, s.Info.SampleRate,
                    s.Info.Channels, s.Info.Duration, (long long)start(s));
        if (f > 1 && s.Info.Status == 0 && original.Info.Status == 0) {
            std::printf(" offset %+lld ms distances", (long long)(start(s) - start(original)));
            for (int p = 0; p < 8; ++p) std::printf(" %d", Distance(original, s, p));
            std::printf(" keys");
            for (int level = 1; level <= 5; ++level)
                if (SharesKey(original, s, AudioSensitivityLevels[size_t(level)])) std::printf(" %d", level);
            std::printf(" match");
            const int64_t gap = std::llabs(int64_t(s.Info.DurationAfterSilence) - int64_t(original.Info.DurationAfterSilence));
            for (int level = 0; level <= 5; ++level) {
                const TAudioSensitivityLevel& row = AudioSensitivityLevels[size_t(level)];
                if (gap <= row.MaxDurationDifference && AudioSignaturesMatch(original.Words.data(), s.Words.data(), row))
                    std::printf(" %d", level);
            }
        }
        std::printf("\n");
    }
    return 0;
}

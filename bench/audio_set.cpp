// Writes a seeded folder of sound for the similar-audio benchmark: each original piece (a FLAC
// of RATE Hz stereo, 44,100 by default) with two copies, an MP3 of it and a quieter (-6 dB)
// mono MP3; 100 originals a sub-folder. Standard output gets one line a set, the original
// first, for the script to check the groups against. The pieces are encoded on JOBS threads
// (2 by default). Short pieces at a low rate make a large set quickly.
//
//   bench_audio_set FOLDER COUNT [SEED] [SECONDS] [JOBS] [RATE]
#include "SetMaker.h"
#include "support/AudioPiece.h"
#include "support/AvEncode.h"

int main(int argc, char** argv)
{
    TSetOptions options;
    if (!StartSets(argc, argv, 180.0, "bench_audio_set FOLDER COUNT [SEED] [SECONDS] [JOBS] [RATE]", options))
        return argc < 3 ? 1 : 2;
    const int rate = argc > 6 ? QByteArray(argv[6]).toInt() : 44100;
    if (rate < 8000 || rate > 192000) {
        std::fprintf(stderr, "bad rate\n");
        return 1;
    }
    return MakeSets(options, 'a', [&](int i, const QString& stem, QStringList& names) {
        TPiece piece;
        piece.Seed = options.Seed * 1000003u + uint32_t(i);
        piece.Music = options.Seconds;
        piece.Rate = rate;
        TPiece quiet = piece;
        quiet.Channels = 1;
        quiet.Gain = 0.5;
        const std::vector<int16_t> pcm = piece.Make();
        names = QStringList{stem + QStringLiteral(".flac"), stem + QStringLiteral(".mp3"),
                            stem + QStringLiteral("_quiet_mono.mp3")};
        std::string why = avencode::EncodeAudio(names[0], {"flac", "flac", rate}, pcm);
        if (why.empty()) why = avencode::EncodeAudio(names[1], {"mp3", "libmp3lame", rate}, pcm);
        if (why.empty()) why = avencode::EncodeAudio(names[2], {"mp3", "libmp3lame", rate, 1}, quiet.Make());
        return why;
    });
}

// Writes a seeded folder of sound for the similar-audio benchmark: each original piece (a FLAC
// of 44.1 kHz stereo) with two copies, an MP3 of it and a quieter (-6 dB) mono MP3; 100
// originals a sub-folder. Standard output gets one line a set, the original first, for the
// script to check the groups against. The pieces are encoded on JOBS threads (2 by default).
//
//   bench_audio_set FOLDER COUNT [SEED] [SECONDS] [JOBS]
#include "audiovideo/AVcodec.h"
#include "support/AudioPiece.h"
#include "support/AvEncode.h"

#include <QDir>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_audio_set FOLDER COUNT [SEED] [SECONDS] [JOBS]\n");
        return 1;
    }
    if (LoadAVcodecDlls(AvLibraries())) {
        std::fprintf(stderr, "the FFmpeg libraries did not load\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const int count = QByteArray(argv[2]).toInt();
    const uint32_t seed = argc > 3 ? QByteArray(argv[3]).toUInt() : 1;
    const double seconds = argc > 4 ? QByteArray(argv[4]).toDouble() : 180.0;
    const int jobs = std::max(1, argc > 5 ? QByteArray(argv[5]).toInt() : 2);
    for (int i = 0; i < count; i += 100)
        if (!QDir().mkpath(root + QStringLiteral("/s%1").arg(i / 100, 3, 10, QLatin1Char('0')))) return 2;

    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::mutex printing;
    const auto work = [&] {
        for (int i = next++; i < count && !failed; i = next++) {
            const QString stem = root + QStringLiteral("/s%1/a%2").arg(i / 100, 3, 10, QLatin1Char('0')).arg(i, 6, 10,
                                                                                                             QLatin1Char('0'));
            TPiece piece;
            piece.Seed = seed * 1000003u + uint32_t(i);
            piece.Music = seconds;
            TPiece quiet = piece;
            quiet.Channels = 1;
            quiet.Gain = 0.5;
            const std::vector<int16_t> pcm = piece.Make();
            const QString names[] = {stem + QStringLiteral(".flac"), stem + QStringLiteral(".mp3"),
                                     stem + QStringLiteral("_quiet_mono.mp3")};
            std::string why = avencode::EncodeAudio(names[0], {"flac", "flac"}, pcm);
            if (why.empty()) why = avencode::EncodeAudio(names[1], {"mp3", "libmp3lame"}, pcm);
            if (why.empty()) why = avencode::EncodeAudio(names[2], {"mp3", "libmp3lame", 44100, 1}, quiet.Make());
            std::lock_guard<std::mutex> guard(printing);
            if (!why.empty()) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(stem), why.c_str());
                failed = true;
                return;
            }
            std::printf("%s %s %s\n", qPrintable(names[0]), qPrintable(names[1]), qPrintable(names[2]));
        }
    };
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    return failed ? 2 : 0;
}

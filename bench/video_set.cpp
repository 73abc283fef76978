// Writes a seeded folder of videos for the similar-video benchmark: each original (an MPEG-4
// MP4 of WIDTH x HEIGHT at 25 frames a second) with two copies, the same video recoded to
// MJPEG in an AVI and a half-size MPEG-4 MP4; 100 originals a sub-folder. Standard output gets
// one line a set, the original first, for the script to check the groups against. The videos
// are encoded on JOBS threads (2 by default).
//
//   bench_video_set FOLDER COUNT [SEED] [SECONDS] [JOBS] [WIDTH] [HEIGHT]
#include "audiovideo/AVcodec.h"
#include "support/AvEncode.h"

#include <QDir>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_video_set FOLDER COUNT [SEED] [SECONDS] [JOBS] [WIDTH] [HEIGHT]\n");
        return 1;
    }
    if (LoadAVcodecDlls(AvLibraries())) {
        std::fprintf(stderr, "the FFmpeg libraries did not load\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const int count = QByteArray(argv[2]).toInt();
    const uint32_t seed = argc > 3 ? QByteArray(argv[3]).toUInt() : 1;
    const double seconds = argc > 4 ? QByteArray(argv[4]).toDouble() : 40.0;
    const int jobs = std::max(1, argc > 5 ? QByteArray(argv[5]).toInt() : 2);
    // Even sides, so the half-size copy keeps whole chroma rows.
    const int width = (argc > 6 ? QByteArray(argv[6]).toInt() : 320) & ~3;
    const int height = (argc > 7 ? QByteArray(argv[7]).toInt() : 180) & ~3;
    if (count < 0 || seconds <= 0 || width < 16 || height < 16) {
        std::fprintf(stderr, "bad count, length or size\n");
        return 1;
    }
    for (int i = 0; i < count; i += 100)
        if (!QDir().mkpath(root + QStringLiteral("/s%1").arg(i / 100, 3, 10, QLatin1Char('0')))) return 2;

    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::mutex printing;
    const auto work = [&] {
        for (int i = next++; i < count && !failed; i = next++) {
            const QString stem = root + QStringLiteral("/s%1/v%2").arg(i / 100, 3, 10, QLatin1Char('0')).arg(i, 6, 10,
                                                                                                             QLatin1Char('0'));
            avencode::TVideoRecipe original;
            original.Width = width;
            original.Height = height;
            original.Frames = int(seconds * 25);
            original.Gop = 25;
            original.Seed = seed * 1000003u + uint32_t(i);
            avencode::TVideoRecipe recoded = original;
            recoded.Codec = AV_CODEC_ID_MJPEG;
            recoded.Format = AV_PIX_FMT_YUVJ420P;
            recoded.Container = "avi";
            avencode::TVideoRecipe half = original;
            half.Width /= 2;
            half.Height /= 2;
            half.Shrink = 2;
            const QString names[] = {stem + QStringLiteral(".mp4"), stem + QStringLiteral("_mjpeg.avi"),
                                     stem + QStringLiteral("_half.mp4")};
            const bool written = avencode::WriteVideo(names[0], original) && avencode::WriteVideo(names[1], recoded) &&
                                 avencode::WriteVideo(names[2], half);
            std::lock_guard<std::mutex> guard(printing);
            if (!written) {
                std::fprintf(stderr, "could not write %s\n", qPrintable(stem));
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

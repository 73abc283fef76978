// Writes camera-like JPEG photos without EXIF (no preview to stand in for them) for the JPEG
// decoding benchmark: COUNT photos of WIDTH x HEIGHT, quality 92, drawn on several threads.
//
//   bench_photo_set FOLDER COUNT [WIDTH HEIGHT]
#include "PhotoScene.h"

#include <QDir>
#include <QGuiApplication>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_photo_set FOLDER COUNT [WIDTH HEIGHT]\n");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    const int count = QByteArray(argv[2]).toInt();
    const int width = argc > 4 ? QByteArray(argv[3]).toInt() : 4032;
    const int height = argc > 4 ? QByteArray(argv[4]).toInt() : 3024;
    if (!QDir().mkpath(root) || count < 1 || width < 1 || height < 1) {
        std::fprintf(stderr, "bench_photo_set: bad folder or figures\n");
        return 1;
    }
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> jobs;
    for (int j = 0; j < 4; ++j)
        jobs.emplace_back([&] {
            for (int i; (i = next.fetch_add(1)) < count;) {
                const QString path = root + QStringLiteral("/photo%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
                if (!PhotoScene(width, height, quint32(i + 1)).save(path, "JPEG", 92)) failed = true;
            }
        });
    for (std::thread& job : jobs) job.join();
    if (failed) {
        std::fprintf(stderr, "bench_photo_set: a photo was not written\n");
        return 1;
    }
    return 0;
}

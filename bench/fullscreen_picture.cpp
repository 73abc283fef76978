// How long the full-screen view holds the main thread for a 7000 x 7000 TGA, whose reader
// always decodes at full size: the load on the calling thread, as the view once ran it, against
// the request to the view's worker, which is all the main thread does now (with the time the
// picture then takes to arrive, for reference), and how long closing the view waits for a
// decode under way (the codec's stop flag set, as the view sets it).
//
//   bench_fullscreen_picture
#include "actions/FullScreenPicture.h"
#include "audiovideo/AVcodec.h"
#include "foundation/BitmapEx.h"
#include "metadata/FileKind.h"
#include "scan/ItemRig.h"
#include "settings/Settings.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

constexpr int kEdge = 7000;
constexpr QSize kScreen(1920, 1080);
constexpr int kRounds = 3;

// An uncompressed 24-bit TGA of smooth colours, rows bottom-up.
QByteArray Tga(int edge)
{
    QByteArray bytes(18, '\0');
    bytes[2] = 2; // true colour, uncompressed
    bytes[12] = char(edge & 0xFF);
    bytes[13] = char(edge >> 8);
    bytes[14] = char(edge & 0xFF);
    bytes[15] = char(edge >> 8);
    bytes[16] = 24;
    bytes.reserve(18 + qsizetype(edge) * edge * 3);
    QByteArray row(qsizetype(edge) * 3, '\0');
    for (int y = 0; y < edge; ++y) {
        for (int x = 0; x < edge; ++x) {
            row[x * 3] = char(x * 255 / edge);
            row[x * 3 + 1] = char(y * 255 / edge);
            row[x * 3 + 2] = char((x + y) * 127 / edge);
        }
        bytes += row;
    }
    return bytes;
}

std::unique_ptr<TFullScreenLoader> MakeLoader(const std::atomic<uint8_t>* stop = nullptr)
{
    return std::make_unique<TFullScreenLoader>(std::make_unique<TAVcodec>(true, stop, nullptr), kScreen);
}

// The view closed a while after it asked for the picture: ms its worker is waited for.
qint64 CloseWhileDecoding(TScanItem* item, int afterMs)
{
    auto stop = std::make_shared<std::atomic<uint8_t>>(0);
    auto worker = std::make_unique<TFullScreenWorker>(
        MakeLoader(stop.get()), [](TScanItem*, std::unique_ptr<TBitmapEx>) {}, stop);
    worker->Request(item);
    QThread::msleep(afterMs); // a user's pause, not a synchronisation
    QElapsedTimer clock;
    clock.start();
    worker.reset();
    const qint64 waited = clock.elapsed();
    JoinFinishingFullScreenWorkers(); // the next round starts on an idle machine
    return waited;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    settings::SetDefaultSettings(true);
    if (LoadAVcodecDlls(AvLibraries()) != 0) {
        std::fprintf(stderr, "FFmpeg not loaded\n");
        return 1;
    }
    TItemRig rig{RigCriteria(smMediaSimilarContent)};
    TScanItem* item = rig.AddFile(1, QStringLiteral("big.tga"), Tga(kEdge));
    item->FormatCode = formatcode::kTga;

    std::printf("%dx%d TGA to a %dx%d screen, ms the main thread is held\n", kEdge, kEdge, kScreen.width(),
                kScreen.height());
    std::printf("%-6s %14s %14s %14s %14s\n", "round", "on main thread", "via worker", "picture after",
                "close waits");
    for (int round = 1; round <= kRounds; ++round) {
        QElapsedTimer clock;
        const auto loader = MakeLoader();
        clock.start();
        const std::unique_ptr<TBitmapEx> inline_ = loader->LoadImageW(ScreenPictureSource(item));
        const qint64 inlineMs = clock.elapsed();
        if (!inline_ || inline_->Width() == 0) {
            std::fprintf(stderr, "the TGA gave no picture\n");
            return 1;
        }

        std::mutex lock;
        std::condition_variable arrived;
        bool done = false;
        TFullScreenWorker worker(MakeLoader(), [&](TScanItem*, std::unique_ptr<TBitmapEx>) {
            const std::lock_guard<std::mutex> hold(lock);
            done = true;
            arrived.notify_one();
        });
        QElapsedTimer held;
        held.start();
        worker.Request(item);
        const qint64 heldNs = held.nsecsElapsed();
        std::unique_lock<std::mutex> hold(lock);
        arrived.wait(hold, [&] { return done; });
        const qint64 pictureMs = held.elapsed();
        hold.unlock();
        std::printf("%-6d %14lld %14.3f %14lld %14lld\n", round, static_cast<long long>(inlineMs), double(heldNs) / 1e6,
                    static_cast<long long>(pictureMs), static_cast<long long>(CloseWhileDecoding(item, 500)));
    }
    return 0;
}

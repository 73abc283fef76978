// Grid photos as phones write them (HEVC tiles of 512 pixels in a grid on the photo's size),
// made for bench/heif_vs_heifconvert.py, one decode of a file as the full-screen view decodes
// it, and one against libheif's own decode of it.
//
//   bench_heif_grid write FOLDER    writes what is missing: grid48.heic (8000 x 6000, 16 x 12
//                                   tiles), photos12/p00.heic ... p39.heic (4000 x 3000, 8 x 6
//                                   tiles, each its own picture), crafted/, two copies (a_
//                                   and b_) of each of the tests' crafted HEIF files, and
//                                   honest/, two copies of each honest grid near the size
//                                   guard in tiles of 512: 8640 x 5760, 9408 x 5292,
//                                   20000 x 2500, 6000 x 6000 at 4:4:4 and 12 bits, and
//                                   2048 x 1536 with an alpha grid (for bench_search --mode images)
//   bench_heif_grid decode FILE     opens and decodes FILE through the picture decoder under the
//                                   worker's size guard, at full size (the view's scaling to the
//                                   screen left out), and prints on one line the decode's wall
//                                   and CPU ms, the process's peak resident memory and the size
//   bench_heif_grid compare FILE    decodes FILE as `decode` does and then as libheif's converter
//                                   would (libheif's own conversion, our decoders unbound on its
//                                   threads), and prints on one line the wall and CPU ms of each,
//                                   the ratio of their CPU, and whether the pixels are the same;
//                                   exit 2 when they are not. The tests compare small grids near
//                                   a small guard; this compares the honest/ grids near 50 Mpx:
//                                     for f in FOLDER/honest/a_*; do bench_heif_grid compare $f; done
#include "image/HeifReference.h"
#include "image/PictureDecoder.h"
#include "metadata/HeifGridFixture.h"
#include "metadata/HeifItemsFixture.h"
#include "settings/Settings.h"
#include "support/ProcessMemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

// Slow colour changes with some grain, as a photograph compresses: a coarse grid of colours
// drawn from the seed, smoothly enlarged, every third row's bytes grained.
QImage Photo(uint32_t seed, int width, int height)
{
    std::mt19937 random(seed);
    QImage coarse(16, 12, QImage::Format_RGB888);
    for (int y = 0; y < coarse.height(); ++y)
        for (int x = 0; x < coarse.width(); ++x)
            coarse.setPixel(x, y, qRgb(int(random() % 256), int(random() % 256), int(random() % 256)));
    QImage photo = coarse.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const uint32_t grain = seed % 7 + 3;
    for (int y = 0; y < height; y += 3) {
        uint8_t* row = photo.scanLine(y);
        for (int x = 0; x < width * 3; x += 7) row[x] = uint8_t(row[x] ^ (uint32_t(x * y) * grain >> 2 & 15));
    }
    return photo;
}

// Writes the bytes under a temporary name first: an interrupted run leaves no file that
// passes for made.
bool WriteWhole(const QString& path, const QByteArray& bytes)
{
    const QString part = path + QStringLiteral(".part");
    QFile file(part);
    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return false;
    file.close();
    return QFile::rename(part, path);
}

struct TGridJob {
    QString Path;
    uint32_t Seed;
    int Width, Height;
    fixtures::TGridCoding Coding{};
    QString Copy; // a second copy's path, when one is wanted
};

// The photo with an alpha that slopes across it, when the coding has one.
QImage JobPhoto(const TGridJob& job)
{
    const QImage photo = Photo(job.Seed, job.Width, job.Height);
    if (!job.Coding.Alpha) return photo;
    QImage argb = photo.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(argb.scanLine(y));
        for (int x = 0; x < argb.width(); ++x) row[x] = (row[x] & 0xFFFFFF) | uint32_t(64 + (x + y) % 192) << 24;
    }
    return argb;
}

int Write(const QString& folder)
{
    if (!QDir().mkpath(folder + QStringLiteral("/photos12")) || !QDir().mkpath(folder + QStringLiteral("/crafted")) ||
        !QDir().mkpath(folder + QStringLiteral("/honest")))
        return 2;
    // The largest first, so that it does not finish alone at the end.
    std::vector<TGridJob> jobs;
    const QString grid48 = folder + QStringLiteral("/grid48.heic");
    if (!QFile::exists(grid48)) jobs.push_back({grid48, 48, 8000, 6000, {}, {}});
    const struct {
        const char* Name;
        int Width, Height;
        fixtures::TGridCoding Coding;
    } honest[] = {
        {"8640x5760", 8640, 5760, {}},
        {"9408x5292", 9408, 5292, {}},
        {"20000x2500", 20000, 2500, {}},
        {"6000x6000_444_12bit", 6000, 6000, {12, true, false, 0}},
        {"2048x1536_alpha", 2048, 1536, {8, false, true, 0}},
    };
    for (const auto& h : honest) {
        const QString a = folder + QStringLiteral("/honest/a_") + QLatin1String(h.Name) + QStringLiteral(".heic");
        const QString b = folder + QStringLiteral("/honest/b_") + QLatin1String(h.Name) + QStringLiteral(".heic");
        if (!QFile::exists(a) || !QFile::exists(b)) jobs.push_back({a, 7, h.Width, h.Height, h.Coding, b});
    }
    for (uint32_t i = 0; i < 40; ++i) {
        const QString path = folder + QStringLiteral("/photos12/p%1.heic").arg(i, 2, 10, QLatin1Char('0'));
        if (!QFile::exists(path)) jobs.push_back({path, 100 + i, 4000, 3000, {}, {}});
    }
    std::fprintf(stderr, "writing %zu grid photos\n", jobs.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads(std::max(2u, std::thread::hardware_concurrency()));
    for (auto& thread : threads)
        thread = std::thread([&] {
            for (size_t i = next++; i < jobs.size() && !failed; i = next++) {
                const TGridJob& job = jobs[i];
                const QByteArray bytes = fixtures::GridPhotoHeif(JobPhoto(job), 512, job.Coding);
                if (!WriteWhole(job.Path, bytes) || (!job.Copy.isEmpty() && !WriteWhole(job.Copy, bytes))) {
                    std::fprintf(stderr, "could not write %s\n", qPrintable(job.Path));
                    failed = true;
                }
            }
        });
    for (auto& thread : threads) thread.join();
    if (failed) return 2;
    for (const fixtures::TCraftedHeif& crafted : fixtures::kCraftedHeifs) {
        const QString a = folder + QStringLiteral("/crafted/a_") + QLatin1String(crafted.Name);
        const QString b = folder + QStringLiteral("/crafted/b_") + QLatin1String(crafted.Name);
        if (QFile::exists(a) && QFile::exists(b)) continue;
        const QByteArray bytes = crafted.Make();
        if (!WriteWhole(a, bytes) || !WriteWhole(b, bytes)) {
            std::fprintf(stderr, "could not write %s\n", crafted.Name);
            return 2;
        }
    }
    return 0;
}

int64_t CpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return int64_t(t.tv_sec) * 1000 + t.tv_usec / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The worker's own limit: the largest picture the size guards let through.
void SetWorkersGuard()
{
    settings::ImageResolutionMax = 50000000;
    QImageReader::setAllocationLimit(50000000 * 8 >> 20);
}

int Decode(const QString& path)
{
    SetWorkersGuard();
    QElapsedTimer clock;
    const int64_t cpu = CpuMs();
    clock.start();
    TPictureDecoder decoder;
    const QImage picture = decoder.Open(path, false) ? decoder.Read() : QImage();
    const qint64 wallMs = clock.elapsed();
    const int64_t cpuMs = CpuMs() - cpu;
    std::printf("wall %lld ms, CPU %lld ms, peak RSS %lld KB, decoded %dx%d%s%s\n", static_cast<long long>(wallMs),
                static_cast<long long>(cpuMs), static_cast<long long>(StatusKb("VmHWM:")), picture.width(),
                picture.height(), picture.isNull() ? ", refused: " : "",
                picture.isNull() ? qPrintable(decoder.ErrorText()) : "");
    return picture.isNull() ? 2 : 0;
}

int Compare(const QString& path)
{
    SetWorkersGuard();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "could not read %s\n", qPrintable(path));
        return 2;
    }
    const QByteArray bytes = file.readAll();
    QElapsedTimer clock;
    clock.start();
    int64_t cpu = CpuMs();
    QImage ours;
    QString refusal;
    {
        TPictureDecoder decoder;
        if (decoder.Open(path, false)) ours = decoder.ReadArgb32();
        refusal = decoder.ErrorText();
    }
    const qint64 oursWall = clock.restart();
    const int64_t oursCpu = CpuMs() - cpu;
    cpu = CpuMs();
    const THeifDecodeBound unbound{32768, ~uint64_t(0), ~uint64_t(0)};
    const fixtures::TLibheifDecode reference =
        fixtures::LibheifDecode(bytes, nullptr, &unbound, fixtures::TTiles::LentThreads);
    const qint64 referenceWall = clock.elapsed();
    const int64_t referenceCpu = CpuMs() - cpu;
    const bool same = !ours.isNull() && ours == reference.Picture.convertToFormat(ours.format());
    std::printf("%s: ours wall %lld ms, CPU %lld ms; libheif wall %lld ms, CPU %lld ms; CPU %.2fx libheif's; "
                "%dx%d, %s%s%s\n",
                qPrintable(QFileInfo(path).fileName()), static_cast<long long>(oursWall),
                static_cast<long long>(oursCpu), static_cast<long long>(referenceWall),
                static_cast<long long>(referenceCpu), double(oursCpu) / double(std::max<int64_t>(referenceCpu, 1)),
                ours.width(), ours.height(), same ? "the same pixels" : "pixels differ",
                ours.isNull() ? ", refused: " : "", ours.isNull() ? qPrintable(refusal) : reference.Error.c_str());
    return same ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "write") == 0) return Write(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "decode") == 0) return Decode(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "compare") == 0) return Compare(QString::fromLocal8Bit(argv[2]));
    std::fprintf(stderr, "usage: bench_heif_grid write FOLDER | decode FILE | compare FILE\n");
    return 1;
}

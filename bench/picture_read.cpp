// Peak memory and time per picture of the readers an image worker runs, at 12, 24 and 48
// megapixels: the metadata reader (JPEG and a DNG camera raw file, whose embedded preview the
// worker hashes), the preview decode of the raw file, and the full decode of JPEG, PNG and
// HEIF through the picture decoder. Each measure runs in a fresh process of its own, so that
// its peak resident memory is its own; the first row is that of a process that reads nothing.
//
//   bench_picture_read FOLDER      (the pictures are written there when missing)
//
// Given files, it decodes each through the picture decoder as the viewer does, and a TIFF
// through libtiff alone too (every strip or tile decoded into one buffer of the picture's
// samples, left as they are: the least any reader of it does), each in a process of its own:
//
//   bench_picture_read FILE...     (bench/tiff_vs_libtiff.py makes TIFFs and runs it)
#include "foundation/BitmapEx.h"
#include "image/ImagePreview.h"
#include "image/ImageSizeGuards.h"
#include "image/PictureDecoder.h"
#include "metadata/DngFixture.h"
#include "metadata/HeifFixture.h"
#include "metadata/MetadataImage.h"
#include "settings/Settings.h"
#include "support/ProcessMemory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>

namespace {

struct TSize {
    const char* Name;
    int Width, Height;
};
constexpr TSize kSizes[] = {{"12MP", 4000, 3000}, {"24MP", 6000, 4000}, {"48MP", 8000, 6000}};

// Slow colour changes with some grain: neither flat nor noise, as a photograph compresses.
QImage Photo(int width, int height)
{
    QImage coarse(16, 12, QImage::Format_RGB888);
    for (int y = 0; y < coarse.height(); ++y)
        for (int x = 0; x < coarse.width(); ++x) coarse.setPixel(x, y, qRgb(x * 16, y * 20, (x * y * 7) % 256));
    QImage p = coarse.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (int y = 0; y < height; y += 3) {
        uint8_t* row = p.scanLine(y);
        for (int x = 0; x < width * 3; x += 7) row[x] = uint8_t(row[x] ^ (x * y & 15));
    }
    return p;
}

// A DNG of width x height 16-bit Bayer samples with an uncompressed 1600 x 1200 preview.
QByteArray Dng(const QImage& photo)
{
    fixtures::TDngLayout layout;
    layout.PreviewWidth = 1600;
    layout.PreviewHeight = 1200;
    layout.RawWidth = uint32_t(photo.width());
    layout.RawHeight = uint32_t(photo.height());
    return fixtures::BuildDng(layout);
}

// Writes the pictures of that size that are missing.
bool MakeFiles(const QString& folder, const TSize& size)
{
    const QString stem = folder + QLatin1Char('/') + QLatin1String(size.Name);
    const auto missing = [&](const char* ext) { return !QFile::exists(stem + QLatin1String(ext)); };
    if (!missing(".jpg") && !missing(".png") && !missing(".heic") && !missing(".dng")) return true;
    std::fprintf(stderr, "writing the %s pictures\n", size.Name);
    const QImage photo = Photo(size.Width, size.Height);
    QFile dng(stem + QStringLiteral(".dng"));
    return (!missing(".jpg") || photo.save(stem + QStringLiteral(".jpg"), "JPG", 90)) &&
           (!missing(".png") || photo.save(stem + QStringLiteral(".png"), "PNG")) &&
           (!missing(".heic") || fixtures::WriteHeif(stem + QStringLiteral(".heic"), photo)) &&
           (!missing(".dng") || (dng.open(QIODevice::WriteOnly) && dng.write(Dng(photo)) > 0));
}

// Every strip or tile of a TIFF's first directory decoded by libtiff, each in its place in one
// buffer of the whole picture's samples, as they are stored.
bool DecodeByLibtiff(const QString& path)
{
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tiff) return false;
    const bool tiled = TIFFIsTiled(tiff);
    const tmsize_t size = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    const uint32_t chunks = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    bool ok = size > 0;
    std::unique_ptr<uint8_t[]> buffer(ok ? new uint8_t[size_t(size) * chunks] : nullptr);
    for (uint32_t i = 0; ok && i < chunks; ++i)
        ok = (tiled ? TIFFReadEncodedTile(tiff, i, buffer.get() + size_t(size) * i, size)
                    : TIFFReadEncodedStrip(tiff, i, buffer.get() + size_t(size) * i, size)) >= 0;
    TIFFClose(tiff);
    return ok;
}

// One measure, in this process: false when the reader refused the file.
bool Read(const char* mode, const QString& path)
{
    if (std::strcmp(mode, "none") == 0) return true;
    if (std::strcmp(mode, "metadata") == 0) {
        TExif exif;
        return exif.Open(path) == 0 && exif.Analyse() == 0;
    }
    if (std::strcmp(mode, "preview") == 0) {
        TExif exif;
        TExifPreview found;
        if (exif.Open(path) != 0 || !AnalyseExifPreview(exif, found) || !found.Picture) return false;
        return LoadPreviewBitmap(*found.Picture) != nullptr;
    }
    if (std::strcmp(mode, "libtiff") == 0) return DecodeByLibtiff(path);
    // As the viewer: the header's size checked before a pixel is decoded.
    TPictureDecoder decoder;
    return decoder.Open(path, false) && decoder.Size().isValid() &&
           !IsImageTooLarge(decoder.Size().width(), decoder.Size().height()) && !decoder.Read().isNull();
}

// This process's CPU time, user and system, in ms.
long long CpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return (long long)t.tv_sec * 1000 + t.tv_usec / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The measure in this fresh process: its own peak resident memory and the reader's time.
int Measure(const char* mode, const QString& path, const char* label)
{
    QElapsedTimer clock;
    clock.start();
    const long long cpuBefore = CpuMs();
    const bool ok = Read(mode, path);
    const qint64 ms = clock.elapsed();
    const long long cpu = CpuMs() - cpuBefore;
    std::printf("%-22s %-9s %8lld KB %7lld ms %7lld ms%s\n", label, mode, static_cast<long long>(StatusKb("VmHWM:")),
                static_cast<long long>(ms), cpu, ok ? "" : "  (refused)");
    return ok ? 0 : 2;
}

// Runs one measure in a fresh process, whose memory owes nothing to this one's.
void RunChild(const char* self, const char* mode, const QString& path, const QString& label)
{
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        const QByteArray file = QFile::encodeName(path);
        const QByteArray text = label.toUtf8();
        ::execl(self, self, "--one", mode, file.constData(), text.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_picture_read FOLDER | FILE...\n");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The worker's own limit: the largest picture the size guards let through.
    settings::ImageResolutionMax = 50000000;
    QImageReader::setAllocationLimit(50000000 * 8 >> 20);
    if (argc == 5 && std::strcmp(argv[1], "--one") == 0) return Measure(argv[2], QFile::decodeName(argv[3]), argv[4]);

    struct stat first {};
    if (argc > 2 || (::stat(argv[1], &first) == 0 && S_ISREG(first.st_mode))) {
        std::printf("%-22s %-9s %11s %10s %10s\n", "picture", "reader", "peak RSS", "time", "CPU");
        RunChild(argv[0], "none", QString(), QStringLiteral("(nothing read)"));
        for (int i = 1; i < argc; ++i) {
            const QString path = QFile::decodeName(argv[i]);
            const QFileInfo file(path);
            const QString label = QStringLiteral("%1 (%2 MB)").arg(file.fileName()).arg(file.size() >> 20);
            RunChild(argv[0], "decode", path, label);
            const QString suffix = file.suffix().toLower();
            if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
                RunChild(argv[0], "libtiff", path, label);
        }
        return 0;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) return 2;
    for (const TSize& size : kSizes)
        if (!MakeFiles(folder, size)) {
            std::fprintf(stderr, "could not write the %s pictures\n", size.Name);
            return 2;
        }
    std::printf("%-22s %-9s %11s %10s %10s\n", "picture", "reader", "peak RSS", "time", "CPU");
    RunChild(argv[0], "none", QString(), QStringLiteral("(nothing read)"));
    for (const TSize& size : kSizes) {
        const QString stem = folder + QLatin1Char('/') + QLatin1String(size.Name);
        const auto label = [&](const char* ext) {
            const qint64 bytes = QFileInfo(stem + QLatin1String(ext)).size();
            return QStringLiteral("%1%2 (%3 MB)").arg(QLatin1String(size.Name), QLatin1String(ext)).arg(bytes >> 20);
        };
        RunChild(argv[0], "metadata", stem + QStringLiteral(".jpg"), label(".jpg"));
        RunChild(argv[0], "decode", stem + QStringLiteral(".jpg"), label(".jpg"));
        RunChild(argv[0], "decode", stem + QStringLiteral(".png"), label(".png"));
        RunChild(argv[0], "decode", stem + QStringLiteral(".heic"), label(".heic"));
        RunChild(argv[0], "metadata", stem + QStringLiteral(".dng"), label(".dng"));
        RunChild(argv[0], "preview", stem + QStringLiteral(".dng"), label(".dng"));
    }
    return 0;
}

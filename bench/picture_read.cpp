// Peak memory and time per picture of the readers an image worker runs, at 12, 24 and 48
// megapixels: the metadata reader (JPEG and a DNG camera raw file, whose embedded preview the
// worker hashes), the preview decode of the raw file, and the full decode of JPEG, PNG and
// HEIF through the picture decoder. Each measure runs in a fresh process of its own, so that
// its peak resident memory is its own; the first row is that of a process that reads nothing.
//
//   bench_picture_read FOLDER      (the pictures are written there when missing)
#include "foundation/BitmapEx.h"
#include "image/ImagePreview.h"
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

#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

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
    TPictureDecoder decoder;
    return decoder.Open(path, false) && !decoder.Read().isNull();
}

// The measure in this fresh process: its own peak resident memory and the reader's time.
int Measure(const char* mode, const QString& path, const char* label)
{
    QElapsedTimer clock;
    clock.start();
    const bool ok = Read(mode, path);
    const qint64 ms = clock.elapsed();
    std::printf("%-22s %-9s %8lld KB %7lld ms%s\n", label, mode, static_cast<long long>(StatusKb("VmHWM:")),
                static_cast<long long>(ms), ok ? "" : "  (refused)");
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
        std::fprintf(stderr, "usage: bench_picture_read FOLDER\n");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The worker's own limit: the largest picture the size guards let through.
    settings::ImageResolutionMax = 50000000;
    QImageReader::setAllocationLimit(50000000 * 8 >> 20);
    if (argc == 5 && std::strcmp(argv[1], "--one") == 0) return Measure(argv[2], QFile::decodeName(argv[3]), argv[4]);

    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) return 2;
    for (const TSize& size : kSizes)
        if (!MakeFiles(folder, size)) {
            std::fprintf(stderr, "could not write the %s pictures\n", size.Name);
            return 2;
        }
    std::printf("%-22s %-9s %11s %10s\n", "picture", "reader", "peak RSS", "time");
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

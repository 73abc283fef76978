// What the check of a JPEG's EXIF preview against the picture costs per file, beside hashing
// the preview alone and decoding the picture in full, on 12-megapixel camera-like JPEGs with
// their 160 x 120 previews (written to a scratch folder first, then read as the workers read
// them: the page cache warm after the first pass).
//
//   bench_preview_check [--benchmark_* options]
//
// preview:      EXIF read, preview decode, bands and shape, resampling and signature
// check:        whole file read, libjpeg decode at 1/8 within the DCT, resampling and signature
// full libjpeg: the same at full size (for scale)
// JPEG route:   the full decode that hashes a JPEG without a usable preview (accurate IDCT)
// full codec:   FFmpeg's decode at full size, which that route replaced
#include "PhotoScene.h"
#include "audiovideo/AVcodec.h"
#include "foundation/BitmapEx.h"
#include "foundation/ImageResample.h"
#include "foundation/JpegImage.h"
#include "image/ImagePreview.h"
#include "image/Imagehash.h"
#include "image/pools/ScanFileImage.h"
#include "metadata/MetadataImage.h"
#include "platform/ReadFile.h"
#include "settings/Settings.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kFiles = 4;
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

QStringList gFiles;

QByteArray Encoded(const QImage& picture, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", quality);
    return bytes;
}

void Put16(QByteArray& out, uint16_t v) { out += char(v & 0xFF), out += char(v >> 8); }
void Put32(QByteArray& out, uint32_t v) { Put16(out, uint16_t(v & 0xFFFF)), Put16(out, uint16_t(v >> 16)); }

// An APP1 EXIF block (little-endian TIFF) whose IFD1 holds the preview.
QByteArray ExifApp1(const QByteArray& preview)
{
    QByteArray tiff("II*\0", 4);
    Put32(tiff, 8);
    // IFD0: orientation only, then IFD1 at 8 + 2 + 12 + 4.
    Put16(tiff, 1);
    Put16(tiff, 274), Put16(tiff, 3), Put32(tiff, 1), Put32(tiff, 1);
    Put32(tiff, 26);
    // IFD1: the JPEG preview's offset and length, its bytes right after.
    Put16(tiff, 2);
    Put16(tiff, 513), Put16(tiff, 4), Put32(tiff, 1), Put32(tiff, 26 + 2 + 24 + 4);
    Put16(tiff, 514), Put16(tiff, 4), Put32(tiff, 1), Put32(tiff, uint32_t(preview.size()));
    Put32(tiff, 0);
    tiff += preview;
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    const int length = int(body.size()) + 2;
    return QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + body;
}

bool MakeFiles(const QString& folder)
{
    for (int i = 0; i < kFiles; ++i) {
        const QImage picture = PhotoScene(kWidth, kHeight, quint32(i + 1));
        const QByteArray preview = Encoded(picture.scaled(160, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 85);
        const QByteArray main = Encoded(picture, 92);
        const QString path = folder + QStringLiteral("/photo%1.jpg").arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return false;
        file.write(main.left(2) + ExifApp1(preview) + main.mid(2));
        gFiles << path;
    }
    return true;
}

// The worker's last step: the rows into the grid and the signature.
struct THasher {
    TImageHash Hash{24};
    TImageBuffer Buffer;
    std::array<uint32_t, TImageHash::kSignatureWords> Words{};
    THasher() { Buffer.Owner = &Hash; }
    void Rows(const QImage& picture)
    {
        const QImage rgb = picture.convertToFormat(QImage::Format_BGR888);
        const TDeclaredPicture source{uint32_t(kWidth), uint32_t(kHeight), 24, 0};
        Buffer.SetPixels(rgb.constScanLine(rgb.height() - 1), -int32_t(rgb.bytesPerLine()), 24, rgb.width(),
                         rgb.height(), 0, &source);
        ResampleToGrid(Buffer, 0);
        Hash.ComputeSignature(Words.data());
        const uint64_t bits = TScanFileImageTh::HistogramBits(Buffer.Histogram);
        Words[0] = uint32_t(bits);
        Words[1] = uint32_t(bits >> 32);
    }
};

std::unique_ptr<TBitmapEx> FittedPreview(const QString& path)
{
    TExif exif;
    TExifPreview found;
    if (exif.Open(path) != 0 || !AnalyseExifPreview(exif, found) || !HasPreviewAndSize(found)) return nullptr;
    std::unique_ptr<TBitmapEx> bitmap = LoadPreviewBitmap(*found.Picture);
    return bitmap ? FitPreview(std::move(bitmap), found.Width, found.Height) : nullptr;
}

bool DecodeScaled(const QString& path, int scale, TJPEGImage& jpeg)
{
    QByteArray bytes;
    if (ReadWholeFile(path, bytes) != 0) return false;
    jpeg.Performance = TJpegPerformance::BestSpeed;
    jpeg.ScaleDenominator = scale;
    return jpeg.LoadFromBuffer(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())) == 0;
}

// How many previews the check lets stand for their pictures, with their distances.
void ReportMatches()
{
    int matched = 0;
    for (const QString& path : gFiles) {
        THasher preview, picture;
        std::unique_ptr<TBitmapEx> bitmap = FittedPreview(path);
        TJPEGImage jpeg(uint64_t(1) << 28);
        if (!bitmap || !DecodeScaled(path, 8, jpeg)) continue;
        preview.Rows(bitmap->ToImage());
        picture.Rows(jpeg.Image());
        const TImageDistances d = ImageSignatureDistances(preview.Words.data(), picture.Words.data());
        const bool match = ImageSignaturesMatch(preview.Words.data(), picture.Words.data(),
                                                SensitivityLevels[TScanFileImageTh::kPreviewCheckLevel], false, false);
        matched += match ? 1 : 0;
        std::fprintf(stderr, "%s: histogram %d, difference %d, DCT %d bits apart: %s\n", qPrintable(path),
                     d.Histogram, d.Difference, d.Dct, match ? "the preview stands" : "decoded in full");
    }
    std::fprintf(stderr, "%d of %d previews stand for their pictures\n", matched, int(gFiles.size()));
}

void Preview(benchmark::State& state)
{
    THasher hasher;
    for (auto _ : state)
        for (const QString& path : gFiles) {
            std::unique_ptr<TBitmapEx> bitmap = FittedPreview(path);
            if (!bitmap) state.SkipWithError("preview refused");
            else hasher.Rows(bitmap->ToImage());
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

void Libjpeg(benchmark::State& state)
{
    const int scale = int(state.range(0));
    THasher hasher;
    for (auto _ : state)
        for (const QString& path : gFiles) {
            TJPEGImage jpeg(uint64_t(1) << 28);
            if (!DecodeScaled(path, scale, jpeg)) state.SkipWithError("no decode");
            hasher.Rows(jpeg.Image());
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

// The JPEG route's own decode: full size, accurate IDCT, smooth upsampling, B,G,R rows.
void Route(benchmark::State& state)
{
    THasher hasher;
    for (auto _ : state)
        for (const QString& path : gFiles) {
            QByteArray bytes;
            TJPEGImage jpeg(uint64_t(1) << 28);
            jpeg.BgrColour = true;
            if (ReadWholeFile(path, bytes) != 0 ||
                jpeg.LoadFromBuffer(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())) != 0)
                state.SkipWithError("no decode");
            hasher.Rows(jpeg.Image());
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

void Codec(benchmark::State& state)
{
    THasher hasher;
    const std::atomic<uint8_t> stop{0};
    TAVcodec codec(true, &stop, &hasher.Buffer);
    for (auto _ : state)
        for (const QString& path : gFiles)
            if (codec.ProcessImage(path, path, false, 1, nullptr, nullptr) != 0) state.SkipWithError("no decode");
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    settings::ImageResolutionMax = 50000000;
    QTemporaryDir folder;
    if (!folder.isValid() || !MakeFiles(folder.path())) {
        std::fprintf(stderr, "the pictures could not be written\n");
        return 1;
    }
    ReportMatches();
    benchmark::RegisterBenchmark("preview", Preview)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("check (libjpeg at 1/8)", Libjpeg)->Arg(8)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("full libjpeg", Libjpeg)->Arg(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("JPEG route", Route)->Unit(benchmark::kMillisecond);
    if (!LoadAVcodecDlls(AvLibraries()))
        benchmark::RegisterBenchmark("full codec", Codec)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

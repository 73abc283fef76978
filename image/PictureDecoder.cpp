#include "image/PictureDecoder.h"

#include "foundation/PngChunks.h"
#include "image/HeifDecoders.h"
#include "image/ImageSizeGuards.h"
#include "metadata/HeifHeader.h"
#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/FileStat.h"
#include "platform/ReadFile.h"
#include "platform/SysError.h"
#include "settings/Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <libheif/heif.h>


#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Enough of the file for libheif to tell its own formats.
constexpr qint64 kHeifProbeBytes = 64;

void InitHeif()
{
    static std::once_flag once;
    std::call_once(once, [] {
        heif_init(nullptr);
        RegisterHeifDecoders();
    });
}

QByteArray ReadProbe(QFile& file)
{
    const QByteArray head = file.read(kHeifProbeBytes);
    file.seek(0);
    return head;
}

bool LooksLikeHeif(const QByteArray& head)
{
    const heif_filetype_result kind =
        heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()), int(head.size()));
    return kind == heif_filetype_yes_supported || kind == heif_filetype_yes_unsupported;
}

bool LooksLikePng(const QByteArray& head) { return head.startsWith("\x89PNG\r\n\x1A\n"); }

bool LooksLikeTiff(const QByteArray& head)
{
    return head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4));
}

// A coded HEVC picture is the declared one rounded up to its coding blocks (64 at most) and
// perhaps cropped after decoding; more than that, and more than the size guards let through,
// is a file that lies about its size.
constexpr uint64_t kLargestCodingBlock = 64;

bool AreaTooLarge(uint64_t pixels, const QSize& declared)
{
    const uint64_t padded = (uint64_t(std::max(declared.width(), 0)) + kLargestCodingBlock) *
                            (uint64_t(std::max(declared.height(), 0)) + kLargestCodingBlock);
    const auto guard = uint64_t(std::max<int64_t>(settings::ImageResolutionMax.load(std::memory_order_relaxed), 0));
    return pixels > std::max(padded, guard);
}

// libheif's default bound on a picture's sides: never raised.
constexpr int64_t kHeifLargestSide = 32768;

// libheif bounds the sides of what it decodes, never their product: no side beyond the longest
// the checks before decoding found in the coded pictures and canvases, padded to the coding
// blocks. A size property alone never lifts it, so a canvas the checks misread fails in
// libheif before it is allocated.
int HeifSideLimit(uint32_t longestSide)
{
    return int(std::min(int64_t(longestSide) + int64_t(kLargestCodingBlock), kHeifLargestSide));
}

// libheif also holds the pixels one decode makes through grids to the square of that side: it
// grows till its square holds what the checks counted for a grid and its alpha grid, their
// tiles and canvases, so that no grid they let through is refused there.
int HeifContextSideLimit(const THeifBounds& bounds)
{
    const double derived = 2.0 * (double(bounds.TilePixels) + double(bounds.CanvasArea));
    const double side = std::min(std::ceil(std::sqrt(derived)), double(kHeifLargestSide));
    return std::max(HeifSideLimit(bounds.LongestSide), int(side));
}

// A grid decodes each tile it names, one at a time, each in a decoder of its own: the pictures
// of a photo's grid, a few hundred at most, or of as large a grid as the size guard lets
// through in tiles of 256 pixels.
uint64_t MaxTileDecodes()
{
    constexpr uint64_t kTileDecodes = 1024, kSmallTile = 256 * 256;
    const auto guard = uint64_t(std::max<int64_t>(settings::ImageResolutionMax.load(std::memory_order_relaxed), 0));
    return std::max(kTileDecodes, guard / kSmallTile);
}

// A grid's tiles decoded at once: as many as the machine has cores.
int TileThreads() { return std::max(QThread::idealThreadCount(), 1); }

// No coded picture beyond the size guard, or beyond libheif's own bound when there is none.
uint64_t PixelLimit()
{
    const int64_t guard = settings::ImageResolutionMax.load(std::memory_order_relaxed);
    return guard > 0 ? uint64_t(guard) : uint64_t(kHeifLargestSide * kHeifLargestSide);
}

// What a coded picture's planes may take: three samples of up to 16 bits a pixel, as a 4:4:4
// stream of 10 or 12 bits takes, so that every picture within the guard decodes whatever its
// depth and chroma format.
constexpr uint64_t kDecodeBytesPerPixel = 6;

// What a grid's tiles in flight may take together: what the picture they make takes, 8-bit
// RGBA of the largest picture allowed.
constexpr uint64_t kTilesInFlightBytesPerPixel = 4;

// What one tile takes while it is decoded: the decoder's planes, their copy handed to libheif,
// and libheif's conversion of it to RGB, three samples of up to 16 bits.
uint64_t TileInFlightBytes(const THeifBounds& bounds)
{
    constexpr uint64_t kRgbBytesPerPixel = 6;
    return 2 * bounds.CodedBytes + kRgbBytesPerPixel * bounds.CodedArea;
}

std::function<void(const QString&)>& HeifReadHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

struct THeifImageFree {
    void operator()(heif_image* image) const { heif_image_release(image); }
};

// Rows [0, rows) cut into bands, one a thread, the first on the calling thread.
void ForBands(int rows, int threads, const std::function<void(int, int)>& band)
{
    threads = std::max(threads, 1);
    const int each = std::max(1, (rows + threads - 1) / threads);
    std::vector<std::thread> others;
    for (int from = each; from < rows; from += each) {
        const int to = std::min(rows, from + each);
        try {
            others.emplace_back(band, from, to);
        } catch (const std::system_error&) {
            band(from, to);
        }
    }
    band(0, std::min(rows, each));
    for (std::thread& other : others) other.join();
}

// libheif puts a grid together as planes of RGB. When they are 8-bit, they are taken as they
// are and interleaved into the picture on `threads` threads, rather than interleaved by libheif
// on one and copied again. Null when the planes are not that.
QImage PictureOfPlanes(const heif_image* image, int threads)
{
    const heif_channel channels[3] = {heif_channel_R, heif_channel_G, heif_channel_B};
    const int width = heif_image_get_width(image, heif_channel_R);
    const int height = heif_image_get_height(image, heif_channel_R);
    const uint8_t* planes[3] = {};
    int strides[3] = {};
    for (int c = 0; c < 3; ++c) {
        planes[c] = heif_image_get_plane_readonly(image, channels[c], &strides[c]);
        if (!planes[c] || heif_image_get_bits_per_pixel_range(image, channels[c]) != 8 ||
            heif_image_get_width(image, channels[c]) != width || heif_image_get_height(image, channels[c]) != height)
            return {};
    }
    if (width <= 0 || height <= 0) return {};
    QImage picture(width, height, QImage::Format_RGB32);
    if (picture.isNull()) return picture;
    uchar* bits = picture.bits();
    const qsizetype line = picture.bytesPerLine();
    ForBands(height, threads, [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            auto* row = reinterpret_cast<QRgb*>(bits + y * line);
            const uint8_t* r = planes[0] + ptrdiff_t(y) * strides[0];
            const uint8_t* g = planes[1] + ptrdiff_t(y) * strides[1];
            const uint8_t* b = planes[2] + ptrdiff_t(y) * strides[2];
            for (int x = 0; x < width; ++x) row[x] = qRgb(r[x], g[x], b[x]);
        }
    });
    return picture;
}

} // namespace

void TPictureDecoder::THeifFree::operator()(heif_context* context) const { heif_context_free(context); }
void TPictureDecoder::THeifFree::operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }

void TPictureDecoder::SetHeifReadHook(std::function<void(const QString& path)> hook)
{
    HeifReadHook() = std::move(hook);
}

TPictureDecoder::TPictureDecoder() = default;
TPictureDecoder::~TPictureDecoder() = default;

bool TPictureDecoder::Open(const QString& path, bool autoTransform)
{
    // Memory that cannot be had refuses the picture, whatever reader asked for it.
    try {
        return OpenFile(path, autoTransform);
    } catch (const std::bad_alloc&) {
        Close();
        mError = QStringLiteral("Out of memory");
        return false;
    }
}

void TPictureDecoder::Close()
{
    mHeifHandle.reset();
    mHeif.reset();
    mReader.reset();
    mTiffAlpha.reset();
    mHeifBytes.clear();
    mSize = QSize();
}

bool TPictureDecoder::OpenFile(const QString& path, bool autoTransform)
{
    Close();
    mError.clear();

    // Opened once, without waiting on a named pipe or a device, and refused unless it is a
    // regular file; every reader below reads this descriptor, never the name again.
    mFile.reset();
    TFd fd;
    if (const int32_t code = OpenRegularFile(path, fd)) {
        mError = code == syserr::kAccessDenied ? QStringLiteral("Not a regular file") : syserr::ErrorText(code);
        return false;
    }
    mFile = std::make_unique<TStoppableFile>(mStop);
    if (!mFile->open(fd.Get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        mError = mFile->errorString();
        mFile.reset();
        return false;
    }
    fd.Release();
    const QByteArray head = ReadProbe(*mFile);
    if (LooksLikeHeif(head) && !OpenHeif(path)) {
        mHeifHandle.reset();
        mHeif.reset();
        mHeifBytes.clear();
        mSize = QSize();
        return false;
    }
    if (mHeifHandle) return true;

    if (LooksLikePng(head) && !PngFileChunksInside(path)) {
        mError = QStringLiteral("Not a valid PNG picture");
        return false;
    }
    ApplyImageReaderLimit();
    // Qt's TIFF reader drops the alpha of grey, palette and CMYK pictures: those are read here.
    if (LooksLikeTiff(head)) {
        auto tiff = std::make_unique<TTiffAlphaReader>();
        if (tiff->Open(mFile->handle())) {
            mTiffAlpha = std::move(tiff);
            mTransform = autoTransform;
            mSize = mTiffAlpha->Size();
            return true;
        }
    }
    // The reader takes its format from the name, as it would opening the file itself.
    mReader = std::make_unique<QImageReader>(mFile.get(), QFileInfo(path).suffix().toLatin1());
    mReader->setAutoTransform(autoTransform);
    if (!mReader->canRead()) {
        mError = mReader->errorString();
        mReader.reset();
        return false;
    }
    mSize = mReader->size();
    return true;
}

bool TPictureDecoder::OpenHeif(const QString& path)
{
    // Read once, whole: the checks and libheif read the same bytes, whatever becomes of the
    // file or its name meanwhile. A file larger than that is refused unread, and one grown
    // past it since is refused once read.
    const QString tooLarge = QStringLiteral("HEIF file larger than the largest read");
    if (uint64_t(mFile->size()) > kHeifMaxFileBytes) {
        mError = tooLarge;
        return false;
    }
    mHeifBytes = mFile->read(mFile->size() + 1);
    if (uint64_t(mHeifBytes.size()) > kHeifMaxFileBytes) {
        mError = tooLarge;
        return false;
    }
    if (const auto& hook = HeifReadHook()) hook(path);
    const auto* data = reinterpret_cast<const uint8_t*>(mHeifBytes.constData());
    const auto size = size_t(mHeifBytes.size());
    const THeifBounds bounds = HeifBounds(data, size);
    // libheif puts a grid or an overlay together on the whole canvas the file gives it, whatever
    // its tiles, and decodes each tile as often as the grid names it.
    if (!bounds.Readable) {
        mError = QStringLiteral("HEIF file not readable the way it is decoded");
        return false;
    }
    if (IsAreaTooLarge(bounds.CanvasArea)) {
        mError = QStringLiteral("HEIF canvas larger than the largest picture allowed");
        return false;
    }
    // A still item is one coded picture; a stream of more would be decoded picture by picture.
    if (bounds.ManyPictures) {
        mError = QStringLiteral("HEIF item holds more than one coded picture");
        return false;
    }
    // libheif decodes a picture to the size its stream codes, whatever its size property says.
    const QString codedLarger = QStringLiteral("HEIF picture larger than it declares");
    if (bounds.CodedBeyondDeclared) {
        mError = codedLarger;
        return false;
    }
    if (bounds.TileDecodes > MaxTileDecodes() || bounds.TilesBeyondCanvas) {
        mError = QStringLiteral("HEIF grid decodes more tiles than its canvas holds");
        return false;
    }
    // A grid's tiles are decoded a few at a time into its canvas, which the guard holds: only
    // tiles far larger than its canvas rounded up to whole tiles cost more than it.
    if (bounds.TilesOversized) {
        mError = QStringLiteral("HEIF grid's tiles larger together than the largest picture allowed");
        return false;
    }
    const uint64_t bytesBound = PixelLimit() * kDecodeBytesPerPixel;
    InitHeif();
    mHeif.reset(heif_context_alloc());
    if (!mHeif) throw std::bad_alloc();
    heif_error error = heif_context_read_from_memory_without_copy(mHeif.get(), data, size, nullptr);
    heif_image_handle* handle = nullptr;
    if (error.code == heif_error_Ok) error = heif_context_get_primary_image_handle(mHeif.get(), &handle);
    if (error.code != heif_error_Ok || handle == nullptr) {
        mError = QString::fromUtf8(error.message);
        return false;
    }
    mHeifHandle.reset(handle);
    // The handle's size is the picture's as shown, turned by its rotation.
    mSize = QSize(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
    // Nor beyond the size the handle tells.
    if (AreaTooLarge(bounds.CodedArea, mSize)) {
        mError = codedLarger;
        return false;
    }
    heif_context_set_maximum_image_size_limit(mHeif.get(), HeifContextSideLimit(bounds));
    mTiled = bounds.TileDecodes > 1;
    // The tiles decoded side by side take no more together than the picture they make.
    const uint64_t tileBytes = std::max<uint64_t>(TileInFlightBytes(bounds), 1);
    const uint64_t inFlight = PixelLimit() * kTilesInFlightBytesPerPixel;
    mTilesAtOnce = int(std::clamp<uint64_t>(inFlight / tileBytes, 1, uint64_t(TileThreads())));
    mDecodeBound = {uint32_t(HeifSideLimit(bounds.LongestSide)), bounds.CodedArea, PixelLimit(), bytesBound};
    // libheif's tile threads decode coded pictures alone: their bound is cut to the coded sides,
    // so that photos of one camera lend the same bound, and share its loan.
    mTileBound = mDecodeBound;
    mTileBound.Side = uint32_t(HeifSideLimit(bounds.CodedSide));
    return true;
}

QImage TPictureDecoder::ReadHeif()
{
    const THeifDecodeScope scope(mDecodeBound);
    // Our decoders take their bound from the thread that makes them, or from the loan to the
    // threads libheif starts for a grid's tiles; without the loan, the tiles go one after
    // another on this thread.
    std::optional<THeifTileThreads> tileThreads;
    if (mTiled && mTilesAtOnce > 1) tileThreads.emplace(mTileBound);
    const bool lent = tileThreads && tileThreads->Lent();
    heif_context_set_max_decoding_threads(mHeif.get(), lent ? mTilesAtOnce : 0);
    const int threads = lent ? TileThreads() : 1;
    heif_image_handle* handle = mHeifHandle.get();
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    // An 8-bit grid without alpha is taken as the planes libheif puts it together in.
    const bool planar = mTiled && !alpha && heif_image_handle_get_luma_bits_per_pixel(handle) == 8 &&
                        heif_image_handle_get_chroma_bits_per_pixel(handle) == 8;
    for (const bool planes : {planar, false}) {
        heif_image* raw = nullptr;
        // Default options: the rotation and mirroring properties are applied.
        const heif_error error = heif_decode_image(handle, &raw, heif_colorspace_RGB,
                                                   planes ? heif_chroma_444 : heif_chroma_interleaved_RGBA, nullptr);
        if (error.code != heif_error_Ok || raw == nullptr) {
            mError = QString::fromUtf8(error.message);
            return {};
        }
        const std::unique_ptr<heif_image, THeifImageFree> image(raw);
        const heif_channel first = planes ? heif_channel_R : heif_channel_interleaved;
        const int width = heif_image_get_width(raw, first);
        const int height = heif_image_get_height(raw, first);
        // The decoded size, not the declared one, before the planes are converted.
        if (width > 0 && height > 0 && AreaTooLarge(uint64_t(width) * uint64_t(height), mSize)) {
            mError = QStringLiteral("HEIF picture larger than it declares");
            return {};
        }
        if (planes) {
            QImage picture = PictureOfPlanes(raw, threads);
            if (!picture.isNull()) return picture;
            continue; // not the planes a grid makes: libheif interleaves them after all
        }
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(raw, heif_channel_interleaved, &stride);
        if (plane == nullptr || width <= 0 || height <= 0) {
            mError = QStringLiteral("HEIF picture has no pixels");
            return {};
        }
        // The wrapper borrows libheif's plane: the conversion makes the copy we keep.
        return QImage(plane, width, height, stride, QImage::Format_RGBA8888)
            .convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    return {};
}

QImage TPictureDecoder::Read(const QSize& scaled)
{
    try {
        return ReadPicture(scaled);
    } catch (const std::bad_alloc&) {
        mError = QStringLiteral("Out of memory");
        return {};
    }
}

QImage TPictureDecoder::ReadPicture(const QSize& scaled)
{
    QImage picture;
    if (mHeifHandle) {
        picture = ReadHeif();
        if (!picture.isNull() && scaled.isValid() && scaled != picture.size())
            picture = picture.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else if (mTiffAlpha) {
        picture = mTiffAlpha->Read(scaled, mTransform, mError);
    } else if (mReader) {
        if (scaled.isValid()) mReader->setScaledSize(scaled);
        picture = mReader->read();
        // A reader takes a failed read for the data's end, and may give what it had.
        if (mFile && mFile->error() == QFileDevice::ReadError) {
            picture = QImage();
            mError = QStringLiteral("Cannot read file: ") + mFile->errorString();
        } else if (picture.isNull()) {
            mError = mReader->errorString();
        }
    } else if (mError.isEmpty()) {
        mError = QStringLiteral("No picture opened");
    }
    if (picture.isNull() && mError.isEmpty()) mError = QStringLiteral("Out of memory");
    return picture;
}

QImage TPictureDecoder::ReadArgb32()
{
    QImage picture = Read();
    if (picture.isNull() || picture.format() == QImage::Format_ARGB32) return picture;
    // In place where Qt can: RGB32 is ARGB32 already, its alpha opaque.
    picture = std::move(picture).convertToFormat(QImage::Format_ARGB32);
    if (picture.isNull()) mError = QStringLiteral("Out of memory");
    return picture;
}

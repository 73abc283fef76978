#include "image/PictureDecoder.h"

#include "platform/FileName.h"
#include "platform/FileStat.h"
#include "settings/Settings.h"

#include <QFile>

#include <libheif/heif.h>


#include <algorithm>
#include <limits>
#include <mutex>
#include <new>

namespace {

// Enough of the file for libheif to tell its own formats.
constexpr qint64 kHeifProbeBytes = 64;
constexpr int64_t kSmallestSide = 24;

void InitHeif()
{
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

bool LooksLikeHeif(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(kHeifProbeBytes);
    const heif_filetype_result kind =
        heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()), int(head.size()));
    return kind == heif_filetype_yes_supported || kind == heif_filetype_yes_unsupported;
}

// libheif's own limit of each side, which we never lower.
constexpr int64_t kHeifDefaultSide = 32768;

// libheif limits each side: raised to the longest side a picture the size guards pass can have.
int HeifSideLimit()
{
    const int64_t pixels = std::max<int64_t>(settings::ImageResolutionMax.load(std::memory_order_relaxed), 0);
    return int(std::clamp<int64_t>(pixels / kSmallestSide, kHeifDefaultSide, std::numeric_limits<int>::max()));
}

struct THeifImageFree {
    void operator()(heif_image* image) const { heif_image_release(image); }
};

} // namespace

void TPictureDecoder::THeifFree::operator()(heif_context* context) const { heif_context_free(context); }
void TPictureDecoder::THeifFree::operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }

TPictureDecoder::TPictureDecoder() = default;
TPictureDecoder::~TPictureDecoder() = default;

bool TPictureDecoder::Open(const QString& path, bool autoTransform)
{
    mHeifHandle.reset();
    mHeif.reset();
    mReader.reset();
    mSize = QSize();
    mError.clear();

    // libheif opens by name: a pipe or a device would block or never end.
    if (IsRegularFile(path) && LooksLikeHeif(path)) {
        const QByteArray name = FileNameToBytes(path);
        InitHeif();
        mHeif.reset(heif_context_alloc());
        if (!mHeif) throw std::bad_alloc();
        heif_context_set_maximum_image_size_limit(mHeif.get(), HeifSideLimit());
        heif_error error = heif_context_read_from_file(mHeif.get(), name.constData(), nullptr);
        heif_image_handle* handle = nullptr;
        if (error.code == heif_error_Ok) error = heif_context_get_primary_image_handle(mHeif.get(), &handle);
        if (error.code != heif_error_Ok || handle == nullptr) {
            mError = QString::fromUtf8(error.message);
            mHeif.reset();
            return false;
        }
        mHeifHandle.reset(handle);
        // The handle's size is the picture's as shown, turned by its rotation.
        mSize = QSize(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
        return true;
    }

    mReader = std::make_unique<QImageReader>(path);
    mReader->setAutoTransform(autoTransform);
    if (!mReader->canRead()) {
        mError = mReader->errorString();
        mReader.reset();
        return false;
    }
    mSize = mReader->size();
    return true;
}

QImage TPictureDecoder::ReadHeif()
{
    heif_image* raw = nullptr;
    // Default options: the rotation and mirroring properties are applied.
    const heif_error error =
        heif_decode_image(mHeifHandle.get(), &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
    if (error.code != heif_error_Ok || raw == nullptr) {
        mError = QString::fromUtf8(error.message);
        return {};
    }
    const std::unique_ptr<heif_image, THeifImageFree> image(raw);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(raw, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(raw, heif_channel_interleaved);
    const int height = heif_image_get_height(raw, heif_channel_interleaved);
    if (plane == nullptr || width <= 0 || height <= 0) {
        mError = QStringLiteral("HEIF picture has no pixels");
        return {};
    }
    // The wrapper borrows libheif's plane: the conversion makes the copy we keep.
    const bool alpha = heif_image_handle_has_alpha_channel(mHeifHandle.get()) != 0;
    return QImage(plane, width, height, stride, QImage::Format_RGBA8888)
        .convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

QImage TPictureDecoder::Read(const QSize& scaled)
{
    QImage picture;
    if (mHeifHandle) {
        picture = ReadHeif();
        if (!picture.isNull() && scaled.isValid() && scaled != picture.size())
            picture = picture.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else if (mReader) {
        if (scaled.isValid()) mReader->setScaledSize(scaled);
        picture = mReader->read();
        if (picture.isNull()) mError = mReader->errorString();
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
    picture = picture.convertToFormat(QImage::Format_ARGB32);
    if (picture.isNull()) mError = QStringLiteral("Out of memory");
    return picture;
}

#pragma once
// A HEIF file encoded in the test with libheif: one grey-gradient picture, and an EXIF block
// when given one; an orientation other than normal is written as rotation and mirror properties.
// Lossless, the colours are coded as they are (no YCbCr, no chroma subsampling).
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <libheif/heif.h>

#include <cstring>

namespace fixtures {

// The picture as a libheif image of 8-bit RGB to encode, RGBA when it has an alpha channel;
// null when libheif refused.
inline heif_image* RgbHeifImage(const QImage& source)
{
    const bool alpha = source.hasAlphaChannel();
    const QImage picture = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const int width = picture.width(), height = picture.height();
    heif_image* image = nullptr;
    if (heif_image_create(width, height, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &image)
            .code != heif_error_Ok)
        return nullptr;
    if (heif_image_add_plane(image, heif_channel_interleaved, width, height, 8).code != heif_error_Ok) {
        heif_image_release(image);
        return nullptr;
    }
    int stride = 0;
    uint8_t* rows = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y)
        std::memcpy(rows + y * stride, picture.constScanLine(y), size_t(width) * (alpha ? 4 : 3));
    return image;
}

// The file's bytes; empty when the encoder refused.
inline QByteArray EncodedHeif(const QImage& source, const QByteArray& exif = QByteArray(),
                              heif_orientation orientation = heif_orientation_normal,
                              heif_compression_format format = heif_compression_HEVC, bool lossless = false)
{
    heif_context* context = heif_context_alloc();
    heif_image* image = RgbHeifImage(source);
    heif_encoder* encoder = nullptr;
    heif_image_handle* handle = nullptr;
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = orientation;
    heif_color_profile_nclx* nclx = lossless ? heif_nclx_color_profile_alloc() : nullptr;
    if (nclx) {
        nclx->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
        nclx->full_range_flag = 1;
        options->output_nclx_profile = nclx;
    }
    bool ok = image != nullptr;
    if (ok) {
        ok = heif_context_get_encoder_for_format(context, format, &encoder).code == heif_error_Ok &&
             (lossless ? heif_encoder_set_lossless(encoder, 1) : heif_encoder_set_lossy_quality(encoder, 50)).code ==
                 heif_error_Ok &&
             heif_context_encode_image(context, image, encoder, options, &handle).code == heif_error_Ok;
    }
    if (ok && !exif.isEmpty())
        ok = heif_context_add_exif_metadata(context, handle, exif.constData(), int(exif.size())).code == heif_error_Ok;
    QByteArray bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = [](heif_context*, const void* data, size_t size, void* into) {
        static_cast<QByteArray*>(into)->append(static_cast<const char*>(data), qsizetype(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
    };
    if (ok) ok = heif_context_write(context, &writer, &bytes).code == heif_error_Ok;
    if (handle) heif_image_handle_release(handle);
    if (encoder) heif_encoder_release(encoder);
    if (nclx) heif_nclx_color_profile_free(nclx);
    heif_encoding_options_free(options);
    if (image) heif_image_release(image);
    heif_context_free(context);
    return ok ? bytes : QByteArray();
}

// False when the encoder refused or the file was not written whole.
inline bool WriteHeif(const QString& path, const QImage& source, const QByteArray& exif = QByteArray(),
                      heif_orientation orientation = heif_orientation_normal,
                      heif_compression_format format = heif_compression_HEVC, bool lossless = false)
{
    const QByteArray bytes = EncodedHeif(source, exif, orientation, format, lossless);
    QFile file(path);
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// A grey gradient from black at the top.
inline bool WriteHeif(const QString& path, int width, int height, const QByteArray& exif = QByteArray(),
                      heif_orientation orientation = heif_orientation_normal)
{
    QImage gradient(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) std::memset(gradient.scanLine(y), y * 255 / height, size_t(width) * 3);
    return WriteHeif(path, gradient, exif, orientation);
}

// The same gradient coded in AV1 (an AVIF file).
inline bool WriteAvif(const QString& path, int width, int height)
{
    QImage gradient(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) std::memset(gradient.scanLine(y), y * 255 / height, size_t(width) * 3);
    return WriteHeif(path, gradient, QByteArray(), heif_orientation_normal, heif_compression_AV1);
}

} // namespace fixtures

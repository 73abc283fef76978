#pragma once
// Honest HEIF and AVIF photos of other encoders (x265, ffmpeg with libaom), kept in the tests'
// fixtures folder, and their pixels as libheif's own decoders give them, its converter's.
#include "../metadata/HevcUnitsFixture.h"
#include "image/HeifDecoders.h"
#include "support/FsFixtures.h"
#include "support/SourceDir.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <libheif/heif.h>

#include <memory>
#include <string>

namespace fixtures {

struct THeifContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};

// How libheif decodes a grid's tiles: on the calling thread, or on threads of its own with the
// bound lent to them or not.
enum class TTiles { Here, Threads, LentThreads };

// What libheif made of the primary picture: its error's message, empty when it decoded, and
// the picture in 32-bit ARGB.
struct TLibheifDecode {
    std::string Error;
    QImage Picture;
};

// The primary picture (or the item of that id) decoded by libheif, by its own decoder of that
// id when given, as its command-line converter would, else by ours; under `bound` when given: every decoder made on
// this thread, and those on libheif's own threads while the bound is lent to them.
inline TLibheifDecode LibheifDecode(const QByteArray& bytes, const char* decoderId, const THeifDecodeBound* bound,
                                    TTiles tiles = TTiles::Here, heif_item_id item = 0)
{
    const std::unique_ptr<heif_context, THeifContextFree> context(heif_context_alloc());
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), bytes.constData(),
                                                                  size_t(bytes.size()), nullptr);
    heif_image_handle* handle = nullptr;
    if (error.code == heif_error_Ok)
        error = item != 0 ? heif_context_get_image_handle(context.get(), item, &handle)
                          : heif_context_get_primary_image_handle(context.get(), &handle);
    if (error.code != heif_error_Ok) return {error.message, {}};
    if (bound && tiles == TTiles::Here) heif_context_set_max_decoding_threads(context.get(), 0);
    if (tiles != TTiles::Here) heif_context_set_max_decoding_threads(context.get(), 4);
    heif_decoding_options* options = heif_decoding_options_alloc();
    options->decoder_id = decoderId;
    heif_image* image = nullptr;
    {
        std::unique_ptr<THeifDecodeScope> scope(bound ? new THeifDecodeScope(*bound) : nullptr);
        std::unique_ptr<THeifTileThreads> loan(bound && tiles == TTiles::LentThreads ? new THeifTileThreads(*bound)
                                                                                     : nullptr);
        if (loan && !loan->Lent())
            error = {heif_error_Usage_error, heif_suberror_Unspecified, "the bound could not be lent"};
        else
            error = heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options);
    }
    heif_decoding_options_free(options);
    heif_image_handle_release(handle);
    if (error.code != heif_error_Ok || !image) return {error.message, {}};
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    QImage picture = QImage(plane, heif_image_get_width(image, heif_channel_interleaved),
                            heif_image_get_height(image, heif_channel_interleaved), stride, QImage::Format_RGBA8888)
                         .convertToFormat(QImage::Format_ARGB32);
    heif_image_release(image);
    return {std::string(), picture};
}

// The picture alone, null when it does not decode.
inline QImage DecodedBy(const QByteArray& bytes, const char* decoderId, const THeifDecodeBound* bound = nullptr)
{
    return LibheifDecode(bytes, decoderId, bound).Picture;
}

// The file with its colr box renamed, so that only the stream tells its colours.
inline QByteArray WithoutColr(QByteArray bytes)
{
    const qsizetype colr = bytes.indexOf("colr");
    return colr < 0 ? QByteArray() : bytes.replace(colr, 4, "free");
}

inline QString SourceFixturePath(const char* name)
{
    return TestSourceDir() + QStringLiteral("/tests/image/fixtures/") + QString::fromLatin1(name);
}

inline QByteArray SourceFixture(const char* name) { return Read(SourceFixturePath(name)); }

// An HEVC stream as an encoder writes it (each unit behind a start code) made a 64 x 64 HEIF
// picture: its parameter sets in the hvcC, its slices the item's data, its SEI left out. No
// colr box: the stream alone tells its colours.
inline QByteArray StreamHeif(const QByteArray& stream)
{
    TUnits units;
    QByteArray data;
    const QByteArray startCode("\0\0\x01", 3);
    for (qsizetype at = stream.indexOf(startCode); at >= 0;) {
        const qsizetype from = at + 3;
        at = stream.indexOf(startCode, from);
        QByteArray unit = stream.mid(from, at < 0 ? -1 : at - from);
        while (unit.endsWith('\0')) unit.chop(1); // the next start code's leading zero
        const auto type = uint8_t(uint8_t(unit[0]) >> 1 & 0x3F);
        constexpr uint8_t kVps = 32, kPps = 34, kPrefixSei = 39, kSuffixSei = 40;
        if (type >= kVps && type <= kPps) units.emplace_back(type, unit);
        else if (type != kPrefixSei && type != kSuffixSei) data += Be32(uint32_t(unit.size())) + unit;
    }
    return HevcItemsHeif(units, data);
}

} // namespace fixtures

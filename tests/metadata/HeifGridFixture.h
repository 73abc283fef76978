#pragma once
// HEIF grids made byte by byte around tiles libheif encoded in the test, their descriptor laid
// out in the extents a crafted file may use, the grid sample found by fuzzing, and photos
// written as phones write them, a grid of tiles each coding its own part.
#include "BigEndian.h"
#include "HeifFixture.h"
#include "support/SourceDir.h"
#include "support/TempDir.h"

#include <QFile>
#include <QImage>
#include <QtEndian>

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace fixtures {

// ISO boxes for a HEIF file made by hand.
inline QByteArray Box(const char* type, const QByteArray& body)
{
    return Be32(uint32_t(8 + body.size())) + type + body;
}
inline QByteArray FullBox(const char* type, const QByteArray& body) { return Box(type, QByteArray(4, '\0') + body); }

// The hvcC body and the coded picture of a square picture libheif encoded.
struct TEncodedTile {
    QByteArray Hvcc;
    QByteArray Slice;
};
// The first hvcC body and the whole mdat of a file of one coded picture.
inline TEncodedTile TileOf(const QByteArray& bytes)
{
    const auto u32 = [&](qsizetype at) { return qFromBigEndian<uint32_t>(bytes.constData() + at); };
    const qsizetype hvcc = bytes.indexOf("hvcC") + 4;
    const qsizetype mdat = bytes.indexOf("mdat") + 4;
    if (hvcc < 4 || mdat < 4) return {};
    return {bytes.mid(hvcc, qsizetype(u32(hvcc - 8)) - 8), bytes.mid(mdat, qsizetype(u32(mdat - 8)) - 8)};
}
inline TEncodedTile EncodedTile(int side)
{
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("tile.heic"));
    QFile file(path);
    if (!WriteHeif(path, side, side) || !file.open(QIODevice::ReadOnly)) return {};
    return TileOf(file.readAll());
}

// Where a grid's descriptor lies: in idat (construction method 1) or in mdat after the tile
// (method 0), cut into extents of these lengths (the whole in one when none), stored last
// piece first so that only every extent read in order gives the descriptor. Method 2, an
// extent running `Overrun` bytes past what is stored, no iloc entry at all or iloc fields of
// two bytes make a descriptor that cannot be read whole.
struct TDescriptorAt {
    uint16_t Method = 1;
    std::vector<int> Pieces;
    uint32_t Overrun = 0;
    bool Placed = true;
    int FieldBytes = 4;
};

// A grid of rows x rows copies of an encoded tile of `side` pixels, its canvas declared
// `canvas` pixels wide and `high` high (square when 0) by its descriptor; its size property
// tells the same unless `told` gives another width (and `toldHigh` another height, the same
// when 0). The grid is the primary picture. `before` bytes go between the meta box and the
// tiles' mdat (the caller puts them there). The tile is one libheif encodes unless `given`.
inline QByteArray GridHeif(int rows, int side, uint32_t canvas, const TDescriptorAt& at = {}, uint32_t told = 0,
                           uint32_t high = 0, uint32_t toldHigh = 0, uint32_t before = 0,
                           const TEncodedTile& given = {})
{
    if (high == 0) high = canvas;
    if (toldHigh == 0) toldHigh = told;
    const TEncodedTile tile = given.Slice.isEmpty() ? EncodedTile(side) : given;
    if (tile.Slice.isEmpty()) return {};
    const uint32_t tiles = uint32_t(rows * rows), grid = tiles + 1;
    const QByteArray descriptor = QByteArray("\0\x01", 2) + char(rows - 1) + char(rows - 1) + Be32(canvas) + Be32(high);
    std::vector<std::pair<int, int>> pieces; // where each piece starts in the descriptor, its length
    for (int from = 0; const int length : at.Pieces.empty() ? std::vector<int>{int(descriptor.size())} : at.Pieces) {
        pieces.emplace_back(from, length);
        from += length;
    }
    QByteArray stored;
    std::vector<uint32_t> storedAt(pieces.size());
    for (size_t i = pieces.size(); i-- > 0;) {
        storedAt[i] = uint32_t(stored.size());
        stored += descriptor.mid(pieces[i].first, pieces[i].second);
    }
    const auto field = [&](uint32_t v) { return at.FieldBytes == 2 ? Be16(v) : Be32(v); };
    const QByteArray ftyp = Box("ftyp", "heic" + Be32(0) + "mif1heic");
    const auto meta = [&](uint32_t dataAt) {
        QByteArray infe, iloc, ipma, dimg = Be16(grid) + Be16(tiles);
        uint16_t entries = 0;
        for (uint32_t id = 1; id <= grid; ++id) {
            const bool isGrid = id == grid;
            infe += Box("infe", QByteArray("\x02\0\0\0", 4) + Be16(id) + Be16(0) + (isGrid ? "grid" : "hvc1") +
                                    QByteArray(1, '\0'));
            ipma += Be16(id) + (isGrid ? QByteArray("\x01\x03", 2) : QByteArray("\x02\x81\x02", 3));
            if (!isGrid) {
                // Each tile the same coded picture in the file.
                iloc += Be16(id) + Be16(0) + Be16(0) + Be16(1) + field(dataAt) + field(uint32_t(tile.Slice.size()));
                dimg += Be16(id);
                ++entries;
                continue;
            }
            if (!at.Placed) continue;
            const uint32_t origin = at.Method == 0 ? dataAt + uint32_t(tile.Slice.size()) : 0;
            iloc += Be16(id) + Be16(at.Method) + Be16(0) + Be16(uint32_t(pieces.size()));
            for (size_t i = 0; i < pieces.size(); ++i)
                iloc += field(origin + storedAt[i]) +
                        field(uint32_t(pieces[i].second) + (i + 1 == pieces.size() ? at.Overrun : 0));
            ++entries;
        }
        const uint32_t sizes = uint32_t(at.FieldBytes << 4 | at.FieldBytes);
        const QByteArray ipco = Box("ipco", Box("hvcC", tile.Hvcc) + FullBox("ispe", Be32(side) + Be32(side)) +
                                                FullBox("ispe", Be32(told ? told : canvas) + Be32(toldHigh ? toldHigh : high)));
        return FullBox("meta", FullBox("hdlr", Be32(0) + "pict" + QByteArray(13, '\0')) +
                                   FullBox("pitm", Be16(grid)) +
                                   Box("iloc", QByteArray("\x01\0\0\0", 4) + char(sizes) + '\0' + Be16(entries) + iloc) +
                                   FullBox("iinf", Be16(grid) + infe) + FullBox("iref", Box("dimg", dimg)) +
                                   (at.Method == 1 ? Box("idat", stored) : QByteArray()) +
                                   Box("iprp", ipco + FullBox("ipma", Be32(grid) + ipma)));
    };
    const uint32_t dataAt = uint32_t(ftyp.size() + meta(0).size() + before + 8);
    return ftyp + meta(dataAt) + Box("mdat", tile.Slice + (at.Method == 0 ? stored : QByteArray()));
}

// The top-level box at `at` of a file made here, whole.
inline QByteArray BoxAtOffset(const QByteArray& file, qsizetype at)
{
    return at + 8 <= file.size() ? file.mid(at, qsizetype(qFromBigEndian<uint32_t>(file.constData() + at))) : QByteArray();
}

// Two top-level meta boxes over the same tiles of 64 pixels: a 2 x 2 grid on a canvas of
// 128 x 128, and one whose descriptor declares 16384 x 12288 while its size property tells
// 16384 x 24; the large one first or last (libheif keeps the last).
inline QByteArray TwoMetaHeif(bool largeFirst)
{
    const auto small = [](uint32_t before) { return GridHeif(2, 64, 128, {}, 0, 0, 0, before); };
    const auto large = [](uint32_t before) { return GridHeif(2, 64, 16384, {}, 16384, 12288, 24, before); };
    const QByteArray smallFile = small(0), largeFile = large(0);
    const qsizetype ftyp = qFromBigEndian<uint32_t>(smallFile.constData());
    const QByteArray smallMeta0 = BoxAtOffset(smallFile, ftyp), largeMeta0 = BoxAtOffset(largeFile, ftyp);
    if (smallMeta0.isEmpty() || largeMeta0.isEmpty()) return {};
    const QByteArray smallMeta = BoxAtOffset(small(uint32_t(largeMeta0.size())), ftyp);
    const QByteArray largeMeta = BoxAtOffset(large(uint32_t(smallMeta0.size())), ftyp);
    const QByteArray mdat = smallFile.mid(ftyp + smallMeta0.size());
    return smallFile.left(ftyp) + (largeFirst ? largeMeta + smallMeta : smallMeta + largeMeta) + mdat;
}

// A grid of rows x rows references to one tile of 64 x 64 pixels, on a canvas of `canvas`
// pixels square.
inline QByteArray RepeatedTileHeif(int rows, uint32_t canvas)
{
    const TEncodedTile tile = EncodedTile(64);
    if (tile.Slice.isEmpty()) return {};
    const uint32_t refs = uint32_t(rows * rows);
    const QByteArray descriptor = QByteArray("\0\x01", 2) + char(rows - 1) + char(rows - 1) + Be32(canvas) + Be32(canvas);
    QByteArray dimg = Be16(2) + Be16(refs);
    for (uint32_t i = 0; i < refs; ++i) dimg += Be16(1);
    const QByteArray ftyp = Box("ftyp", "heic" + Be32(0) + "mif1heic");
    const auto meta = [&](uint32_t dataAt) {
        const QByteArray infe =
            Box("infe", QByteArray("\x02\0\0\0", 4) + Be16(1) + Be16(0) + "hvc1" + QByteArray(1, '\0')) +
            Box("infe", QByteArray("\x02\0\0\0", 4) + Be16(2) + Be16(0) + "grid" + QByteArray(1, '\0'));
        const QByteArray iloc = Be16(1) + Be16(0) + Be16(0) + Be16(1) + Be32(dataAt) + Be32(uint32_t(tile.Slice.size())) +
                                Be16(2) + Be16(1) + Be16(0) + Be16(1) + Be32(0) + Be32(uint32_t(descriptor.size()));
        const QByteArray ipco = Box("ipco", Box("hvcC", tile.Hvcc) + FullBox("ispe", Be32(64) + Be32(64)) +
                                                FullBox("ispe", Be32(canvas) + Be32(canvas)));
        const QByteArray ipma = Be16(1) + QByteArray("\x02\x81\x02", 3) + Be16(2) + QByteArray("\x01\x03", 2);
        return FullBox("meta", FullBox("hdlr", Be32(0) + "pict" + QByteArray(13, '\0')) + FullBox("pitm", Be16(2)) +
                                   Box("iloc", QByteArray("\x01\0\0\0\x44\0", 6) + Be16(2) + iloc) +
                                   FullBox("iinf", Be16(2) + infe) + FullBox("iref", Box("dimg", dimg)) +
                                   Box("idat", descriptor) + Box("iprp", ipco + FullBox("ipma", Be32(2) + ipma)));
    };
    const uint32_t dataAt = uint32_t(ftyp.size() + meta(0).size() + 8);
    return ftyp + meta(dataAt) + Box("mdat", tile.Slice);
}

// The boxes one after the other in `body`, each whole with its header; short of a box that
// runs past the end.
inline std::vector<QByteArray> ChildBoxes(const QByteArray& body)
{
    std::vector<QByteArray> boxes;
    for (qsizetype at = 0; at + 8 <= body.size();) {
        const auto size = qsizetype(qFromBigEndian<uint32_t>(body.constData() + at));
        if (size < 8 || size > body.size() - at) break;
        boxes.push_back(body.mid(at, size));
        at += size;
    }
    return boxes;
}
inline QByteArray BoxType(const QByteArray& box) { return box.mid(4, 4); }
// The first box of that type among `boxes`, its body after the header (and after a full
// box's version and flags when `full`).
inline QByteArray ChildBody(const std::vector<QByteArray>& boxes, const char* type, bool full = false)
{
    for (const QByteArray& box : boxes)
        if (BoxType(box) == type) return box.mid(full ? 12 : 8);
    return {};
}

// How a photo's tiles are coded: at that depth, in 4:4:4 rather than 4:2:0, with an alpha grid
// of the photo's alpha, and from the first `Distinct` parts only, repeated over the grid (every
// part its own when 0), so that a photo of hundreds of tiles is written in a moment.
struct TGridCoding {
    int Bits = 8;
    bool Chroma444 = false;
    bool Alpha = false;
    int Distinct = 0;
};

// A part as libheif takes it: 8-bit RGB, RGB planes of `bits`, or the alpha alone as one plane.
enum class TPartPlanes { Rgb8, RgbDeep, Alpha };
inline heif_image* PartHeifImage(const QImage& part, TPartPlanes planes, int bits)
{
    // The colour alone: a photo's alpha goes into a grid of its own.
    if (planes == TPartPlanes::Rgb8) return RgbHeifImage(part.convertToFormat(QImage::Format_RGB888));
    const int width = part.width(), height = part.height();
    const bool alpha = planes == TPartPlanes::Alpha;
    heif_image* image = nullptr;
    if (heif_image_create(width, height, alpha ? heif_colorspace_monochrome : heif_colorspace_RGB,
                          alpha ? heif_chroma_monochrome : heif_chroma_444, &image)
            .code != heif_error_Ok)
        return nullptr;
    const heif_channel rgb[] = {heif_channel_R, heif_channel_G, heif_channel_B};
    const std::vector<heif_channel> channels = alpha ? std::vector{heif_channel_Y} : std::vector(rgb, rgb + 3);
    const QImage argb = part.convertToFormat(QImage::Format_ARGB32);
    for (size_t c = 0; c < channels.size(); ++c) {
        const int depth = alpha ? 8 : bits;
        int stride = 0;
        if (heif_image_add_plane(image, channels[c], width, height, depth).code != heif_error_Ok) {
            heif_image_release(image);
            return nullptr;
        }
        uint8_t* rows = heif_image_get_plane(image, channels[c], &stride);
        for (int y = 0; y < height; ++y) {
            const auto* from = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            for (int x = 0; x < width; ++x) {
                const QRgb p = from[x];
                const int value = alpha ? qAlpha(p) : c == 0 ? qRed(p) : c == 1 ? qGreen(p) : qBlue(p);
                if (depth == 8) {
                    rows[ptrdiff_t(y) * stride + x] = uint8_t(value);
                } else {
                    // The 8-bit value spread over the depth, its low bits varied as a camera's are.
                    const auto deep = uint16_t(value << (depth - 8) | ((x + y) & ((1 << (depth - 8)) - 1)));
                    std::memcpy(rows + ptrdiff_t(y) * stride + 2 * x, &deep, 2);
                }
            }
        }
    }
    return image;
}

// One part of a photo libheif encoded alone: the properties it gave the picture (hvcC, ispe
// and whatever else it wrote: pixi, colr) and the coded picture.
struct TCodedPart {
    std::vector<QByteArray> Properties;
    QByteArray Data;
};
inline TCodedPart EncodedPart(const QImage& part, int quality = 85, TPartPlanes planes = TPartPlanes::Rgb8,
                              int bits = 8, bool chroma444 = false)
{
    heif_context* context = heif_context_alloc();
    heif_image* image = PartHeifImage(part, planes, bits);
    heif_encoder* encoder = nullptr;
    QByteArray file;
    bool ok = image != nullptr;
    if (ok) {
        ok = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
             heif_encoder_set_lossy_quality(encoder, quality).code == heif_error_Ok;
    }
    if (ok) {
        // The encoder's default preset is slow: a photo of many tiles is written in seconds.
        heif_encoder_set_parameter_string(encoder, "preset", "fast");
        if (chroma444) ok = heif_encoder_set_parameter_string(encoder, "chroma", "444").code == heif_error_Ok;
    }
    if (ok) {
        heif_writer writer{};
        writer.writer_api_version = 1;
        writer.write = [](heif_context*, const void* data, size_t size, void* out) {
            static_cast<QByteArray*>(out)->append(static_cast<const char*>(data), qsizetype(size));
            return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
        };
        ok = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok &&
             heif_context_write(context, &writer, &file).code == heif_error_Ok;
    }
    if (encoder) heif_encoder_release(encoder);
    if (image) heif_image_release(image);
    heif_context_free(context);
    if (!ok) return {};
    // A file of one picture: every property in ipco is its own, its coded picture the whole mdat.
    const std::vector<QByteArray> top = ChildBoxes(file);
    const QByteArray ipco = ChildBody(ChildBoxes(ChildBody(ChildBoxes(ChildBody(top, "meta", true)), "iprp")), "ipco");
    return {ChildBoxes(ipco), ChildBody(top, "mdat")};
}

// The tile x tile part of the photo whose top left corner is at (x, y), what lies beyond the
// photo's right or bottom edge the edge's pixels repeated.
inline QImage PhotoPart(const QImage& photo, int x, int y, int tile)
{
    const QImage::Format format = photo.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB888;
    const QImage from = photo.convertToFormat(format);
    const int pixel = format == QImage::Format_ARGB32 ? 4 : 3;
    QImage part(tile, tile, format);
    const int inside = std::min(tile, photo.width() - x);
    for (int row = 0; row < tile; ++row) {
        const uchar* in = from.constScanLine(std::min(y + row, photo.height() - 1)) + qsizetype(x) * pixel;
        uchar* to = part.scanLine(row);
        std::memcpy(to, in, size_t(inside) * pixel);
        for (int col = inside; col < tile; ++col) std::memcpy(to + col * pixel, in + (inside - 1) * pixel, pixel);
    }
    return part;
}

// A photo as a phone writes it: the primary item a grid on the photo's exact size (its
// descriptor in idat and its size property), of ceil(w / tile) x ceil(h / tile) hidden HEVC
// tiles, each a part of the photo encoded at tile x tile with its own properties (the same
// ones stored once), the grid's colour property that of its tiles; with alpha, a second grid
// of the same layout over tiles of the alpha, its auxiliary picture. Empty when the encoder
// refused a tile.
inline QByteArray GridPhotoHeif(const QImage& source, int tile = 512, const TGridCoding& coding = {})
{
    const QImage photo = source.convertToFormat(coding.Alpha ? QImage::Format_ARGB32 : QImage::Format_RGB888);
    const int columns = (photo.width() + tile - 1) / tile, rows = (photo.height() + tile - 1) / tile;
    const auto tiles = uint32_t(columns * rows);
    const uint32_t layers = coding.Alpha ? 2 : 1, coded = tiles * layers;
    const uint32_t grid = coded + 1, alphaGrid = coded + 2;
    std::vector<QByteArray> properties; // ipco's, each once
    const auto property = [&](const QByteArray& box) {
        const auto found = std::find(properties.begin(), properties.end(), box);
        if (found != properties.end()) return uint16_t(found - properties.begin() + 1);
        properties.push_back(box);
        return uint16_t(properties.size());
    };
    constexpr uint16_t kEssential = 0x8000;
    const TPartPlanes colour = coding.Bits == 8 && !coding.Chroma444 ? TPartPlanes::Rgb8 : TPartPlanes::RgbDeep;
    std::vector<TCodedPart> parts;
    std::vector<QByteArray> data(coded);
    QByteArray ipma, colr;
    for (uint32_t i = 0; i < coded; ++i) {
        const uint32_t at = i % tiles, layer = i / tiles;
        const uint32_t distinct = coding.Distinct > 0 ? at % uint32_t(coding.Distinct) : at;
        const size_t index = size_t(layer) * tiles + distinct;
        if (parts.size() <= index) parts.resize(index + 1);
        if (parts[index].Data.isEmpty()) {
            const QImage part = PhotoPart(photo, int(distinct) % columns * tile, int(distinct) / columns * tile, tile);
            parts[index] = EncodedPart(part, 85, layer == 0 ? colour : TPartPlanes::Alpha, coding.Bits,
                                       layer == 0 && coding.Chroma444);
        }
        const TCodedPart& part = parts[index];
        if (part.Data.isEmpty() || part.Properties.empty()) return {};
        data[i] = part.Data;
        ipma += Be16(i + 1) + char(part.Properties.size());
        for (const QByteArray& box : part.Properties) {
            ipma += Be16(property(box) | (BoxType(box) == "hvcC" ? kEssential : 0));
            if (BoxType(box) == "colr" && colr.isEmpty() && layer == 0) colr = box;
        }
    }
    const auto width = uint32_t(photo.width()), height = uint32_t(photo.height());
    const QByteArray ispe = FullBox("ispe", Be32(width) + Be32(height));
    ipma += Be16(grid) + char(colr.isEmpty() ? 1 : 2) + Be16(property(ispe));
    if (!colr.isEmpty()) ipma += Be16(property(colr));
    if (coding.Alpha) {
        const QByteArray auxc = FullBox("auxC", QByteArray("urn:mpeg:hevc:2015:auxid:1", 27));
        ipma += Be16(alphaGrid) + char(2) + Be16(property(ispe)) + Be16(property(auxc) | kEssential);
    }
    // Sides that fit in 16 bits are written in 16, as most writers do.
    const bool wide = width > 0xFFFF || height > 0xFFFF;
    const QByteArray descriptor = QByteArray(1, '\0') + char(wide ? 1 : 0) + char(rows - 1) + char(columns - 1) +
                                  (wide ? Be32(width) + Be32(height) : Be16(width) + Be16(height));
    const uint32_t grids = layers, items = coded + grids;
    QByteArray infe, iref;
    for (uint32_t layer = 0; layer < layers; ++layer) {
        QByteArray dimg = Be16(grid + layer) + Be16(tiles);
        for (uint32_t id = layer * tiles + 1; id <= (layer + 1) * tiles; ++id) dimg += Be16(id);
        iref += Box("dimg", dimg);
    }
    if (coding.Alpha) iref += Box("auxl", Be16(alphaGrid) + Be16(1) + Be16(grid));
    for (uint32_t id = 1; id <= coded; ++id)
        infe += Box("infe", QByteArray("\x02\0\0\x01", 4) + Be16(id) + Be16(0) + "hvc1" + QByteArray(1, '\0'));
    infe += Box("infe", QByteArray("\x02\0\0\0", 4) + Be16(grid) + Be16(0) + "grid" + QByteArray(1, '\0'));
    if (coding.Alpha)
        infe += Box("infe", QByteArray("\x02\0\0\x01", 4) + Be16(alphaGrid) + Be16(0) + "grid" + QByteArray(1, '\0'));
    QByteArray ipco;
    for (const QByteArray& box : properties) ipco += box;
    const QByteArray ftyp = Box("ftyp", "heic" + Be32(0) + "mif1heic");
    const auto meta = [&](uint32_t dataAt) {
        QByteArray iloc;
        for (uint32_t i = 0; i < coded; ++i) {
            iloc += Be16(i + 1) + Be16(0) + Be16(0) + Be16(1) + Be32(dataAt) + Be32(uint32_t(data[i].size()));
            dataAt += uint32_t(data[i].size());
        }
        for (uint32_t layer = 0; layer < grids; ++layer)
            iloc += Be16(grid + layer) + Be16(1) + Be16(0) + Be16(1) + Be32(uint32_t(layer * descriptor.size())) +
                    Be32(uint32_t(descriptor.size()));
        return FullBox("meta", FullBox("hdlr", Be32(0) + "pict" + QByteArray(13, '\0')) + FullBox("pitm", Be16(grid)) +
                                   Box("iloc", QByteArray("\x01\0\0\0\x44\0", 6) + Be16(items) + iloc) +
                                   FullBox("iinf", Be16(items) + infe) + FullBox("iref", iref) +
                                   Box("idat", descriptor.repeated(grids)) +
                                   Box("iprp", Box("ipco", ipco) + Box("ipma", QByteArray("\0\0\0\x01", 4) +
                                                                               Be32(items) + ipma)));
    };
    QByteArray mdat;
    for (const QByteArray& part : data) mdat += part;
    const auto dataAt = uint32_t(ftyp.size() + meta(0).size() + 8);
    return ftyp + meta(dataAt) + Box("mdat", mdat);
}

// The file found by fuzzing: a grid whose one tile of 64 x 64 pixels sits on a canvas of
// 16384 x 12288, its size properties telling 64 x 48, its descriptor in idat.
inline QByteArray GridCanvasSample()
{
    QFile file(TestSourceDir() + QStringLiteral("/tests/image/fixtures/heif-grid-canvas-16384x12288.heic"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The sample with its grid's descriptor (item 2, eight bytes in one idat extent) in two
// extents of 2 and 6 bytes: the iloc entry grows by one extent, its boxes and the tile's
// place in the file by its eight bytes. Empty when the sample is not as expected.
inline QByteArray SplitGridCanvasSample()
{
    QByteArray bytes = GridCanvasSample();
    const auto u32 = [&](qsizetype at) { return qFromBigEndian<uint32_t>(bytes.constData() + at); };
    const auto put32 = [&](qsizetype at, uint32_t v) { bytes.replace(at, 4, Be32(v)); };
    const qsizetype meta = bytes.indexOf("meta") - 4, iloc = bytes.indexOf("iloc") - 4;
    // Version 1, four-byte offsets, lengths and base offsets, no index; entries of 20 bytes.
    if (meta < 0 || iloc < 0 || bytes.mid(iloc + 8, 6) != QByteArray("\x01\0\0\0\x44\x40", 6)) return {};
    const QByteArray extra = Be32(2) + Be32(6);
    const uint32_t count = qFromBigEndian<uint16_t>(bytes.constData() + iloc + 14);
    qsizetype grid = -1;
    for (uint32_t i = 0; i < count; ++i) {
        const qsizetype entry = iloc + 16 + qsizetype(i) * 20;
        const uint16_t id = qFromBigEndian<uint16_t>(bytes.constData() + entry);
        const uint16_t method = qFromBigEndian<uint16_t>(bytes.constData() + entry + 2);
        if (method == 0) put32(entry + 6, u32(entry + 6) + uint32_t(extra.size()));
        if (id == 2 && method == 1 && u32(entry + 16) == 8) grid = entry;
    }
    if (grid < 0 || qFromBigEndian<uint16_t>(bytes.constData() + grid + 10) != 1) return {};
    bytes.replace(grid + 10, 2, Be16(2));
    put32(grid + 16, 2);
    bytes.insert(grid + 20, extra);
    put32(iloc, u32(iloc) + uint32_t(extra.size()));
    put32(meta, u32(meta) + uint32_t(extra.size()));
    return bytes;
}

} // namespace fixtures

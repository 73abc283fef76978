#pragma once
// Picture files made in the test: PNG and JPEG through Qt's writers, BMP, grey-and-alpha PNG,
// GIF, TGA and TIFF with alpha byte by byte, so that every depth and colour type is what the
// test says it is.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>

#include "../../metadata/TiffBuilder.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <vector>

namespace pictures {

// A picture with no symmetry: a turned or mirrored copy gives another grid.
inline QImage Smooth(int width, int height)
{
    QImage p(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x * y) % 256 / 2 + (x < width / 3 ? 100 : 0)));
    return p;
}

// Two colours of a palette picture: dark left of the diagonal, light right of it.
inline QImage TwoColours(int width, int height)
{
    QImage p(width, height, QImage::Format_Indexed8);
    p.setColorTable({qRgb(20, 40, 60), qRgb(230, 210, 190)});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.setPixel(x, y, x * height > y * width ? 1 : 0);
    return p;
}

inline QByteArray Saved(const QImage& picture, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format, quality);
    return bytes;
}

inline QByteArray Bytes(std::initializer_list<uint32_t> values)
{
    QByteArray out;
    for (uint32_t v : values) out += char(v & 0xFF);
    return out;
}

inline QByteArray Little16(uint32_t v) { return Bytes({v, v >> 8}); }
inline QByteArray Little32(uint32_t v) { return Little16(v & 0xFFFF) + Little16(v >> 16); }
inline QByteArray Big32(uint32_t v)
{
    return Bytes({v >> 24, v >> 16, v >> 8, v});
}

// A BMP of 1, 4 or 8 bits from an indexed picture, or of 24 or 32 bits, rows bottom up.
inline QByteArray Bmp(const QImage& source, int bits)
{
    const QImage picture = bits <= 8 ? source : source.convertToFormat(QImage::Format_RGB32);
    const int w = picture.width(), h = picture.height();
    const int rowBytes = (w * bits + 31) / 32 * 4;
    const QList<QRgb> palette = bits <= 8 ? picture.colorTable() : QList<QRgb>{};
    const uint32_t offset = 14 + 40 + uint32_t(palette.size()) * 4;
    QByteArray out = "BM" + Little32(offset + uint32_t(rowBytes * h)) + Little32(0) + Little32(offset);
    out += Little32(40) + Little32(uint32_t(w)) + Little32(uint32_t(h)) + Little16(1) + Little16(uint32_t(bits)) +
           Little32(0) + Little32(uint32_t(rowBytes * h)) + Little32(2835) + Little32(2835) +
           Little32(uint32_t(palette.size())) + Little32(0);
    for (QRgb c : palette) out += Bytes({uint32_t(qBlue(c)), uint32_t(qGreen(c)), uint32_t(qRed(c)), 0});
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(rowBytes, '\0');
        for (int x = 0; x < w; ++x) {
            if (bits <= 8) {
                const int index = picture.pixelIndex(x, y);
                const int bit = x * bits;
                row[bit / 8] = char(uint8_t(row[bit / 8]) | index << (8 - bits - bit % 8));
            } else {
                const QRgb c = picture.pixel(x, y);
                const int at = x * bits / 8;
                row[at] = char(qBlue(c));
                row[at + 1] = char(qGreen(c));
                row[at + 2] = char(qRed(c));
                if (bits == 32) row[at + 3] = char(0xFF);
            }
        }
        out += row;
    }
    return out;
}

// A 32-bit BMP with a version 4 header whose masks give the fourth bytes to alpha, rows bottom up.
inline QByteArray BmpWithAlpha(const QImage& source)
{
    const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
    const auto w = uint32_t(argb.width()), h = uint32_t(argb.height());
    const uint32_t offset = 14 + 108;
    QByteArray out = "BM" + Little32(offset + w * h * 4) + Little32(0) + Little32(offset);
    out += Little32(108) + Little32(w) + Little32(h) + Little16(1) + Little16(32) + Little32(3) + Little32(w * h * 4) +
           Little32(2835) + Little32(2835) + Little32(0) + Little32(0);
    // Bit fields: red, green, blue and alpha masks, then sRGB, its end points and gammas unused.
    out += Little32(0x00FF0000) + Little32(0x0000FF00) + Little32(0x000000FF) + Little32(0xFF000000) +
           Little32(0x73524742) + QByteArray(48, '\0');
    for (int y = argb.height() - 1; y >= 0; --y)
        out += QByteArray(reinterpret_cast<const char*>(argb.constScanLine(y)), qsizetype(w) * 4);
    return out;
}

// An uncompressed TGA of B,G,R bytes, or B,G,R,A with 8 alpha bits; top row first.
inline QByteArray Tga(const QImage& source, bool alpha)
{
    const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
    QByteArray out = Bytes({0, 0, 2, 0, 0, 0, 0, 0}) + Little32(0) + Little16(uint32_t(argb.width())) +
                     Little16(uint32_t(argb.height())) + Bytes({alpha ? 32u : 24u, alpha ? 0x28u : 0x20u});
    for (int y = 0; y < argb.height(); ++y) {
        const uint8_t* row = argb.constScanLine(y);
        for (int x = 0; x < argb.width(); ++x)
            out += QByteArray(reinterpret_cast<const char*>(row + 4 * x), alpha ? 4 : 3);
    }
    return out;
}

inline uint32_t Crc32(const QByteArray& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (char ch : bytes) {
        crc ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

inline QByteArray PngChunk(const char* type, const QByteArray& data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    return Big32(uint32_t(data.size())) + body + Big32(Crc32(body));
}

// An 8-bit grey-and-alpha PNG (colour type 4), which Qt does not write.
inline QByteArray PngGreyAlpha(int width, int height,
                               const std::function<std::pair<uint8_t, uint8_t>(int x, int y)>& at)
{
    QByteArray raw;
    for (int y = 0; y < height; ++y) {
        raw += '\0'; // no filter
        for (int x = 0; x < width; ++x) {
            const auto [grey, alpha] = at(x, y);
            raw += char(grey);
            raw += char(alpha);
        }
    }
    const QByteArray header = Big32(uint32_t(width)) + Big32(uint32_t(height)) + QByteArray("\x08\x04\0\0\0", 5);
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", header) +
           PngChunk("IDAT", qCompress(raw).mid(4)) + PngChunk("IEND", {});
}

// An 8-bit RGB PNG (colour type 2) of one colour all over: each row after the first repeats
// the one above (filter Up), so that even a very large one is quick to write and to read.
inline QByteArray PngFlat(int width, int height, QRgb colour)
{
    const qsizetype stride = 1 + 3 * qsizetype(width);
    QByteArray raw(stride * height, '\0');
    char* rows = raw.data();
    for (int x = 0; x < width; ++x) {
        rows[1 + 3 * x] = char(qRed(colour));
        rows[2 + 3 * x] = char(qGreen(colour));
        rows[3 + 3 * x] = char(qBlue(colour));
    }
    for (int y = 1; y < height; ++y) rows[y * stride] = 2;
    const QByteArray header = Big32(uint32_t(width)) + Big32(uint32_t(height)) + QByteArray("\x08\x02\0\0\0", 5);
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", header) +
           PngChunk("IDAT", qCompress(raw, 1).mid(4)) + PngChunk("IEND", {});
}

// A PNG's header size or colour type patched in place, its checksum left stale: the route
// must act on the header before any decoder sees the file.
inline QByteArray WithPngSize(QByteArray png, uint32_t width, uint32_t height)
{
    png.replace(16, 8, Big32(width) + Big32(height));
    return png;
}

struct TGifFrame {
    std::vector<uint8_t> Indices; // width x height, top row first
    int Transparent = -1;         // the palette index drawn as nothing, or none
};

// A GIF of full-size frames over one palette (at most 256 colours); LZW codes of 9 bits, the
// table cleared often enough that they never grow.
inline QByteArray Gif(int width, int height, QList<QRgb> palette, const std::vector<TGifFrame>& frames,
                      int screenWidth = -1, int screenHeight = -1)
{
    int power = 1;
    while ((1 << power) < palette.size()) ++power;
    while (palette.size() < (1 << power)) palette.append(qRgb(0, 0, 0));
    QByteArray out = "GIF89a" + Little16(uint32_t(screenWidth < 0 ? width : screenWidth)) +
                     Little16(uint32_t(screenHeight < 0 ? height : screenHeight));
    out += char(0x80 | 0x70 | (power - 1));
    out += '\0';
    out += '\0';
    for (QRgb c : palette) out += Bytes({uint32_t(qRed(c)), uint32_t(qGreen(c)), uint32_t(qBlue(c))});
    for (const TGifFrame& frame : frames) {
        if (frame.Transparent >= 0)
            out += QByteArray("\x21\xF9\x04\x01\0\0", 6) + char(frame.Transparent) + '\0';
        out += '\x2C' + Little16(0) + Little16(0) + Little16(uint32_t(width)) + Little16(uint32_t(height)) + '\0';
        out += '\x08';
        QByteArray codes;
        uint32_t bits = 0;
        int count = 0;
        const auto put = [&](uint32_t code) {
            bits |= code << count;
            count += 9;
            while (count >= 8) {
                codes += char(bits & 0xFF);
                bits >>= 8;
                count -= 8;
            }
        };
        for (size_t i = 0; i < frame.Indices.size(); ++i) {
            if (i % 200 == 0) put(256);
            put(frame.Indices[i]);
        }
        put(257);
        if (count > 0) codes += char(bits & 0xFF);
        for (qsizetype at = 0; at < codes.size(); at += 255) {
            const QByteArray block = codes.mid(at, 255);
            out += char(block.size()) + block;
        }
        out += '\0';
    }
    out += '\x3B';
    return out;
}

// TIFF's LZW: codes of 9 to 12 bits, the most significant bit first, one bit wider as soon as
// the next entry needs it, the table cleared before it is full.
inline QByteArray TiffLzw(const QByteArray& in)
{
    QByteArray out;
    uint64_t bits = 0;
    int count = 0, width = 9;
    const auto put = [&](uint32_t code) {
        bits = bits << width | code;
        count += width;
        while (count >= 8) {
            out += char(bits >> (count - 8) & 0xFF);
            count -= 8;
        }
    };
    std::map<uint32_t, uint32_t> table;
    uint32_t next = 258;
    int64_t prefix = -1;
    const auto added = [&]() {
        if (++next > (1u << width) - 1 && width < 12) ++width;
        if (next >= 4093) {
            put(256);
            table.clear();
            next = 258;
            width = 9;
        }
    };
    put(256);
    for (const char c : in) {
        const auto byte = uint8_t(c);
        if (prefix < 0) {
            prefix = byte;
            continue;
        }
        const uint32_t key = uint32_t(prefix) << 8 | byte;
        const auto found = table.find(key);
        if (found != table.end()) {
            prefix = found->second;
            continue;
        }
        put(uint32_t(prefix));
        table[key] = next;
        added();
        prefix = byte;
    }
    if (prefix >= 0) {
        put(uint32_t(prefix));
        added();
    }
    put(257);
    if (count > 0) out += char(bits << (8 - count) & 0xFF);
    return out;
}

// How a TIFF with alpha is laid out: its photometric interpretation (0 white as zero, 1 black
// as zero, 3 palette, 5 CMYK), bits a sample, its alpha (ExtraSamples 1 associated, 2 not, 0
// unspecified), its compression (1 none, 5 LZW, 8 Deflate, 32773 PackBits), how its samples
// lie, its extra samples (the alpha, then unspecified ones), the side of its tiles and the rows
// of its strips (0: one strip).
struct TTiffLayout {
    uint16_t Photometric = 1;
    int Bits = 8;
    uint16_t Alpha = 2;
    uint16_t Compression = 1;
    bool Predictor = false, Planar = false, Tiled = false, Little = true;
    uint16_t Orientation = 1;
    int Extra = 1, TileSide = 16, StripRows = 7;
};

// A TIFF of the samples `at` gives each pixel (its colour samples, then its alpha; the extra
// samples after it a fixed value), in strips or tiles; a palette picture takes its 256 entries
// of 16-bit red, then green, then blue, from `colourMap`.
inline QByteArray TiffWithAlpha(int width, int height, const TTiffLayout& layout,
                                const std::function<std::vector<uint32_t>(int x, int y)>& at,
                                const std::vector<uint16_t>& colourMap = {})
{
    fixtures::TTiffBuilder b(layout.Little);
    const int colours = layout.Photometric == 5 ? 4 : 1, samples = colours + layout.Extra;
    const int chunkWidth = layout.Tiled ? layout.TileSide : width;
    const int chunkHeight = layout.Tiled ? layout.TileSide : layout.StripRows > 0 ? layout.StripRows : height;
    const int across = (width + chunkWidth - 1) / chunkWidth, down = (height + chunkHeight - 1) / chunkHeight;
    const int planes = layout.Planar ? samples : 1, inChunk = layout.Planar ? 1 : samples;
    QByteArray offsets, counts;
    for (int plane = 0; plane < planes; ++plane)
        for (int chunk = 0; chunk < across * down; ++chunk) {
            const int x0 = chunk % across * chunkWidth, y0 = chunk / across * chunkHeight;
            const int rows = layout.Tiled ? chunkHeight : std::min(chunkHeight, height - y0);
            std::vector<uint32_t> values;
            for (int y = y0; y < y0 + rows; ++y) {
                std::vector<uint32_t> row;
                for (int x = x0; x < x0 + chunkWidth; ++x) {
                    std::vector<uint32_t> pixel =
                        x < width && y < height ? at(x, y) : std::vector<uint32_t>(size_t(samples), 0);
                    pixel.resize(size_t(samples), 0x55);
                    for (int k = 0; k < inChunk; ++k) row.push_back(pixel[size_t(layout.Planar ? plane : k)]);
                }
                // Each sample less its left neighbour's.
                if (layout.Predictor)
                    for (size_t i = row.size(); i-- > size_t(inChunk);)
                        row[i] = (row[i] - row[i - size_t(inChunk)]) & ((1u << layout.Bits) - 1);
                values.insert(values.end(), row.begin(), row.end());
            }
            QByteArray raw;
            for (const uint32_t v : values) raw += layout.Bits == 16 ? b.U16(v) : QByteArray(1, char(v));
            QByteArray coded = raw;
            if (layout.Compression == 5) coded = TiffLzw(raw);
            if (layout.Compression == 8) coded = qCompress(raw).mid(4);
            if (layout.Compression == 32773) {
                coded.clear();
                for (qsizetype i = 0; i < raw.size(); i += 128) {
                    const QByteArray run = raw.mid(i, 128);
                    coded += char(run.size() - 1) + run;
                }
            }
            offsets += b.U32(b.Add(coded));
            counts += b.U32(uint32_t(coded.size()));
        }
    const auto n = uint32_t(planes * across * down);
    const auto many = [&](uint16_t tag, uint16_t type, uint32_t count, const QByteArray& values) {
        return values.size() <= 4 ? fixtures::TTiffBuilder::Inline(tag, type, count, values)
                                  : b.At(tag, type, count, b.Add(values));
    };
    QByteArray bits;
    for (int i = 0; i < samples; ++i) bits += b.U16(uint32_t(layout.Bits));
    std::vector<fixtures::TEntry> entries = {
        b.Long(256, uint32_t(width)),
        b.Long(257, uint32_t(height)),
        many(258, 3, uint32_t(samples), bits),
        b.Short(259, layout.Compression),
        b.Short(262, layout.Photometric),
    };
    if (!layout.Tiled) entries.push_back(many(273, 4, n, offsets));
    entries.push_back(b.Short(274, layout.Orientation));
    entries.push_back(b.Short(277, uint16_t(samples)));
    if (!layout.Tiled) {
        entries.push_back(b.Long(278, uint32_t(chunkHeight)));
        entries.push_back(many(279, 4, n, counts));
    }
    entries.push_back(b.Short(284, layout.Planar ? 2 : 1));
    if (layout.Predictor) entries.push_back(b.Short(317, 2));
    if (layout.Photometric == 3) {
        QByteArray map;
        for (const uint16_t v : colourMap) map += b.U16(v);
        entries.push_back(b.At(320, 3, uint32_t(colourMap.size()), b.Add(map)));
    }
    if (layout.Tiled) {
        entries.push_back(b.Long(322, uint32_t(chunkWidth)));
        entries.push_back(b.Long(323, uint32_t(chunkHeight)));
        entries.push_back(many(324, 4, n, offsets));
        entries.push_back(many(325, 4, n, counts));
    }
    QByteArray extra = b.U16(layout.Alpha);
    for (int i = 1; i < layout.Extra; ++i) extra += b.U16(0);
    entries.push_back(many(338, 3, uint32_t(layout.Extra), extra));
    b.SetFirst(b.AddIfd(entries));
    return b.Bytes();
}

// A grey TIFF of a few hundred bytes whose tiles or strip claim far more than its picture: its
// size, bits and samples (the second alpha, the others unspecified), and one tile of the sides
// given, or with none, one strip; the chunk holds 64 bytes.
struct THostileTiff {
    const char* Name;
    uint32_t Width, Height;
    int Bits, Samples;
    uint32_t TileWidth = 0, TileHeight = 0;
};

inline QByteArray HostileTiff(const THostileTiff& h)
{
    fixtures::TTiffBuilder b(true);
    const uint32_t data = b.Add(QByteArray(64, '\x5A'));
    QByteArray bits, extra;
    for (int i = 0; i < h.Samples; ++i) bits += b.U16(uint32_t(h.Bits));
    for (int i = 1; i < h.Samples; ++i) extra += b.U16(i == 1 ? 2 : 0);
    const auto many = [&](uint16_t tag, int count, const QByteArray& values) {
        return values.size() <= 4 ? fixtures::TTiffBuilder::Inline(tag, 3, uint32_t(count), values)
                                  : b.At(tag, 3, uint32_t(count), b.Add(values));
    };
    std::vector<fixtures::TEntry> entries = {b.Long(256, h.Width), b.Long(257, h.Height),
                                             many(258, h.Samples, bits), b.Short(259, 1), b.Short(262, 1)};
    if (h.TileWidth == 0) entries.push_back(b.Long(273, data));
    entries.push_back(b.Short(277, uint16_t(h.Samples)));
    if (h.TileWidth == 0) {
        entries.push_back(b.Long(278, h.Height));
        entries.push_back(b.Long(279, 64));
    }
    entries.push_back(b.Short(284, 1));
    if (h.TileWidth != 0) {
        entries.push_back(b.Long(322, h.TileWidth));
        entries.push_back(b.Long(323, h.TileHeight));
        entries.push_back(b.Long(324, data));
        entries.push_back(b.Long(325, 64));
    }
    entries.push_back(many(338, h.Samples - 1, extra));
    b.SetFirst(b.AddIfd(entries));
    return b.Bytes();
}

// Pictures of one or a few megapixels whose one tile or strip a decoder that sizes its buffers
// from them fills with hundreds of megabytes before a byte is read.
inline const std::vector<THostileTiff>& HostileTiffs()
{
    static const std::vector<THostileTiff> files = {
        {"tile_16_wide_7_extra.tif", 1, 2000000, 8, 8, 16, 2000000},
        {"tile_16_wide_7_extra_16_bits.tif", 1, 2000000, 16, 8, 16, 2000000},
        {"tiles_32_wide_24_columns.tif", 24, 260000, 8, 8, 32, 260000},
        {"tile_16_times_the_picture.tif", 1024, 1024, 16, 8, 4096, 4096},
        {"one_strip_8_samples_of_16_bits.tif", 1500, 1500, 16, 8},
    };
    return files;
}

} // namespace pictures

#pragma once
// HEIF files whose items, properties and associations are laid out by hand around pictures
// libheif encoded in the test: an AV1 picture whose av1C is associated through a second ipma
// box, alone or as a tile beside an HEVC tile, and grids nested in grids with their ids rising
// outward or falling; each with the sizes it codes chosen, so that its honest form decodes.
#include "HeifGridFixture.h"
#include "HevcUnitsFixture.h"

#include <QByteArray>
#include <QFile>

#include <utility>
#include <vector>

namespace fixtures {

// The sequence header unit libaom wrote (its payload), with frames of width x height (14 bits
// each) in place of its own; empty when it is of a kind not handled here (timing info).
inline QByteArray ResizedSequenceHeader(const QByteArray& payload, uint32_t width, uint32_t height)
{
    TBits in(payload);
    TBitWriter out;
    const auto copy = [&](int bits) {
        const uint64_t v = in.Get(bits);
        out.Put(v, bits);
        return v;
    };
    copy(4); // profile, still picture
    if (copy(1) != 0) {
        copy(5);
    } else {
        if (copy(1) != 0) return {};
        const bool displayDelay = copy(1) != 0;
        const uint64_t points = copy(5) + 1;
        for (uint64_t i = 0; i < points; ++i) {
            copy(12);
            if (copy(5) > 7) copy(1);
            if (displayDelay && copy(1) != 0) copy(4);
        }
    }
    const int widthBits = int(in.Get(4)) + 1, heightBits = int(in.Get(4)) + 1;
    in.Get(widthBits);
    in.Get(heightBits);
    out.Put(13, 4);
    out.Put(13, 4);
    out.Put(width - 1, 14);
    out.Put(height - 1, 14);
    // The rest up to the stop bit, which Finish writes again.
    int64_t last = 8 * payload.size() - 1;
    while (last > 0 && !(uint8_t(payload[qsizetype(last / 8)]) >> (7 - last % 8) & 1)) --last;
    while (in.At() < last) out.Put(in.Get(1), 1);
    const QByteArray resized = out.Finish();
    return QByteArray(1, char(1 << 3 | 2)) + char(resized.size()) + resized;
}

// A 64 x 64 AV1 picture that libheif encoded, its sequence header replaced by one whose frames
// are width x height: that unit, the picture's units with it in its place, and without it.
struct TAv1Units {
    QByteArray Header;
    QByteArray Data;
    QByteArray Frames;
    QByteArray Av1c() const { return Box("av1C", QByteArray("\x81\x1F\x0C\x00", 4) + Header); }
};
inline TAv1Units Av1Units(uint32_t width, uint32_t height)
{
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("small.avif"));
    QFile file(path);
    if (!WriteAvif(path, 64, 64) || !file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    const qsizetype mdat = bytes.indexOf("mdat") + 4;
    if (mdat < 4) return {};
    const QByteArray coded = bytes.mid(mdat, qsizetype(qFromBigEndian<uint32_t>(bytes.constData() + mdat - 8)) - 8);
    // The units libaom writes: each with its size.
    TAv1Units units;
    for (qsizetype at = 0; at < coded.size();) {
        const uint8_t type = uint8_t(coded[at]) >> 3 & 15;
        qsizetype used = at + 1, size = 0;
        for (int shift = 0;; shift += 7) {
            const auto byte = uint8_t(coded[used++]);
            size |= qsizetype(byte & 0x7F) << shift;
            if (!(byte & 0x80)) break;
        }
        if (type == 1) {
            units.Header = ResizedSequenceHeader(coded.mid(used, size), width, height);
            units.Data += units.Header;
        } else {
            units.Data += coded.mid(at, used - at + size);
            units.Frames += coded.mid(at, used - at + size);
        }
        at = used + size;
    }
    return units.Header.isEmpty() ? TAv1Units{} : units;
}

// One item of a file laid out by hand: its id and type, its data (in mdat) and the pictures it
// derives from.
struct TLaidItem {
    uint32_t Id = 0;
    QByteArray Type;
    QByteArray Data;
    std::vector<uint32_t> Tiles;
};

// One ipma box: each entry an item's id and its associations, a byte each (the property's index
// from 1, 0x80 when essential).
using TIpmaEntries = std::vector<std::pair<uint32_t, QByteArray>>;

// The file of those items, the primary one named, the property boxes in its ipco and each ipma
// box in order.
inline QByteArray LaidOutHeif(uint32_t primary, const std::vector<TLaidItem>& items, const QByteArray& properties,
                              const std::vector<TIpmaEntries>& ipmas)
{
    const QByteArray ftyp = Box("ftyp", "heic" + Be32(0) + "mif1heic");
    const auto meta = [&](uint32_t dataAt) {
        QByteArray infe, iloc, iref, ipma;
        for (const TLaidItem& item : items) {
            infe += Box("infe", QByteArray("\x02\0\0\0", 4) + Be16(item.Id) + Be16(0) + item.Type + QByteArray(1, '\0'));
            iloc += Be16(item.Id) + Be16(0) + Be16(0) + Be16(1) + Be32(dataAt) + Be32(uint32_t(item.Data.size()));
            dataAt += uint32_t(item.Data.size());
            if (item.Tiles.empty()) continue;
            QByteArray dimg = Be16(item.Id) + Be16(uint32_t(item.Tiles.size()));
            for (const uint32_t tile : item.Tiles) dimg += Be16(tile);
            iref += Box("dimg", dimg);
        }
        for (const TIpmaEntries& entries : ipmas) {
            QByteArray body = Be32(uint32_t(entries.size()));
            for (const auto& [id, associations] : entries) body += Be16(id) + char(associations.size()) + associations;
            ipma += FullBox("ipma", body);
        }
        return FullBox("meta", FullBox("hdlr", Be32(0) + "pict" + QByteArray(13, '\0')) + FullBox("pitm", Be16(primary)) +
                                   Box("iloc", QByteArray("\x01\0\0\0\x44\0", 6) + Be16(uint32_t(items.size())) + iloc) +
                                   FullBox("iinf", Be16(uint32_t(items.size())) + infe) +
                                   (iref.isEmpty() ? QByteArray() : FullBox("iref", iref)) +
                                   Box("iprp", Box("ipco", properties) + ipma));
    };
    QByteArray data;
    for (const TLaidItem& item : items) data += item.Data;
    const uint32_t dataAt = uint32_t(ftyp.size() + meta(0).size() + 8);
    return ftyp + meta(dataAt) + Box("mdat", data);
}

// A grid's descriptor: rows x columns tiles on a canvas of width x height.
inline QByteArray GridDescriptor(int rows, int columns, uint32_t width, uint32_t height)
{
    return QByteArray("\0\x01", 2) + char(rows - 1) + char(columns - 1) + Be32(width) + Be32(height);
}

// An AV1 picture, told 64 x 64 by its size property, whose sequence header codes width x height
// in its av1C alone, which the second of two ipma boxes associates with it (the first when
// `secondIpma` is false, the second then empty).
inline QByteArray Av1ItemHeif(uint32_t width, uint32_t height, bool secondIpma = true)
{
    const TAv1Units units = Av1Units(width, height);
    if (units.Header.isEmpty()) return {};
    const QByteArray properties = units.Av1c() + FullBox("ispe", Be32(64) + Be32(64));
    const TIpmaEntries entries{{1, QByteArray("\x81\x02", 2)}};
    return LaidOutHeif(1, {{1, "av01", units.Frames, {}}}, properties,
                       secondIpma ? std::vector<TIpmaEntries>{{}, entries} : std::vector<TIpmaEntries>{entries, {}});
}

// A 64 x 64 AV1 picture of those units, with that data.
inline QByteArray Av1PictureHeif(const TAv1Units& units, const QByteArray& data)
{
    return LaidOutHeif(1, {{1, "av01", data, {}}}, units.Av1c() + FullBox("ispe", Be32(64) + Be32(64)),
                       {{{1, QByteArray("\x81\x02", 2)}}});
}

// A 64 x 64 AV1 picture whose data holds its frame `frames` times.
inline QByteArray Av1FramesHeif(int frames)
{
    const TAv1Units units = Av1Units(64, 64);
    return units.Header.isEmpty() ? QByteArray() : Av1PictureHeif(units, units.Frames.repeated(frames));
}

// The frames of an AV1 picture's units (each with its size) labelled redundant frame headers:
// dav1d reads such a unit as a new frame's header when no frame is under way.
inline QByteArray AsRedundantHeaders(QByteArray frames)
{
    for (qsizetype at = 0; at < frames.size();) {
        const auto header = uint8_t(frames[at]);
        constexpr uint8_t kFrame = 6, kRedundantFrameHeader = 7;
        if ((header >> 3 & 15) == kFrame) frames[at] = char((header & ~0x78) | kRedundantFrameHeader << 3);
        qsizetype used = at + ((header & 4) ? 2 : 1), size = 0;
        for (int shift = 0;; shift += 7) {
            const auto byte = uint8_t(frames[used++]);
            size |= qsizetype(byte & 0x7F) << shift;
            if (!(byte & 0x80)) break;
        }
        at = used + size;
    }
    return frames;
}

// A 64 x 64 AV1 picture whose data holds its frame and `hidden` more behind it, those labelled
// redundant frame headers.
inline QByteArray Av1RedundantHeadersHeif(int hidden)
{
    const TAv1Units units = Av1Units(64, 64);
    return units.Header.isEmpty() ? QByteArray()
                                  : Av1PictureHeif(units, units.Frames + AsRedundantHeaders(units.Frames).repeated(hidden));
}

// A grid of 128 x 64 pixels: an HEVC tile of 64 x 64 beside that AV1 tile, whose av1C alone the
// second ipma box associates with it (or the first, with the HEVC tile's and the grid's).
inline QByteArray MixedGridHeif(uint32_t width, uint32_t height, bool secondIpma = true)
{
    const TEncodedTile hevc = EncodedTile(64);
    const TAv1Units av1 = Av1Units(width, height);
    if (hevc.Slice.isEmpty() || av1.Header.isEmpty()) return {};
    const QByteArray properties = Box("hvcC", hevc.Hvcc) + FullBox("ispe", Be32(64) + Be32(64)) + av1.Av1c() +
                                  FullBox("ispe", Be32(128) + Be32(64));
    TIpmaEntries first{{1, QByteArray("\x81\x02", 2)}, {3, QByteArray("\x04", 1)}}, second{{2, QByteArray("\x83\x02", 2)}};
    if (!secondIpma) {
        first.insert(first.begin() + 1, second.front());
        second.clear();
    }
    return LaidOutHeif(3,
                       {{1, "hvc1", hevc.Slice, {}}, {2, "av01", av1.Frames, {}},
                        {3, "grid", GridDescriptor(1, 2, 128, 64), {1, 2}}},
                       properties, {first, second});
}

// `grids` grids of one tile each, each the tile of the next, around one HEVC picture of 64 x 64:
// the outermost the primary. Their ids rise outward from the picture's 1, or fall from the
// outermost's 1 to the picture's.
inline QByteArray NestedGridsHeif(int grids, bool idsRiseOutward)
{
    const TEncodedTile tile = EncodedTile(64);
    if (tile.Slice.isEmpty()) return {};
    const auto id = [&](int level) { return uint32_t(idsRiseOutward ? level + 1 : grids + 1 - level); };
    std::vector<TLaidItem> items{{id(0), "hvc1", tile.Slice, {}}};
    TIpmaEntries ipma{{id(0), QByteArray("\x81\x02", 2)}};
    for (int level = 1; level <= grids; ++level) {
        items.push_back({id(level), "grid", GridDescriptor(1, 1, 64, 64), {id(level - 1)}});
        ipma.emplace_back(id(level), QByteArray("\x02", 1));
    }
    return LaidOutHeif(id(grids), items, Box("hvcC", tile.Hvcc) + FullBox("ispe", Be32(64) + Be32(64)), {ipma});
}

// A grid of rows x columns tiles on a canvas of width x height, each tile a 64 x 64 picture
// whose SPS codes side x side in that chroma format (0 to 3) and bit depth, as its size property
// tells: decoded, each tile takes the planes of that size.
inline QByteArray LargeTilesGridHeif(int rows, int columns, uint32_t width, uint32_t height, uint32_t side,
                                     int chromaFormat, int bitDepth)
{
    TUnits units;
    QByteArray slice;
    if (!EncodedUnits(side, side, units, slice, chromaFormat, bitDepth)) return {};
    const auto tiles = uint32_t(rows * columns), grid = tiles + 1;
    std::vector<TLaidItem> items;
    TIpmaEntries ipma;
    std::vector<uint32_t> ids;
    for (uint32_t id = 1; id <= tiles; ++id) {
        items.push_back({id, "hvc1", slice, {}});
        ipma.emplace_back(id, QByteArray("\x81\x02", 2));
        ids.push_back(id);
    }
    items.push_back({grid, "grid", GridDescriptor(rows, columns, width, height), ids});
    ipma.emplace_back(grid, QByteArray("\x03", 1));
    return LaidOutHeif(grid, items,
                       Box("hvcC", Hvcc(units)) + FullBox("ispe", Be32(side) + Be32(side)) +
                           FullBox("ispe", Be32(width) + Be32(height)),
                       {ipma});
}

// The forms above that libheif once read otherwise than the checks, each refused at its open
// with that error, and one tile named by a whole grid; their names fit a test's.
struct TCraftedHeif {
    const char* Name;
    QByteArray (*Make)();
    const char* Error;
};
inline constexpr char kHeifCodedLarger[] = "HEIF picture larger than it declares";
inline constexpr char kHeifUnreadable[] = "HEIF file not readable the way it is decoded";
inline constexpr char kHeifTooManyTiles[] = "HEIF grid decodes more tiles than its canvas holds";
inline constexpr char kHeifManyPictures[] = "HEIF item holds more than one coded picture";
inline constexpr char kHeifGridTooLarge[] = "HEIF grid's tiles larger together than the largest picture allowed";
inline const TCraftedHeif kCraftedHeifs[] = {
    {"av1c_in_a_second_ipma.heic", [] { return Av1ItemHeif(16384, 12288); }, kHeifCodedLarger},
    {"av1c_in_a_second_ipma_beside_an_hevc_tile.heic", [] { return MixedGridHeif(16384, 12288); }, kHeifCodedLarger},
    {"18_nested_grids_ids_rising_outward.heic", [] { return NestedGridsHeif(18, true); }, kHeifUnreadable},
    {"18_nested_grids_ids_falling.heic", [] { return NestedGridsHeif(18, false); }, kHeifUnreadable},
    {"300_nested_grids_ids_rising_outward.heic", [] { return NestedGridsHeif(300, true); }, kHeifUnreadable},
    {"300_nested_grids_ids_falling.heic", [] { return NestedGridsHeif(300, false); }, kHeifUnreadable},
    {"one_tile_576_times.heic", [] { return RepeatedTileHeif(24, 1536); }, kHeifTooManyTiles},
    {"one_tile_1024_times.heic", [] { return RepeatedTileHeif(32, 2048); }, kHeifTooManyTiles},
    {"two_pictures_in_one_item.heic", [] { return ManyPicturesHeif(2, 64, 64, false); }, kHeifManyPictures},
    {"two_pictures_in_the_alpha.heic", [] { return ManyPicturesHeif(2, 64, 64, true); }, kHeifManyPictures},
    {"eight_pictures_of_7008_told_64.heic", [] { return ManyPicturesHeif(8, 7008, 7008, false); }, kHeifManyPictures},
    {"eight_av1_frames.heic", [] { return Av1FramesHeif(8); }, kHeifManyPictures},
    {"seven_av1_frames_as_redundant_headers.heic", [] { return Av1RedundantHeadersHeif(7); }, kHeifManyPictures},
    {"deep_7008_told_64.heic", [] { return DeepHeif(7008, 7008); }, kHeifCodedLarger},
    // Tiles of 5600 x 5600 on a wide canvas of 50 Mpx: eight reach two tiles past it, six cover
    // it as an honest grid would, yet take four times its pixels.
    {"8_tiles_of_5600_on_32700x1529_420.heic", [] { return LargeTilesGridHeif(1, 8, 32700, 1529, 5600, 1, 8); },
     kHeifTooManyTiles},
    {"8_tiles_of_5600_on_32700x1529_444.heic", [] { return LargeTilesGridHeif(1, 8, 32700, 1529, 5600, 3, 8); },
     kHeifTooManyTiles},
    {"8_tiles_of_5600_on_32700x1529_444_12bit.heic",
     [] { return LargeTilesGridHeif(1, 8, 32700, 1529, 5600, 3, 12); }, kHeifTooManyTiles},
    {"6_tiles_of_5600_on_32700x1529_420.heic", [] { return LargeTilesGridHeif(1, 6, 32700, 1529, 5600, 1, 8); },
     kHeifGridTooLarge},
    {"6_tiles_of_5600_on_32700x1529_444.heic", [] { return LargeTilesGridHeif(1, 6, 32700, 1529, 5600, 3, 8); },
     kHeifGridTooLarge},
    {"6_tiles_of_5600_on_32700x1529_444_12bit.heic",
     [] { return LargeTilesGridHeif(1, 6, 32700, 1529, 5600, 3, 12); }, kHeifGridTooLarge},
};

} // namespace fixtures

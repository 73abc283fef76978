#pragma once
// What a HEIF file's primary picture says of itself, read through libheif without decoding:
// its size, its depth and its EXIF block.
#include <QByteArray>
#include <QString>

#include <cstdint>

struct THeifHeader {
    uint32_t Width = 0; // as shown, after the file's own turns and crops
    uint32_t Height = 0;
    uint32_t BitDepth = 0; // luma bits times three channels, four with alpha
    QByteArray Exif;       // the TIFF-structured block ("II" or "MM" first), empty when none
};

// False when the bytes are no HEIF file libheif can read, or have no primary picture.
bool ReadHeifHeader(const QString& path, THeifHeader& header);
bool ReadHeifHeader(const uint8_t* data, size_t size, THeifHeader& header);

// A HEIF file larger than this is not read into memory to be checked: only a file made to hurt
// us holds a picture that large.
constexpr uint64_t kHeifMaxFileBytes = 256 * 1024 * 1024;

// What the checks before decoding establish from a HEIF file's bytes, read as libheif reads
// them: the sizes libheif will allocate whatever size the file declares.
struct THeifBounds {
    // False when libheif could read the file otherwise than the checks do: more than one
    // top-level meta box, item properties of more than 16 MiB, a grid or overlay whose data
    // cannot be read whole, the data of a coded picture that cannot be read, a reference cycle.
    bool Readable = false;
    // The largest picture the parameter sets code, in the item properties (hvcC, av1C) or in
    // an item's own data, which the decoders read after them; and the most bytes one's planes
    // take at its bit depth and chroma format.
    uint64_t CodedArea = 0;
    uint64_t CodedBytes = 0;
    // The largest grid or overlay canvas or size property (ispe).
    uint64_t CanvasArea = 0;
    // The longest side of any coded picture or canvas, never of a size property alone; and of
    // any coded picture.
    uint32_t LongestSide = 0;
    uint32_t CodedSide = 0;
    // The most pictures one grid or overlay decodes, counted through nested ones, each
    // reference once; and whether one decodes more pixels than its canvas holds: a grid's
    // canvas rounded up to whole tiles, an overlay's padded by one picture each way.
    uint64_t TileDecodes = 0;
    bool TilesBeyondCanvas = false;
    // Whether one decodes more pixels than that, its tiles counted as no longer than 4096 on a
    // side: tiles far larger than an encoder cuts, which cover its canvas many times over.
    bool TilesOversized = false;
    // What the pictures one grid or overlay decodes take together, the most of any: their
    // pixels, and the bytes of their planes at their depth and chroma format (a nested one's
    // canvas included, a small tile counted as 256 x 256).
    uint64_t TilePixels = 0;
    uint64_t TileBytes = 0;
    // Whether a coded picture codes more than its own size property (ispe) declares, padded by
    // one coding block each way as encoders pad, or declares no size at all.
    bool CodedBeyondDeclared = false;
    // Whether a coded item's stream holds more than one coded picture: a still item is one.
    bool ManyPictures = false;
};
THeifBounds HeifBounds(const uint8_t* data, uint64_t size);

// The largest picture, in pixels, that the file's HEVC parameter sets code, read from its
// item properties and the items' data without decoding, and the AV1 sequence headers likewise:
// libheif decodes a picture to that size whatever size the file declares for it. 0 when the
// file names none; the largest number when it cannot be read as libheif reads it (see
// THeifBounds::Readable) or, by name, holds more than kHeifMaxFileBytes.
uint64_t HeifLargestCodedArea(const QString& path);
uint64_t HeifLargestCodedArea(const uint8_t* data, uint64_t size);

// The largest picture, in pixels, that the file declares without decoding: the canvas of each
// grid and overlay item (libheif allocates it whole, whatever its tiles code), read from every
// extent of its data in the file or in the meta box, and the size property (ispe) of each
// picture. 0 when the file names none; the largest number when it cannot be read as libheif
// reads it, or, by name, holds more than kHeifMaxFileBytes.
uint64_t HeifLargestCanvasArea(const QString& path);
uint64_t HeifLargestCanvasArea(const uint8_t* data, uint64_t size);

// What one coded picture takes: its sides and the bytes of its decoded planes at its bit depth
// and chroma format; and the smallest block its sides are whole multiples of, which an encoder
// pads a picture to and crops after decoding (HEVC's smallest coding block, as its SPS tells;
// AV1 codes its frames in blocks of 8).
struct TCodedPicture {
    uint64_t Width = 0;
    uint64_t Height = 0;
    uint64_t Bytes = 0;
    uint64_t Block = 8;
};

// The picture one HEVC sequence parameter set codes (the unit, its two-byte header first), and
// the largest frame one AV1 sequence header names (its payload), read as the decoders read
// them; false when it does not read.
bool HevcSpsSize(const uint8_t* unit, uint64_t size, TCodedPicture& picture);
bool Av1SequenceHeaderSize(const uint8_t* payload, uint64_t size, TCodedPicture& picture);

// Whether an HEVC unit (its two-byte header first) is the first slice of a picture, and an
// AV1 unit of that type a frame's header (alone, with its tiles, or said to repeat one): each
// may start one picture.
bool HevcUnitStartsPicture(const uint8_t* unit, uint64_t size);
bool Av1UnitIsFrame(uint8_t type);

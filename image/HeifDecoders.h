#pragma once
// The decoders libheif hands its HEVC and AV1 pictures to: our own, on libde265 and dav1d,
// registered above libheif's. They see every unit libheif pushes for a coded picture, whatever
// box or array it came from, and refuse a picture coded larger than the bound of the decode
// under way before the decoder allocates it.
#include "metadata/HeifHeader.h"

#include <cstdint>

struct heif_decoder_plugin;

// What one decode may make: no side beyond Side; no more than Coded (the largest picture the
// checks before decoding found) once each side is cut by one of the largest coding blocks,
// `block`, as an encoder pads a picture to its blocks; no more than Pixels (the size guard)
// once each side is cut by less than one of the smallest blocks the picture is coded in, as
// the picture it shows may be that much smaller; and no picture whose planes take more than
// Bytes at its bit depth and chroma format, held likewise to the picture it shows.
struct THeifDecodeBound {
    uint32_t Side = 0;
    uint64_t Coded = 0;
    uint64_t Pixels = 0;
    uint64_t Bytes = ~uint64_t(0);
    bool Fits(uint64_t width, uint64_t height, uint64_t block, uint64_t smallest = 1) const;
    bool Fits(const TCodedPicture& picture, uint64_t block) const;
    bool operator==(const THeifDecodeBound&) const = default;
};

// Registers both decoders with libheif, once; heif_init first.
void RegisterHeifDecoders();

// The bound of every decoder libheif makes on this thread while the scope lives. A decoder
// made outside any scope takes the bound lent to libheif's own threads (below), or refuses
// every picture when none is lent.
class THeifDecodeScope {
public:
    explicit THeifDecodeScope(const THeifDecodeBound& bound);
    ~THeifDecodeScope();
    THeifDecodeScope(const THeifDecodeScope&) = delete;
    THeifDecodeScope& operator=(const THeifDecodeScope&) = delete;

private:
    const THeifDecodeBound* mOuter;
};

// The bound lent, while this lives, to the decoders libheif makes on threads it starts itself
// for a grid's tiles: those threads are not ours, so they take no scope, and cannot tell one
// decode from another. Decodes of the same bound lend it together, each to threads of its own;
// Lent() is false while decodes of another bound hold the loan, and this decode's tiles then
// stay on its own thread.
class THeifTileThreads {
public:
    explicit THeifTileThreads(const THeifDecodeBound& bound);
    ~THeifTileThreads();
    THeifTileThreads(const THeifTileThreads&) = delete;
    THeifTileThreads& operator=(const THeifTileThreads&) = delete;
    bool Lent() const { return mLent; }

private:
    bool mLent = false;
};

// The two decoders as libheif calls them, and their names in its list.
const heif_decoder_plugin& HevcDecoderPlugin();
const heif_decoder_plugin& Av1DecoderPlugin();
constexpr const char* kHevcDecoderName = "sorvane-libde265";
constexpr const char* kAv1DecoderName = "sorvane-dav1d";

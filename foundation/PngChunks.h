#pragma once
// A look at a PNG file's chunks before a decoder reads it. libpng allocates a chunk of the
// length its header claims before it reads the chunk, so a text chunk claiming 2 GB in a file
// of a few bytes costs 2 GB; no chunk of a real file runs past the file's end. Qt's reader
// keeps its libpng out of our reach, so libpng's own bound on what a compressed text or colour
// profile may inflate to (8,000,000 bytes) is applied here too.
#include <QString>

#include <cstdint>

// True when every chunk from the signature on, up to IEND or the end of the bytes, lies
// inside them (length field, type, data and CRC) and no zTXt, iTXt or iCCP chunk inflates to
// more than kMaxPngInflatedChunk bytes. False for bytes without the signature.
constexpr uint64_t kMaxPngInflatedChunk = 8000000;
bool PngChunksInside(const uint8_t* data, uint64_t size);

// The same for a file, read in place; false also when the file cannot be read.
bool PngFileChunksInside(const QString& path);

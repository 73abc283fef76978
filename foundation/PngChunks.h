#pragma once
// A look at a PNG file's chunk lengths before a decoder reads it. libpng allocates a chunk of
// the length its header claims before it reads the chunk, so a text chunk claiming 2 GB in a
// file of a few bytes costs 2 GB; no chunk of a real file runs past the file's end.
#include <QString>

#include <cstdint>

// True when every chunk from the signature on, up to IEND or the end of the bytes, lies
// inside them (length field, type, data and CRC). False for bytes without the signature.
bool PngChunksInside(const uint8_t* data, uint64_t size);

// The same for a file, read in place; false also when the file cannot be read.
bool PngFileChunksInside(const QString& path);

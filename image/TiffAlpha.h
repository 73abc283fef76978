#pragma once
// The TIFF pictures whose alpha Qt's TIFF reader drops, read by the program itself: grey (black
// or white as zero), palette and CMYK pictures with an alpha sample beside their colour, 8 or 16
// bits a sample. Their first directory is read, in strips or tiles, its samples together or in
// planes, uncompressed, LZW, Deflate or PackBits, with or without horizontal differencing; a
// TIFF of any other kind or coding is left to Qt's reader, as before.
//
// Every offset, count and size comes from a file we did not write: each is checked against the
// file and the picture before it sizes a buffer, and the picture against Qt's allocation limit
// before it is made. One reader, one file, one thread.
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

class QIODevice;

class TTiffAlphaReader {
public:
    // Reads the file's header and first directory from the device (its position left
    // anywhere): true when the picture is of a kind this reads and its directory holds together.
    bool Open(QIODevice& device);
    // The picture's size as stored, before its orientation is applied.
    QSize Size() const { return {int(mWidth), int(mHeight)}; }
    // The picture in 32-bit ARGB, or in 64-bit RGBA for 16-bit samples, premultiplied when its
    // alpha is; scaled to `scaled` when it is valid, then turned and mirrored as its
    // orientation says when `transform`. Null, with the cause in `error`, on failure.
    QImage Read(const QSize& scaled, bool transform, QString& error);

private:
    struct TChunk {
        uint64_t Offset = 0;
        uint64_t Bytes = 0;
    };
    bool ReadDirectory(uint64_t at);
    bool Decode(QImage& picture, QString& error);
    bool Unpack(const QByteArray& coded, std::vector<uint8_t>& out, uint64_t rowSamples) const;

    QIODevice* mDevice = nullptr;
    bool mLittle = true;
    uint32_t mWidth = 0, mHeight = 0;
    uint32_t mBits = 0, mSamples = 0, mColours = 0, mAlphaAt = 0;
    uint32_t mPhotometric = 0, mCompression = 1, mPredictor = 1, mOrientation = 1;
    bool mPlanar = false, mAssociated = false, mTiled = false;
    uint32_t mChunkWidth = 0, mChunkHeight = 0;
    std::vector<TChunk> mChunks;
    std::vector<uint16_t> mColourMap;
};

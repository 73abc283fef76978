#pragma once
// The TIFF pictures whose alpha Qt's TIFF reader drops, read through libtiff: grey (black or
// white as zero), palette and CMYK pictures with an alpha sample beside their colour (an extra
// sample marked unspecified is taken as alpha when none is marked), 8 or 16 bits a sample, in
// whatever layout and coding libtiff reads. A TIFF of any other kind is left to Qt's reader.
//
// What the file declares never sizes a buffer on its own: libtiff's every allocation is bounded,
// the tile, strip or row decoded at a time is bounded by the picture it makes, and the picture by
// Qt's allocation limit; an allocation that fails refuses the picture. libtiff's errors and
// warnings stay with the reader. One reader, one file, one thread.
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <vector>

struct tiff;

// Where libtiff reads the file: its descriptor, at a position of the reader's own.
struct TTiffSource {
    int Fd = -1;
    uint64_t Position = 0;
};

class TTiffAlphaReader {
public:
    TTiffAlphaReader();
    ~TTiffAlphaReader();
    TTiffAlphaReader(const TTiffAlphaReader&) = delete;
    TTiffAlphaReader& operator=(const TTiffAlphaReader&) = delete;

    // Reads the header and first directory of the open file `fd` (read at offsets, its position
    // left alone; it must stay open as long as the reader): true when the picture is of a kind
    // this reads.
    bool Open(int fd);
    // The picture's size as stored, before its orientation is applied.
    QSize Size() const { return {int(mWidth), int(mHeight)}; }
    // The picture in 32-bit ARGB, or in 64-bit RGBA for 16-bit samples, premultiplied when its
    // alpha is; scaled to `scaled` when it is valid, then turned and mirrored as its
    // orientation says when `transform`. Null, with the cause in `error`, on failure.
    QImage Read(const QSize& scaled, bool transform, QString& error);

private:
    // The most one decode holds beside a picture of that many bytes: a tile, a strip or a row
    // of samples, and libtiff's largest single allocation.
    static uint64_t ChunkLimit(uint64_t pictureBytes);
    struct TClose {
        void operator()(tiff* file) const;
    };
    // Whether the tiles or strips fit beside a picture of that many bytes, and whether its
    // strips are read a row at a time for that.
    bool ChunkFits(uint64_t pictureBytes, bool& rowAtATime) const;
    bool Decode(QImage& picture, bool rowAtATime, QString& error);
    static int OnError(tiff*, void* self, const char* module, const char* format, va_list args);
    static int OnWarning(tiff*, void* self, const char* module, const char* format, va_list args);

    TTiffSource mSource;
    std::unique_ptr<tiff, TClose> mTiff;
    QString mLibraryError;
    uint32_t mWidth = 0, mHeight = 0;
    uint32_t mBits = 0, mSamples = 0, mColours = 0, mAlphaAt = 0;
    uint32_t mPhotometric = 0, mOrientation = 1;
    bool mPlanar = false, mAssociated = false;
    std::vector<uint16_t> mColourMap;
};

#pragma once
// A JPEG picture decoded in memory with libjpeg, for the pictures embedded in other files and
// for previews. The stream comes from files we did not write: its frame size is checked
// against the caller's pixel limit before any pixel is allocated, and a failure inside
// libjpeg comes back as a result code instead of ending the process.
// An image belongs to one thread at a time.
#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

class TBitmapEx;

// Large enough for the full-size preview of any camera, small enough to stay allocatable.
constexpr uint64_t kJpegDefaultMaxPixels = uint64_t(1) << 28;

enum class TJpegPerformance {
    BestQuality, // accurate integer DCT, smooth upsampling
    BestSpeed,   // fast integer DCT, plain upsampling
};

class TJPEGImage {
public:
    explicit TJPEGImage(uint64_t maxPixels = kJpegDefaultMaxPixels) : mMaxPixels(maxPixels) {}

    TJpegPerformance Performance = TJpegPerformance::BestQuality;
    // 1, 2, 4 or 8: the picture comes out that many times smaller on each side, scaled within
    // the DCT (at 8 little more than the DC coefficients is read).
    int32_t ScaleDenominator = 1;
    // Colour comes out as B,G,R bytes (BGR888), and a grey picture as colour too: the order in
    // which the image signature reads pixels, so that its route hands the rows on as they are.
    bool BgrColour = false;

    // The picture's size as the stream's frame header declares it, nothing decoded; false when
    // the header does not read.
    static bool ReadSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height);

    // True when the header reads but its coding is one libjpeg does not decode here: 12 or 16
    // bits per sample, lossless or hierarchical.
    static bool CodingNotDecoded(const uint8_t* data, size_t size);

    // Where row y of the picture (0 the top) is to be written; none stops the decode there.
    using TRowTarget = std::function<uint8_t*(int32_t y)>;

    // Decodes the stream. 0 done; 2 refused (no JPEG, damaged beyond decoding, wider than
    // the pixel limit, more scans than honest encoders write, out of memory): the image keeps
    // its previous picture and ErrorText says why. Colour pictures come out 24-bit, grey ones
    // 8-bit (24-bit with BgrColour).
    int32_t LoadFromBuffer(const uint8_t* data, size_t size);
    // Decodes the stream as LoadFromBuffer does with BgrColour, handing each row to rowAt, top
    // row first, in place of the image: nothing of the picture's size is allocated. The image
    // keeps its picture; ErrorText says why a stream was refused.
    int32_t DecodeBgrRows(const uint8_t* data, size_t size, const TRowTarget& rowAt);

    bool Empty() const { return mImage.isNull(); }
    int32_t Width() const { return mImage.width(); }
    int32_t Height() const { return mImage.height(); }
    int32_t BitsPerPixel() const { return mImage.isNull() ? 0 : mImage.depth(); }
    const QString& ErrorText() const { return mError; }
    // The picture, the right way up (RGB888 or Grayscale8; BGR888 with BgrColour).
    const QImage& Image() const { return mImage; }

    // The bitmap takes the picture; an empty image empties it.
    void AssignTo(TBitmapEx& bitmap) const;

private:
    uint64_t mMaxPixels;
    QImage mImage;
    QString mError;
};

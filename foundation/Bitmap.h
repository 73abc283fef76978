#pragma once
// The program's bitmap, laid out as a Windows device-independent bitmap: the buffer holds
// the picture's bottom row first, pixels are B,G,R(,A) bytes and every row is padded to
// 4 bytes. Pixel signatures walk these rows directly, so the layout is part of what they
// compute: rows read in another order turn a signature the wrong way.
// The buffer is a QImage that holds the picture upside down; ToImage and AssignImage turn
// it the right way for the rest of Qt.
// A bitmap is used by one thread at a time; the canvas lock is there for callers that hand
// a bitmap between threads and must keep a reader and a writer apart.
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <cstdint>
#include <mutex>
#include <stdexcept>

class QIODevice;

// What the bitmap raises for a file it cannot read or bytes that are no picture.
class EBitmapError : public std::runtime_error {
public:
    EBitmapError(const QString& message, int32_t error)
        : std::runtime_error(message.toStdString()), Error(error) {}
    int32_t Error; // system error code, -1 for none
};

enum TPixelFormat : int32_t {
    pfDevice = 0, // 32-bit buffer, no fixed pixel layout promised
    pf1bit,
    pf4bit,       // kept one index byte per pixel
    pf8bit,
    pf15bit,
    pf16bit,
    pf24bit,
    pf32bit,
    pfCustom,     // never set: a request for it is ignored
};

class TBitmap;

class TCanvas {
public:
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    void Lock() { mLock.lock(); }
    void Unlock() { mLock.unlock(); }
    bool TryLock() { return mLock.try_lock(); }

    // Draws the source scaled (smoothly) into target, given in picture coordinates with
    // right and bottom outside; the pixels there are replaced, not blended.
    void StretchDraw(const QRect& target, const TBitmap& source);

private:
    friend class TBitmap;
    explicit TCanvas(TBitmap& owner) : mOwner(owner) {}

    TBitmap& mOwner;
    std::recursive_mutex mLock;
};

// Holds a canvas lock for a scope.
class TCanvasLock {
public:
    explicit TCanvasLock(TCanvas& canvas) : mCanvas(canvas) { mCanvas.Lock(); }
    ~TCanvasLock() { mCanvas.Unlock(); }
    TCanvasLock(const TCanvasLock&) = delete;
    TCanvasLock& operator=(const TCanvasLock&) = delete;

private:
    TCanvas& mCanvas;
};

class TBitmap {
public:
    TBitmap();
    virtual ~TBitmap();
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int32_t Width() const { return mWidth; }
    int32_t Height() const { return mHeight; }
    bool Empty() const { return mWidth == 0 || mHeight == 0; }
    // Resizing keeps the pixels of the overlapping top-left part; new pixels are 0.
    // Negative sizes count as 0. Raises std::bad_alloc when the buffer cannot be had.
    void SetWidth(int32_t width);
    void SetHeight(int32_t height);
    void SetSize(int32_t width, int32_t height);

    TPixelFormat PixelFormat() const { return mFormat; }
    // Converts the pixels. An 8-bit bitmap made from scratch gets a grey ramp palette.
    void SetPixelFormat(TPixelFormat format);

    // The colour table of 1-, 4- and 8-bit bitmaps; empty for the others.
    QList<QRgb> Palette() const;
    void SetPalette(const QList<QRgb>& palette);

    // Row y of the picture, y = 0 at the top; rows lie towards lower addresses as y grows.
    // Null when y is out of range.
    uint8_t* ScanLine(int32_t y);
    const uint8_t* ScanLine(int32_t y) const;
    // Bytes from one row to the next; 0 for an empty bitmap.
    int32_t BytesPerLine() const;

    TCanvas& Canvas() { return mCanvas; }

    // Loads a BMP file; raises EBitmapError for a file that cannot be read or is no BMP.
    virtual void LoadFromFile(const QString& path);
    // Loads a BMP picture from the stream's current position; raises as LoadFromFile.
    void LoadFromStream(QIODevice& stream);

    // The picture the right way up (a copy).
    QImage ToImage() const;
    // Takes a picture; the pixel format follows the picture's (indexed: 8 bits,
    // 24-bit RGB: 24 bits, with or without alpha: 32 bits with the alpha bytes kept).
    void AssignImage(const QImage& image);

private:
    friend class TCanvas;
    void TakeImage(const QImage& upright, TPixelFormat format);

    QImage mImage; // upside down; null while the bitmap is empty
    TPixelFormat mFormat = pfDevice;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    QList<QRgb> mPalette;
    TCanvas mCanvas;
};

#pragma once
// The first frame of any picture file: HEIF through libheif, as it is shown (its rotation and
// mirroring applied), a TIFF whose alpha Qt's reader drops through libtiff (image/TiffAlpha.h),
// everything else through Qt's image readers (a TIFF's first directory, an ICO's first image,
// and whatever the installed plugins read). The size comes from the header
// first, so that callers refuse a picture before its pixels are decoded.
// One decoder per thread and file.
#include "image/HeifDecoders.h"
#include "image/TiffAlpha.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

struct heif_context;
struct heif_image_handle;

// A file whose reads fail once the stop flag (none: never) is set: a reader that decodes from
// it gives up within the few reads that follow, not at the picture's end.
class TStoppableFile final : public QFile {
public:
    explicit TStoppableFile(const std::atomic<uint8_t>* stop) : mStop(stop) {}

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (mStop && mStop->load(std::memory_order_relaxed) != 0) return -1;
        return QFile::readData(data, maxSize);
    }

private:
    const std::atomic<uint8_t>* mStop;
};

class TPictureDecoder {
public:
    TPictureDecoder();
    ~TPictureDecoder();
    TPictureDecoder(const TPictureDecoder&) = delete;
    TPictureDecoder& operator=(const TPictureDecoder&) = delete;

    // Opens the file and reads its header. False, with ErrorText, when nothing reads the file
    // or memory cannot be had; anything but a regular file is refused at once (a named pipe is
    // never waited on).
    // autoTransform applies a Qt-read picture's EXIF orientation too (HEIF is always shown as it
    // is meant to be).
    bool Open(const QString& path, bool autoTransform);

    bool IsHeif() const { return mHeifHandle != nullptr; }
    // The picture's size as decoded; invalid when the header does not tell it.
    QSize Size() const { return mSize; }

    // The first frame, scaled to `scaled` when it is valid; a null picture, with ErrorText, on
    // failure, memory that cannot be had among them. Qt-read pictures keep their reader's
    // format (a picture without alpha must not gain it), HEIF comes as RGB32 or ARGB32.
    QImage Read(const QSize& scaled = QSize());
    // The first frame in 32-bit B,G,R,A bytes (QImage::Format_ARGB32).
    QImage ReadArgb32();

    QString ErrorText() const { return mError; }
    // Before Open: a Qt-read picture's decode gives up once the flag is set.
    void SetStopFlag(const std::atomic<uint8_t>* stop) { mStop = stop; }

    // Called, when set, once a HEIF file's bytes are read and before they are checked and
    // handed to libheif (tests change the file under its name there); none by default.
    static void SetHeifReadHook(std::function<void(const QString& path)> hook);

private:
    struct THeifFree {
        void operator()(heif_context* context) const;
        void operator()(heif_image_handle* handle) const;
    };
    // Lets go of every reader and what they read.
    void Close();
    bool OpenFile(const QString& path, bool autoTransform);
    QImage ReadPicture(const QSize& scaled);
    bool OpenHeif(const QString& path);
    QImage ReadHeif();

    // The file as opened; the readers read it as long as it is open.
    std::unique_ptr<QFile> mFile;
    const std::atomic<uint8_t>* mStop = nullptr;
    // A HEIF file's bytes, read once: libheif reads them in place, so they outlive its context.
    QByteArray mHeifBytes;
    std::unique_ptr<heif_context, THeifFree> mHeif;
    std::unique_ptr<heif_image_handle, THeifFree> mHeifHandle;
    std::unique_ptr<QImageReader> mReader;
    std::unique_ptr<TTiffAlphaReader> mTiffAlpha;
    bool mTransform = false;
    // What a HEIF decode may make, as the checks before decoding found, and its tiles.
    THeifDecodeBound mDecodeBound;
    THeifDecodeBound mTileBound;
    // Whether the picture is put together from tiles, which libheif can decode side by side,
    // and how many at once the decode's bound holds.
    bool mTiled = false;
    int mTilesAtOnce = 1;
    QSize mSize;
    QString mError;
};

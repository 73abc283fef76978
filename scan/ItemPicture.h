#pragma once
// The picture of one scan item, decoded by its media type and format code: the one loader the
// grid's thumbnails and the full-screen view share. The grid keeps its caches and files, the
// view its fitting and turning; this unit only decodes. A thumbnail reads the item's file
// where it lies and prefers what is small (the smallest embedded preview); the screen reads an
// archive entry's extracted copy and what is large (the largest preview, the picture read at
// the screen's size). Any thread, one codec object per thread; a decoder's exception passes.
#include "foundation/Logs.h"

#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class IFileKinds;
class TAVcodec;
class TBitmapEx;
class TJPEGImage;
class TScanItem;

enum class TPictureUse { Thumbnail, Screen };

// Where a screen picture failed; the view logs each at its own line.
enum class TPictureFault { Decoder, NoCodec, BitmapRefused, BitmapOther };

struct TPictureRequest {
    TPictureUse Use = TPictureUse::Screen;
    // Thumbnail: the code of the grid's method (the format code, or formatcode::kVideoFrame);
    // the screen takes the item's own.
    int32_t Code = 0;
    TAVcodec* Codec = nullptr; // none when FFmpeg is not loaded: what only it reads fails
    QSize Box;                 // what an FFmpeg picture is reduced to while it is converted
    // Screen: each failure as it is met (a camera raw file the decoder refused still tries its
    // preview afterwards).
    std::function<void(TPictureFault, const QString&)> Report;
};

enum class TPictureMade {
    Picture, // in Bitmap (or Jpeg)
    OwnFile, // written to the item's own thumbnail file (FFmpeg pictures and video frames)
    Stopped,
    Failed,
};

struct TItemPicture {
    TPictureMade Made = TPictureMade::Failed;
    // The screen's picture may be empty: a Photoshop file without a readable thumbnail.
    std::unique_ptr<TBitmapEx> Bitmap;
    // A Photoshop thumbnail for a thumbnail, as its resource holds it.
    std::unique_ptr<TJPEGImage> Jpeg;
    int32_t Orientation = 1; // Screen: the EXIF orientation the picture still needs
    int32_t Angle = 0;       // Thumbnail: the degrees its own file turns it by
    // Failed thumbnail: why, for the log (empty when the decoder logged it), and how loud; a
    // file that holds no picture at all is llInfoData.
    QString Why;
    int32_t Level = llWarning;

    TItemPicture();
    ~TItemPicture();
    TItemPicture(TItemPicture&&) noexcept;
    TItemPicture& operator=(TItemPicture&&) noexcept;
};

TItemPicture LoadItemPicture(TScanItem* item, const TPictureRequest& request);

// What a screen picture reads of its item, copied on the item's own thread (an archive
// entry's copy is made there when it is missing): the load then runs on any thread, and the
// grid may free the item meanwhile.
struct TScreenPictureSource {
    TScanItem* Item = nullptr; // whom it is for: compared, never read by the load
    int32_t MediaType = 0;
    int32_t FormatCode = 0;
    QString Local;         // the file read: the item's own, or an archive entry's copy
    QString Video;         // a video: what its frame is decoded from
    QString ThumbnailFile; // a video: its own thumbnail file
    QString LogText;
    const IFileKinds* Kinds = nullptr; // the item's search's extension table
};
TScreenPictureSource ScreenPictureSource(TScanItem* item);
TItemPicture LoadScreenPicture(const TScreenPictureSource& source, const TPictureRequest& request);

// The picture decoder's formats (JPEG to ICO, camera raw, HEIF), read at the screen's size.
bool IsDecoderPicture(int32_t code);

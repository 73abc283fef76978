#pragma once
// The program's own thumbnail file of a video, made by decoding one of its frames: the grid's
// thumbnail thread and the full-screen view both make it, and whichever comes first leaves it
// for the other.
#include <QString>

#include <cstdint>

class TAVcodec;
class TScanItem;

// Keeps the codec's thumbnails for one item while it decodes; the saver never outlives the
// call, so it never writes for an item the caller has let go. An edge other than 0 is the box
// the thumbnail fits, in place of the one the codec asks for.
class TItemThumbnailSaver {
public:
    TItemThumbnailSaver(TAVcodec& codec, TScanItem* item, int32_t edge = 0);
    // Into the thumbnail file named beforehand, logged as logText.
    TItemThumbnailSaver(TAVcodec& codec, const QString& path, const QString& logText, int32_t edge = 0);
    ~TItemThumbnailSaver();
    TItemThumbnailSaver(const TItemThumbnailSaver&) = delete;
    TItemThumbnailSaver& operator=(const TItemThumbnailSaver&) = delete;

private:
    TAVcodec& mCodec;
};

enum class TVideoThumbnailMade { Made, Stopped, Failed };

// Decodes a frame of the item's video into its own thumbnail file. Failures are the codec's
// to log; a video whose frames all failed to convert ends without a thumbnail and without a
// fault.
TVideoThumbnailMade DecodeVideoThumbnail(TAVcodec& codec, TScanItem* item);
// The same from what was read of the item beforehand: the video's local path, its log text and
// its thumbnail file.
TVideoThumbnailMade DecodeVideoThumbnailTo(TAVcodec& codec, const QString& video, const QString& logText,
                                           const QString& thumbnailFile);

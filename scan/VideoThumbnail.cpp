/*
 * Gets a thumbnail file out of one decoding run of a video. A saver object puts a callback into
 * the codec for the length of a scope, and its destructor takes it out again. The item variant
 * only reads the path, the log text and the thumbnail file from the item and passes them to the
 * path variant.
 */
#include "scan/VideoThumbnail.h"

#include "audiovideo/AVcodec.h"
#include "foundation/BitmapEx.h"
#include "scan/ScanItem.h"

TItemThumbnailSaver::TItemThumbnailSaver(TAVcodec& codec, TScanItem* item, int32_t edge) : mCodec(codec)
{
    mCodec.ThumbnailSaver = [item, edge](TBitmapEx& bitmap, int32_t angle, int32_t maxWidth, int32_t maxHeight) {
        // With an edge of 200 the box is 200 by 200 whatever the codec asks for; with 0 the
        // codec's maxWidth and maxHeight stand.
        TScanItem::SaveThumbnail(item, &bitmap, angle, edge != 0 ? edge : maxWidth, edge != 0 ? edge : maxHeight);
    };
}

TItemThumbnailSaver::TItemThumbnailSaver(TAVcodec& codec, const QString& path, const QString& logText, int32_t edge)
    : mCodec(codec)
{
    // Both strings are captured by value, so the callback does not lean on the caller's.
    mCodec.ThumbnailSaver = [path, logText, edge](TBitmapEx& bitmap, int32_t angle, int32_t maxWidth,
                                                  int32_t maxHeight) {
        TScanItem::SaveThumbnailTo(path, logText, &bitmap, angle, edge != 0 ? edge : maxWidth,
                                   edge != 0 ? edge : maxHeight);
    };
}

TItemThumbnailSaver::~TItemThumbnailSaver() { mCodec.ThumbnailSaver = nullptr; }

TVideoThumbnailMade DecodeVideoThumbnail(TAVcodec& codec, TScanItem* item)
{
    return DecodeVideoThumbnailTo(codec, TScanItem::GetLocalPath(item), TScanItem::ToLogText(item),
                                  TScanItem::GetThumbnailFile(item));
}

TVideoThumbnailMade DecodeVideoThumbnailTo(TAVcodec& codec, const QString& video, const QString& logText,
                                           const QString& thumbnailFile)
{
    // Has to be a named object: a temporary would end with its statement and clear the callback
    // before ProcessVideo runs.
    const TItemThumbnailSaver saver(codec, thumbnailFile, logText);
    TVideoProperties properties;
    const int32_t result = codec.ProcessVideo(video, logText, nullptr, properties, false, true);
    if (result == 1) return TVideoThumbnailMade::Stopped;
    // A result of 0 is not enough for Made, since a run can end without a fault and still leave no
    // thumbnail.
    return result == 0 && codec.ThumbnailState() != 0 ? TVideoThumbnailMade::Made : TVideoThumbnailMade::Failed;
}

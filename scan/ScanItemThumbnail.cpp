// The shell thumbnail of a scan item: the thumbnail unit sits below the scan engine and knows
// paths only, so the item's side of it lives here.
#include "foundation/BitmapEx.h"
#include "metadata/Thumbnail2Image.h"
#include "scan/ScanItem.h"

void TThumbnail2Image::ExtractItem(TScanItem* item, std::unique_ptr<TBitmapEx>& bitmap, TMediaInfo* info) const
{
    Extract(TScanItem::CacheFile4Analysis(item, true, nullptr), bitmap, info);
}

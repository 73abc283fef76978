#pragma once
// A picture of a file that the image comparison cannot decode itself (camera raw kinds without
// a usable preview), at most 512 pixels a side, with the picture's own size, depth and
// orientation from the property provider.
//
// The picture comes from the desktop's shared thumbnail cache (x-large, then xx-large; an
// entry counts only while it names the file's URI and modification time). When the cache has
// none, the file's largest embedded preview (found by the program's own reader, else by the
// raw library) is decoded when its declared size is within the resolution limit, turned
// upright and stored there, so the next call, and every other program of the desktop, finds it.
//
// No state: the one object a search is given is shared by its image workers without a lock.
#include "metadata/MediaInfo.h"

#include <QString>

#include <memory>

class TBitmapEx;
class TScanItem;

class TThumbnail2Image {
public:
    static constexpr int32_t kSize = 512;

    // Sets bitmap to a new 32-bit picture (B, G, R, A) or leaves it empty; fills the size,
    // bit depth and orientation of info when given, read as the kind kinds gives the file.
    // Failures are logged, never raised.
    void Extract(const QString& path, std::unique_ptr<TBitmapEx>& bitmap, TMediaInfo* info,
                 const IFileKinds* kinds) const;
    // Extract on the item's local file (the file itself, or its copy from an archive or a
    // device, made when missing), of the kind its search's table gives it. Defined with the
    // scan item, which sits above this unit.
    void ExtractItem(TScanItem* item, std::unique_ptr<TBitmapEx>& bitmap, TMediaInfo* info) const;
};

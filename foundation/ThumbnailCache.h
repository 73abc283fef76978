#pragma once
// The desktop's shared thumbnail cache (the freedesktop.org one): a PNG per file and size
// folder, named by the MD5 of the file's URI, valid only while its Thumb::URI and Thumb::MTime
// texts name that URI and the file's modification time in seconds. The grid and the metadata
// readers both read and write it through these functions.
//
// Entries are written as the standard asks: into a temporary file that is renamed over the
// entry (so a reader never sees half a PNG), files 0600 and folders 0700, since thumbnails
// show what private files hold. No state is kept; any thread may call.
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <iterator>

// How the thumbnail code reads a file's modification time (seconds): every look at a file on
// the thumbnail path goes through it. False when there is no such regular file. Tests replace
// it to count or hold the calls; empty puts stat back.
using TThumbnailFileTime = std::function<bool(const QString& path, int64_t& mtime)>;
void SetThumbnailFileTime(TThumbnailFileTime fileTime);
bool ThumbnailFileTime(const QString& path, int64_t& mtime);

struct TThumbnailSizeFolder {
    int32_t Size; // the longest side its entries have at most
    const char* Name;
};
inline constexpr TThumbnailSizeFolder kThumbnailSizeFolders[] = {
    {128, "normal"}, {256, "large"}, {512, "x-large"}, {1024, "xx-large"}};
inline constexpr const TThumbnailSizeFolder& kLargestThumbnailFolder =
    kThumbnailSizeFolders[std::size(kThumbnailSizeFolders) - 1];

// The URI the standard hashes: "file://" and the path's bytes, escaped as the desktop does.
QString ThumbnailUri(const QString& path);
// The size folder for a wanted edge: the smallest not below it ("xx-large" above 1024).
QString ThumbnailSizeFolder(int32_t size);
// The longest side of a size folder's entries; that of "xx-large" for an unknown name.
int32_t ThumbnailFolderEdge(const QString& sizeFolder);

// $XDG_CACHE_HOME/thumbnails; empty when the system names no cache folder.
QString DefaultThumbnailRoot();
// Whether the cache below root can be used, its folder made (0700) when missing: 0, or the
// system error code of why not.
int32_t OpenThumbnailRoot(const QString& root);
// The entry of a path in a size folder (or "fail/<program>") below root.
QString ThumbnailCacheFile(const QString& root, const QString& path, const QString& sizeFolder);

// True when file is a PNG made for uri at mtime; image (when given) receives it.
bool ReadValidThumbnail(const QString& file, const QString& uri, int64_t mtime, QImage* image);
// Stores the picture as the entry for uri at mtime: 0 or a system error code.
int32_t WriteThumbnail(const QString& file, QImage picture, const QString& uri, int64_t mtime);

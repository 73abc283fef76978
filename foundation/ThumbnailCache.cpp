/*
 * Finds, checks and writes PNG thumbnails in a per-user cache sorted into size folders. A
 * thumbnail's file name comes from the hash of its source's URI, and the URI and modification time
 * stored inside the PNG decide whether it still fits the source. Callers open the root, pick a
 * size folder, build the file name, then read, or write when reading fails.
 */
#include "foundation/ThumbnailCache.h"

#include "foundation/Md5.h"
#include "foundation/PngChunks.h"
#include "platform/FileManager.h"
#include "platform/FileName.h"
#include "platform/Folders.h"
#include "platform/ReplaceFile.h"
#include "platform/SysError.h"

#include <QBuffer>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

#include <cerrno>

namespace {

TThumbnailFileTime& FileTimeHook()
{
    static TThumbnailFileTime hook;
    return hook;
}

const QString kUriKey = QStringLiteral("Thumb::URI");
const QString kMTimeKey = QStringLiteral("Thumb::MTime");

} // namespace

void SetThumbnailFileTime(TThumbnailFileTime fileTime) { FileTimeHook() = std::move(fileTime); }

// A hook that is set replaces the stat call entirely, also for the cache files that
// ReadValidThumbnail checks, so it must answer for those too. The time is in whole seconds; on
// failure here mtime is left untouched.
bool ThumbnailFileTime(const QString& path, int64_t& mtime)
{
    if (const TThumbnailFileTime& hook = FileTimeHook()) return hook(path, mtime);
    struct stat st {};
    if (::stat(FileNameToBytes(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    mtime = int64_t(st.st_mtim.tv_sec);
    return true;
}

QString ThumbnailUri(const QString& path) { return FileUriOfPath(path); }

// The first folder large enough wins, which relies on the table running from small to large. Sizes
// above every entry get the largest folder.
QString ThumbnailSizeFolder(int32_t size)
{
    for (const TThumbnailSizeFolder& folder : kThumbnailSizeFolders)
        if (size <= folder.Size) return QLatin1String(folder.Name);
    return QLatin1String(kLargestThumbnailFolder.Name);
}

int32_t ThumbnailFolderEdge(const QString& sizeFolder)
{
    for (const TThumbnailSizeFolder& folder : kThumbnailSizeFolders)
        if (sizeFolder == QLatin1String(folder.Name)) return folder.Size;
    return kLargestThumbnailFolder.Size;
}

QString DefaultThumbnailRoot()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return cache.isEmpty() ? QString() : cache + QStringLiteral("/thumbnails");
}

int32_t OpenThumbnailRoot(const QString& root)
{
    if (root.isEmpty()) return syserr::kPathNotFound;
    if (const int32_t error = MakeFolders(root, 0700); error != 0) return error;
    return QFileInfo(root).isWritable() ? 0 : syserr::kAccessDenied;
}

// The modification time is not part of the name, so a new thumbnail of a changed file replaces the
// old one.
QString ThumbnailCacheFile(const QString& root, const QString& path, const QString& sizeFolder)
{
    const QByteArray uri = ThumbnailUri(path).toLatin1();
    TMd5 md5;
    return root + QLatin1Char('/') + sizeFolder + QLatin1Char('/') +
           QString::fromLatin1(Md5Hex(&md5, uri.constData(), size_t(uri.size()))) + QStringLiteral(".png");
}

bool ReadValidThumbnail(const QString& file, const QString& uri, int64_t mtime, QImage* image)
{
    // Only a regular file is opened: a pipe planted in the cache would block the reader.
    int64_t ignored = 0;
    QImage picture;
    // The chunk check comes before the decoder sees the file. A missing text key reads as empty
    // and so fails the comparisons below.
    if (!ThumbnailFileTime(file, ignored) || !PngFileChunksInside(file) || !picture.load(file, "PNG")) return false;
    if (picture.text(kUriKey) != uri) return false;
    if (picture.text(kMTimeKey) != QString::number(mtime)) return false;
    if (image) *image = std::move(picture);
    return true;
}

// The picture is a copy, so the added texts don't reach the caller's image. Encoding to memory
// first means a failed encode touches neither folder nor old thumbnail.
int32_t WriteThumbnail(const QString& file, QImage picture, const QString& uri, int64_t mtime)
{
    picture.setText(kUriKey, uri);
    picture.setText(kMTimeKey, QString::number(mtime));
    picture.setText(QStringLiteral("Software"), QStringLiteral("Sorvane"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG")) return syserr::FromErrno(EIO);
    const int32_t folder = MakeFolders(QFileInfo(file).path(), 0700);
    if (folder != 0) return folder;
    return ReplaceFileAtomically(file, bytes);
}

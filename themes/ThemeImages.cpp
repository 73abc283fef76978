/*
 * Keeps the pictures of the current theme and reads them from files. A path goes through
 * ReadPictureFile, which limits the size, then DecodePicture, which turns the bytes into a pixmap;
 * AddPngToImageList appends the result to a list, which scales it to its own size. The lists live
 * in one record, created by the first call of ThemeImages().
 */
#include "themes/ThemeImages.h"

#include "platform/ReadFile.h"
#include "platform/SysError.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>

#include <memory>
#include <utility>

namespace {

std::unique_ptr<TThemeImages> gImages; // main thread only

// Pictures belong to the application: they go before it does.
void FreeThemeImages() { gImages.reset(); }

} // namespace

TThemeImageList::TThemeImageList(int width, int height, TDrawingStyle style)
    : mSize(width, height), mStyle(style)
{
}

QPixmap TThemeImageList::Image(int32_t index) const
{
    if (index < 0 || index >= Count()) return QPixmap();
    return mImages[static_cast<size_t>(index)];
}

void TThemeImageList::Add(const QPixmap& picture)
{
    Q_ASSERT(!picture.isNull());
    // Scaling ignores the proportions: a 100 x 100 picture added to ilTab is stretched to 200 x
    // 40.
    if (picture.size() == mSize)
        mImages.push_back(picture);
    else
        mImages.push_back(picture.scaled(mSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

TThemeImages::TThemeImages()
    : ilStart(140, 47, TDrawingStyle::Normal),
      ilMainTabs(24, 24, TDrawingStyle::Transparent),
      ilProgressCell(66, 66, TDrawingStyle::Transparent),
      ilProgress(181, 14, TDrawingStyle::Transparent),
      ilIconGPNormal(48, 60, TDrawingStyle::Transparent),
      ilIconGPSmall(24, 30, TDrawingStyle::Transparent),
      ilTab(200, 40, TDrawingStyle::Transparent),
      ilTabClose(18, 18, TDrawingStyle::Transparent),
      ilIconCells(16, 16, TDrawingStyle::Transparent)
{
}

TThemeImageList& TThemeImages::List(TThemeList list)
{
    // as_const selects the const overload, without which this would call itself forever. Casting
    // const away is valid because this object is not const here.
    return const_cast<TThemeImageList&>(std::as_const(*this).List(list));
}

const TThemeImageList& TThemeImages::List(TThemeList list) const
{
    switch (list) {
    case TThemeList::Start: return ilStart;
    case TThemeList::MainTabs: return ilMainTabs;
    case TThemeList::ProgressCell: return ilProgressCell;
    case TThemeList::Progress: return ilProgress;
    case TThemeList::IconGPNormal: return ilIconGPNormal;
    case TThemeList::IconGPSmall: return ilIconGPSmall;
    case TThemeList::Tab: return ilTab;
    case TThemeList::TabClose: return ilTabClose;
    case TThemeList::IconCells: return ilIconCells;
    }
    Q_UNREACHABLE();
}

TThemeImages& ThemeImages()
{
    if (!gImages) {
        gImages = std::make_unique<TThemeImages>();
        // Pixmaps must not outlive the application object, so the release is tied to its end; the
        // routine is registered once for each record made.
        if (QCoreApplication::instance()) qAddPostRoutine(FreeThemeImages);
    }
    return *gImages;
}

TPictureRead DecodePicture(const QByteArray& bytes, const char* format, QPixmap& out)
{
    // Cleared first, so a failed read never leaves the caller's earlier picture in place.
    out = QPixmap();
    QImage image;
    if (!image.loadFromData(bytes, format) || image.isNull()) return TPictureRead::Damaged;
    out = QPixmap::fromImage(std::move(image));
    return out.isNull() ? TPictureRead::Damaged : TPictureRead::Loaded;
}

TPictureRead ReadPictureFile(const QString& path, const char* format, QPixmap& out)
{
    out = QPixmap();
    QByteArray bytes;
    // Asking for one byte more than allowed lets the size check below tell a file at the limit
    // from a larger one.
    const int32_t error = ReadWholeFile(path, bytes, kMaxPictureFileSize + 1);
    if (error == syserr::kFileNotFound || error == syserr::kPathNotFound) return TPictureRead::Missing;
    if (error != syserr::kSuccess || bytes.size() > kMaxPictureFileSize) return TPictureRead::Damaged;
    // Declared outside the block because format points into its data until the decoding is done.
    QByteArray byExtension;
    if (!format) {
        byExtension = QFileInfo(path).suffix().toLatin1();
        format = byExtension.constData();
    }
    return DecodePicture(bytes, format, out);
}

TPictureRead AddPngToImageList(TThemeImageList& list, const QString& path)
{
    QPixmap picture;
    const TPictureRead read = ReadPictureFile(path, "PNG", picture);
    // A failed file takes no place: if the second of three is missing, the third gets index 1.
    if (read == TPictureRead::Loaded) list.Add(picture);
    return read;
}

/*
 * Turns a file name into a square pixmap and keeps it in a map under a number packed from the
 * name's extension. A miss asks the MIME database for the name's type, then the icon theme for
 * that type's icon or its generic one, and draws a page itself when neither yields a picture.
 * Whatever comes out is stored, so the first name seen with a key decides the picture for later
 * names with that key.
 */
#include "grid/FileIcons.h"

#include "scan/ScanItem.h"

#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

namespace {

// A sheet of paper with a folded corner, for a type the icon theme does not know.
QPixmap BuiltInFileIcon(int size)
{
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // At size 48 the margin is 6 and the fold 12, so the sheet spans 6 to 42 across and 3 to 45
    // down.
    const qreal margin = size / 8.0, fold = size / 4.0;
    const qreal left = margin, right = size - margin, top = margin / 2, bottom = size - margin / 2;
    QPainterPath sheet;
    sheet.moveTo(left, top);
    sheet.lineTo(right - fold, top);
    sheet.lineTo(right, top + fold);
    sheet.lineTo(right, bottom);
    sheet.lineTo(left, bottom);
    sheet.closeSubpath();
    painter.setPen(QPen(QColor(0x70, 0x70, 0x70), 1));
    painter.setBrush(QColor(0xF8, 0xF8, 0xF8));
    painter.drawPath(sheet);
    // Left open: filling closes the triangle by itself, while the pen draws just the two inner
    // edges, the slanted one being part of the sheet's outline.
    QPainterPath corner;
    corner.moveTo(right - fold, top);
    corner.lineTo(right - fold, top + fold);
    corner.lineTo(right, top + fold);
    painter.setBrush(QColor(0xD8, 0xD8, 0xD8));
    painter.drawPath(corner);
    return picture;
}

QMimeType MimeTypeOfName(const QString& fileName)
{
    // The name's patterns only: mimeTypeForFile would look at the file when the name says nothing.
    static const QMimeDatabase database;
    const QList<QMimeType> types = database.mimeTypesForFileName(fileName);
    return types.isEmpty() ? database.mimeTypeForName(QStringLiteral("application/octet-stream")) : types.first();
}

} // namespace

TIconCache::TIconCache(int32_t size) : mSize(size) {}

uint64_t TIconCache::ExtensionKey(const QString& extension)
{
    // Eight characters of one byte each fill the 64-bit key, so the shift below cannot push any
    // out. ".jpg" leaves three characters and gives 0x6A7067; a lone "." gives 0, and ".JPG" has a
    // key of its own.
    int n = std::min<int>(8, int(extension.size()));
    if (n == 0) return 0;
    int from = 0;
    if (extension.front() == QLatin1Char('.')) {
        from = 1;
        --n;
    }
    uint64_t key = 0;
    for (int i = from; i < from + n; ++i) key = key * 256 + (extension[i].unicode() & 0xFF);
    return key;
}

QString TIconCache::ExtensionOf(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot);
}

QString TIconCache::IconNameFor(const QString& fileName) { return MimeTypeOfName(fileName).iconName(); }

QPixmap TIconCache::GetIcon(const TScanItem* item)
{
    if (!item || !item->FileName) return QPixmap();
    return GetIconForName(*item->FileName);
}

QPixmap TIconCache::GetIconForName(const QString& fileName)
{
    const uint64_t key = ExtensionKey(ExtensionOf(fileName));
    const auto found = mIcons.find(key);
    if (found != mIcons.end()) return found->second;
    return CreateNewHandleIcon(fileName, key);
}

int32_t TIconCache::LookupCount(uint64_t key) const
{
    const auto found = mLookups.find(key);
    return found == mLookups.end() ? 0 : found->second;
}

QPixmap TIconCache::CreateNewHandleIcon(const QString& fileName, uint64_t key)
{
    ++mLookups[key];
    const QMimeType type = MimeTypeOfName(fileName);
    const QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    QPixmap picture;
    if (!icon.isNull()) picture = icon.pixmap(mSize, mSize);
    if (picture.isNull()) {
        picture = BuiltInFileIcon(mSize);
    } else if (picture.size() != QSize(mSize, mSize)) {
        // The theme may have only a smaller picture: centre it in a square of the cache's size.
        QPixmap square(mSize, mSize);
        // A new pixmap's content is undefined, so the border round the smaller picture must be
        // cleared first.
        square.fill(Qt::transparent);
        QPainter painter(&square);
        painter.drawPixmap((mSize - picture.width()) / 2, (mSize - picture.height()) / 2, picture);
        painter.end();
        picture = square;
    }
    // The built-in page is kept too, so an unknown type is not searched for at every paint.
    mIcons[key] = picture;
    return picture;
}

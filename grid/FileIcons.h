#pragma once
// File-type icons for the cells that show a file's type instead of its thumbnail: one icon per
// extension key, found once for the life of the cache. The icon comes from the file's name
// alone (the MIME type its extension gives, that type's icon in the icon theme, the generic
// icon of its kind, a built-in page last); the file itself is never touched, so an archive
// entry, a file on a phone or one that has gone gets the icon of its extension like any other
// and painting never waits for a disk. Main thread only.
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <map>

class TScanItem;

class TIconCache {
public:
    // Icons of `size` pixels: 48 for the grid's cells, 16 for the cell-hint panel.
    explicit TIconCache(int32_t size);

    // The icon of the item's file type; a null picture when it has no name.
    QPixmap GetIcon(const TScanItem* item);
    QPixmap GetIconForName(const QString& fileName);

    // The key of an extension (dot included): up to seven characters after a leading dot, or
    // eight without one, the low byte of each, the first in the highest byte used; 0 for none.
    static uint64_t ExtensionKey(const QString& extension);
    // The part of a name from its last dot on; empty without a dot.
    static QString ExtensionOf(const QString& fileName);
    // The icon name the MIME database gives the file name (no file is read).
    static QString IconNameFor(const QString& fileName);

    int32_t Size() const { return mSize; }
    // How many times an icon was looked up for the key (once, then it is cached).
    int32_t LookupCount(uint64_t key) const;

private:
    QPixmap CreateNewHandleIcon(const QString& fileName, uint64_t key);

    int32_t mSize;
    std::map<uint64_t, QPixmap> mIcons;
    std::map<uint64_t, int32_t> mLookups;
};

#pragma once
// The theme's image lists and its four single pictures: one record for the whole run, made
// on first use (before the main window) and freed when the application ends. Each list holds
// pictures of one fixed size; a theme load empties and refills it, so its length is the
// number of the theme's files that could be read, in file order. A null picture is "none".
// Main thread only: the loader fills the record and the painters read it between loads.
#include "foundation/ThemePictures.h"

#include <QByteArray>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

enum class TDrawingStyle { Normal, Transparent };

class TThemeImageList {
public:
    TThemeImageList(int width, int height, TDrawingStyle style);

    QSize Size() const { return mSize; }
    TDrawingStyle DrawingStyle() const { return mStyle; }
    int32_t Count() const { return static_cast<int32_t>(mImages.size()); }
    // Null when there is no such image.
    QPixmap Image(int32_t index) const;
    // Appends the picture, brought to the list's size when the theme made it at another.
    void Add(const QPixmap& picture);
    void Clear() { mImages.clear(); }

private:
    QSize mSize;
    TDrawingStyle mStyle;
    std::vector<QPixmap> mImages;
};

struct TThemeImages {
    TThemeImages();

    TThemeImageList ilStart;
    TThemeImageList ilMainTabs;
    TThemeImageList ilProgressCell;
    TThemeImageList ilProgress;
    QPixmap picFond;
    QPixmap picFondGrey;
    QPixmap picModeChecked;
    QPixmap picModeUnchecked;
    TThemeImageList ilIconGPNormal;
    TThemeImageList ilIconGPSmall;
    TThemeImageList ilTab;
    TThemeImageList ilTabClose;
    TThemeImageList ilIconCells;

    TThemeImageList& List(TThemeList list);
    const TThemeImageList& List(TThemeList list) const;
};

// The run's record.
TThemeImages& ThemeImages();

// What reading one picture file of a theme came to.
enum class TPictureRead {
    Loaded,
    Missing, // no such file
    Damaged, // there, but not readable or not a picture of its kind
};

// A picture file may not be larger than this.
inline constexpr qsizetype kMaxPictureFileSize = 16 * 1024 * 1024;

// Reads a picture file; format "PNG", "BMP", or null to choose by the file's extension.
TPictureRead ReadPictureFile(const QString& path, const char* format, QPixmap& out);
TPictureRead DecodePicture(const QByteArray& bytes, const char* format, QPixmap& out);
// Appends the PNG picture of the file to the list; a missing or damaged file adds nothing.
TPictureRead AddPngToImageList(TThemeImageList& list, const QString& path);

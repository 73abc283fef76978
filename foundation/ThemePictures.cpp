#include "foundation/ThemePictures.h"

namespace {
const IThemePictures* gSource = nullptr; // main thread only
} // namespace

void SetThemePictures(const IThemePictures* source) { gSource = source; }

int32_t ThemeImageCount(TThemeList list) { return gSource ? gSource->ImageCount(list) : 0; }

QPixmap ThemeImage(TThemeList list, int32_t index) { return gSource ? gSource->Image(list, index) : QPixmap(); }

QPixmap LoadThemePicture(const QString& relativePath)
{
    return gSource ? gSource->LoadPicture(relativePath) : QPixmap();
}

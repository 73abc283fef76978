/*
 * Forwards picture requests to the theme's source and answers zero or a null pixmap without one,
 * so painters need no check of their own.
 */
#include "foundation/ThemePictures.h"

int32_t ThemeImageCount(const IThemePictures* source, TThemeList list) { return source ? source->ImageCount(list) : 0; }

QPixmap ThemeImage(const IThemePictures* source, TThemeList list, int32_t index)
{
    return source ? source->Image(list, index) : QPixmap();
}

QPixmap LoadThemePicture(const IThemePictures* source, const QString& relativePath)
{
    return source ? source->LoadPicture(relativePath) : QPixmap();
}

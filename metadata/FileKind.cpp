/*
 * Maps a path to its file kind or its extension.
 */
#include "metadata/FileKind.h"

#include <QFileInfo>

TFileKind FileKindOf(const IFileKinds* kinds, const QString& path)
{
    return kinds != nullptr ? kinds->KindOf(path) : TFileKind{};
}

QString LowerExtension(const QString& path)
{
    // Only the part after the last dot counts: "a.tar.GZ" gives ".gz".
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}

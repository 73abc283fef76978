#pragma once
// Every test run draws and measures text with the fonts that scripts/setup installs, whatever
// else the machine has (a desktop answers "Arial" with other faces, and cells change size): the
// project's own fontconfig file, set before the application starts.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

inline void UseTestFonts(const QString& sourceDir)
{
    qputenv("FONTCONFIG_FILE", QFile::encodeName(sourceDir + QStringLiteral("/tests/support/fonts.conf")));
}

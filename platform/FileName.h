#pragma once
// File names as the program's text and back, without loss.
//
// A Linux file name is any bytes but '/' and NUL. Valid UTF-8 decodes as usual; every
// byte of an invalid sequence becomes a lone surrogate U+DC80..U+DCFF, and encoding turns
// those back into the same bytes. Every call that names a file goes through this pair;
// only text shown to the user may replace bytes (see FileNameForDisplay).

#include <QByteArray>
#include <QString>

QString FileNameFromBytes(const char *bytes, qsizetype length);
QString FileNameFromBytes(const QByteArray &bytes);
QByteArray FileNameToBytes(const QString &name);
// Whether folder/name is longer than a path the system opens (PATH_MAX - 1 bytes).
bool PathPassesSystemLimit(const QString &folder, const QString &name);

// The name with each escaped byte shown as U+FFFD, for labels and log lines only.
QString FileNameForDisplay(const QString &name);

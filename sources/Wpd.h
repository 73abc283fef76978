#pragma once
// Portable devices: their paths carry a prefix that no file-system path has.
#include <QString>

inline const QString kWpdPrefix = QStringLiteral("#");

// True when the path begins with the portable-device prefix (case-sensitive); false for "".
bool IsWpdPath(const QString& path);

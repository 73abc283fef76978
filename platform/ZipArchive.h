#pragma once
// A ZIP archive of one file, deflated, written over libzip.
#include <QString>

// Creates (or replaces) `archive` holding `file` as one entry named `entryName`.
// False with a reason in *error when anything fails; no partial archive is left then.
bool ZipOneFile(const QString& archive, const QString& file, const QString& entryName, QString* error);

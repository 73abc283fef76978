#pragma once
// Renaming one duplicate's file in its own folder. Main thread only.
#include <QString>

#include <cstdint>

class TScanItem;

// Whether the name is one entry of a folder: not empty, not "." or "..", no "/" and no control
// character. Any other name would move the file elsewhere while the item keeps its folder.
bool IsPlainFileName(const QString& name);

// Finds the item's file again as the search found it and renames it in its folder, never over
// an existing entry; then the item takes the new name. 0 renamed; kInvalidName for a name that
// is not plain; kFileNotFound or kChangedSinceSearch when the file is gone or another one since
// the search; kFileExists when the name is taken; else the system's code.
int32_t RenameScannedItem(TScanItem* item, const QString& newName);

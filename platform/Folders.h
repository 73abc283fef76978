#pragma once
// Making folders.
#include <QString>

#include <cstdint>

// Creates the folder and its missing parents, mode 0700 each; 0 or the system error code.
// A folder that exists already may be reached through a link (~/.config often is one);
// anything else in the way is an error.
int32_t MakeFolders(const QString& path);

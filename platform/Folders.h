#pragma once
// Making folders.
#include <QString>

#include <cstdint>
#include <sys/types.h>

// Creates the folder and its missing parents, each with the mode (less the umask); 0 or the
// system error code. A folder that exists already may be reached through a link (~/.config
// often is one); anything else in the way is an error.
int32_t MakeFolders(const QString& path, mode_t mode = 0700);

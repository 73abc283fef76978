#pragma once
// Making folders.
#include <QString>

#include <cstdint>
#include <sys/types.h>

// Creates the folder and its missing parents, each with the mode (less the umask); 0 or the
// system error code. A folder that exists already may be reached through a link (~/.config
// often is one); anything else in the way is an error.
int32_t MakeFolders(const QString& path, mode_t mode = 0700);
// 0 when the path is a real folder (not a link) of this user that others cannot enter; one
// that others could enter is made 0700 first.
int32_t CheckPrivateFolder(const QByteArray& path);
// Makes the folder (and its missing parents) for the program's eyes only: the folder itself
// must be a real folder, not a link, of this user, and is made 0700 when others could enter
// it. 0 or the system error code.
int32_t MakePrivateFolder(const QString& path);
// Removes the folder and all it holds without following links; 0 or the system's code of the
// first failure.
int32_t RemoveFolderTree(const QString& path);

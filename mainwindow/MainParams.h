#pragma once
// The settings page's storage folder actions, apart from the window so that they can be run
// on any folder: emptying it, opening it in the file manager, and checking a picked folder.
// Main thread only.
#include <QString>

// Empties the storage folder named by `typed`: only a folder of its own (not "/", a mount point,
// the home folder or a folder above it, a system folder, a link, nor the program's data folder
// or a folder that holds it) and only after the user said Yes to a question that names the
// folder as resolved. Files and sub-folders go for good, links as links, files without write
// permission stay; then "Operation terminated." shows.
void EmptyStorageFolder(const QString& typed);

// Shows the folder in the desktop's file manager; the URL is made from the name's bytes.
void OpenStorageFolder(const QString& typed);

// Asks the file manager to show the log file in its folder; without one, the folder opens.
// Both URLs are made from the names' bytes.
void ShowLogFile(const QString& logFile);

// Whether `folder` may become the storage folder: an existing folder with nothing in it.
// Otherwise the refusal is shown.
bool AcceptStorageFolder(const QString& folder);

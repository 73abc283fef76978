#pragma once
// The property provider that answers where the program's own readers do not: the same
// groups a file manager's details show, read from what Linux has for the file's kind.
#include "metadata/MediaInfo.h"

#include <QString>

// Fills the requested groups that a source knows; a group without a source stays absent.
// Never throws: a value that cannot be read is skipped.
void ReadShellProperties(TMediaInfo& info, const QString& path, uint32_t requested);

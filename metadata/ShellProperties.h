#pragma once
// The property provider that answers where the program's own readers do not: the same
// groups a file manager's details show, read from what Linux has for the file's kind.
#include "metadata/MediaInfo.h"
#include "metadata/PropertySource.h"

#include <QString>

// Fills the requested groups that a source knows; a group without a source stays absent.
// Which source reads the file is chosen by the kind that kinds gives it (none: unknown kind).
// Never throws: a value that cannot be read is skipped.
void ReadShellProperties(TMediaInfo& info, const QString& path, uint32_t requested, const IFileKinds* kinds);

// The same over any source. Groups are asked in a fixed order, later ones overwriting a field
// that earlier ones wrote (size, rotation, bit rate, date). A numeric group is marked present
// when any of its keys was read and its fields are written either way, with 0 for a key that
// was missing; a text is kept only when read. A group whose keys have no source is left alone.
void ReadProperties(TMediaInfo& info, IPropertySource& source, uint32_t requested);

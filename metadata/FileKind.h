#pragma once
// What the program knows of a file by its name: the media type that the run's extension table
// gives it and its format code. Both live with the scan sources, above this folder, which hand
// the lookup down when they publish the table.
#include <QString>

#include <cstdint>

struct TFileKind {
    uint8_t MediaType = 5;  // 1 image, 2 video, 3 audio, 4 text, 5 anything else
    uint8_t FormatCode = 0; // 2 JPEG .. 35 WAV, 0 unknown
};

using TFileKindLookup = TFileKind (*)(const QString& path);

// nullptr: every path is of unknown kind.
void SetFileKindLookup(TFileKindLookup lookup);
TFileKind FileKindOf(const QString& path);

// The extension of the path's file name in lower case, with its dot; empty without one.
QString LowerExtension(const QString& path);

#pragma once
// The names of TIFF and EXIF tags, for the messages of the directory reader. One flat table
// for every directory kind: a number has the same name wherever it was met.
#include <QString>

#include <cstdint>

// The tag's name, or "<NOT FOUND>" for a number the table lacks (every number above 0xFFFF).
QString ExifTagName(uint32_t tag);

#pragma once
// Small program-specific helpers without state: the text-file preview reader, the three-state
// filter value, the web service and web site addresses, the thumbnail-cache report for the
// log, the split of a version text and the bit depths of the pixel formats.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <utility>

// The pixel formats of the JPEG decoder's images.
enum TJpegPixelFormat : int32_t {
    jf24Bit = 0,
    jf8Bit = 1,
};

// The text of at most `count` bytes from the start of the file: UTF-16 LE after a byte-order
// mark, else the 8-bit code page. Raises ExceptionEx "Cannot open file!" (with the system's
// code) when the file cannot be opened or is not a regular file, and "Read error!" on a
// failed read.
QString ReadTextFile(const QString& path, int32_t count);
// 0 filter off, 1 keep what matches, 255 keep what does not match.
uint8_t MakeTriState(bool enabled, bool inverted);
// The base address of the update service, chosen by the setting EAPIHH_F.
QString GetOsDependentText();
QString GetHomePageUrl();
QString GetVersionPageUrl();
// Empty when the system keeps no thumbnail cache; else the cache's location and one line per
// size folder with its last change (UTC) and the total size of its files.
QString GetThumbnailCacheInfo();
// (major, minor) of "major.minor"; (0, 0) without a "."; raises std::invalid_argument for a
// part that is not a decimal integer.
std::pair<int32_t, int32_t> ParseVersionText(const QByteArray& text);
int32_t PixelFormatToBits(int32_t format);
int32_t JpegPixelFormatToBits(int32_t format);

#pragma once
// What the decoding routes of the image worker share: the file's first bytes and its picture
// read by the bytes of its name, the size guards with their message, and the hand-over of a
// picture's rows to the worker's buffer, bottom row first.
// Each helper raises ExceptionEx from the image pool's unit with the route's function name.
#include "foundation/ImageResample.h"

#include <QByteArray>
#include <QImage>
#include <QLatin1String>
#include <QString>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

class TBitmap;
class TScanItem;

namespace imageroute {

inline constexpr QLatin1String kSourceUnit("ScanFileImage");

// The item's log text followed by a blank, empty without an item: the start of a detail.
QString DetailOf(const TScanItem* item);

[[noreturn]] void Raise(const char* function, const QString& message, int32_t level, const QString& detail,
                        int32_t error = -1);

// The file's first bytes (at most kImageHeadBytes); a file that cannot be read raises with
// the system's code.
QByteArray ReadHead(const char* function, const TScanItem* item, const QString& path);

// Raises "Bad image dimension!" (detail: prefix, width "x" height) when a guard refuses.
void GuardSize(const char* function, const QString& prefix, int32_t width, int32_t height);

// The file's picture (its first frame) through Qt's reader for the format, unturned; a file
// that does not decode raises the reader's message, and so does a decode given up at the stop.
QImage DecodePicture(const char* function, const TScanItem* item, const QString& path, const char* format,
                     const std::atomic<uint8_t>* stop);

struct TRows {
    const uint8_t* First = nullptr; // the picture's bottom row
    int32_t Stride = 0;             // to the row above it; 0 for a picture one row high
};
TRows RowsOf(const QImage& picture);
TRows RowsOf(const TBitmap& bitmap);

// A picture's pixels as the grid takes them, whatever its format: without an alpha channel its
// colour, with one flattened by FlattenAlphaBgra, so that the same pixels in any format give
// the same grid. Rows points into Picture, or into Grey when Bits is 8.
struct TGridPixels {
    QImage Picture;
    std::vector<uint8_t> Grey;
    int32_t Bits = 0;
    TRows Rows;
};
TGridPixels GridPixels(QImage picture);

// Flattens B,G,R,A rows where they lie (row i at rows.First + i x rows.Stride, as RowsOf gives
// them): the depth to hand and the rows to hand it from, which may be grey's.
std::pair<int32_t, TRows> FlattenRows(uint8_t* first, int32_t stride, int32_t width, int32_t height,
                                      std::vector<uint8_t>& grey);

// Points the buffer at the rows and resamples them into the grid turned by `rotation`.
// A depth the buffer refuses raises "Image: bad BitsPerPixel!" (detail: prefix, depth).
void HandRows(const char* function, const QString& prefix, TImageBuffer& buffer, const TRows& rows, int32_t bits,
              int32_t width, int32_t height, const TDeclaredPicture& source, int32_t rotation);

// GridPixels of the picture handed to the buffer.
void HandPicture(const char* function, const QString& prefix, TImageBuffer& buffer, QImage picture,
                 const TDeclaredPicture& source, int32_t rotation);

} // namespace imageroute

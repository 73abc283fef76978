#pragma once
// Bitmap helpers: stretching, the centred rectangle of an aspect ratio and JPEG thumbnails.
// The pixel operations of TBitmapEx (turns, crop, flip, loading) are defined with them.
#include "foundation/BitmapEx.h"
#include "platform/Rect.h"

#include <QImage>
#include <QString>

#include <cstdint>

// Makes dest width x height and draws the source stretched over all of it; dest then takes
// the source's pixel format (a TBitmapEx destination gets its scan-line cache refreshed).
// With lockCanvases both canvases are held while drawing.
void StretchBitmap(TBitmap& dest, TBitmap& source, int32_t width, int32_t height, bool lockCanvases);

// The largest rectangle of the aspect's proportions centred in the box, right and bottom
// inside it; the whole box when the proportions differ by less than 0.01; all 0 when any
// argument is 0.
TRect FitRectKeepAspect(int32_t aspectWidth, int32_t aspectHeight, int32_t boxWidth, int32_t boxHeight);

// Writes the bitmap as a baseline JPEG file of the given quality (1 to 100). The file
// appears whole or not at all: a failure leaves any earlier file at the path as it was and
// returns false with the reason in *error.
bool SaveBitmapAsJpeg(TBitmap& bitmap, const QString& path, int32_t quality, QString* error = nullptr);
// The same for a picture held as an image (top row first, any format).
bool SaveImageAsJpeg(const QImage& image, const QString& path, int32_t quality, QString* error = nullptr);

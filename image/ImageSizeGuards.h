#pragma once
// The two size guards every decoding route applies before it spends time on a picture; the
// image properties keep them.
#include <QString>

#include <cstdint>

// True when a side is below 24 pixels or below the minimum image size setting; a side of
// exactly either bound passes.
bool IsImageTooSmall(int32_t width, int32_t height);
// True when width x height exceeds the maximum image resolution setting (exactly the maximum
// passes); the product is taken in 64 bits so large sides cannot wrap.
bool IsImageTooLarge(int32_t width, int32_t height);
// The same for a number of pixels.
bool IsAreaTooLarge(uint64_t pixels);
// True when a picture file is beyond what a search decodes: more bytes than the maximum image
// file size setting, or a header that declares more pixels than the maximum resolution (a
// setting of 0 or less sets no limit). Reads the header only, with the reader the search
// decodes the format with (formatCode, the item's; 0 when not known): libheif for a HEIF
// file, LibRaw for camera raw, the own reader for Photoshop, Qt's readers for the rest.
bool IsPictureFileTooLarge(const QString& path, uint64_t size, uint8_t formatCode);
// True when a picture file's header, read the same way, declares a side below the size guards
// (IsImageTooSmall): a picture the search leaves out by the user's choice, not one it refuses.
bool IsPictureFileTooSmall(const QString& path, uint8_t formatCode);

// Qt's image readers refuse a picture whose memory exceeds their allocation limit (128 MB by
// default, short of the largest allowed resolution): raises the limit so that any picture the
// guards pass decodes, at up to 8 bytes a pixel, and never lowers it below Qt's own. The limit
// is process-wide: set it on the main thread before any worker decodes.
void ApplyImageReaderLimit();

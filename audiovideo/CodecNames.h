#pragma once
// Short upper-case codec names for the metadata panel. The list is numbered as libavcodec 57
// numbered its codecs; the decoder this program loads (FFmpeg 5.1) numbers them otherwise, so
// its ids pass through Lavc57CodecId first.
#include <QString>

#include <cstdint>
#include <optional>

// The name of a libavcodec-57 codec id: "NONE" for 0, empty text for an id the list lacks.
QString GetCodecName(uint32_t codecId);

// The libavcodec-57 id of a codec id of the loaded FFmpeg, matched by the codec's symbolic
// name; none for a codec the list does not name.
std::optional<uint32_t> Lavc57CodecId(uint32_t avCodecId);

// The name of a codec id as the loaded FFmpeg gives it (items store that one).
QString GetDecoderCodecName(uint32_t avCodecId);

#pragma once
// What the program knows of a file by its name: the media type that the run's extension table
// gives it and its format code. Both live with the scan sources, above this folder; the owner
// of the run's table hands it down as the lookup.
#include <QString>

#include <cstdint>

struct TFileKind {
    uint8_t MediaType = 5;  // 1 image, 2 video, 3 audio, 4 text, 5 anything else
    uint8_t FormatCode = 0; // 2 JPEG .. 35 WAV, 0 unknown
};

// The format codes the readers branch on.
namespace formatcode {
// Pictures the program reads itself.
constexpr int32_t kJpeg = 2;
constexpr int32_t kPng = 3;
constexpr int32_t kBmp = 4;
constexpr int32_t kTiff = 5;
constexpr int32_t kGif = 6;
constexpr int32_t kIcon = 7;
// Pictures FFmpeg reads.
constexpr int32_t kJpeg2000 = 8;
constexpr int32_t kIff = 9;
constexpr int32_t kPcx = 10;
constexpr int32_t kTga = 11;
constexpr int32_t kPbm = 12;
constexpr int32_t kSgi = 13;
constexpr int32_t kCameraRaw = 14;
constexpr int32_t kHeif = 15;
constexpr int32_t kPhotoshop = 16;
// No file has it: the code of a picture made from any video's frame.
constexpr int32_t kVideoFrame = 17;
// Sound whose tags may hold a cover picture.
constexpr int32_t kFlac = 25;
constexpr int32_t kOgg = 33;
constexpr int32_t kOpus = 34;

constexpr bool IsFfmpegPicture(int32_t code) { return code >= kJpeg2000 && code <= kSgi; }
constexpr bool HasCoverTags(int32_t code) { return code == kFlac || code == kOgg || code == kOpus; }
} // namespace formatcode

class IFileKinds {
public:
    virtual ~IFileKinds() = default;
    virtual TFileKind KindOf(const QString& path) const = 0;
};

// The kind the run's table gives the path; without a table every path is of unknown kind.
TFileKind FileKindOf(const IFileKinds* kinds, const QString& path);

// The extension of the path's file name in lower case, with its dot; empty without one.
QString LowerExtension(const QString& path);

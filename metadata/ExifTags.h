#pragma once
// The EXIF tags that media properties are taken from, shared by the EXIF mapping and the
// property provider so that both read a property from the same tag.
#include "platform/DateTime.h"

#include <QString>

#include <cstdint>
#include <utility>

namespace exiftag {
constexpr uint16_t kDateTimeOriginal = 36867;
constexpr uint16_t kDateTime = 306;
constexpr uint16_t kModel = 272;
constexpr uint16_t kCameraSerialNumber = 50735;
constexpr uint16_t kOrientation = 274;
constexpr uint16_t kExposureTime = 33434;
constexpr uint16_t kIso = 34855;
constexpr uint16_t kRating = 18246;
constexpr uint16_t kFNumber = 33437;
constexpr uint16_t kFocalLength = 37386;
// The directory reader's own keys for the decoded position.
constexpr uint16_t kGpsLongitude = 20481;
constexpr uint16_t kGpsLatitude = 20482;
constexpr uint16_t kGpsAltitude = 20483;
} // namespace exiftag

// The camera's wall-clock time, stored as it stands; false when the text holds no real date.
bool ExifDateToFileTime(const QString& text, FILETIME& out);

// A rational tag's value; 0 for a zero denominator.
inline double ExifRational(std::pair<uint64_t, uint64_t> rational)
{
    return rational.second == 0 ? 0.0 : double(rational.first) / double(rational.second);
}

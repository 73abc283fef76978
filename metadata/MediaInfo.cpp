#include "metadata/MediaInfo.h"

#include "foundation/BitmapEx.h"
#include "foundation/LibGenDate.h"
#include "metadata/MetadataImage.h"

#include <stdexcept>

namespace {

constexpr uint16_t kTagDateTimeOriginal = 36867;
constexpr uint16_t kTagDateTime = 306;
constexpr uint16_t kTagModel = 272;
constexpr uint16_t kTagCameraSerialNumber = 50735;
constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagExposureTime = 33434;
constexpr uint16_t kTagIso = 34855;
constexpr uint16_t kTagRating = 18246;
constexpr uint16_t kTagFNumber = 33437;
constexpr uint16_t kTagFocalLength = 37386;
// The directory reader's own keys for the decoded position.
constexpr uint16_t kTagGpsLongitude = 20481;
constexpr uint16_t kTagGpsLatitude = 20482;
constexpr uint16_t kTagGpsAltitude = 20483;

double Ratio(std::pair<uint64_t, uint64_t> rational)
{
    return rational.second == 0 ? 0.0 : double(rational.first) / double(rational.second);
}

// The camera's wall-clock time, stored as it stands; false when the text holds no real date.
bool ExifDateToFileTime(const QString& text, FILETIME& out)
{
    SYSTEMTIME fields;
    try {
        fields = ParseDateTimeStr(text);
    } catch (const std::invalid_argument&) {
        return false; // blanks or other non-digits where the numbers belong
    }
    if (fields.wYear == 0) return false;
    FILETIME converted = 0;
    if (!SystemTimeToFileTime(fields, converted)) return false;
    out = converted;
    return true;
}

} // namespace

TMediaInfo::TMediaInfo() = default;
TMediaInfo::~TMediaInfo() = default;

void TMediaInfo::Clear()
{
    Width = Height = BitDepth = 0;
    Rotation = kNoRotation;
    Duration = Channels = SampleRate = 0;
    Latitude = Longitude = kNoCoordinate;
    Altitude = kNoAltitude;
    CameraModel.clear();
    CameraSerial.clear();
    ExposureNumerator = ExposureDenominator = 0;
    Iso = 0;
    FNumber = FocalLength = 0.0;
    Album.clear();
    Artist.clear();
    Track = Year = 0;
    Title.clear();
    BitRate = 0;
    FrameRate = 0;
    DateTime = 0;
    Keyword.clear();
    Rating = 0;
    Cover.reset();
    Present = 0;
}

void TMediaInfo::ReadExif(const TExifData& exif, uint32_t flags)
{
    bool found = false;
    if (flags & mpDateTaken) {
        QString text = exif.GetTagText(kTagDateTimeOriginal, &found);
        if (!found || text.isEmpty()) text = exif.GetTagText(kTagDateTime, &found);
        if (found && ExifDateToFileTime(text, DateTime)) Present |= mpDateCreated;
    }
    if (flags & mpCameraModel) {
        CameraModel = exif.GetTagText(kTagModel, &found);
        if (found) Present |= mpCameraModel;
    }
    if (flags & mpCameraSerial) {
        CameraSerial = exif.GetTagText(kTagCameraSerialNumber, &found);
        if (found) Present |= mpCameraSerial;
    }
    if (flags & mpOrientation) {
        const auto code = static_cast<uint8_t>(exif.GetTagInteger(kTagOrientation, &found));
        Rotation = OrientationToDegrees(code, false);
        if (found) Present |= mpOrientation;
    }
    if (flags & mpExposure) {
        const auto exposure = exif.GetTagRational(kTagExposureTime, &found);
        if (found) {
            ExposureNumerator = static_cast<uint32_t>(exposure.first);
            ExposureDenominator = static_cast<uint32_t>(exposure.second);
            Present |= mpExposure;
        }
    }
    if (flags & mpIso) {
        Iso = static_cast<uint16_t>(exif.GetTagInteger(kTagIso, &found));
        if (found) Present |= mpIso;
    }
    if (flags & mpRating) {
        Rating = static_cast<uint8_t>(exif.GetTagInteger(kTagRating, &found));
        if (found) Present |= mpRating;
    }
    if (flags & mpFNumber) {
        const auto fNumber = exif.GetTagRational(kTagFNumber, &found);
        if (found) {
            FNumber = Ratio(fNumber);
            Present |= mpFNumber;
        }
    }
    if (flags & mpFocalLength) {
        const auto focal = exif.GetTagRational(kTagFocalLength, &found);
        if (found) {
            FocalLength = Ratio(focal);
            Present |= mpFocalLength;
        }
    }
    if (flags & mpGps) {
        // All or nothing: a position without its altitude is no position.
        Longitude = static_cast<float>(exif.GetTagFloat(kTagGpsLongitude, &found));
        if (found) Latitude = static_cast<float>(exif.GetTagFloat(kTagGpsLatitude, &found));
        if (found) Altitude = static_cast<int16_t>(exif.GetTagInteger(kTagGpsAltitude, &found));
        if (found) {
            Present |= mpGps;
        } else {
            Latitude = Longitude = kNoCoordinate;
            Altitude = kNoAltitude;
        }
    }
}

bool IsOrientationQuarterTurn(uint8_t orientation) { return orientation == 6 || orientation == 8; }

bool IsQuarterTurn(int32_t degrees) { return degrees == 90 || degrees == 270 || degrees == -90; }

int32_t OrientationToDegrees(uint8_t orientation, bool negativeQuarter)
{
    switch (orientation) {
    case 8: return 90;
    case 6: return negativeQuarter ? -90 : 270;
    case 3: return 180;
    default: return 0;
    }
}

uint8_t DegreesToOrientation(int32_t degrees)
{
    switch (degrees) {
    case 90: return 8;
    case 180: return 3;
    case 270:
    case -90: return 6;
    default: return 1;
    }
}

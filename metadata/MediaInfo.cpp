/*
 * Fills a TMediaInfo for one file, from the program's own audio or image reader where that applies
 * and from the provider otherwise. RetreiveInfo makes the choice through a replaceable table of
 * readers, and the first one to succeed ends the search. For images, ReadExif turns EXIF tags into
 * fields and sets a bit in Present for what it found, so callers should test Present before
 * trusting a field. The functions at the end convert between EXIF orientation codes and degrees.
 */
#include "metadata/MediaInfo.h"

#include "foundation/BitmapEx.h"
#include "foundation/LibGenDate.h"
#include "foundation/Logs.h"
#include "metadata/ExifTags.h"
#include "metadata/FileKind.h"
#include "metadata/MetadataAudio.h"
#include "metadata/MetadataImage.h"
#include "metadata/ShellProperties.h"
#include "settings/Settings.h"

#include <atomic>
#include <stdexcept>

namespace {

constexpr QLatin1String kSourceUnit("MediaInfo");
constexpr uint8_t kImageMediaType = 1;
constexpr uint8_t kAudioMediaType = 3;

// Failed and NoData both send RetreiveInfo on to the provider, but only Failed is logged. The info
// is written to only once the EXIF block is there, so neither leaves half-filled fields behind.
TOwnReadResult ReadOwnImage(TMediaInfo& info, const QString& path, uint32_t flags)
{
    TExif reader;
    if (reader.Open(path) != 0 || reader.Analyse() != 0) return TOwnReadResult::Failed;
    if (reader.ExifData() == nullptr) return TOwnReadResult::NoData;
    info.ReadExif(*reader.ExifData(), flags);
    return TOwnReadResult::Read;
}

// A result of 0 ends the search in RetreiveInfo; any other lets the provider try. Flags of
// 0x80000000 reach GetMetadata as 0xFFFFFFFF80000000.
int32_t ReadOwnAudio(TMediaInfo& info, const QString& path, uint32_t flags)
{
    TMetadataAudio reader;
    reader.Open(path); // a file that cannot be mapped answers through GetMetadata
    // The flags widened as a signed value: the high half only ever mirrors bit 31.
    return reader.GetMetadata(uint64_t(int64_t(int32_t(flags))), info);
}

const TMediaInfoReaders kOwnReaders{&ReadOwnImage, &ReadShellProperties, &ReadOwnAudio};
std::atomic<const TMediaInfoReaders*> gReaders{&kOwnReaders};

} // namespace

// Only the pointer is kept, so the table must outlive its use; null brings back the built-in
// readers. OwnAudio may be null in a table, but OwnImage and Provider are called without a test
// and must be set.
void SetMediaInfoReaders(const TMediaInfoReaders* readers) { gReaders.store(readers ? readers : &kOwnReaders); }

bool ExifDateToFileTime(const QString& text, FILETIME& out)
{
    SYSTEMTIME fields;
    try {
        fields = ParseDateTimeStr(text);
    } catch (const std::invalid_argument&) {
        return false; // blanks or other non-digits where the numbers belong
    }
    if (fields.wYear == 0) return false;
    // Converted into a local first, so that out keeps its old value on every failure.
    FILETIME converted = 0;
    if (!SystemTimeToFileTime(fields, converted)) return false;
    out = converted;
    return true;
}

TMediaInfo::TMediaInfo() = default;
TMediaInfo::~TMediaInfo() = default;

TMediaInfo::TMediaInfo(const QString& path, uint32_t flags, bool ownReaders, const IFileKinds* kinds)
{
    Clear();
    RetreiveInfo(path, flags, ownReaders, kinds);
}

// Clears nothing itself: an object used again needs Clear first, or old fields and Present bits
// mix with the new ones.
void TMediaInfo::RetreiveInfo(const QString& path, uint32_t flags, bool ownReaders, const IFileKinds* kinds)
{
    if (flags == 0) return;
    // Loaded once, so that a call keeps to one table even if SetMediaInfoReaders swaps it
    // meanwhile.
    const TMediaInfoReaders& readers = *gReaders.load();
    if (settings::MetadataAlgo_F.load(std::memory_order_relaxed) == 1 && ownReaders) {
        const TFileKind kind = FileKindOf(kinds, path);
        // An MP3 without any tag answers 0 too: the provider is not asked for it.
        if (kind.MediaType == kAudioMediaType && readers.OwnAudio && readers.OwnAudio(*this, path, flags) == 0) return;
        if (kind.MediaType == kImageMediaType && IsKnownRawExtension(kind.FormatCode, LowerExtension(path)) != 0) {
            switch (readers.OwnImage(*this, path, flags)) {
            case TOwnReadResult::Read: return;
            case TOwnReadResult::Failed:
                SV_LOG(QStringLiteral("TExif Metadata extraction failed!!"), llInfoData, path, -1);
                break;
            case TOwnReadResult::NoData: break;
            }
        }
    }
    readers.Provider(*this, path, flags, kinds);
}

void TMediaInfo::Clear()
{
    Width = Height = BitDepth = 0;
    // Rotation, position and altitude have constants of their own for "none", since 0 is a real
    // reading for each of them.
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

// Handles only what flags ask for and leaves other fields as they were. One found variable serves
// all lookups, so it must be tested before the next one overwrites it.
void TMediaInfo::ReadExif(const TExifData& exif, uint32_t flags)
{
    bool found = false;
    if (flags & mpDateTaken) {
        QString text = exif.GetTagText(exiftag::kDateTimeOriginal, &found);
        // An original date that is there but empty counts as missing, and the general date is
        // tried instead. A date that has text but does not parse gets no such second try.
        if (!found || text.isEmpty()) text = exif.GetTagText(exiftag::kDateTime, &found);
        if (found && ExifDateToFileTime(text, DateTime)) Present |= mpDateCreated;
    }
    if (flags & mpCameraModel) {
        CameraModel = exif.GetTagText(exiftag::kModel, &found);
        if (found) Present |= mpCameraModel;
    }
    if (flags & mpCameraSerial) {
        CameraSerial = exif.GetTagText(exiftag::kCameraSerialNumber, &found);
        if (found) Present |= mpCameraSerial;
    }
    if (flags & mpOrientation) {
        const auto code = static_cast<uint8_t>(exif.GetTagInteger(exiftag::kOrientation, &found));
        // Written even when the tag is missing, so only the Present bit tells a real 0 from none.
        // Code 6 is stored as 270 here, never as -90.
        Rotation = OrientationToDegrees(code, false);
        if (found) Present |= mpOrientation;
    }
    if (flags & mpExposure) {
        const auto exposure = exif.GetTagRational(exiftag::kExposureTime, &found);
        if (found) {
            // Kept as two numbers, so that 1/125 stays exact; the f-number and focal length below
            // become a single double.
            ExposureNumerator = static_cast<uint32_t>(exposure.first);
            ExposureDenominator = static_cast<uint32_t>(exposure.second);
            Present |= mpExposure;
        }
    }
    if (flags & mpIso) {
        Iso = static_cast<uint16_t>(exif.GetTagInteger(exiftag::kIso, &found));
        if (found) Present |= mpIso;
    }
    if (flags & mpRating) {
        Rating = static_cast<uint8_t>(exif.GetTagInteger(exiftag::kRating, &found));
        if (found) Present |= mpRating;
    }
    if (flags & mpFNumber) {
        const auto fNumber = exif.GetTagRational(exiftag::kFNumber, &found);
        if (found) {
            FNumber = ExifRational(fNumber);
            Present |= mpFNumber;
        }
    }
    if (flags & mpFocalLength) {
        const auto focal = exif.GetTagRational(exiftag::kFocalLength, &found);
        if (found) {
            FocalLength = ExifRational(focal);
            Present |= mpFocalLength;
        }
    }
    if (flags & mpGps) {
        // All or nothing: a position without its altitude is no position.
        Longitude = static_cast<float>(exif.GetTagFloat(exiftag::kGpsLongitude, &found));
        if (found) Latitude = static_cast<float>(exif.GetTagFloat(exiftag::kGpsLatitude, &found));
        if (found) Altitude = static_cast<int16_t>(exif.GetTagInteger(exiftag::kGpsAltitude, &found));
        // Each lookup ran only if the one before it succeeded, so found now speaks for all three.
        if (found) {
            Present |= mpGps;
        } else {
            // Longitude, and perhaps Latitude, has been overwritten by now, so all three go back
            // to "none".
            Latitude = Longitude = kNoCoordinate;
            Altitude = kNoAltitude;
        }
    }
}

// The mirrored codes 5 and 7 also swap the sides in EXIF, but answer false here, in line with
// OrientationToDegrees, which gives them 0.
bool IsOrientationQuarterTurn(uint8_t orientation) { return orientation == 6 || orientation == 8; }

// Takes both 270 and -90, as OrientationToDegrees can give either for code 6.
bool IsQuarterTurn(int32_t degrees) { return degrees == 90 || degrees == 270 || degrees == -90; }

// Degrees count counterclockwise: a picture with code 6 needs a quarter turn clockwise, which is
// 270 or, on request, -90. Mirrored and unknown codes give 0.
int32_t OrientationToDegrees(uint8_t orientation, bool negativeQuarter)
{
    switch (orientation) {
    case 8: return 90;
    case 6: return negativeQuarter ? -90 : 270;
    case 3: return 180;
    default: return 0;
    }
}

// Undoes OrientationToDegrees for 1, 3, 6 and 8; a mirrored code such as 2 comes back as 1. Angles
// are not normalised, so -180 or 450 also gives 1.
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

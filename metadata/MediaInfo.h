#pragma once
// The media properties of one file, with a presence word of one bit per property group so
// that an absent property can be told from one whose value is 0. The picture fields lead the
// record as foundation's TDeclaredPicture, so the decoded-picture buffer takes the record
// without knowing the rest of it.
//
// A record has no lock: one thread fills it and hands it over once it is filled.
#include "foundation/ImageResample.h"
#include "platform/DateTime.h"

#include <QString>

#include <cstdint>
#include <memory>

class IFileKinds;
class TBitmapEx;
class TExifData;

// One bit per property group: what a caller asks for, and what a reader stored.
enum TMediaPropertyFlags : uint32_t {
    mpImageSize = 0x00000001,
    mpBitDepth = 0x00000002,
    mpVideoSize = 0x00000004,
    mpDateTaken = 0x00000008, // asked for; the EXIF date is marked mpDateCreated
    mpChannels = 0x00000010,
    mpSampleRate = 0x00000020,
    mpDuration = 0x00000080,
    mpGps = 0x00000100,
    mpCameraModel = 0x00000200,
    mpCameraSerial = 0x00000400,
    mpExposure = 0x00000800,
    mpIso = 0x00001000,
    mpOrientation = 0x00002000,
    mpAlbum = 0x00004000,
    mpArtist = 0x00008000,
    mpTrack = 0x00010000,
    mpTitle = 0x00020000,
    mpVideoBitRate = 0x00040000,
    mpAudioBitRate = 0x00080000,
    mpFrameRate = 0x00100000,
    mpFNumber = 0x00400000,
    mpFocalLength = 0x00800000,
    mpDateCreated = 0x01000000,
    mpYear = 0x02000000,
    mpVideoOrientation = 0x04000000,
    mpCover = 0x08000000,
    mpRating = 0x10000000,
};

constexpr float kNoCoordinate = -32768.0f;
constexpr int16_t kNoAltitude = -32768;
constexpr int32_t kNoRotation = 0x7FFF;

// Width, Height, BitDepth and Rotation (degrees; kNoRotation unknown) come from the base.
struct TMediaInfo : TDeclaredPicture {
    TMediaInfo();
    // Clear, then RetreiveInfo.
    TMediaInfo(const QString& path, uint32_t flags, bool ownReaders, const IFileKinds* kinds);
    ~TMediaInfo();
    TMediaInfo(const TMediaInfo&) = delete;
    TMediaInfo& operator=(const TMediaInfo&) = delete;

    uint32_t Duration = 0; // ms
    uint32_t Channels = 0;
    uint32_t SampleRate = 0; // Hz
    float Latitude = kNoCoordinate;  // decimal degrees, south negative
    float Longitude = kNoCoordinate; // west negative
    int16_t Altitude = kNoAltitude;  // metres
    QString CameraModel;
    QString CameraSerial;
    uint32_t ExposureNumerator = 0; // seconds = numerator / denominator
    uint32_t ExposureDenominator = 0;
    uint16_t Iso = 0;
    double FNumber = 0.0;
    double FocalLength = 0.0; // mm
    QString Album;
    QString Artist;
    uint16_t Track = 0;
    uint16_t Year = 0;
    QString Title;
    uint32_t BitRate = 0;   // bits per second, video or audio, whichever was read last
    uint16_t FrameRate = 0; // frames per 1000 s, low 16 bits
    FILETIME DateTime = 0;  // capture or creation time as the file says it, no zone shift
    QString Keyword;        // the first one
    uint8_t Rating = 0;     // stars, 0 to 5
    std::unique_ptr<TBitmapEx> Cover;
    uint32_t Present = 0; // TMediaPropertyFlags

    // Every field back to its empty value, the texts and the cover released.
    void Clear();
    // True when any bit of mask is present.
    bool HasProperty(uint32_t mask) const { return (Present & mask) != 0; }
    // Fills the requested groups of a file: from the program's own reader first when the
    // setting MetadataAlgo_F is 1, the caller allows it and the reader knows the kind, from
    // the property provider otherwise or after the own reader failed. Presence bits are
    // only ever added. Exceptions of the own readers pass through. The kind is the one kinds
    // gives the path; none: every file is of unknown kind.
    void RetreiveInfo(const QString& path, uint32_t flags, bool ownReaders, const IFileKinds* kinds);
    // Copies the requested groups from a parsed EXIF record. A date whose digits do not
    // convert, or that names no real day, counts as absent.
    void ReadExif(const TExifData& exif, uint32_t flags);
};

// The readers RetreiveInfo chooses from; tests count their calls through fakes.
enum class TOwnReadResult {
    Read,     // the record is filled: the provider is not asked
    NoData,   // the file holds nothing for the reader: the provider is asked
    Failed,   // the file could not be opened or analysed: logged, then the provider is asked
};
struct TMediaInfoReaders {
    TOwnReadResult (*OwnImage)(TMediaInfo& info, const QString& path, uint32_t flags);
    void (*Provider)(TMediaInfo& info, const QString& path, uint32_t flags, const IFileKinds* kinds);
    // The audio tag reader's result: 0 answered (the provider is not asked), else why not.
    int32_t (*OwnAudio)(TMediaInfo& info, const QString& path, uint32_t flags);
};
// nullptr: the program's own.
void SetMediaInfoReaders(const TMediaInfoReaders* readers);

// EXIF orientation codes (1 normal, 3 half turn, 6 and 8 quarter turns, 2, 4, 5, 7 mirrored)
// to and from rotations in degrees.
bool IsOrientationQuarterTurn(uint8_t orientation);
bool IsQuarterTurn(int32_t degrees);
int32_t OrientationToDegrees(uint8_t orientation, bool negativeQuarter);
uint8_t DegreesToOrientation(int32_t degrees);

#pragma once
// The keys the property provider asks for, and the source that answers them. The provider
// (ShellProperties) asks in a fixed order of groups and converts what it gets into the
// record's units; a source knows only where a value comes from.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// In the order the provider asks for them.
enum class TPropertyKey {
    ImageHorizontalSize,
    ImageVerticalSize,
    VideoFrameWidth,
    VideoFrameHeight,
    ImageBitDepth,
    PhotoOrientation, // EXIF code
    VideoOrientation, // degrees
    AudioChannelCount,
    AudioSampleRate,
    MediaDuration, // 100 ns units
    GpsLongitude,  // degrees, minutes, seconds
    GpsLongitudeRef,
    GpsLatitude,
    GpsLatitudeRef,
    GpsAltitude, // metres
    PhotoCameraModel,
    PhotoCameraSerialNumber,
    PhotoExposureTimeNumerator,
    PhotoExposureTimeDenominator,
    PhotoIsoSpeed,
    PhotoFNumber,
    PhotoFocalLength, // mm
    MusicAlbumTitle,
    MusicArtist,
    MusicTrackNumber,
    MediaYear,
    Title,
    VideoEncodingBitrate, // bits per second
    AudioEncodingBitrate,
    VideoFrameRate, // frames per 1000 s
    PhotoDateTaken, // FILETIME
    DocumentDateCreated,
    Keywords,
    RatingText,
    Rating, // 0 to 99
};

enum class TPropertyRead {
    NoSource, // nothing on this system knows the key for this kind of file: the group is skipped
    Missing,  // the source knows the key and the file does not carry it: a failed read
    Value,
};

// Which part is used depends on the key: Number for integers and FILETIMEs, Real for
// doubles, Vector for degrees-minutes-seconds, Texts for texts (one element) and vectors of texts.
struct TPropertyValue {
    uint64_t Number = 0;
    double Real = 0.0;
    std::vector<double> Vector;
    QStringList Texts;
};

class IPropertySource {
public:
    virtual ~IPropertySource() = default;
    // May throw: the provider drops the group the key belongs to.
    virtual TPropertyRead Read(TPropertyKey key, TPropertyValue& value) = 0;
};

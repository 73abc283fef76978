#pragma once
// What one search compares: the user's choices, and the switches calculated once from them
// that steer the pools, the workers and the comparisons. Filled and calculated on the main
// thread before any worker exists; afterwards every copy is only read, so it needs no lock.
#include <QString>

#include <cstdint>
#include <optional>

enum TSearchMode : int32_t {
    smIdentical = 0,
    smMediaSimilarContent = 1,
    smMediaNotSimilarContent = 2,
};

enum TMediaType : int32_t { mtFileX = 0, mtImage = 1, mtVideo = 2, mtAudio = 3 };

constexpr int32_t kNotUsed = -1; // a signed switch that is off

// The properties key of a pool: what its items are sorted and cut into runs by.
enum TPropertiesMode : int32_t {
    pmNone = 0,
    pmSize = 1,
    pmDate = 2,
    pmName = 3,
    pmNameExt = 4,
    pmExt = 5,
    pmFolder = 6,
    pmProportion = 7,
    pmRate = 8,
    pmDevice = 9,
    pmDay = 10,
    pmTime = 11,
    pmLongitude = 12,
    pmOrientation = 13,
    pmTitle = 14,
    pmAlbum = 15,
    pmArtist = 16,
};

struct TSearchCriteria {
    int32_t Mode = smIdentical;
    uint8_t bCompareContent = 0;
    uint8_t bCompareContentWithSameCRC2 = 0;
    uint8_t bRetrieveInfo = 0;
    uint8_t bRetrieveMetadata = 0;
    uint8_t bModeMediaAsModeFileX = 0;
    uint8_t bIdenticalDuplicatesMenu = 0;
    int32_t GridCellLayout = 0;
    int32_t GridGroupColumnLayout = 0;
    uint8_t bPropertiesCriteria = 0;
    uint8_t bNameCriteria = 0;
    int32_t Sensibility = 0; // 0 to 6, 6 the strictest
    uint8_t bSameContent = 0;
    uint8_t bImages = 0;
    uint8_t bImageSameProportion = 0;
    uint8_t bImageSameDimension = 0;
    uint8_t bRotSym = 0;
    uint8_t bNegative = 0;
    int32_t ImageOrientation = 0;
    uint8_t bImageSameDeviceName = 0;
    uint8_t bImageSameDay = 0;
    int32_t ImageSameTime = 0; // seconds
    int32_t ImageSameGps = 0;  // metres
    std::optional<QString> ImageExtensions;
    uint8_t bVideos = 0;
    uint8_t bVideoSameProportion = 0;
    uint8_t bVideoSameDimension = 0;
    uint8_t bVideoSameFps = 0;
    int32_t VideoOrientation = 0;
    std::optional<QString> VideoExtensions;
    uint8_t bAudios = 0;
    uint8_t bAudioSameSampleRate = 0;
    uint8_t bAudioSameTitle = 0;
    uint8_t bAudioSameAlbum = 0;
    uint8_t bAudioSameArtist = 0;
    std::optional<QString> AudioExtensions;
    uint8_t bSameFileName = 0;
    uint8_t bSameFileExt = 0;
    uint8_t bSameFilePath = 0;
    uint8_t bSameFileSize = 0;
    uint8_t bSameFileDate = 0;

    // Every field zero, no extension lists; the four signed switches are 0, not off.
    void Clear() { *this = TSearchCriteria(); }
    // Copies every field; the lists are the copy's own texts.
    void Assign(const TSearchCriteria& source) { *this = source; }
    void CopyFrom(const TSearchCriteria& source) { Assign(source); }
    static TSearchCriteria Copy(const TSearchCriteria& source) { return source; }

    // The calculated switches and the extension lists, from the choices.
    void Calculate();
    QString ToText() const;
    bool IsTypeIncluded(int32_t type) const;
    int32_t GetPropertiesMode(int32_t type) const;
    bool UsesTimeOrGps(int32_t type) const;
    // None for a type without a list.
    const std::optional<QString>& GetExtensionList(int32_t type) const;
};

// The track-bar rows of the capture-time and position tolerances; -1 outside the row.
int32_t ImageSameTimeOfPosition(int32_t position);
int32_t ImageSameGpsOfPosition(int32_t position);

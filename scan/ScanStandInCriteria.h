#pragma once
// Stand-in: the search criteria and scan parameters as far as the status machine and its
// report read them, until the criteria unit and the main window's parameters replace this file.
#include <cstdint>

enum TSearchMode : int32_t {
    smIdentical = 0,
    smMediaSimilarContent = 1,
    smMediaNotSimilarContent = 2,
};

constexpr int32_t kNotUsed = -1; // a signed switch that is off

struct TSearchCriteria {
    int32_t Mode = smIdentical;
    uint8_t bCompareContent = 0;
    int32_t SensitivityLevel = 3; // 0 to 6
    uint8_t bImage = 0;
    uint8_t bImageSameProportions = 0;
    uint8_t bImageSameDimensions = 0;
    uint8_t bImageRotations = 0;
    uint8_t bImageNegatives = 0;
    uint8_t bImageSameDevice = 0;
    uint8_t bImageSameDate = 0;
    int32_t ImageSameOrientation = kNotUsed;
    int32_t ImageSamePeriod = kNotUsed;
    int32_t ImageSamePlace = kNotUsed;
    uint8_t bVideo = 0;
    uint8_t bVideoSameProportions = 0;
    uint8_t bVideoSameDimensions = 0;
    int32_t VideoSameOrientation = kNotUsed;
    uint8_t bAudio = 0;
    uint8_t bAudioSameTitle = 0;
    uint8_t bAudioSameAlbum = 0;
    uint8_t bAudioSameArtist = 0;
    uint8_t bSameName = 0;
    uint8_t bSameExtension = 0;
    uint8_t bSameFolder = 0;
    uint8_t bSameSize = 0;
    uint8_t bSameDate = 0;
};

// Media type 0 (any file) runs in the identical mode only; 1 to 3 (image, video, audio) in
// the two media modes when their switch is set.
inline bool IsTypeIncluded(const TSearchCriteria& criteria, int mediaType)
{
    if (criteria.Mode == smIdentical) return mediaType == 0;
    switch (mediaType) {
    case 1: return criteria.bImage != 0;
    case 2: return criteria.bVideo != 0;
    case 3: return criteria.bAudio != 0;
    default: return false;
    }
}

struct TScanParameters {
    int32_t SearchId = 0;
    int32_t ThreadCount = 0; // 0: one per logical processor
};
